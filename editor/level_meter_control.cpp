/*
 * Draws a vertical level meter with a target band and lets the user move the target by click, drag
 * or typed number. Edits go through sendTarget to the parameter, and Draw reads the target back
 * from it, so the parameter decides what is shown. The leveller's level comes in as a message and
 * causes a redraw only when DrawnSignature changes. Drawing and mouse handling both work from the
 * track rectangle set up in MakeTrackRects, so they share one dB scale.
 */
#include "editor/level_meter_control.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "framework/iparam.h"
#include "framework/iplug_vst3.h"

using namespace iplug::igraphics;

namespace {
constexpr float kLowDb = -60.f;
constexpr float kHighDb = 0.f;
}  // namespace

LevelMeterControl::LevelMeterControl(const IRECT& bounds, const IVStyle& style, float targetDb, const char* label)
    : IVPeakAvgMeterControl<1>(bounds, label, style, EDirection::Vertical, {}, 0, kLowDb, kHighDb, {}),
      bandColour(38, style.colorSpec.GetColor(kFG).R, style.colorSpec.GetColor(kFG).G, style.colorSpec.GetColor(kFG).B),
      inBandColour(255, style.colorSpec.GetColor(kFG).R, style.colorSpec.GetColor(kFG).G,
                   style.colorSpec.GetColor(kFG).B),
      targetDb(targetDb) {}

// Maps the scale linearly onto the track: on -60..0 dB, -18 dB lies 42 / 60 = 0.7 of the height
// above the bottom. Values off the scale land on its ends, and the minimum range of 1 dB keeps the
// division defined.
float LevelMeterControl::yOfDb(float db) const {
    const IRECT& r = mTrackBounds[0];
    const float range = std::max(1.f, mHighRangeDB - mLowRangeDB);
    const float frac = std::clamp((db - mLowRangeDB) / range, 0.f, 1.f);
    return r.B - frac * r.H();
}

// The zone reaches as far left of the track as the edges drawn by drawBandEdges, but not past its
// right side. Only x counts; the height does not matter.
bool LevelMeterControl::inHandleZone(float x) const {
    const IRECT& r = mTrackBounds[0];
    return x >= r.L - 0.1875f * r.W() && x <= r.R;
}

float LevelMeterControl::levelLineOverhang() const {
    return std::max(1.5f, 0.16f * mTrackBounds[0].W());
}

IRECT LevelMeterControl::readoutStrip() const {
    return stripAtBottom ? IRECT(mRECT.L, mRECT.B - stripHeight, mRECT.R, mRECT.B)
                         : IRECT(mRECT.L, mRECT.T, mRECT.R, mRECT.T + stripHeight);
}

IColor LevelMeterControl::levelColour() const {
    if (std::fabs(levelDb - targetDb) <= bandHalfWidthDb) return inBandColour;
    return levelDb >= targetDb ? aboveColour : belowColour;
}

void LevelMeterControl::MakeTrackRects(const IRECT& bounds) {
    IRECT r = bounds;
    if (stripAtBottom) {
        r.B -= stripHeight;
    } else {
        r.T += stripHeight;
    }
    // Narrowed around the centre only when a width is set and there is room to spare. The readout
    // strip has been cut off before, so track and text do not overlap.
    if (trackWidth > 0.f && r.W() > trackWidth) {
        const float cx = r.MW();
        r.L = cx - trackWidth / 2.f;
        r.R = cx + trackWidth / 2.f;
    }
    // One track without spacing: the track is the whole rectangle.
    mTrackBounds[0] = r;
}

void LevelMeterControl::sendTarget(double v) {
    iplug::IPlugVST3* delegate = GetDelegate();
    iplug::IParam* param = delegate ? delegate->GetParam(targetParam) : nullptr;
    if (param == nullptr) return;
    v = std::clamp(v, param->GetMin(), param->GetMax());
    if (param->GetStepped() && param->GetStep() > 0.0) {
        v = std::round(v / param->GetStep()) * param->GetStep();  // halves away from zero
        // Steps are counted from zero, not from the minimum, so rounding can leave the range: with
        // minimum -10.3 and step 0.5, -10.3 becomes -10.5 and is brought back here.
        v = std::clamp(v, param->GetMin(), param->GetMax());
    }
    const double normalized = std::clamp(param->ToNormalized(v), 0.0, 1.0);
    delegate->SendParameterValueFromUI(targetParam, normalized);
}

void LevelMeterControl::setTargetFromY(float y) {
    const IRECT& r = mTrackBounds[0];
    // The inverse of yOfDb, so the target lands under the pointer; a pointer beyond the track
    // gives the end of the scale.
    const float frac = std::clamp((r.B - y) / std::max(1.f, r.H()), 0.f, 1.f);
    const float range = std::max(1.f, mHighRangeDB - mLowRangeDB);
    sendTarget(static_cast<double>(mLowRangeDB + range * frac));
    SetDirty(false);
}

