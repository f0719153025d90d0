/*
 * Turns pointer heights and typed text into a decibel floor, and draws that floor as a line over a
 * meter. Pointer input runs through setFromY, which maps a height to decibels, and setFloor, which
 * fits the result to the parameter; typed text goes through sendTypedValue instead. Drawing takes
 * the opposite way through yOfDb, so both directions depend on the same well, highDb and lowDb.
 * Edits first leave automatic mode and then write the manual value. The dragging and hovering
 * flags only decide whether the label shows.
 */
#include "editor/voice_floor_handle.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <optional>

#include "editor/typed_value.h"
#include "framework/iparam.h"
#include "framework/iplug_vst3.h"

using namespace iplug::igraphics;
using sorvolith::controls::parseTypedValue;
using sorvolith::controls::typed_value::sendTypedValue;

VoiceFloorHandle::VoiceFloorHandle(const IRECT& bounds, int paramIdx, const IRECT& well, const IColor& lineColour)
    : IControl(bounds, paramIdx), well(well), lineColour(lineColour) {}

// Reads the switch afresh on each call, so no copy can go stale. Without a delegate, a switch
// index or its parameter, the handle counts as manual.
bool VoiceFloorHandle::automaticMode() const {
    if (autoParam < 0 || GetDelegate() == nullptr) return false;
    const iplug::IParam* param = GetDelegate()->GetParam(autoParam);
    return param != nullptr && param->Value() >= 0.5;
}

// The small tolerance lets a value that picked up rounding error on its way through the normalized
// range still count as the minimum.
bool VoiceFloorHandle::isOffValue(double v) const {
    const iplug::IParam* param = GetParam();
    return param != nullptr && v <= param->GetMin() + 0.000001;
}

// With the default range of 0 to -60, -15 dB gives a fraction of 0.25, a quarter of the way down
// the well. Values outside the range stay at the well's edges, and the divisor is at least 1 even
// if the two limits coincide.
float VoiceFloorHandle::yOfDb(double db) const {
    const float frac = std::clamp((highDb - static_cast<float>(db)) / std::max(1.f, highDb - lowDb), 0.f, 1.f);
    return well.T + (well.B - well.T) * frac;
}

IRECT VoiceFloorHandle::labelStrip() const {
    return entryBelowWell ? IRECT(mRECT.L, well.B, mRECT.R, mRECT.B) : IRECT(mRECT.L, mRECT.T, mRECT.R, well.T);
}

bool VoiceFloorHandle::IsHit(float x, float y) const {
    return x >= well.R && x >= mRECT.L && x < mRECT.R && y >= mRECT.T && y < mRECT.B;
}

// The cast to unsigned char is required because the cctype functions are undefined for negative
// char values. The length test comes first, so the three index reads stay in bounds and "offs" is
// rejected.
bool VoiceFloorHandle::isOff(std::string_view text) {
    auto blank = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    return text.size() == 3 && std::tolower(static_cast<unsigned char>(text[0])) == 'o' &&
           std::tolower(static_cast<unsigned char>(text[1])) == 'f' &&
           std::tolower(static_cast<unsigned char>(text[2])) == 'f';
}

// Does not check autoParam itself: callers must have seen automaticMode() return true. The begin
// and end calls bracket the change as one gesture for the host.
void VoiceFloorHandle::leaveAutomaticMode() {
    iplug::IPlugVST3* delegate = GetDelegate();
    if (delegate == nullptr) return;
    delegate->BeginInformHostOfParamChangeFromUI(autoParam);
    delegate->SendParameterValueFromUI(autoParam, 0.0);
    delegate->EndInformHostOfParamChangeFromUI(autoParam);
    // The editor's own switch of that parameter follows.
    delegate->SendParameterValueFromDelegate(autoParam, 0.0, true);
}

void VoiceFloorHandle::setFloor(double v) {
    const iplug::IParam* param = GetParam();
    if (param == nullptr) return;
    v = std::clamp(v, param->GetMin(), param->GetMax());
    if (param->GetStepped() && param->GetStep() > 0.0) {
        v = std::round(v / param->GetStep()) * param->GetStep();  // halves away from zero
        // Steps are counted from zero, not from the minimum, so rounding can leave the range: with
        // a minimum of -60 and a step of 7, -60 rounds to -63 and is brought back here.
        v = std::clamp(v, param->GetMin(), param->GetMax());
    }
    SetValue(std::clamp(param->ToNormalized(v), 0.0, 1.0));
    SetDirty(true);
}

void VoiceFloorHandle::setFromY(float y) {
    const iplug::IParam* param = GetParam();
    if (param == nullptr) return;
    const float f = std::clamp((y - well.T) / std::max(1.f, well.B - well.T), 0.f, 1.f);
    // With the default range, 0.98 corresponds to -58.8 dB; anything lower jumps to the
    // parameter's own minimum, which isOffValue recognises, whatever lowDb is.
    if (f > 0.98f) {
        setFloor(param->GetMin());
    } else {
        setFloor(static_cast<double>(highDb - f * std::max(1.f, highDb - lowDb)));
    }
}

