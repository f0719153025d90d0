// Stock controls: panel, text, SVG picture, vector knob and slider.

#include "framework/icontrols.h"

#include <vector>

#include <algorithm>
#include <cmath>

#include "framework/iparam.h"
#include "framework/iplug_vst3.h"
#include "framework/wdl_string.h"

namespace iplug::igraphics {

namespace {

constexpr float kPi = 3.14159265358979f;

// The parameter's display text with its unit label.
std::string valueText(const IParam* param) {
    if (!param) return {};
    WDL_String display;
    param->GetDisplay(display);
    std::string text = display.Get();
    const char* label = param->GetLabel();
    // Only parameters without display texts or a display function get the unit: display "3.5" with
    // label "dB" gives "3.5 dB". A null or empty label adds nothing, not even the space.
    if (label && *label && param->NDisplayTexts() == 0 && !param->HasDisplayFunc()) {
        text += " ";
        text += label;
    }
    return text;
}

// Drag fine control: Ctrl or Shift divides the speed by ten.
double fineFactor(const IMouseMod& mod) {
    // Holding both keys still divides by ten, not by a hundred.
    return (mod.C || mod.S) ? 10.0 : 1.0;
}

// One wheel notch moves a hundredth of the range (a thousandth with fine control).
void wheelStep(IControl& c, const IMouseMod& mod, float d) {
    // Begin and End wrap the single change, so each call is one complete gesture for the host.
    // With d = 1 a value of 0.5 becomes 0.51, or 0.501 with Ctrl or Shift, and SetValue clamps at
    // the ends. An unbound or unattached control ignores the wheel.
    if (c.GetParamIdx() == kNoParameter || !c.GetDelegate()) return;
    const double step = 0.01 / fineFactor(mod);
    const int param = c.GetParamIdx();
    c.GetDelegate()->BeginInformHostOfParamChangeFromUI(param);
    c.SetValue(c.GetValue() + static_cast<double>(d) * step);
    c.SetDirty(true);
    c.GetDelegate()->EndInformHostOfParamChangeFromUI(param);
}

}  // namespace

// ---- IPanelControl ----

IPanelControl::IPanelControl(const IRECT& bounds, const IPattern& pattern, bool drawFrame)
    : IControl(bounds), mPattern(pattern), mDrawFrame(drawFrame) {
    mIgnoreMouse = true;
}

void IPanelControl::Draw(IGraphics& g) {
    // A fully transparent pattern skips the fill, so a panel can be a bare frame.
    if (mPattern.mColor.A > 0) g.FillRect(mPattern.mColor, mRECT, &mBlend);
    if (mDrawFrame) g.DrawRect(DEFAULT_FRCOLOR, mRECT, &mBlend);
}

// ---- ITextControl ----

ITextControl::ITextControl(const IRECT& bounds, const char* str, const IText& text, const IColor& bgColor,
                           bool setBoundsBasedOnStr)
    : IControl(bounds), mStr(str ? str : ""), mBGColor(bgColor), mSetBoundsBasedOnStr(setBoundsBasedOnStr) {
    mText = text;
    mIgnoreMouse = true;
}

// Measures the whole string first and searches for a cut only when it is too wide. The ellipsis is
// not measured on its own, so it is returned even where maxWidth is too small for it.
std::string FitTextWithEllipsis(IGraphics& g, const IText& text, const std::string& str, float maxWidth) {
    static constexpr const char* kEllipsis = "\xE2\x80\xA6";  // U+2026
    auto width = [&](const std::string& s) {
        IRECT r;
        return g.MeasureText(text, s.c_str(), r);
    };
    if (width(str) <= maxWidth) return str;
    // The longest head that fits, found by halving over character boundaries.
    std::vector<size_t> cuts;
    // UTF-8 continuation bytes have the form 10xxxxxx, so the test keeps the offsets where a
    // character starts. For "aéb", bytes 61 C3 A9 62, cuts is {0, 1, 3}, and no head can end
    // inside the é.
    for (size_t i = 0; i < str.size(); ++i)
        if ((static_cast<unsigned char>(str[i]) & 0xC0) != 0x80) cuts.push_back(i);
    size_t lo = 0, hi = cuts.size();  // heads of cuts[lo] bytes fit; heads of cuts[hi] bytes (or all) do not
    // Five ASCII characters give cuts 0 to 4, so lo = 0 and hi = 5. If two characters fit with the
    // ellipsis and three do not, mid = 2 raises lo, mid = 3 lowers hi, and the loop stops with
    // cuts[lo] = 2.
    while (hi - lo > 1) {
        const size_t mid = (lo + hi) / 2;
        if (width(str.substr(0, cuts[mid]) + kEllipsis) <= maxWidth)
            lo = mid;
        else
            hi = mid;
    }
    // Trailing spaces are dropped so that the ellipsis touches the last word: "Low cut" cut after
    // four characters becomes "Low…".
    std::string head = str.substr(0, cuts.empty() ? 0 : cuts[lo]);
    while (!head.empty() && head.back() == ' ') head.pop_back();
    return head + kEllipsis;
}

void ITextControl::Draw(IGraphics& g) {
    if (mBGColor.A > 0) g.FillRect(mBGColor, mRECT, &mBlend);
    if (mStr.empty()) return;
    const float width = mRECT.W();
    // The fitted text is kept between frames and measured again when the string, the width or the
    // text size changes. The half unit of slack lets a string measuring 100.4 stay whole in a
    // rectangle 100 wide.
    if (mStr != mFittedFor || width != mFittedWidth || mText.mSize != mFittedSize) {
        // A rectangle of no width (a text placed at a point) and turned text are drawn as they are.
        mFitted = mText.mAngle == 0.f && width > 0.f ? FitTextWithEllipsis(g, mText, mStr, width + 0.5f) : mStr;
        mFittedFor = mStr;
        mFittedWidth = width;
        mFittedSize = mText.mSize;
    }
    g.DrawText(mText, mFitted.c_str(), mRECT, &mBlend);
}

void ITextControl::SetStr(const char* str) {
    const char* s = str ? str : "";
    // Equal text returns before any measuring or redrawing, so callers may repeat the same string
    // cheaply. Null counts as the empty string.
    if (mStr == s) return;
    mStr = s;
    if (mSetBoundsBasedOnStr) SetBoundsBasedOnStr();
    SetDirty(false);
}

void ITextControl::SetBoundsBasedOnStr() {
    // Measuring needs the attached graphics; before that the rectangle stays as given.
    if (!GetUI()) return;
    IRECT measured;
    GetUI()->MeasureText(mText, mStr.c_str(), measured);
    const float w = measured.W(), h = measured.H();
    // The text keeps its anchor: the aligned edge (or the centre) stays where it was.
    float l = mRECT.L;
    // For a rectangle from 10 to 110 and a text 40 wide, the left edge stays at 10 by default,
    // moves to 40 when centred and to 70 with Far. The vertical axis works alike.
    if (mText.mAlign == EAlign::Center) l = mRECT.MW() - 0.5f * w;
    if (mText.mAlign == EAlign::Far) l = mRECT.R - w;
    float t = mRECT.T;
    if (mText.mVAlign == EVAlign::Middle) t = mRECT.MH() - 0.5f * h;
    if (mText.mVAlign == EVAlign::Bottom) t = mRECT.B - h;
    mRECT = IRECT(l, t, l + w, t + h);
    mTargetRECT = mRECT;
    SetDirty(false);
}

// ---- ISVGControl ----

ISVGControl::ISVGControl(const IRECT& bounds, const ISVG& svg, bool useLayer)
    : IControl(bounds), mSVG(svg), mUseLayer(useLayer) {}

void ISVGControl::Draw(IGraphics& g) {
    g.DrawSVG(mSVG, mRECT, &mBlend);
}

// ---- IVectorBase ----

IVectorBase::IVectorBase(const IVStyle& style, bool labelInWidget, bool valueInWidget)
    : mStyle(style), mLabelInWidget(labelInWidget), mValueInWidget(valueInWidget) {}

namespace {

// Label strip on top, value strip at the bottom (unless they sit in the widget), the widget in between.
void splitVectorRects(const IRECT& bounds, const IVStyle& style, const std::string& label, bool labelInWidget,
                      bool valueInWidget, IRECT& labelRect, IRECT& valueRect, IRECT& widgetRect) {
    // The label takes its height first and the value gets what is left, so in bounds too low for
    // both the value shrinks first, down to nothing. With bounds 100 high and both text sizes 14,
    // each strip is 16 high and the widget keeps 68.
    IRECT r = bounds;
    labelRect = IRECT();
    valueRect = IRECT();
    if (style.showLabel && !label.empty() && !labelInWidget) {
        const float h = std::min(style.labelText.mSize + 2.f, r.H());
        labelRect = IRECT(r.L, r.T, r.R, r.T + h);
        r.T += h;
    }
    if (style.showValue && !valueInWidget) {
        const float h = std::min(style.valueText.mSize + 2.f, r.H());
        valueRect = IRECT(r.L, r.B - h, r.R, r.B);
        r.B -= h;
    }
    widgetRect = r;
    // Texts inside the widget share its whole rectangle and take no height from it. A hidden text
    // keeps the empty rectangle set at the top, which openValueEntry relies on for the value.
    if (style.showLabel && labelInWidget) labelRect = r;
    if (style.showValue && valueInWidget) valueRect = r;
}

}  // namespace

// ---- IVKnobControl ----

void IVectorBase::dragValue(IControl& control, EDirection dir, const IRECT& span, double gearing, float dX, float dY,
                            const IMouseMod& mod) {
    const bool vertical = dir == EDirection::Vertical;
    // The floor of 1 keeps the division below defined for an empty span.
    const double length = std::max(1.f, vertical ? span.H() : span.W());
    // A span of 50 with gearing 4 needs 200 units for the whole range, so moving up by 10 (dY =
    // -10) adds 0.05. With Ctrl or Shift the range takes 2000 units and the same move adds 0.005.
    const double travel = length * gearing * fineFactor(mod);
    // y grows downwards, so the sign is turned to make an upward drag raise the value.
    const double delta = vertical ? -static_cast<double>(dY) : static_cast<double>(dX);
    // Movement purely across the drag direction gives a delta of 0 and sends nothing to the host.
    if (delta == 0.0 || travel <= 0.0) return;
    // No gesture is opened here, unlike in wheelStep, because the press that started the drag
    // already brackets one.
    control.SetValue(control.GetValue() + delta / travel);
    control.SetDirty(true);
}

void IVectorBase::openValueEntry(IControl& control) const {
    // Callers must check GetParam() and GetUI() first, as both are dereferenced here. When the
    // style hides the value, mValueBounds is empty and the entry covers the widget instead. It
    // starts with the bare display text, without the unit that valueText adds.
    const IRECT where = mValueBounds.Empty() ? mWidgetBounds : mValueBounds;
    WDL_String display;
    control.GetParam()->GetDisplay(display);
    control.GetUI()->CreateTextEntry(control, mStyle.valueText, where, display.Get(), 0);
}

IVKnobControl::IVKnobControl(const IRECT& bounds, int paramIdx, const char* label, const IVStyle& style,
                             bool valueIsEditable, bool valueInWidget, float a1, float a2, float aAnchor,
                             EDirection direction, double gearing, float trackSize)
    : IControl(bounds, paramIdx),
      IVectorBase(style, false, valueInWidget),
      mAngle1(a1),
      mAngle2(a2),
      mAnchorAngle(aAnchor),
      mDirection(direction),
      mGearing(gearing),
      mTrackSize(trackSize),
      mValueIsEditable(valueIsEditable) {
    // mLabelStr is a member of IVectorBase, so it cannot stand in this class's initialiser list.
    mLabelStr = label ? label : "";
}

void IVKnobControl::OnResize() {
    IRECT widget;
    splitVectorRects(mRECT, mStyle, mLabelStr, mLabelInWidget, mValueInWidget, mLabelBounds, mValueBounds, widget);
    // A square of the widget fraction, centred in what the texts leave.
    const float side = std::max(0.f, std::min(widget.W(), widget.H()) * mStyle.widgetFrac);
    // If the texts leave 100 by 68 and widgetFrac is 0.5, side is 34 and the square spans 33 to 67
    // across, measured from the widget's left edge.
    mWidgetBounds = IRECT(widget.MW() - 0.5f * side, widget.MH() - 0.5f * side, widget.MW() + 0.5f * side,
                          widget.MH() + 0.5f * side);
    // splitVectorRects gave the value the whole remaining area; this narrows its highlight and hit
    // area to the knob's square.
    if (mValueInWidget && mStyle.showValue) mValueBounds = mWidgetBounds;
}

bool IVKnobControl::IsHit(float x, float y) const {
    // Replaces the mTargetRECT test of the base, so the label strip and the margins beside the
    // knob do not react. The value text counts only when it can be edited.
    return mWidgetBounds.Contains(x, y) || (mValueIsEditable && mValueBounds.Contains(x, y));
}

void IVKnobControl::Draw(IGraphics& g) {
    // The order matters: the background would cover anything drawn before it, and a value placed
    // in the widget has to come after the knob's body.
    if (GetColor(kBG).A > 0) g.FillRect(GetColor(kBG), mRECT, &mBlend);
    DrawWidget(g);
    if (mStyle.showLabel && !mLabelStr.empty()) g.DrawText(mStyle.labelText, mLabelStr.c_str(), mLabelBounds, &mBlend);
    if (mStyle.showValue) {
        if (mValueIsEditable && mValueMouseOver) g.FillRoundRect(GetColor(kHL), mValueBounds, 2.f, &mBlend);
        const std::string text = valueText(GetParam());
        if (!text.empty()) g.DrawText(mStyle.valueText, text.c_str(), mValueBounds, &mBlend);
    }
}

void IVKnobControl::DrawWidget(IGraphics& g) {
    const float cx = mWidgetBounds.MW(), cy = mWidgetBounds.MH();
    const float outer = 0.5f * std::min(mWidgetBounds.W(), mWidgetBounds.H());
    if (outer <= 0.f) return;
    // The value maps linearly to the angle: between -135 and 135, a value of 0.5 gives 0, straight
    // up.
    const float angle = mAngle1 + static_cast<float>(GetValue()) * (mAngle2 - mAngle1);
    // The value arc runs round the outside; the body sits inside it with a small gap.
    const float arcRadius = std::max(0.f, outer - 0.5f * mTrackSize);
    // In a widget 40 wide, outer is 20. A track of 2 puts the arc at radius 19, so its stroke ends
    // at 20, and the body gets 20 - 2 - 2 = 16. The floor at 0 avoids a negative radius in a tiny
    // knob.
    const float bodyRadius = std::max(0.f, outer - mTrackSize - std::max(1.f, 0.1f * outer));
    if (mStyle.drawShadows)
        g.FillCircle(GetColor(kSH), cx + mStyle.shadowOffset * 0.5f, cy + mStyle.shadowOffset * 0.5f, bodyRadius,
                     &mBlend);
    g.FillCircle(mMouseDown ? GetColor(kPR) : GetColor(kFG), cx, cy, bodyRadius, &mBlend);
    if (mMouseIsOver && !mMouseDown) g.FillCircle(GetColor(kHL), cx, cy, bodyRadius, &mBlend);
    if (mStyle.drawFrame) g.DrawCircle(GetColor(kFR), cx, cy, bodyRadius, &mBlend, mStyle.frameThickness);
    DrawIndicatorTrack(g, angle, cx, cy, arcRadius);
    DrawPointer(g, angle, cx, cy, bodyRadius);
}

void IVKnobControl::DrawIndicatorTrack(IGraphics& g, float angle, float cx, float cy, float radius) {
    if (mTrackSize <= 0.f) return;
    // The value may lie on either side of the anchor, so the angles are put in ascending order.
    // With the anchor at 0 and ends at -135 and 135, a value of 0.25 gives -67.5 and the arc runs
    // from -67.5 to 0.
    g.DrawArc(GetColor(kX1), cx, cy, radius, std::min(angle, mAnchorAngle), std::max(angle, mAnchorAngle), &mBlend,
              mTrackSize);
}

void IVKnobControl::DrawPointer(IGraphics& g, float angle, float cx, float cy, float radius) {
    // Knob angles count from the top, while cos and sin count from the right, hence the 90
    // degrees. Angle 0 becomes -90, where cos is 0 and sin is -1, which points up because y grows
    // downwards.
    const float a = (angle - 90.f) * kPi / 180.f;
    const float inner = 0.3f * radius, outer = 0.95f * radius;
    g.DrawLine(GetColor(kFR), cx + inner * std::cos(a), cy + inner * std::sin(a), cx + outer * std::cos(a),
               cy + outer * std::sin(a), &mBlend, std::max(1.f, mTrackSize));
}

void IVKnobControl::OnMouseDown(float, float, const IMouseMod&) {
    // OnMouseDrag moves the value only while this flag is set. The redraw shows the pressed colour
    // and sends no value.
    mMouseDown = true;
    SetDirty(false);
}

void IVKnobControl::OnMouseUp(float, float, const IMouseMod&) {
    mMouseDown = false;
    SetDirty(false);
}

void IVKnobControl::OnMouseDrag(float, float, float dX, float dY, const IMouseMod& mod) {
    if (!mMouseDown) return;  // the press did not begin a drag (a subclass kept it)
    dragValue(*this, mDirection, mWidgetBounds, mGearing, dX, dY, mod);
}

void IVKnobControl::OnMouseDblClick(float, float, const IMouseMod&) {
    // openValueEntry needs both the parameter and the graphics, and an entry that is already open
    // is left alone. The committed text comes back through OnTextEntryCompletion.
    if (!mValueIsEditable || !GetParam() || !GetUI() || GetUI()->IsTextEntryOpen()) return;
    // With the flag cleared, moving the pointer after the second press does not change the value
    // behind the open entry.
    mMouseDown = false;
    openValueEntry(*this);
}

void IVKnobControl::OnMouseWheel(float, float, const IMouseMod& mod, float d) {
    wheelStep(*this, mod, d);
}

void IVKnobControl::OnMouseOver(float x, float y, const IMouseMod& mod) {
    const bool overValue = mStyle.showValue && mValueBounds.Contains(x, y);
    // The base redraws only when the pointer enters the control, so crossing between knob and
    // value text needs its own redraw for the highlight.
    if (overValue != mValueMouseOver) {
        mValueMouseOver = overValue;
        SetDirty(false);
    }
    IControl::OnMouseOver(x, y, mod);
}

void IVKnobControl::OnMouseOut() {
    // Must be cleared before the base call, whose redraw then shows the value text without its
    // highlight.
    mValueMouseOver = false;
    IControl::OnMouseOut();
}

// ---- IVSliderControl ----

IVSliderControl::IVSliderControl(const IRECT& bounds, int paramIdx, const char* label, const IVStyle& style,
                                 bool valueIsEditable, EDirection dir, double gearing, float handleSize,
                                 float trackSize, bool handleInsideTrack, float handleXOffset, float handleYOffset)
    : IControl(bounds, paramIdx),
      IVectorBase(style),
      mDirection(dir),
      mGearing(gearing),
      mHandleSize(handleSize),
      mTrackSize(trackSize),
      mHandleInsideTrack(handleInsideTrack),
      mHandleXOffset(handleXOffset),
      mHandleYOffset(handleYOffset),
      mValueIsEditable(valueIsEditable) {
    mLabelStr = label ? label : "";
}

void IVSliderControl::OnResize() {
    IRECT widget;
    splitVectorRects(mRECT, mStyle, mLabelStr, mLabelInWidget, mValueInWidget, mLabelBounds, mValueBounds, widget);
    // The widget fraction narrows the cross direction only.
    if (mDirection == EDirection::Vertical) {
        const float w = widget.W() * mStyle.widgetFrac;
        mWidgetBounds = IRECT(widget.MW() - 0.5f * w, widget.T, widget.MW() + 0.5f * w, widget.B);
    } else {
        const float h = widget.H() * mStyle.widgetFrac;
        mWidgetBounds = IRECT(widget.L, widget.MH() - 0.5f * h, widget.R, widget.MH() + 0.5f * h);
    }
    // The handle's centre travels the track; an outside handle keeps half its size clear of the ends.
    const float inset = mHandleInsideTrack ? 0.f : 0.5f * mHandleSize;
    const float half = 0.5f * mTrackSize;
    if (mDirection == EDirection::Vertical) {
        const float cx = mWidgetBounds.MW();
        // For a widget from 0 to 100 and an outside handle of 8, the track runs from 4 to 96, so
        // the handle covers 92 to 100 at the minimum and 0 to 8 at the maximum.
        mTrackBounds = IRECT(cx - half, mWidgetBounds.T + inset, cx + half, mWidgetBounds.B - inset);
    } else {
        const float cy = mWidgetBounds.MH();
        mTrackBounds = IRECT(mWidgetBounds.L + inset, cy - half, mWidgetBounds.R - inset, cy + half);
    }
}

// Drawing, hit testing and the press test share this rectangle, so the handle answers the mouse
// exactly where it is shown.
IRECT IVSliderControl::handleBoundsFor(double v) const {
    const float h = 0.5f * mHandleSize;
    const float f = static_cast<float>(std::clamp(v, 0.0, 1.0));
    float cx, cy;
    if (mDirection == EDirection::Vertical) {
        cx = mTrackBounds.MW();
        cy = mTrackBounds.B - f * mTrackBounds.H();
        // An inside handle has a track without inset, so its centre is held back here: on a track
        // from 0 to 100 a handle of 8 stops at 4 for the maximum, not at 0.
        if (mHandleInsideTrack) cy = std::clamp(cy, mTrackBounds.T + h, mTrackBounds.B - h);
    } else {
        cx = mTrackBounds.L + f * mTrackBounds.W();
        cy = mTrackBounds.MH();
        if (mHandleInsideTrack) cx = std::clamp(cx, mTrackBounds.L + h, mTrackBounds.R - h);
    }
    // The offsets come after the clamp and shift only the handle; the track and the mapping from
    // position to value stay as they are.
    cx += mHandleXOffset;
    cy += mHandleYOffset;
    return IRECT(cx - h, cy - h, cx + h, cy + h);
}

bool IVSliderControl::IsHit(float x, float y) const {
    // The handle is tested separately because its size or offsets can carry it beyond the widget
    // rectangle.
    return mWidgetBounds.Contains(x, y) || handleBoundsFor(GetValue()).Contains(x, y) ||
           (mValueIsEditable && mValueBounds.Contains(x, y));
}

void IVSliderControl::Draw(IGraphics& g) {
    if (GetColor(kBG).A > 0) g.FillRect(GetColor(kBG), mRECT, &mBlend);
    DrawWidget(g);
    if (mStyle.showLabel && !mLabelStr.empty()) g.DrawText(mStyle.labelText, mLabelStr.c_str(), mLabelBounds, &mBlend);
    if (mStyle.showValue) {
        const std::string text = valueText(GetParam());
        if (!text.empty()) g.DrawText(mStyle.valueText, text.c_str(), mValueBounds, &mBlend);
    }
}

void IVSliderControl::DrawWidget(IGraphics& g) {
    const float f = static_cast<float>(GetValue());
    IRECT filled;
    if (mDirection == EDirection::Vertical) {
        // A vertical track fills from the bottom: from 4 to 96 with a value of 0.25, the filled
        // part starts at 96 - 23 = 73.
        filled = IRECT(mTrackBounds.L, mTrackBounds.B - f * mTrackBounds.H(), mTrackBounds.R, mTrackBounds.B);
    } else {
        filled = IRECT(mTrackBounds.L, mTrackBounds.T, mTrackBounds.L + f * mTrackBounds.W(), mTrackBounds.B);
    }
    DrawTrack(g, filled);
    // Drawn after the track so that the handle lies on top of it.
    DrawHandle(g, handleBoundsFor(GetValue()));
}

void IVSliderControl::DrawTrack(IGraphics& g, const IRECT& filledArea) {
    g.FillRect(GetColor(kSH), mTrackBounds, &mBlend);
    // At the minimum the filled part has no extent and is skipped.
    if (filledArea.W() > 0.f && filledArea.H() > 0.f) g.FillRect(GetColor(kX1), filledArea, &mBlend);
}

void IVSliderControl::DrawHandle(IGraphics& g, const IRECT& bounds) {
    // Roundness is a fraction of half the shorter side: for an 8 by 8 handle, 1 gives radius 4, a
    // full circle, and 0 gives square corners.
    const float r = mStyle.roundness * 0.5f * std::min(bounds.W(), bounds.H());
    g.FillRoundRect(mMouseDown ? GetColor(kPR) : GetColor(kFG), bounds, r, &mBlend);
    if (mMouseIsOver && !mMouseDown) g.FillRoundRect(GetColor(kHL), bounds, r, &mBlend);
    if (mStyle.drawFrame) g.DrawRoundRect(GetColor(kFR), bounds, r, &mBlend, mStyle.frameThickness);
}

void IVSliderControl::OnMouseDown(float x, float y, const IMouseMod&) {
    mMouseDown = true;
    // A press on the handle drags it from where it is; anywhere else on the track jumps there first.
    if (!handleBoundsFor(GetValue()).Contains(x, y) && mWidgetBounds.Contains(x, y)) {
        double v;
        if (mDirection == EDirection::Vertical) {
            // On a track from 4 to 96 a press at y = 50 gives 46 / 92 = 0.5. The widget reaches
            // past an inset track, so a press there lands outside 0..1 and is clamped below.
            v = (mTrackBounds.B - y) / std::max(1.f, mTrackBounds.H());
        } else {
            v = (x - mTrackBounds.L) / std::max(1.f, mTrackBounds.W());
        }
        SetValue(std::clamp(v, 0.0, 1.0));
        SetDirty(true);
        return;
    }
    // Reached for a press on the handle or the value text: the value stays as it is and only the
    // pressed look is redrawn.
    SetDirty(false);
}

void IVSliderControl::OnMouseUp(float, float, const IMouseMod&) {
    mMouseDown = false;
    SetDirty(false);
}

void IVSliderControl::OnMouseDrag(float, float, float dX, float dY, const IMouseMod& mod) {
    if (!mMouseDown) return;  // the press did not begin a drag (a subclass kept it)
    // The span is the track, so with gearing 4 a track of 92 needs 368 units of travel for the
    // whole range, and the handle moves a quarter as far as the pointer.
    dragValue(*this, mDirection, mTrackBounds, mGearing, dX, dY, mod);
}

void IVSliderControl::OnMouseDblClick(float, float, const IMouseMod&) {
    if (!mValueIsEditable || !GetParam() || !GetUI() || GetUI()->IsTextEntryOpen()) return;
    // Ends any drag state before the entry opens, as in the knob; the value is then changed by the
    // committed text.
    mMouseDown = false;
    openValueEntry(*this);
}

void IVSliderControl::OnMouseWheel(float, float, const IMouseMod& mod, float d) {
    wheelStep(*this, mod, d);
}

}  // namespace iplug::igraphics