void LevelMeterControl::OnMouseDown(float x, float y, const IMouseMod& /*mod*/) {
    if (targetParam < 0 || !inHandleZone(x) || GetDelegate() == nullptr) return;
    // dragging stands for a change opened at the host: it is set with the begin call and cleared
    // with the one end call, in OnMouseUp or OnMouseDblClick.
    dragging = true;
    GetDelegate()->BeginInformHostOfParamChangeFromUI(targetParam);
    setTargetFromY(y);  // a click jumps the target to the pointer
}

void LevelMeterControl::OnMouseDrag(float /*x*/, float y, float /*dX*/, float /*dY*/, const IMouseMod& /*mod*/) {
    if (dragging) setTargetFromY(y);
}

void LevelMeterControl::OnMouseUp(float /*x*/, float /*y*/, const IMouseMod& /*mod*/) {
    if (!dragging) return;
    dragging = false;
    if (GetDelegate()) GetDelegate()->EndInformHostOfParamChangeFromUI(targetParam);
    SetDirty(false);
}

void LevelMeterControl::OnMouseOver(float x, float y, const IMouseMod& mod) {
    IVPeakAvgMeterControl<1>::OnMouseOver(x, y, mod);
    handleHover = targetParam >= 0 && inHandleZone(x);
}

void LevelMeterControl::OnMouseOut() {
    IVPeakAvgMeterControl<1>::OnMouseOut();
    handleHover = false;
}

void LevelMeterControl::OnMouseDblClick(float x, float /*y*/, const IMouseMod& /*mod*/) {
    if (targetParam < 0 || !inHandleZone(x)) return;
    iplug::IPlugVST3* delegate = GetDelegate();
    const iplug::IParam* param = delegate ? delegate->GetParam(targetParam) : nullptr;
    IGraphics* ui = GetUI();
    if (param == nullptr || ui == nullptr) return;
    // A press may have left a change open; ending it and clearing the flag here keeps a later
    // mouse up from sending a second end.
    if (dragging) {
        dragging = false;
        delegate->EndInformHostOfParamChangeFromUI(targetParam);
    }
    char text[32];
    std::snprintf(text, sizeof(text), "%.1f", param->Value());
    ui->CreateTextEntry(*this, readoutText, readoutStrip(), text, kNoValIdx);
}

void LevelMeterControl::OnTextEntryCompletion(const char* str, int /*valIdx*/) {
    if (str == nullptr || targetParam < 0) return;
    iplug::IPlugVST3* delegate = GetDelegate();
    const iplug::IParam* param = delegate ? delegate->GetParam(targetParam) : nullptr;
    if (param == nullptr) return;
    char* end = nullptr;
    double v = std::strtod(str, &end);
    // strtod takes the leading number and ignores the rest, so "-18 dB" reads as -18. Text without
    // a number is dropped, and so is NaN, which would slip through the clamp.
    if (end == str || std::isnan(v)) return;
    v = std::clamp(v, param->GetMin(), param->GetMax());
    delegate->BeginInformHostOfParamChangeFromUI(targetParam);
    sendTarget(v);
    delegate->EndInformHostOfParamChangeFromUI(targetParam);
    SetDirty(false);
}

void LevelMeterControl::OnMsgFromDelegate(int msgTag, int dataSize, const void* data) {
    if (msgTag == kRideLevelMessage && dataSize == static_cast<int>(sizeof(float)) && data != nullptr) {
        // The level arrives every tick; one that moves nothing on screen needs no redraw.
        std::memcpy(&levelDb, data, sizeof(float));
        // levelDb has to be stored first, since the signature is worked out from it.
        const uint64_t signature = DrawnSignature();
        if (signature == mDrawnSignature) return;
        mDrawnSignature = signature;
        MarkValuesDirty();
        return;
    }
    IVPeakAvgMeterControl<1>::OnMsgFromDelegate(msgTag, dataSize, data);
}

void LevelMeterControl::MarkValuesDirty() {
    const IRECT& r = mTrackBounds[0];
    SetDirtyArea(IRECT(r.L - levelLineOverhang(), r.T, r.R + levelLineOverhang(), r.B));
    SetDirtyArea(readoutStrip());
}

// Condenses what the values show: positions rounded to pixels, colours and the readout text, with
// -1 for a hidden level line. Anything new that Draw derives from the level has to be mixed in, or
// a message that changes it alone brings no redraw.
uint64_t LevelMeterControl::DrawnSignature() const {
    uint64_t h = IVPeakAvgMeterControl<1>::DrawnSignature();
    const bool levelShown = showBand && levelDb > mLowRangeDB;
    h = MixSignature(h, levelShown ? std::lround(yOfDb(levelDb) * PixelScale()) : -1);
    if (levelShown) {
        const IColor c = levelColour();
        h = MixSignature(h, (c.A << 24) | (c.R << 16) | (c.G << 8) | c.B);
    }
    const float p = GetPeakValue(0);
    h = MixSignature(h, p >= 0.0001f && mLowRangeDB + (mHighRangeDB - mLowRangeDB) * std::min(p, 1.f) >= 0.f);
    for (const char ch : readoutString()) h = MixSignature(h, static_cast<unsigned char>(ch));
    return h;
}

