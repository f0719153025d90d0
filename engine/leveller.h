// The leveller ("Ride"): rides the microphone that holds the floor toward a target level, within
// +rideMaxDb and -cutRatio x rideMaxDb, per sample. Plain value type; allocates nothing.
//
// Owner contract: Mic derives publicly from Leveller (so the members read Mic::rideMaxDb etc.), calls
// Leveller::prepare / resetLeveller from its own prepare / reset, and defines Mic::ride(float rms) as
// Leveller::ride(rms, levellerMeter, feedback).
#pragma once

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>

#include "engine/level_meter.h"

namespace sorvoautomixer::automix {

struct Leveller {
    static constexpr int kDecimation = 32;  // the desired gain is refreshed every 32 samples

    float sampleRate = 48000.0f;
    float rideTargetDb = -20.0f;
    float cutRatio = 1.5f;
    float riseSeconds = 1.1f;
    float fallSeconds = 0.3f;
    float crestSeconds = 1.0f;
    float maxBonusDb = 8.0f;
    float maxSlewDbPerSecond = 24.0f;
    float gateThreshold = 0.5f;
    float gateAttackSeconds = 0.004f;
    float gateHoldSeconds = 0.1f;
    float gateReleaseSeconds = 0.06f;
    float rideMaxDb = 0.0f;
    float rideDesiredDb = 0.0f;
    float rideSmoothedDb = 0.0f;
    float smoothedCrestDb = -1.0f;  // negative: no crest measured yet
    float crestCoef = 0.0f;
    float riseCoef = 0.0f;
    float fallCoef = 0.0f;
    float maxStep = 0.0f;
    float gateEnvelope = 0.0f;
    float rideOutputDb = 0.0f;
    std::int64_t holdSamples = 0;
    std::int64_t holdLeft = 0;
    float gateAttackCoef = 0.0f;
    float gateReleaseCoef = 0.0f;
    bool feedbackActive = false;
    bool rideDisabled = true;
    std::int32_t decimation = 0;
    float rideGate = 0.0f;
    float rideContributionDb = 0.0f;

    Leveller() { prepare(48000.0); }

    // Settings and coefficients for the sample rate; running state to its start values.
    void prepare(double sampleRate);

    // Running state back to rest (rideTargetDb keeps its value; the leveller is disabled).
    void resetLeveller() noexcept;

    // One sample. rms: the sample's RMS over the channels; levellerMeter: the meter the leveller
    // measures with (window 0.15 s, gate threshold 0.5, warm-up 0.15 s); feedbackAmount: the howl
    // amount 0..1 (above 0 blocks any rise).
    inline void ride(float rms, LevelMeter& levellerMeter, float feedbackAmount) noexcept {
        if (decimation == 0) refresh(levellerMeter, feedbackAmount);

        if (rideGate > 0.5f) levellerMeter.update(rms, rideGate);

        const bool rising = rideDesiredDb > rideSmoothedDb;
        if (!(rising && feedbackActive)) {
            const float coef = rising ? riseCoef : fallCoef;
            rideSmoothedDb += std::clamp((rideDesiredDb - rideSmoothedDb) * coef, -maxStep, maxStep);
            if (std::fabs(rideDesiredDb - rideSmoothedDb) < 1e-4f) rideSmoothedDb = rideDesiredDb;
        }

        float env;
        if (rideGate > gateThreshold) {
            holdLeft = holdSamples;
            env = gateEnvelope + (1.0f - gateEnvelope) * gateAttackCoef;
        } else {
            if (holdLeft > 0) --holdLeft;
            env = gateEnvelope;
            if (holdLeft == 0) env = gateEnvelope - gateEnvelope * gateReleaseCoef;
        }

        const float out = rideSmoothedDb * env;
        if (!(feedbackActive && out > rideOutputDb)) {
            gateEnvelope = env;
            rideOutputDb = out;
        }

        decimation = (decimation + 1) % kDecimation;
    }

