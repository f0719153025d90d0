/*
 * Draws gain, floor and leveller state as strips, meters and a light, and keeps redraws rare. New
 * state arrives through setStrips or SetValueFromDelegate, which compare what the old and the new
 * state would show and mark the control dirty only when that differs. These comparisons repeat the
 * geometry of the drawing code, so a size changed in one place has to change in the other too.
 * gainY and gainBarEnd serve the single meter and the strips' meters alike, and scrollTo keeps the
 * offset in range for drag, wheel and new strips.
 */
#include "editor/gain_displays.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>

using namespace iplug::igraphics;

namespace {
// 0..1, a value that is not a number at the bottom.
float clampUnit(float v) {
    // A comparison with NaN is false, so NaN takes the 0 branch; a plain clamp would let it
    // through to the coordinates.
    return v >= 0.f ? std::min(v, 1.f) : 0.f;
}

float pixelScale(const IControl& c) {
    const IGraphics* ui = c.GetUI();
    return ui ? ui->GetDrawScale() * ui->GetPlatformWindowScale() : 1.f;
}

// Height of a value on the gain meter's inner scale (2 units inside r at top and bottom).
float gainY(const IRECT& r, float value) {
    const float bottom = r.B - 2.f;
    return bottom - clampUnit(value) * (bottom - (r.T + 2.f));
}

// Where the gain meter's bar ends, in pixels at scale s (none when no bar is drawn).
long gainBarEnd(const IRECT& r, float value, float s) {
    const float yv = gainY(r, value);
    // The half-unit test is the one drawGainMeter uses, so -1 stands for a meter drawn without a
    // bar.
    return std::fabs(yv - gainY(r, 30.f / 42.f)) > 0.5f ? std::lround(yv * s) : -1;
}
}  // namespace

GroupStripsControl::GroupStripsControl(const IRECT& bounds, const IColor& accent) : IControl(bounds), accent(accent) {
    SetRefreshDisplay(true);
}

float GroupStripsControl::contentWidth() const {
    // n strips have n - 1 gaps of 6 between them: three strips take 3 * 75 + 2 * 6 = 237. The
    // early return keeps the unsigned n - 1 from wrapping around at zero.
    const size_t n = strips.size();
    if (n == 0) return 0.f;
    return kStripWidth * static_cast<float>(n) + (kStripPitch - kStripWidth) * static_cast<float>(n - 1);
}

void GroupStripsControl::scrollTo(float s) {
    if (s < 0.f) {
        scroll = 0.f;
    } else {
        scroll = std::min(maxScroll(), s);
    }
}

void GroupStripsControl::setStrips(std::vector<Strip> newStrips, std::string newMessage) {
    // The refresh hands the strips over every tick; only a change that shows is drawn again: a gain counts
    // when its number or its meter's bar end (in pixels) moves.
    auto shownSame = [this](const std::vector<Strip>& a, const std::vector<Strip>& b) {
        if (a.size() != b.size()) return false;
        // The same meter rectangle as in drawStrip, less the 8 units the scroll bar takes.
        // overflows() still looks at the old strips, which works because both lists have the same
        // length here.
        const float bottom = (overflows() ? mRECT.B - 8.f : mRECT.B) - 34.f;
        const IRECT meter(0.f, mRECT.T + 50.f, 26.f, bottom);
        const float s = pixelScale(*this);
        for (size_t i = 0; i < a.size(); ++i) {
            Strip x = a[i], y = b[i];
            if (x.gainDb != y.gainDb && (gainNumber(x.gainDb) != gainNumber(y.gainDb) ||
                                         gainBarEnd(meter, clampUnit((x.gainDb + 30.f) / 42.f), s) !=
                                             gainBarEnd(meter, clampUnit((y.gainDb + 30.f) / 42.f), s)))
                return false;
            // The gain has been judged by its look, so it is made equal and == compares the other
            // fields: 3.01 to 3.04 dB stays "+3.0" and counts as unchanged if the bar end keeps
            // its pixel.
            x.gainDb = y.gainDb;
            if (!(x == y)) return false;
        }
        return true;
    };
    // Has to run before the moves below, which overwrite the strips and message it compares
    // against.
    const bool same = newMessage == message && shownSame(newStrips, strips);
    const float before = scroll;
    strips = std::move(newStrips);
    message = std::move(newMessage);
    // Fewer strips shrink maxScroll(), so the old offset is clamped again; a shift caused by that
    // is reason enough to redraw.
    scrollTo(scroll);
    if (!same || scroll != before) SetDirty(false);
}

