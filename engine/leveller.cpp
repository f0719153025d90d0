/*
 * Derives the leveller's per-sample coefficients from the sample rate and puts its running state
 * at rest. Preparing leaves the maximum ride, the decimation counter and the disabled flag alone,
 * so the owner follows it with a reset.
 */
#include "engine/leveller.h"

#include <algorithm>
#include <cmath>

namespace sorvoautomixer::automix {

void Leveller::prepare(double rate) {
    const float srm = std::max(1.0f, static_cast<float>(rate));
    sampleRate = srm;
    rideTargetDb = -20.0f;
    cutRatio = 1.5f;
    riseSeconds = 1.1f;
    fallSeconds = 0.3f;
    crestSeconds = 1.0f;
    maxBonusDb = 8.0f;
    maxSlewDbPerSecond = 24.0f;
    gateThreshold = 0.5f;
    gateAttackSeconds = 0.004f;
    gateHoldSeconds = 0.1f;
    gateReleaseSeconds = 0.06f;

    // The crest is smoothed once per refresh, that is every kDecimation samples.
    crestCoef = 1.0f - std::exp(-static_cast<float>(kDecimation) / (crestSeconds * srm));
    riseCoef = LevelMeter::coefficient(riseSeconds, srm);
    fallCoef = LevelMeter::coefficient(fallSeconds, srm);
    // At 48 kHz this is 24 / 48000 = 0.0005 dB per sample.
    maxStep = maxSlewDbPerSecond / srm;
    holdSamples = static_cast<std::int64_t>(gateHoldSeconds * srm);
    gateAttackCoef = LevelMeter::coefficient(gateAttackSeconds, srm);
    gateReleaseCoef = LevelMeter::coefficient(gateReleaseSeconds, srm);

    rideDesiredDb = 0.0f;
    rideSmoothedDb = 0.0f;
    gateEnvelope = 0.0f;
    rideOutputDb = 0.0f;
    holdLeft = 0;
    smoothedCrestDb = -1.0f;
}

void Leveller::resetLeveller() noexcept {
    rideDesiredDb = 0.0f;
    rideSmoothedDb = 0.0f;
    gateEnvelope = 0.0f;
    rideOutputDb = 0.0f;
    holdLeft = 0;
    rideMaxDb = 0.0f;
    // Zero makes the next sample start with a refresh, which also sets feedbackActive anew; that
    // flag is not cleared here.
    decimation = 0;
    rideGate = 0.0f;
    rideContributionDb = 0.0f;
    smoothedCrestDb = -1.0f;
    rideDisabled = true;
}

}  // namespace sorvoautomixer::automix