void VoiceFloorHandle::OnMouseDown(float /*x*/, float y, const IMouseMod& /*mod*/) {
    const iplug::IParam* param = GetParam();
    if (param == nullptr) return;
    if (automaticMode()) {
        leaveAutomaticMode();
        setFloor(autoFloorDb);  // the manual floor starts from the measured one
    }
    dragging = true;
    const float yv = yOfDb(param->Value());
    // A press near the line keeps the value and remembers the distance; one farther away moves the
    // line to the pointer. With the line at 100 and a press at 104, grabOffset is -4, so a drag to
    // 110 sets the floor from 106 and the line does not jump.
    if (std::fabs(y - yv) <= 8.f * scale) {
        grabOffset = yv - y;  // grabbed where it is
        SetDirty(false);
    } else {
        grabOffset = 0.f;
        setFromY(y);
    }
}

void VoiceFloorHandle::OnMouseDrag(float /*x*/, float y, float /*dX*/, float /*dY*/, const IMouseMod& /*mod*/) {
    setFromY(y + grabOffset);
}

void VoiceFloorHandle::OnMouseUp(float /*x*/, float /*y*/, const IMouseMod& /*mod*/) {
    dragging = false;
    SetDirty(false);
}

void VoiceFloorHandle::OnMouseOver(float /*x*/, float /*y*/, const IMouseMod& /*mod*/) {
    hovering = true;
    SetDirty(false);
}

void VoiceFloorHandle::OnMouseOut() {
    dragging = false;
    hovering = false;
    SetDirty(false);
}

void VoiceFloorHandle::OnMouseDblClick(float /*x*/, float /*y*/, const IMouseMod& /*mod*/) {
    dragging = false;
    const iplug::IParam* param = GetParam();
    IGraphics* ui = GetUI();
    if (param == nullptr || ui == nullptr) return;
    const bool automatic = automaticMode();
    const double x = automatic ? static_cast<double>(autoFloorDb) : param->Value();
    char text[32];
    // In automatic mode the measured floor is offered as a number even when it equals the minimum.
    if (!automatic && isOffValue(x)) {
        std::snprintf(text, sizeof(text), "off");
    } else {
        std::snprintf(text, sizeof(text), "%.1f", x);
    }
    if (ui->IsTextEntryOpen()) return;
    SetTextEntryLength(16);
    ui->CreateTextEntry(*this, entryText, labelStrip(), text, kNoValIdx);
}

void VoiceFloorHandle::OnTextEntryCompletion(const char* str, int /*valIdx*/) {
    const iplug::IParam* param = GetParam();
    if (str == nullptr || param == nullptr) {
        SetDirty(false);
        return;
    }
    const bool off = isOff(str);
    // Text that is neither "off" nor accepted by parseTypedValue leaves automatic mode on, so a
    // typing mistake does not change the mode.
    if (automaticMode() && (off || parseTypedValue(str, param->GetMin(), param->GetMax()))) leaveAutomaticMode();
    if (off) {
        // "off" is rewritten as the minimum in digits, so it takes the same path as a typed
        // number.
        char minimum[32];
        std::snprintf(minimum, sizeof(minimum), "%.3f", param->GetMin());
        sendTypedValue(*this, GetParamIdx(), minimum);
    } else {
        sendTypedValue(*this, GetParamIdx(), str);
    }
    SetDirty(false);
}

void VoiceFloorHandle::drawDashes(IGraphics& g, const IColor& colour, float y) {
    const float start = well.L - 2.f * scale;
    const float end = well.R + 2.f * scale;
    const float dash = 3.f * scale;
    const float pitch = 6.f * scale;
    // A zero scale would keep x from advancing and the loop below would not end; the negated test
    // also stops on NaN.
    if (!(pitch > 0.f)) return;
    // The last dash is cut at the end of the line.
    for (float x = start; x < end; x += pitch) g.DrawLine(colour, x, y, std::min(x + dash, end), y, nullptr, scale);
}

void VoiceFloorHandle::drawLabel(IGraphics& g, const char* text) {
    const IRECT strip = labelStrip();
    g.FillRect(stripColour, strip);
    g.DrawText(labelText, text, strip);
}

void VoiceFloorHandle::Draw(IGraphics& g) {
    if (automaticMode()) {
        drawAutomatic(g);
        return;
    }
    const iplug::IParam* param = GetParam();
    if (param == nullptr) return;
    const double v = param->Value();
    const bool off = isOffValue(v);
    const IColor& colour = off ? offColour : lineColour;
    const float y = yOfDb(v);
    drawDashes(g, colour, y);
    const float tip = well.R + 3.f * scale;
    const float base = tip + 12.8f * scale;
    const float half = 8.f * scale;
    // The tip points at the line's height, just right of the well, in the area IsHit accepts.
    g.FillTriangle(colour, base, y - half, tip, y, base, y + half);
    if (dragging || hovering) {
        char text[32];
        if (off) {
            std::snprintf(text, sizeof(text), "floor off");
        } else {
            std::snprintf(text, sizeof(text), "floor %.0f dB", v);
        }
        drawLabel(g, text);
    }
}

// Places the grip from autoFloorDb, not from the control's parameter, and outlines it where the
// manual one is filled, so the two modes differ in more than colour.
void VoiceFloorHandle::drawAutomatic(IGraphics& g) {
    const float y = yOfDb(autoFloorDb);
    drawDashes(g, offColour, y);
    const float tip = well.R + 3.f * scale;
    const float base = tip + 12.8f * scale;
    const float half = 8.f * scale;
    g.DrawTriangle(offColour, base, y - half, tip, y, base, y + half, nullptr, 1.5f * scale);
    if (dragging || hovering) drawLabel(g, "floor auto");
}
