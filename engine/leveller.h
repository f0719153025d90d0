// The leveller ("Ride"): rides the microphone that holds the floor toward a target level, within
// +rideMaxDb and -cutRatio x rideMaxDb, per sample. Plain value type; allocates nothing.
//
// Owner contract: Mic derives publicly from Leveller (so the members read Mic::rideMaxDb etc.), calls
// Leveller::prepare / resetLeveller from its own prepare / reset, and feeds each run of per-sample RMS
// values through rideRun(rms, n, levellerMeter, feedback). ride() is the same for one sample.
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

    // ride() of rms[0..n), one sample after another: the refresh at each decimation boundary, the samples
    // between two refreshes in one loop with the state in registers (only a refresh reads the meter).
    inline void rideRun(const float* rms, int n, LevelMeter& levellerMeter, float feedbackAmount) noexcept {
        const bool measuring = rideGate > 0.5f && rideGate > levellerMeter.gateThreshold;
        const bool open = rideGate > gateThreshold;
        for (int i = 0; i < n;) {
            if (decimation == 0) refresh(levellerMeter, feedbackAmount);
            const int k = std::min(n - i, kDecimation - decimation);
            if (feedbackActive) {
                if (measuring)
                    measuredSteps(rms + i, k, open, levellerMeter);
                else
                    rideSteps<true>(k, open);
            } else {
                if (measuring)
                    quietSteps<true>(rms + i, k, open, &levellerMeter);
                else
                    rideSteps<false>(k, open);
            }
            decimation = (decimation + k) % kDecimation;
            i += k;
        }
    }

private:
    // k samples under howl with the meter measuring: its updates in the same loop, so that its recurrences
    // and the leveller's overlap.
    inline void measuredSteps(const float* rms, int k, bool open, LevelMeter& meter) noexcept {
        float m = meter.meanSquare, p = meter.peak;
        float smoothed = rideSmoothedDb, envelope = gateEnvelope, output = rideOutputDb;
        std::int64_t hold = holdLeft;
        for (int j = 0; j < k; ++j) {
            meter.step(rms[j], m, p);
            step<true>(open, smoothed, envelope, output, hold);
        }
        meter.meanSquare = m;
        meter.peak = p;
        meter.advance(k);
        rideSmoothedDb = smoothed;
        gateEnvelope = envelope;
        rideOutputDb = output;
        holdLeft = hold;
    }

    // k samples of smoothing, gate envelope and output between two refreshes (rideDesiredDb and
    // feedbackActive stay) while the meter rests. When the first sample leaves every value as it was, so
    // would the rest.
    template <bool kFeedback>
    inline void rideSteps(int k, bool open) noexcept {
        float smoothed = rideSmoothedDb, envelope = gateEnvelope, output = rideOutputDb;
        std::int64_t hold = holdLeft;
        step<kFeedback>(open, smoothed, envelope, output, hold);
        const bool still = bits(smoothed) == bits(rideSmoothedDb) && bits(envelope) == bits(gateEnvelope) &&
                           bits(output) == bits(rideOutputDb) && hold == holdLeft;
        rideSmoothedDb = smoothed;
        gateEnvelope = envelope;
        rideOutputDb = output;
        holdLeft = hold;
        if (still || k == 1) return;
        if (kFeedback)
            for (int j = 1; j < k; ++j) step<true>(open, rideSmoothedDb, gateEnvelope, rideOutputDb, holdLeft);
        else
            quietSteps<false>(nullptr, k - 1, open, nullptr);
    }

    // k samples without howl. Every sample's output is then kept, so the smoothing, the gate envelope and
    // the meter (when kMeasuring) are independent recurrences that run side by side, and the output is
    // the last sample's. The smoothing takes each step as one without clamp or snap (its shortest chain)
    // and checks that none needed either; otherwise it is worked out again sample by sample.
    template <bool kMeasuring>
    SORVO_SCALAR_RECURRENCES inline void quietSteps(const float* rms, int k, bool open, LevelMeter* meter) noexcept {
        const float desired = rideDesiredDb, first = rideSmoothedDb;
        const bool rising = desired > first;
        const float coef = rising ? riseCoef : fallCoef;
        float smoothed = first, envelope = gateEnvelope;
        float m = kMeasuring ? meter->meanSquare : 0.0f, p = kMeasuring ? meter->peak : 0.0f;
        std::int64_t hold = holdLeft;
        bool plain = true;
        for (int j = 0; j < k; ++j) {
            if (kMeasuring) meter->step(rms[j], m, p);
            const float change = (desired - smoothed) * coef;
            const float next = smoothed + change;
            plain = plain & ((desired > smoothed) == rising) & !(change < -maxStep) & !(maxStep < change) &
                    !(std::fabs(desired - next) < 1e-4f);
            smoothed = next;
            if (open) {
                hold = holdSamples;
                envelope = envelope + (1.0f - envelope) * gateAttackCoef;
            } else {
                if (hold > 0) --hold;
                if (hold == 0) envelope = envelope - envelope * gateReleaseCoef;
            }
        }
        if (!plain) {
            smoothed = first;
            for (int j = 0; j < k; ++j) smooth<false>(smoothed);
        }
        if (kMeasuring) {
            meter->meanSquare = m;
            meter->peak = p;
            meter->advance(k);
        }
        rideSmoothedDb = smoothed;
        gateEnvelope = envelope;
        rideOutputDb = smoothed * envelope;
        holdLeft = hold;
    }

    // One sample of smoothing, gate envelope and output on running values (ride() after the meter).
    template <bool kFeedback>
    inline void step(bool open, float& smoothed, float& envelope, float& output, std::int64_t& hold) const noexcept {
        smooth<kFeedback>(smoothed);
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
    }

    // One sample of smoothing toward rideDesiredDb (none while rising under howl).
    template <bool kFeedback>
    inline void smooth(float& smoothed) const noexcept {
        const float desired = rideDesiredDb;
        const bool rising = desired > smoothed;
        if (!(kFeedback && rising)) {
            const float coef = rising ? riseCoef : fallCoef;
            smoothed += std::clamp((desired - smoothed) * coef, -maxStep, maxStep);
            if (std::fabs(desired - smoothed) < 1e-4f) smoothed = desired;
        }
    }

    static std::uint32_t bits(float v) noexcept { return std::bit_cast<std::uint32_t>(v); }

    // New desired gain from the meter's level and crest factor (read before this sample's update).
    inline void refresh(const LevelMeter& meter, float feedbackAmount) noexcept {
        bool measured = false;
        if (meter.valid()) {
            const float level = meter.level();
            if (std::isfinite(level)) {
                const float peakDb = std::max(meter.floorDb, 20.0f * std::log10(std::max(1e-12f, meter.peak)));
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