void GroupStripsControl::OnMouseDrag(float /*x*/, float /*y*/, float dX, float /*dY*/, const IMouseMod& /*mod*/) {
    scrollTo(scroll - dX);  // the strips follow the pointer
    SetDirty(false);
}

void GroupStripsControl::OnMouseWheel(float /*x*/, float /*y*/, const IMouseMod& /*mod*/, float d) {
    scrollTo(scroll - 24.f * d);
    SetDirty(false);
}

std::string GroupStripsControl::gainNumber(float gainDb) {
    char text[24];
    if (std::fabs(gainDb) < 0.05f) return "0.0";
    std::snprintf(text, sizeof(text), "%s%.1f%s", gainDb > 0.f ? "+" : "\u2212", static_cast<double>(std::fabs(gainDb)),
                  "");
    return text;
}

// Measures the whole text first, then drops one character per round until the rest fits with the
// ellipsis. "Ann" is tried as "An…", "A…" and "…" before the result is empty, so the loop ends
// even when nothing fits.
std::string GroupStripsControl::fitted(IGraphics& g, const IText& style, std::string text, float maxWidth) {
    IRECT bounds;
    if (g.MeasureText(style, text.c_str(), bounds) <= maxWidth) return text;
    for (;;) {
        if (text.empty()) return std::string();
        // Drop the last whole character: its continuation bytes, then its lead (or one ASCII) byte.
        while (!text.empty() && (static_cast<unsigned char>(text.back()) & 0xC0) == 0x80) text.pop_back();
        // Malformed text made of continuation bytes alone can be empty by now, and pop_back on an
        // empty string is undefined.
        if (!text.empty()) text.pop_back();
        const std::string candidate = text + "\u2026";
        IRECT candidateBounds;
        if (g.MeasureText(style, candidate.c_str(), candidateBounds) <= maxWidth) return candidate;
    }
}

void GroupStripsControl::drawStrip(IGraphics& g, const Strip& strip, const IRECT& r) {
    g.FillRoundRect(stripColour, r, 4.f);
    g.FillRoundRect(strip.colour, IRECT(r.L, r.T, r.R, r.T + 4.f), 4.f, 4.f, 0.f, 0.f);

    const IText& style = strip.isSelf ? selfNameText : nameText;
    const std::string name = fitted(g, style, strip.name, r.W() - 12.f);
    g.DrawText(style, name.c_str(), IRECT(r.L + 6.f, r.T + 10.f, r.R - 6.f, r.T + 26.f));

    const IColor c = strip.hasColour ? strip.colour : accent;
    const float cx = r.MW();
    const IRECT dot(cx - 5.f, r.T + 32.f, cx + 5.f, r.T + 42.f);
    if (strip.holdsFloor) {
        g.FillEllipse(IColor(60, c.R, c.G, c.B), dot.GetPadded(2.f));
        g.FillEllipse(c, dot);
    } else {
        g.FillEllipse(idleDotColour, dot);
    }

    // (dB + 30) / 42 puts -30 dB at 0, 0 dB at 0.714 and +12 dB at 1; gains beyond stop at the
    // ends. setStrips repeats this rectangle and mapping to predict the bar end.
    GainMeterControl::drawGainMeter(g, IRECT(r.L + 24.f, r.T + 50.f, r.L + 50.f, r.B - 34.f),
                                    clampUnit((strip.gainDb + 30.f) / 42.f), meterBackColour, meterFrameColour, c,
                                    markerColour, &mBlend);
    g.DrawText(gainText, gainNumber(strip.gainDb).c_str(), IRECT(r.L, r.B - 26.f, r.R, r.B - 10.f));
}

