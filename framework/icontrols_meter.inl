#pragma once
// Inline bodies of IVPeakAvgMeterControl (a template).

#include <cmath>
#include <cstring>

namespace iplug::igraphics {

template <int MAXNC>
IVPeakAvgMeterControl<MAXNC>::IVPeakAvgMeterControl(const IRECT& bounds, const char* label, const IVStyle& style,
                                                    EDirection dir, std::initializer_list<const char*> trackNames,
                                                    int totalNSegs, float lowRangeDB, float highRangeDB,
                                                    std::initializer_list<int> markers)
    : IControl(bounds),
      IVectorBase(style),
      mDirection(dir),
      mNSegs(totalNSegs),
      mLowRangeDB(lowRangeDB),
      mHighRangeDB(highRangeDB),
      mMarkers(markers) {
    SetRefreshDisplay(true);
    mLabelStr = label ? label : "";
    for (const char* name : trackNames) mTrackNames.emplace_back(name ? name : "");
}

template <int MAXNC>
void IVPeakAvgMeterControl<MAXNC>::OnResize() {
    IRECT r = mRECT;
    mLabelBounds = IRECT();
    if (mStyle.showLabel && !mLabelStr.empty()) {
        const float h = std::min(mStyle.labelText.mSize + 2.f, r.H());
        mLabelBounds = IRECT(r.L, r.T, r.R, r.T + h);
        r.T += h;
    }
    mWidgetBounds = r;
    MakeTrackRects(mWidgetBounds);
}

template <int MAXNC>
void IVPeakAvgMeterControl<MAXNC>::MakeTrackRects(const IRECT& bounds) {
    // Tracks side by side across the direction of travel, a small gap between them.
    const float gap = MAXNC > 1 ? 2.f : 0.f;
    const bool vertical = mDirection == EDirection::Vertical;
    const float across = vertical ? bounds.W() : bounds.H();
    const float each = std::max(0.f, (across - gap * static_cast<float>(MAXNC - 1)) / static_cast<float>(MAXNC));
    for (int i = 0; i < MAXNC; ++i) {
        const float start = static_cast<float>(i) * (each + gap);
        mTrackBounds[static_cast<size_t>(i)] =
            vertical ? IRECT(bounds.L + start, bounds.T, bounds.L + start + each, bounds.B)
                     : IRECT(bounds.L, bounds.T + start, bounds.R, bounds.T + start + each);
    }
}

template <int MAXNC>
void IVPeakAvgMeterControl<MAXNC>::OnMsgFromDelegate(int msgTag, int dataSize, const void* data) {
    using Data = typename IPeakAvgSender<MAXNC>::Data;
    if (msgTag != IPeakAvgSender<MAXNC>::kUpdateMessage || dataSize != static_cast<int>(sizeof(Data)) || !data) return;
    Data d;
    std::memcpy(&d, data, sizeof(Data));
    const float range = mHighRangeDB - mLowRangeDB;
    if (!(range > 0.f)) return;
    // Logarithmic response: the fraction of the dB scale; silence lies below every scale.
    auto fraction = [&](float amplitude) {
        const float db = amplitude > 0.f ? 20.f * std::log10(amplitude) : -INFINITY;
        return (db - mLowRangeDB) / range;
    };
    const int n = std::clamp(d.nChans, 0, MAXNC);
    for (int c = 0; c < n; ++c) {
        const int track = d.chanOffset + c;
        if (track < 0 || track >= MAXNC) continue;
        const float bar = fraction(d.vals[c]);
        mValues[static_cast<size_t>(track)] = std::isnan(bar) ? 0.0 : std::clamp(static_cast<double>(bar), 0.0, 1.0);
        mPeakValues[static_cast<size_t>(track)] = fraction(d.peaks[c]);
    }
    const uint64_t signature = DrawnSignature();
    if (signature == mDrawnSignature) return;
    mDrawnSignature = signature;
    MarkValuesDirty();
}

template <int MAXNC>
void IVPeakAvgMeterControl<MAXNC>::MarkValuesDirty() {
    for (const IRECT& r : mTrackBounds) SetDirtyArea(r);
}

template <int MAXNC>
float IVPeakAvgMeterControl<MAXNC>::PixelScale() const {
    const IGraphics* ui = GetUI();
    return ui ? ui->GetDrawScale() * ui->GetPlatformWindowScale() : 1.f;
}

template <int MAXNC>
uint64_t IVPeakAvgMeterControl<MAXNC>::DrawnSignature() const {
    const float s = PixelScale();
    uint64_t h = 14695981039346656037ull;
    for (int i = 0; i < MAXNC; ++i) {
        const IRECT& r = mTrackBounds[static_cast<size_t>(i)];
        const float length = mDirection == EDirection::Vertical ? r.H() : r.W();
        const float v = static_cast<float>(mValues[static_cast<size_t>(i)]);
        const float p = mPeakValues[static_cast<size_t>(i)];
        // Bar end and peak line in pixels along the track; no bar and no peak have values of their own.
        h = MixSignature(h, v > 0.f ? std::lround(v * length * s) : -1);
        h = MixSignature(h, p > 0.f ? std::lround(std::min(p, 1.f) * length * s) : -1);
    }
    return h;
}

template <int MAXNC>
void IVPeakAvgMeterControl<MAXNC>::Draw(IGraphics& g) {
    mDrawnSignature = DrawnSignature();
    DrawWidget(g);
}

template <int MAXNC>
void IVPeakAvgMeterControl<MAXNC>::DrawWidget(IGraphics& g) {
    if (GetColor(kBG).A > 0) g.FillRect(GetColor(kBG), mRECT, &mBlend);
    for (int i = 0; i < MAXNC; ++i) DrawTrack(g, mTrackBounds[static_cast<size_t>(i)], i);
    if (mStyle.showLabel && !mLabelStr.empty()) g.DrawText(mStyle.labelText, mLabelStr.c_str(), mLabelBounds, &mBlend);
    DrawMarkers(g);
    if (mStyle.drawFrame) g.DrawRect(GetColor(kFR), mWidgetBounds, &mBlend, mStyle.frameThickness);
}

template <int MAXNC>
void IVPeakAvgMeterControl<MAXNC>::DrawTrack(IGraphics& g, const IRECT& r, int chIdx) {
    DrawTrackBackground(g, r, chIdx);
    const float v = static_cast<float>(mValues[static_cast<size_t>(chIdx)]);
    if (v > 0.f) {
        const IRECT bar = mDirection == EDirection::Vertical ? IRECT(r.L, r.B - v * r.H(), r.R, r.B)
                                                             : IRECT(r.L, r.T, r.L + v * r.W(), r.B);
        DrawTrackHandle(g, bar, chIdx, true);
    }
    DrawPeak(g, r, chIdx, true);
}

template <int MAXNC>
void IVPeakAvgMeterControl<MAXNC>::DrawTrackBackground(IGraphics& g, const IRECT& r, int) {
    g.FillRect(GetColor(kSH), r, &mBlend);
}

template <int MAXNC>
void IVPeakAvgMeterControl<MAXNC>::DrawTrackHandle(IGraphics& g, const IRECT& r, int chIdx, bool) {
    g.FillRect(GetColor(kFG), r, &mBlend);
    if (mMouseOverTrack == chIdx) g.FillRect(GetColor(kHL), r, &mBlend);
    // Segments: thin gaps in the background colour across the bar.
    if (mNSegs > 1) {
        const IRECT& t = mTrackBounds[static_cast<size_t>(chIdx)];
        for (int s = 1; s < mNSegs; ++s) {
            const float f = static_cast<float>(s) / static_cast<float>(mNSegs);
            if (mDirection == EDirection::Vertical) {
                const float y = t.B - f * t.H();
                if (y > r.T) g.FillRect(GetColor(kBG), IRECT(r.L, y - 0.5f, r.R, y + 0.5f), &mBlend);
            } else {
                const float x = t.L + f * t.W();
                if (x < r.R) g.FillRect(GetColor(kBG), IRECT(x - 0.5f, r.T, x + 0.5f, r.B), &mBlend);
            }
        }
    }
}

template <int MAXNC>
void IVPeakAvgMeterControl<MAXNC>::DrawPeak(IGraphics& g, const IRECT& r, int chIdx, bool) {
    const float p = mPeakValues[static_cast<size_t>(chIdx)];
    if (!(p > 0.f)) return;
    const float f = std::min(p, 1.f);
    if (mDirection == EDirection::Vertical) {
        const float y = r.B - f * r.H();
        g.FillRect(GetColor(kX1), IRECT(r.L, y - 0.5f, r.R, y + 0.5f), &mBlend);
    } else {
        const float x = r.L + f * r.W();
        g.FillRect(GetColor(kX1), IRECT(x - 0.5f, r.T, x + 0.5f, r.B), &mBlend);
    }
}

template <int MAXNC>
void IVPeakAvgMeterControl<MAXNC>::DrawMarkers(IGraphics& g) {
    const float range = mHighRangeDB - mLowRangeDB;
    if (!(range > 0.f)) return;
    const IRECT& w = mWidgetBounds;
    for (int db : mMarkers) {
        const float f = (static_cast<float>(db) - mLowRangeDB) / range;
        if (f < 0.f || f > 1.f) continue;
        if (mDirection == EDirection::Vertical) {
            const float y = w.B - f * w.H();
            g.DrawLine(GetColor(kFR), w.L, y, w.L + 4.f, y, &mBlend);
        } else {
            const float x = w.L + f * w.W();
            g.DrawLine(GetColor(kFR), x, w.B - 4.f, x, w.B, &mBlend);
        }
    }
}

template <int MAXNC>
void IVPeakAvgMeterControl<MAXNC>::OnMouseOver(float x, float y, const IMouseMod& mod) {
    int over = -1;
    for (int i = 0; i < MAXNC; ++i)
        if (mTrackBounds[static_cast<size_t>(i)].Contains(x, y)) over = i;
    if (over != mMouseOverTrack) {
        mMouseOverTrack = over;
        SetDirty(false);
    }
    IControl::OnMouseOver(x, y, mod);
}

template <int MAXNC>
void IVPeakAvgMeterControl<MAXNC>::OnMouseOut() {
    mMouseOverTrack = -1;
    SetDirty(false);
    IControl::OnMouseOut();
}

}  // namespace iplug::igraphics