    // ride() of rms[0..n), one sample after another: the refresh at each decimation boundary, the meter's
    // updates between two refreshes in one run (only a refresh reads the meter), the rest in registers.
    inline void rideRun(const float* rms, int n, LevelMeter& levellerMeter, float feedbackAmount) noexcept {
        const bool measuring = rideGate > 0.5f && rideGate > levellerMeter.gateThreshold;
        const bool open = rideGate > gateThreshold;
        for (int i = 0; i < n;) {
            if (decimation == 0) refresh(levellerMeter, feedbackAmount);
            const int k = std::min(n - i, kDecimation - decimation);
            if (measuring) levellerMeter.updateRun(rms + i, k);
            if (feedbackActive)
                rideSteps<true>(k, open);
            else
                rideSteps<false>(k, open);
            decimation = (decimation + k) % kDecimation;
            i += k;
        }
    }

private:
    // k samples of smoothing, gate envelope and output between two refreshes (rideDesiredDb and
    // feedbackActive stay). When the first sample leaves every value as it was, so would the rest.
    template <bool kFeedback>
    inline void rideSteps(int k, bool open) noexcept {
        const float desired = rideDesiredDb;
        float smoothed = rideSmoothedDb, envelope = gateEnvelope, output = rideOutputDb;
        std::int64_t hold = holdLeft;
        auto step = [&] {
            const bool rising = desired > smoothed;
            if (!(kFeedback && rising)) {
                const float coef = rising ? riseCoef : fallCoef;
                smoothed += std::clamp((desired - smoothed) * coef, -maxStep, maxStep);
                if (std::fabs(desired - smoothed) < 1e-4f) smoothed = desired;
            }
            float env;
            if (open) {
                hold = holdSamples;
                env = envelope + (1.0f - envelope) * gateAttackCoef;
            } else {
                if (hold > 0) --hold;
                env = envelope;
                if (hold == 0) env = envelope - envelope * gateReleaseCoef;
            }
            const float out = smoothed * env;
            if (!(kFeedback && out > output)) {
                envelope = env;
                output = out;
            }
        };
        step();
        const bool still = bits(smoothed) == bits(rideSmoothedDb) && bits(envelope) == bits(gateEnvelope) &&
                           bits(output) == bits(rideOutputDb) && hold == holdLeft;
        if (!still)
            for (int j = 1; j < k; ++j) step();
        rideSmoothedDb = smoothed;
        gateEnvelope = envelope;
        rideOutputDb = output;
        holdLeft = hold;
    }

    static std::uint32_t bits(float v) noexcept { return std::bit_cast<std::uint32_t>(v); }

    // New desired gain from the meter's level and crest factor (read before this sample's update).
    inline void refresh(const LevelMeter& meter, float feedbackAmount) noexcept {
        bool measured = false;
        if (meter.valid()) {
            const float level = meter.level();
            if (std::isfinite(level)) {
                const float peakDb =
                    std::max(meter.floorDb, 20.0f * std::log10(std::max(1e-12f, meter.peak)));
                if (std::isfinite(peakDb)) {
                    const float crest = std::max(0.0f, peakDb - level);
                    if (smoothedCrestDb < 0.0f)
                        smoothedCrestDb = crest;
                    else
                        smoothedCrestDb += (crest - smoothedCrestDb) * crestCoef;
                    const float bonus = std::clamp(crest - smoothedCrestDb, 0.0f, std::max(0.0f, maxBonusDb));
                    const float effective = level + bonus;
                    if (rideMaxDb > 0.0f) {
                        const float m = std::max(1.0f, cutRatio);
                        rideDesiredDb = std::clamp(rideTargetDb - effective, -m * rideMaxDb, rideMaxDb);
                    } else {
                        rideDesiredDb = 0.0f;
                    }
                    measured = true;
                }
            }
        }
        if (!measured) rideDesiredDb = 0.0f;
        feedbackActive = feedbackAmount > 0.0f;
    }
};

}  // namespace sorvoautomixer::automix