void GroupStripsControl::Draw(IGraphics& g) {
    const float content = contentWidth();
    const float w = mRECT.W();
    const bool overflow = content > w;
    const float bottom = overflow ? mRECT.B - 8.f : mRECT.B;
    // Strips scrolled partly out are cut at the control's edge; the later call without a rectangle
    // lifts the clip before the scroll bar is drawn beneath them.
    g.PathClipRegion(IRECT(mRECT.L, mRECT.T, mRECT.R, bottom));
    for (size_t i = 0; i < strips.size(); ++i) {
        const float x = mRECT.L + kStripPitch * static_cast<float>(i) - scroll;
        if (x > mRECT.R || x + kStripWidth < mRECT.L) continue;
        drawStrip(g, strips[i], IRECT(x, mRECT.T, x + kStripWidth, bottom));
    }
    if (!message.empty()) {
        g.DrawText(messageText, message.c_str(), IRECT(mRECT.L + 91.f, mRECT.T, mRECT.R, mRECT.T + 18.f));
    }
    g.PathClipRegion();

    if (overflow) {
        const IRECT bar(mRECT.L, mRECT.B - 6.f, mRECT.R, mRECT.B);
        g.FillRoundRect(meterBackColour, bar, 3.f);
        const float bw = bar.W();
        // The thumb covers the visible share of the content: with w 400 and content 800 it is 200
        // wide, and the largest scroll of 400 brings its right end to the bar's right end.
        const float tw = bw * w / content;
        const float left = mRECT.L + (scroll / std::max(1.f, content - w)) * (bw - tw);
        g.FillRoundRect(meterFrameColour, IRECT(left, bar.T, left + tw, bar.B), 3.f);
    }
}

GainMeterControl::GainMeterControl(const IRECT& bounds, const IColor& fillColour)
    : IControl(bounds), fillColour(fillColour) {
    SetIgnoreMouse(true);
    SetRefreshDisplay(true);
    SetValue(30.0 / 42.0);  // 0 dB
}

void GainMeterControl::drawGainMeter(IGraphics& g, const IRECT& r, float value, const IColor& back, const IColor& frame,
                                     const IColor& fill, const IColor& marker, const IBlend* blend) {
    g.FillRoundRect(back, r, 3.f, blend);
    g.DrawRoundRect(frame, r.GetPadded(-0.5f), 3.f, blend, 1.f);
    const float yv = gainY(r, value);
    const float y0 = gainY(r, 30.f / 42.f);
    if (std::fabs(yv - y0) > 0.5f) {
        if (yv < y0) {
            g.FillRect(fill, IRECT(r.L + 2.f, yv, r.R - 2.f, y0), blend);
        } else {
            const IColor dimmed(fill.A, static_cast<int>(static_cast<float>(fill.R) * 0.4f),
                                static_cast<int>(static_cast<float>(fill.G) * 0.4f),
                                static_cast<int>(static_cast<float>(fill.B) * 0.4f));
            g.FillRect(dimmed, IRECT(r.L + 2.f, y0, r.R - 2.f, yv), blend);
        }
    }
    // Painted last to stay visible over the bar. It sticks out 3 units on both sides, which is why
    // GainMeterControl passes a rectangle 3 units narrower at each side.
    g.FillRect(marker, IRECT(r.L - 3.f, y0 - 1.f, r.R + 3.f, y0 + 1.f), blend);
}

