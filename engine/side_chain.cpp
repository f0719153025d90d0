/*
 * Turns corner frequencies and time constants into the biquad and envelope coefficients that the
 * per-sample code reads. prepare() gives both filter paths the same design and ends in reset(), so
 * a new design starts from zero state. reset() alone keeps the design.
 */
#include "engine/side_chain.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "engine/cpu_features.h"

namespace sorvoautomixer::automix {

namespace {

// 1/Q for the two sections of a 4th-order Butterworth (Q 0.5411961 and 1.3065630).
constexpr double kLowQDivisor = 1.082392200292394;
constexpr double kHighQDivisor = 2.613125929752753;

void design(SideChain::Section& s, bool highPass, double corner, double divisor, double sampleRate) {
    // Keeps w below pi, since from there on alpha is no longer positive and the section loses
    // stability. At 8000 Hz a corner of 5000 Hz becomes 3920 Hz.
    const double f = std::min(corner, 0.49 * sampleRate);
    const double w = 2.0 * std::numbers::pi * f / sampleRate;
    const double cosw = std::cos(w);
    const double alpha = std::sin(w) / divisor;
    const double a0 = 1.0 + alpha;
    if (highPass) {
        s.b0 = s.b2 = (1.0 + cosw) / 2.0 / a0;
        s.b1 = -(1.0 + cosw) / a0;
    } else {
        s.b0 = s.b2 = (1.0 - cosw) / 2.0 / a0;
        s.b1 = (1.0 - cosw) / a0;
    }
    // Stored with the sign that Section::run() subtracts, and divided by a0 like the b terms.
    s.a1 = -2.0 * cosw / a0;
    s.a2 = (1.0 - alpha) / a0;
}

// Per-sample step of a one-pole envelope: 0.005 s at 48000 Hz spans 240 samples and gives about
// 0.00416. Zero or negative times give 1, so the envelope equals its input.
double envelopeCoef(double seconds, double sampleRate) {
    return seconds > 0.0 ? 1.0 - std::exp(-1.0 / (seconds * sampleRate)) : 1.0;
}

}  // namespace

void SideChain::prepare(double sampleRate, const SideChainSettings& settings) {
#if defined(SORVO_SIDE_CHAIN_AVX)
    useAvx = processorHasAvx();
#endif
    for (int path = 0; path < 2; ++path) {
        Section* s = sections + path * kSectionsPerPath;
        design(s[0], true, settings.highPassHz, kLowQDivisor, sampleRate);
        design(s[1], true, settings.highPassHz, kHighQDivisor, sampleRate);
        design(s[2], false, settings.lowPassHz, kLowQDivisor, sampleRate);
        design(s[3], false, settings.lowPassHz, kHighQDivisor, sampleRate);
    }
    kAttack = envelopeCoef(settings.attackSeconds, sampleRate);
    kRelease = envelopeCoef(settings.releaseSeconds, sampleRate);
    kFast = envelopeCoef(settings.fastSeconds, sampleRate);
    kFloor = envelopeCoef(settings.floorSeconds, sampleRate);
    kVoice = envelopeCoef(settings.voiceSeconds, sampleRate);
    reset();
}

void SideChain::reset() noexcept {
    for (Section& s : sections) s.z1 = s.z2 = 0.0;
    fastPower = levelPower = floorPower = voicePower = 0.0;
}

}  // namespace sorvoautomixer::automix
