/*
 * Draws a small rotary knob with a floating value readout and turns clicks, drags and typed text
 * into parameter changes. OnResize places the knob square at the bottom centre, and the bubble and
 * the text entry take their height from that square, so a layout must have run before either is
 * placed. The mouse handlers keep a dragging flag around the base class's own drag handling, and
 * Draw reads it together with the hover state to decide whether the readout appears.
 */
#include "editor/output_knob_control.h"

#include <cmath>
#include <cstdio>

#include "editor/typed_value.h"
#include "framework/iparam.h"
#include "framework/wdl_string.h"

using namespace iplug::igraphics;

namespace sorvolith::controls {

void OutputKnobControl::OnResize() {
    IVKnobControl::OnResize();
    const float cx = (mRECT.L + mRECT.R) / 2.f;
    // Set after the base class's layout so that this square replaces the bounds computed there.
    mWidgetBounds = IRECT(cx - knobSize / 2.f, mRECT.B - knobSize, cx + knobSize / 2.f, mRECT.B);
    mTargetRECT = mWidgetBounds;
    mMouseIsOver = false;
}

IRECT OutputKnobControl::bubbleRect() const {
    const float cx = (mRECT.L + mRECT.R) / 2.f;
    const float s = mWidgetBounds.T;
    return IRECT(cx - 30.f, s - 24.f, cx + 30.f, s - 5.f);
}

IRECT OutputKnobControl::entryRect() const {
    const float cx = (mRECT.L + mRECT.R) / 2.f;
    const float s = mWidgetBounds.T;
    return IRECT(cx - 32.f, s - 25.f, cx + 32.f, s - 5.f);
}

std::string OutputKnobControl::bubbleValueText(double v) {
    char text[24];
    // Anything that would round to zero is printed without a sign, so -0.04 gives "0.0 dB" and not
    // a signed zero.
    if (std::fabs(v) < 0.05) {
        std::snprintf(text, sizeof(text), "0.0 dB");
    } else {
        std::snprintf(text, sizeof(text), "%s%.1f dB", v > 0.0 ? "+" : "\u2212", std::fabs(v));
    }
    return text;
}

void OutputKnobControl::OnMouseDown(float x, float y, const IMouseMod& mod) {
    if (mod.A) {
        SetValueToDefault(kNoValIdx);  // no drag begins
        return;
    }
    dragging = true;
    IVKnobControl::OnMouseDown(x, y, mod);
}

void OutputKnobControl::OnMouseUp(float x, float y, const IMouseMod& mod) {
    dragging = false;
    IVKnobControl::OnMouseUp(x, y, mod);
}

void OutputKnobControl::OnMouseDblClick(float /*x*/, float /*y*/, const IMouseMod& /*mod*/) {
    const iplug::IParam* param = GetParam();
    if (param == nullptr) return;
    // Cleared before the entry opens, so the bubble does not hang on a mouse-up arriving
    // afterwards.
    dragging = false;
    WDL_String display;
    param->GetDisplay(display);
    IGraphics* ui = GetUI();
    if (ui == nullptr || ui->IsTextEntryOpen()) return;
    SetTextEntryLength(16);
    // No value index: the finished text comes back to OnTextEntryCompletion unconverted.
    ui->CreateTextEntry(*this, entryText, entryRect(), display.Get(), kNoValIdx);
}

void OutputKnobControl::OnTextEntryCompletion(const char* str, int /*valIdx*/) {
    typed_value::sendTypedValue(*this, GetParamIdx(), str);
    // Only asks for a redraw: false keeps this call from sending the value again after
    // sendTypedValue.
    IControl::SetDirty(false);
}

void OutputKnobControl::OnMouseOut() {
    mValueMouseOver = false;
    IControl::OnMouseOut();
    SetDirty(false);
}

void OutputKnobControl::Draw(IGraphics& g) {
    DrawWidget(g);
    const iplug::IParam* param = GetParam();
    // The dragging flag keeps the readout up when a drag carries the pointer off the knob.
    if (!(mMouseIsOver || dragging) || param == nullptr) return;
    const std::string text = bubbleValueText(param->Value());
    const IRECT bubble = bubbleRect();
    g.FillRoundRect(bubbleFill, bubble, 4.f, &mBlend);
    g.DrawRoundRect(bubbleOutline, bubble.GetPadded(-0.5f), 4.f, &mBlend, 1.f);
    g.DrawText(bubbleText, text.c_str(), bubble, &mBlend);
}

void OutputKnobControl::DrawIndicatorTrack(IGraphics& g, float angle, float cx, float cy, float radius) {
    if (mTrackSize > 0.f) g.DrawArc(ringColour, cx, cy, radius, mAngle1, mAngle2, &mBlend, mTrackSize);
    IVKnobControl::DrawIndicatorTrack(g, angle, cx, cy, radius);
}

}  // namespace sorvolith::controls
