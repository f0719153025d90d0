/*
 * Mouse handling and drawing for the view switch, the parameter pill and the scaling triangle. The
 * switch keeps its own selection and reports a change through its callback, while the pill holds
 * no state beyond the control's normalised value, which it flips and hands to the parameter. The
 * triangle turns a press and the drags after it into a window scale; the press has to come first,
 * because it sets the width and clears the total that each drag builds on. Its hover handlers work
 * as a pair, one saving the cursor and the other putting it back.
 */
#include "editor/switch_controls.h"

#include <algorithm>
#include <utility>

using namespace iplug::igraphics;

namespace sorvoautomixer::plugin {

ViewSwitchControl::ViewSwitchControl(const IRECT& bounds, std::string leftText, std::string rightText,
                                     float segmentWidth, const IColor& fillColour, const IColor& outlineColour,
                                     const IColor& textColour, const IColor& selectedTextColour, bool rightSelected,
                                     std::function<void(bool)> onSelect, const IText& text)
    : IControl(bounds),
      leftText(std::move(leftText)),
      rightText(std::move(rightText)),
      segmentWidth(segmentWidth),
      fillColour(fillColour),
      outlineColour(outlineColour),
      textColour(textColour),
      selectedTextColour(selectedTextColour),
      rightSelected(rightSelected),
      onSelect(std::move(onSelect)) {
    mText = text;
}

IRECT ViewSwitchControl::leftSegment() const {
    return IRECT(mRECT.L + 3.f, mRECT.T + 3.f, mRECT.L + 3.f + segmentWidth, mRECT.B - 3.f);
}

IRECT ViewSwitchControl::rightSegment() const {
    return IRECT(mRECT.L + 3.f + segmentWidth + 2.f, mRECT.T + 3.f, mRECT.R - 3.f, mRECT.B - 3.f);
}

// Height is ignored and the margins count too, so a click anywhere in the bounds picks a side.
// With L = 0 and segmentWidth = 60 the left segment ends at 63 and the right one starts at 65; x =
// 64 still picks the left.
void ViewSwitchControl::OnMouseDown(float x, float /*y*/, const IMouseMod& /*mod*/) {
    // The middle of the gap still belongs to the left segment.
    const bool right = x > mRECT.L + 3.f + segmentWidth + 1.f;
    // A click on the side already selected stops here, so onSelect hears changes only.
    if (right == rightSelected) return;
    // Stored before the callback runs, so code called from onSelect already sees the new side.
    rightSelected = right;
    SetDirty(false);
    if (onSelect) onSelect(rightSelected);
}

void ViewSwitchControl::Draw(IGraphics& g) {
    // The half-unit inset keeps the 1-unit stroke inside the bounds.
    g.DrawRoundRect(outlineColour, mRECT.GetPadded(-0.5f), mRECT.H() / 2.f, &mBlend, 1.f);
    const IRECT left = leftSegment();
    const IRECT right = rightSegment();
    const IRECT& selected = rightSelected ? right : left;
    g.FillRoundRect(fillColour, selected, selected.H() / 2.f);
    g.DrawText(mText.WithFGColor(rightSelected ? textColour : selectedTextColour), leftText.c_str(), left);
    g.DrawText(mText.WithFGColor(rightSelected ? selectedTextColour : textColour), rightText.c_str(), right);
}

}  // namespace sorvoautomixer::plugin

// Null texts become "", since a std::string must not be built from a null pointer. The accent's
// own alpha is dropped: the lit dot is opaque.
PillToggleControl::PillToggleControl(const IRECT& bounds, int paramIdx, const char* offText, const char* onText,
                                     const IText& text, float dotScale, const IColor& accent, bool inverted)
    : IControl(bounds, paramIdx),
      dotLitColour(255, accent.R, accent.G, accent.B),
      offText(offText ? offText : ""),
      onText(onText ? onText : ""),
      text(text),
      dotScale(dotScale),
      inverted(inverted) {}

void PillToggleControl::OnMouseDown(float /*x*/, float /*y*/, const IMouseMod& /*mod*/) {
    // Same threshold as isOn: exactly 0.5 counts as off and goes to 1.
    SetValue(GetValue() > 0.5 ? 0.0 : 1.0);
    // True passes the new value on to the parameter; false would only redraw.
    SetDirty(true);
}

