#include "engine/level_meter.h"

#include <algorithm>
#include <cmath>

namespace sorvoautomixer::automix {

float LevelMeter::coefficient(float seconds, float rate) {
    const float samples = seconds * rate;
    if (samples < 1.0f) return 1.0f - std::exp(-1.0f);
    return 1.0f - std::exp(-1.0f / samples);
}

void LevelMeter::prepare(double rate, float window, float gate, float warmup) {
    sampleRate = std::max(1.0f, static_cast<float>(rate));
    windowSeconds = window;
    gateThreshold = gate;
    warmupSeconds = warmup;
    kMeanSquare = coefficient(windowSeconds, sampleRate);
    kPeakAttack = coefficient(peakAttackSeconds, sampleRate);
    kPeakRelease = coefficient(peakReleaseSeconds, sampleRate);
    const float samples = warmupSeconds * sampleRate;
    // Truncated; kept in range so the cast stays defined (a negative or NaN warm-up means none).
    warmupSamples = samples >= 1.0f ? static_cast<std::uint64_t>(std::min(samples, 1e18f)) : 0;
    clear();
}

}  // namespace sorvoautomixer::automix
