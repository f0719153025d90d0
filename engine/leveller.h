// The leveller ("Ride"): rides the microphone that holds the floor toward a target level, within
// +rideMaxDb and -cutRatio x rideMaxDb, per sample. Plain value type; allocates nothing.
//
// Owner contract: Mic derives publicly from Leveller (so the members read Mic::rideMaxDb etc.), calls
// Leveller::prepare / resetLeveller from its own prepare / reset, and defines Mic::ride(float rms) as
// Leveller::ride(rms, levellerMeter, feedback).
#pragma once

#include <algorithm>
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

private:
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
