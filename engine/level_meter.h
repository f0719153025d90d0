// RMS meter with a peak follower, a warm-up and a -96 dB floor. Plain value type; allocates nothing.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

// For loops that run a meter's recurrences beside others: GCC's straight-line vectoriser would pack the
// mean square and the peak (statements of the same shape) into one vector and put shuffles on both chains.
#if defined(__GNUC__) && !defined(__clang__)
#define SORVO_SCALAR_RECURRENCES __attribute__((optimize("no-tree-slp-vectorize")))
#else
#define SORVO_SCALAR_RECURRENCES
#endif

namespace sorvoautomixer::automix {

struct LevelMeter {
    static constexpr std::uint64_t kCountLimit = std::uint64_t{1} << 30;

    float threshold = 2.5118843e-10f;  // 10^(floorDb / 10): the mean square must exceed it to be valid
    float sampleRate = 1.0f;
    float windowSeconds = 0.0f;
    float gateThreshold = 0.0f;
    float warmupSeconds = 0.0f;
    float floorDb = -96.0f;
    float peakAttackSeconds = 0.001f;
    float peakReleaseSeconds = 0.15f;
    float kMeanSquare = 1.0f;
    float meanSquare = 0.0f;
    float peak = 0.0f;
    float kPeakAttack = 1.0f;
    float kPeakRelease = 1.0f;
    std::uint64_t count = 0;
    std::uint64_t warmupSamples = 0;

    // Sets the window, the gate threshold and the warm-up, and clears the meter.
    void prepare(double rate, float windowSeconds, float gateThreshold, float warmupSeconds);

    // One-pole coefficient of time constant `seconds` at the meter's rate (1 - 1/e below one sample).
    static float coefficient(float seconds, float sampleRate);

    // Measures x when gate exceeds the gate threshold; a non-finite x counts as 0.
    inline void update(float x, float gate) noexcept {
        if (!(gate > gateThreshold)) return;
        step(x, meanSquare, peak);
        if (count <= kCountLimit - 1) ++count;
    }

    // The mean square and peak of one measured sample, on running values held by the caller.
    inline void step(float x, float& m, float& p) const noexcept {
        if (!std::isfinite(x)) x = 0.0f;
        m += (x * x - m) * kMeanSquare;
        const float a = std::fabs(x);
        p += (a - p) * (a > p ? kPeakAttack : kPeakRelease);
    }

    // The count after n measured samples.
    inline void advance(int n) noexcept {
        if (count < kCountLimit) count = std::min(count + static_cast<std::uint64_t>(n), kCountLimit);
    }

    inline bool valid() const noexcept { return count >= warmupSamples && meanSquare > threshold; }

    // Mean-square level in dB, floorDb while not valid.
    inline float level() const noexcept {
        return valid() ? std::max(floorDb, 10.0f * std::log10(std::max(1e-12f, meanSquare))) : floorDb;
    }

    inline void clear() noexcept {
        meanSquare = 0.0f;
        peak = 0.0f;
        count = 0;
    }
};

}  // namespace sorvoautomixer::automix