void PillToggleControl::Draw(IGraphics& g) {
    const bool on = isOn();
    const bool lit = isLit();
    const float r = mRECT.H() / 2.f;
    g.FillRoundRect(backColour, mRECT, r, &mBlend);
    g.DrawRoundRect(lit ? litOutlineColour : outlineColour, mRECT, r, nullptr, 1.f);
    const float d = 5.f * dotScale;
    // At a height of 20 and dotScale 1, r is 10: the dot covers L + 6 to L + 11, and the text gets
    // the room from there to R - 6.
    const float x0 = mRECT.L + 0.6f * r;
    const float cy = (mRECT.T + mRECT.B) / 2.f;
    g.FillEllipse(lit ? dotLitColour : dotColour, IRECT(x0, cy - d / 2.f, x0 + d, cy + d / 2.f));
    // The text follows the value, not the lit state.
    g.DrawText(text, (on ? onText : offText).c_str(), IRECT(x0 + d, mRECT.T, mRECT.R - 0.6f * r, mRECT.B));
}

CornerScaleControl::CornerScaleControl(const IRECT& bounds, float designWidth, float minScale, float maxScale,
                                       const IColor& colour, const IColor& hoverColour)
    : IControl(bounds),
      designWidth(designWidth),
      minScale(minScale),
      maxScale(maxScale),
      colour(colour),
      hoverColour(hoverColour) {}

void CornerScaleControl::OnMouseDown(float /*x*/, float /*y*/, const IMouseMod& /*mod*/) {
    IGraphics* ui = GetUI();
    if (ui == nullptr) return;
    // Layout width times draw scale, cut to a whole unit: 1000 at scale 1.25 gives 1250.
    startWidth = static_cast<float>(static_cast<int>(static_cast<float>(ui->Width()) * ui->GetDrawScale()));
    dragTotal = 0.f;
}

void CornerScaleControl::OnMouseDrag(float /*x*/, float /*y*/, float dX, float dY, const IMouseMod& /*mod*/) {
    IGraphics* ui = GetUI();
    if (ui == nullptr) return;
    // The deltas are multiplied by the current draw scale to match startWidth, and summed because
    // the scale may change between two drag events. With designWidth 1000, startWidth 1000 and a
    // total of 250, s becomes 1.25.
    dragTotal += std::max(dX, dY) * ui->GetDrawScale();
    float s = (startWidth + dragTotal) / designWidth;
    // Only s is limited, not dragTotal: a pointer dragged past a limit has to come back the same
    // distance before the window follows again.
    if (s > maxScale) s = maxScale;
    if (s < minScale) s = minScale;
    // Skips the resize while the scale stays put, as it does when held at a limit.
    if (s != ui->GetDrawScale()) ui->Resize(ui->Width(), ui->Height(), s, true);
}

void CornerScaleControl::OnMouseDblClick(float /*x*/, float /*y*/, const IMouseMod& /*mod*/) {
    if (IGraphics* ui = GetUI()) ui->Resize(ui->Width(), ui->Height(), 1.0f, true);
}

void CornerScaleControl::OnMouseOver(float x, float y, const IMouseMod& mod) {
    // Only the first move over the triangle saves the cursor; saving on a later one would record
    // the diagonal cursor itself.
    if (!hovering) {
        if (IGraphics* ui = GetUI()) {
            savedCursor = static_cast<int>(ui->SetMouseCursor(ECursor::SIZENWSE));
            hovering = true;
        }
    }
    // The base class keeps the mouse-over flag that Draw reads for its colour.
    IControl::OnMouseOver(x, y, mod);
}

void CornerScaleControl::OnMouseOut() {
    if (hovering) {
        if (IGraphics* ui = GetUI()) ui->SetMouseCursor(static_cast<ECursor>(savedCursor));
        hovering = false;
    }
    IControl::OnMouseOut();
}

void CornerScaleControl::Draw(IGraphics& g) {
    g.FillTriangle(GetMouseIsOver() ? hoverColour : colour, mRECT.L, mRECT.B, mRECT.R, mRECT.T, mRECT.R, mRECT.B);
}