void GainMeterControl::SetValueFromDelegate(double value, int valIdx) {
    const IRECT r(mRECT.L + 3.f, mRECT.T, mRECT.R - 3.f, mRECT.B);
    const float s = pixelScale(*this);
    const float wasValue = static_cast<float>(GetValue());
    const long before = gainBarEnd(r, wasValue, s);
    SetValue(value, valIdx);
    if (gainBarEnd(r, static_cast<float>(GetValue()), s) == before) return;
    // Only the rows between the old and the new end of the bar change (the 0 dB line lies between them
    // when the bar crosses it).
    const float yWas = gainY(r, wasValue);
    const float yNow = gainY(r, static_cast<float>(GetValue()));
    // The margin of 1 also covers the last half unit that vanishes when the new value is too near
    // 0 dB for a bar.
    SetDirtyArea(IRECT(r.L, std::min(yWas, yNow) - 1.f, r.R, std::max(yWas, yNow) + 1.f));
}

void GainMeterControl::Draw(IGraphics& g) {
    drawGainMeter(g, IRECT(mRECT.L + 3.f, mRECT.T, mRECT.R - 3.f, mRECT.B), static_cast<float>(GetValue()), backColour,
                  frameColour, fillColour, markerColour, &mBlend);
}

LightControl::LightControl(const IRECT& bounds, const IColor& onColour) : IControl(bounds), onColour(onColour) {
    SetIgnoreMouse(true);
    SetRefreshDisplay(true);
}

void LightControl::SetValueFromDelegate(double value, int valIdx) {
    const bool wasOn = GetValue() > 0.5;
    SetValue(value, valIdx);
    if ((GetValue() > 0.5) != wasOn) SetDirty(false);
}

void LightControl::Draw(IGraphics& g) {
    if (GetValue() > 0.5) {
        g.FillEllipse(IColor(60, onColour.R, onColour.G, onColour.B), mRECT.GetPadded(2.f));
        g.FillEllipse(onColour, mRECT);
    } else {
        g.FillEllipse(offColour, mRECT);
    }
}

RideMeterControl::RideMeterControl(const IRECT& bounds, const IColor& upColour) : IControl(bounds), upColour(upColour) {
    SetIgnoreMouse(true);
    SetRefreshDisplay(true);
    SetValue(0.5);  // 0 dB
}

void RideMeterControl::SetValueFromDelegate(double value, int valIdx) {
    // The bar's signed length in pixels, 0 for none; as Draw works it out.
    auto barEnd = [this](double v) -> long {
        const float f = std::clamp((static_cast<float>(v) - 0.5f) * 2.f, -1.f, 1.f);
        if (!(std::fabs(f) > 0.001f)) return 0;
        // The added 1 keeps a bar that rounds to zero pixels apart from no bar, and the sign keeps
        // up apart from down. At height 100, scale 1 and value 0.75 the result is 25 + 1 = 26.
        const long len = std::lround(std::fabs(f) * mRECT.H() / 2.f * pixelScale(*this)) + 1;
        return f > 0.f ? len : -len;
    };
    const long before = barEnd(GetValue());
    SetValue(value, valIdx);
    if (barEnd(GetValue()) != before) SetDirty(false);
}

void RideMeterControl::Draw(IGraphics& g) {
    const float d = (static_cast<float>(GetValue()) - 0.5f) * 2.f * halfRangeDb;
    const float cx = mRECT.MW();
    const IRECT bar(cx - barWidth / 2.f, mRECT.T, cx + barWidth / 2.f, mRECT.B);
    g.FillRect(backColour, bar);
    const float cy = (mRECT.T + mRECT.B) / 2.f;
    // halfRangeDb cancels out here, so f equals the one in barEnd: at a half range of 18, value
    // 0.25 gives -9 dB and then -0.5, half of the lower side.
    const float f = std::clamp(d / halfRangeDb, -1.f, 1.f);
    if (std::fabs(f) > 0.001f) {
        const float len = std::fabs(f) * mRECT.H() / 2.f;
        if (f > 0.f) {
            g.FillRect(upColour, IRECT(bar.L, cy - len, bar.R, cy));
        } else {
            g.FillRect(downColour, IRECT(bar.L, cy, bar.R, cy + len));
        }
    }
    g.FillRect(centreColour, IRECT(bar.L - 2.f, cy - 0.5f, bar.R + 2.f, cy + 0.5f));
}
