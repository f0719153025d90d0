/*
 * Drawing and input for the parameter-bound controls. The knob and the slider replace only parts
 * of the framework's drawing and leave the input to it. The readout formats the parameter's real
 * value, opens a text entry with that text, and passes the result to sendTypedValue. The letters
 * translate between a cell index and the normalised value.
 */
#include "editor/value_controls.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "editor/typed_value.h"
#include "framework/iparam.h"

using namespace iplug::igraphics;

bool RingKnobControl::IsDirty() {
    return IControl::IsDirty();
}

void RingKnobControl::DrawIndicatorTrack(IGraphics& g, float angle, float cx, float cy, float radius) {
    // Drawn before the base class so that the value arc lies on top; a track size of zero leaves
    // the ring out.
    if (mTrackSize > 0.f) g.DrawArc(ringColour, cx, cy, radius, mAngle1, mAngle2, &mBlend, mTrackSize);
    IVKnobControl::DrawIndicatorTrack(g, angle, cx, cy, radius);
}

void DotSliderControl::DrawTrack(IGraphics& g, const IRECT& filledArea) {
    const float half = trackWidth / 2.f;
    const float cx = mTrackBounds.MW();
    g.FillRoundRect(GetColor(kSH), IRECT(cx - half, mTrackBounds.T, cx + half, mTrackBounds.B), half);
    // An empty filled part is skipped, so no sliver of colour shows.
    if (filledArea.B > filledArea.T) {
        const float cf = filledArea.MW();
        g.FillRoundRect(GetColor(kX1), IRECT(cf - half, filledArea.T, cf + half, filledArea.B), half);
    }
}

void DotSliderControl::DrawHandle(IGraphics& g, const IRECT& bounds) {
    // The disc takes only its centre from bounds; its size comes from discSize and is at least 1.
    const float s = std::max(1.f, discSize);
    const float cx = bounds.MW();
    const float cy = bounds.MH();
    const IRECT disc(cx - s / 2.f, cy - s / 2.f, cx + s / 2.f, cy + s / 2.f);
    g.FillEllipse(mMouseDown ? GetColor(kPR) : GetColor(kFG), disc);
    g.DrawEllipse(ringColour, disc, nullptr, 1.5f);
}

ValueTextControl::ValueTextControl(const IRECT& bounds, int paramIdx, const IText& text, const IText& entryText,
                                   std::function<std::string(double)> format)
    : IControl(bounds, paramIdx), entryText(entryText), format(std::move(format)) {
    mText = text;
}

IRECT ValueTextControl::entryRect() const {
    const float cy = mRECT.MH();
    return IRECT(mRECT.L, cy - 9.f, mRECT.R, cy + 9.f);
}

void ValueTextControl::openEntry(const IMouseMod& mod) {
    const iplug::IParam* param = GetParam();
    IGraphics* ui = GetUI();
    // Needs the left button, a parameter, a UI and a format function; calling an empty
    // std::function would throw.
    if (!mod.L || param == nullptr || ui == nullptr || !format) return;
    const std::string text = format(param->Value());
    // The second press of a double click may find the entry already open; it stays as it is, with
    // whatever was typed.
    if (ui->IsTextEntryOpen()) return;
    // Set before the entry is created, which takes its length limit from the control.
    SetTextEntryLength(16);
    ui->CreateTextEntry(*this, entryText, entryRect(), text.c_str(), kNoValIdx);
}

void ValueTextControl::OnMouseDown(float /*x*/, float /*y*/, const IMouseMod& mod) {
    openEntry(mod);
}

void ValueTextControl::OnMouseDblClick(float /*x*/, float /*y*/, const IMouseMod& mod) {
    openEntry(mod);
}

void ValueTextControl::OnTextEntryCompletion(const char* str, int /*valIdx*/) {
    // Text without a number sends nothing, and the redraw below then shows the old value again.
    sorvolith::controls::typed_value::sendTypedValue(*this, GetParamIdx(), str);
    SetDirty(false);
}

void ValueTextControl::Draw(IGraphics& g) {
    const iplug::IParam* param = GetParam();
    if (param == nullptr || !format) return;
    // A copy, so the hover colour does not stay behind in mText.
    IText style = mText;
    if (GetMouseIsOver()) style.mFGColor = entryText.mFGColor;
    g.DrawText(style, format(param->Value()).c_str(), mRECT);
}

GroupLettersControl::GroupLettersControl(const IRECT& bounds, int paramIdx, const IColor& accent, const IText& text)
    : IControl(bounds, paramIdx), accent(accent) {
    mText = text;
}

// With the default sizes a cell starts every 30 units: cell 2 runs from L + 60 to L + 86, and the
// four together take 116.
IRECT GroupLettersControl::cell(int i) const {
    const float left = mRECT.L + static_cast<float>(i) * (cellWidth + cellGap);
    return IRECT(left, mRECT.T, left + cellWidth, mRECT.B);
}

void GroupLettersControl::OnMouseDown(float x, float y, const IMouseMod& /*mod*/) {
    // Written as a negation so that a NaN is turned away too.
    if (!(y >= mRECT.T && y < mRECT.B)) return;
    for (int i = 0; i < 4; ++i) {
        const IRECT c = cell(i);
        // The right edge is excluded, and a click in a gap, such as x = L + 28, changes nothing.
        if (x >= c.L && x < c.R) {
            // The four cells map to 0, 1/3, 2/3 and 1.
            SetValue(static_cast<double>(i) / 3.0);
            SetDirty(true);
            return;
        }
    }
}

void GroupLettersControl::Draw(IGraphics& g) {
    // The inverse of the mapping in OnMouseDown. Rounding absorbs the inexact thirds: 0.667 gives
    // 2.001 and selects cell 2, "C".
    const long sel = std::lround(3.0 * GetValue());
    for (int i = 0; i < 4; ++i) {
        const IRECT c = cell(i);
        if (i == sel) {
            // The accent at about a quarter of full opacity; the outline below uses it as given.
            g.FillRoundRect(IColor(66, accent.R, accent.G, accent.B), c, 5.f);
            g.DrawRoundRect(accent, c.GetPadded(-0.5f), 5.f, nullptr, 1.f);
        } else {
            g.DrawRoundRect(idleColour, c.GetPadded(-0.5f), 5.f, nullptr, 1.f);
        }
        const char letter[2] = {static_cast<char>('A' + i), '\0'};
        g.DrawText(mText, letter, c);
    }
}