std::string LevelMeterControl::readoutString() const {
    char text[32];
    if (handleActive()) {
        std::snprintf(text, sizeof(text), "target %.1f", static_cast<double>(targetDb));
        return text;
    }
    const float p = GetPeakValue(0);
    const float d =
        std::isfinite(p) ? mLowRangeDB + (mHighRangeDB - mLowRangeDB) * std::clamp(p, 0.f, 1.f) : mLowRangeDB;
    // On a -60..0 scale a peak of 0.5 reads "-30.0 dB"; up to -59.5 dB, and for a peak that is not
    // finite, the text is "-inf".
    if (d <= mLowRangeDB + 0.5f) return "-inf";
    std::snprintf(text, sizeof(text), "%.1f dB", static_cast<double>(d));
    return text;
}

void LevelMeterControl::Draw(IGraphics& g) {
    // Read first, so that the band, colours and readout below follow changes made elsewhere, such
    // as host automation.
    if (targetParam >= 0) {
        if (const iplug::IPlugVST3* delegate = GetDelegate()) {
            if (const iplug::IParam* param = delegate->GetParam(targetParam)) {
                targetDb = static_cast<float>(param->Value());
            }
        }
    }
    const IRECT& r = mTrackBounds[0];
    if (showBand) {
        g.FillRect(bandColour, IRECT(r.L, yOfDb(targetDb + bandHalfWidthDb), r.R, yOfDb(targetDb - bandHalfWidthDb)));
    }

    // The order of calls sets the layers: band behind, then the base meter, then the level line,
    // with the band edges on top of it.
    IVPeakAvgMeterControl<1>::Draw(g);

    const bool levelShown = showBand && levelDb > mLowRangeDB;
    if (levelShown) {
        const float t = levelLineOverhang();
        const float y = yOfDb(levelDb);
        g.FillRect(levelColour(), IRECT(r.L - t, y - t / 2.f, r.R + t, y + t / 2.f));
    }
    if (showBand) drawBandEdges(g);

    IText style = readoutText;
    if (handleActive()) {
        if (hasHoverText) style = hoverText;
    } else if (levelShown) {
        style.mFGColor = levelColour();
    }
    g.DrawText(style, readoutString().c_str(), readoutStrip());
}

void LevelMeterControl::DrawPeak(IGraphics& g, const IRECT& /*r*/, int chIdx, bool /*aboveBaseValue*/) {
    // Shaded before the peak line so that the line stays on top, and before the early return so
    // that it does not depend on a peak.
    if (showBand) drawLevelInBand(g, chIdx);
    float p = GetPeakValue(chIdx);
    if (!(p >= 0.0001f)) return;  // also a peak that is not a number
    p = std::min(p, 1.f);
    const IRECT& r = mTrackBounds[static_cast<size_t>(chIdx)];
    const float yp = r.B - p * r.H();
    const float th = std::max(1.f, 0.12f * r.W());
    const float peakDb = mLowRangeDB + (mHighRangeDB - mLowRangeDB) * std::clamp(p, 0.f, 1.f);
    g.FillRect(peakDb >= 0.f ? peakHotColour : peakColour, IRECT(r.L, yp - th / 2.f, r.R, yp + th / 2.f));
}

void LevelMeterControl::drawLevelInBand(IGraphics& g, int track) {
    const double v = GetTrackValue(track);
    if (!(v > 0.0)) return;
    const IRECT& r = mTrackBounds[static_cast<size_t>(track)];
    const float yBar = r.B - r.H() * static_cast<float>(v);
    // The shade is the overlap of bar and band: with a band of -21..-15 dB and the bar at -17 dB
    // it runs from -21 to -17. A bar ending below the band leaves no height and draws nothing.
    const float top = std::max(yBar, yOfDb(targetDb + bandHalfWidthDb));
    const float bottom = std::min(yOfDb(targetDb - bandHalfWidthDb), r.B);
    if (bottom - top <= 0.f) return;
    g.FillRect(handleActive() ? shadeActiveColour : shadeColour, IRECT(r.L, top, r.R, bottom));
}

void LevelMeterControl::drawBandEdges(IGraphics& g) {
    const IRECT& r = mTrackBounds[0];
    const float w = r.W();
    const bool active = handleActive();
    const float th = active ? std::max(1.f, 0.09f * w) : std::max(1.f, 0.06f * w);
    const IColor& colour = active ? edgeActiveColour : edgeColour;
    for (const float db : {targetDb + bandHalfWidthDb, targetDb - bandHalfWidthDb}) {
        // yOfDb clamps, so an edge past the scale is drawn at the end of the track.
        const float y = yOfDb(db);
        g.FillRect(colour, IRECT(r.L - 0.1875f * w, y - th / 2.f, r.R + 0.1875f * w, y + th / 2.f));
    }
}
