/*
 * Measures a microphone's audio, applies a ramped gain to it and decides once per control hop
 * where that gain goes next. Each block is cut at hop boundaries: the side chain, the meters, the
 * leveller and the howl detector gather state over a run. The control step then turns that state
 * into a published report, reads the group and sets the ramp for the following hop. Audio
 * therefore hears a decision one hop after the samples that caused it. Preparation must come
 * first, since it sets the hop length and the coefficients and ends in a reset.
 */
#include "engine/mic.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace sorvoautomixer::automix {

namespace {

// Per-hop one-pole coefficient of time constant t.
inline double hopCoefficient(double hopLength, double t) {
    // A 1 ms hop with t = 5 ms gives 1 - exp(-0.2), about 0.18 of the remaining distance per hop.
    return 1.0 - std::exp(-hopLength / t);
}

// The offset keeps the logarithm finite: zero power reads -140 dB.
inline float powerDb(double power) {
    return static_cast<float>(10.0 * std::log10(power + 1e-14));
}

}  // namespace

void Mic::prepare(double sampleRate, int newSlot, const MicTiming& newTiming) {
    slot = newSlot;
    timing = newTiming;

    hop = static_cast<std::int32_t>(std::max(1L, std::lround(timing.hopSeconds * sampleRate)));
    // Taken back from the rounded hop, so that timers and coefficients match the samples really
    // counted: 44.1 kHz gives 44 samples, or about 0.998 ms.
    hopLength = hop / sampleRate;

    sideChain.prepare(sampleRate, timing.sideChain);

    // Counted in hops, one eighth of the window: 2 s at a 1 ms hop gives 250.
    const auto subWindow =
        static_cast<std::int32_t>(std::max(1L, std::lround(timing.floorWindowSeconds * 0.125 / hopLength)));
    const auto warmup = static_cast<std::int32_t>(std::ceil(timing.floorWarmupSeconds / hopLength));
    sideChainRoomTone.prepare(subWindow, warmup);
    inputRoomTone.prepare(subWindow, warmup);

    energyCoef = hopCoefficient(hopLength, 0.01);
    gateRiseCoef =
        timing.gateCloseSeconds > 0.0 ? static_cast<float>(hopCoefficient(hopLength, timing.gateCloseSeconds)) : 1.0f;
    gainCoef = hopCoefficient(hopLength, timing.gainSmoothingSeconds);
    feedbackAttackCoef = hopCoefficient(hopLength, timing.sideChain.attackSeconds);

    // The leveller meter measures only while rideGate is 1, above its gate threshold of 0.5. The
    // voice meter's threshold of -1 lets it measure every sample.
    levellerMeter.prepare(sampleRate, 0.15f, 0.5f, 0.15f);
    voiceMeter.prepare(sampleRate, 0.05f, -1.0f, 0.02f);
    Leveller::prepare(sampleRate);

    Detector::Settings settings;
    settings.sampleRate = static_cast<float>(sampleRate);
    // Kept below half the sample rate: 16 kHz gives 7200 Hz, while 48 kHz reaches the 12000 Hz
    // cap.
    settings.maxHz = 0.45 * sampleRate < 12000.0 ? static_cast<float>(0.45 * sampleRate) : 12000.0f;
    settings.minHz = std::min(0.5f * settings.maxHz, 80.0f);
    // Spreads the slots over 16 phases in steps of 32: slot 3 gets 96, and slot 17 gets 32 like
    // slot 1.
    settings.phase = static_cast<std::uint64_t>(slot & 15) * 32u;
    detectorEnabled = timing.detectorEnabled;
    if (detectorEnabled) {
        try {
            detector.configure(settings);
        } catch (const std::invalid_argument&) {
            detectorEnabled = false;  // runs without howl detection; feedback only decays
        }
    }

    // Last, because it clears the detector only if configuring it succeeded, and it resets the
    // leveller fields that Leveller::prepare leaves alone.
    reset();
}

void Mic::reset() noexcept {
    sideChain.reset();
    sideChainRoomTone.restart();
    inputRoomTone.restart();
    levellerMeter.clear();
    voiceMeter.clear();
    hopEnergy = 0.0;
    inputPower = 0.0;
    gateAmount = 0.0f;
    resetLeveller();
    voiceGate = false;
    samplesIntoHop = 0;
    // Unity with no step passes the audio unchanged until the first control step.
    linearGain = 1.0;
    linearStep = 0.0;
    claimTimer = 0.0;
    silenceTimer = 0.0;
    gainDb = 0.0f;
    feedback = 0.0f;
    floorToken = 0;
    heartbeat = 0;
    report = MicReport{};
    lastView = GroupView{};
    if (detectorEnabled) detector.clear();
}

// Only the change from enabled to disabled clears the meter. When enabled again, the leveller
// starts with a refresh and aims for 0 dB until the meter has warmed up anew.
void Mic::setRideDisabled(bool disabled) noexcept {
    if (disabled && !rideDisabled) {
        levellerMeter.clear();
        decimation = 0;
    }
    rideDisabled = disabled;
}

template <typename Sample, typename Reader>
void Mic::process(const Sample* const* inputs, Sample* const* outputs, int channels, int frames,
                  Reader& reader) noexcept {
    // In runs up to the next control step; nothing the control step sets changes inside a run. The side
    // chain runs a whole run at a time, the rest in pieces of up to kPiece samples: one pass measures
    // each sample and writes the output, then the leveller and the howl detector take the piece's
    // per-sample RMS and mean from the stack.
    for (int from = 0; from < frames;) {
        // With a hop of 48, 40 samples already counted and 64 frames, the runs are 8, 48 and 8.
        // The lower bound of 1 keeps the loop advancing.
        const int to = from + std::clamp(hop - samplesIntoHop, 1, frames - from);
        // Must come before measureAndApply: the buffers may be shared, and the output would
        // overwrite the run the side chain still has to read.
        sideChain.process(inputs, channels, from, to);
        for (int at = from; at < to;) {
            const int n = std::min(kPiece, to - at);
            float rms[kPiece];
            float mean[kPiece];
            const bool feeding = detectorEnabled && channels > 0;
            if (channels == 2)
                feeding ? measureAndApply<2, true>(inputs, outputs, channels, at, n, rms, mean)
                        : measureAndApply<2, false>(inputs, outputs, channels, at, n, rms, mean);
            else if (channels == 1)
                feeding ? measureAndApply<1, true>(inputs, outputs, channels, at, n, rms, mean)
                        : measureAndApply<1, false>(inputs, outputs, channels, at, n, rms, mean);
            else
                feeding ? measureAndApply<0, true>(inputs, outputs, channels, at, n, rms, mean)
                        : measureAndApply<0, false>(inputs, outputs, channels, at, n, rms, mean);
            // rideRun reads rideGate once per call, which holds because only the control step
            // changes it.
            if (!rideDisabled) Leveller::rideRun(rms, n, levellerMeter, feedback);
            if (feeding) {
                // The detector is fed the finite means only.
                std::size_t finite = 0;
                // Compacts in place: a non-finite mean is overwritten by the next one, and the
                // write index never passes the read index.
                for (int i = 0; i < n; ++i) {
                    mean[finite] = mean[i];
                    finite += std::isfinite(mean[i]) ? 1 : 0;
                }
                detector.pushRun(mean, finite);
            }
            at += n;
        }
        // The count carries over to the next block, so control steps fall every hop samples
        // whatever the block size.
        samplesIntoHop += to - from;
        from = to;
        if (samplesIntoHop >= hop) {
            samplesIntoHop = 0;
            control(reader, channels);
        }
    }
}

template <int kChannels, bool kMean, typename Sample>
SORVO_SCALAR_RECURRENCES void Mic::measureAndApply(const Sample* const* inputs, Sample* const* outputs, int channels,
                                                   int at, int n, float* rms, float* mean) noexcept {
    // kChannels 0: any count. Per sample: the RMS (and with kMean the mean) over the channels, the voice
    // meter, the hop's energy, then the output at the ramped gain.
    const int count = kChannels > 0 ? kChannels : channels;
    const bool voiceMeasuring = 1.0f > voiceMeter.gateThreshold;
    float voiceSquare = voiceMeter.meanSquare, voicePeak = voiceMeter.peak;
    double energy = hopEnergy, gain = linearGain;
    const double step = linearStep;
    for (int i = 0; i < n; ++i) {
        const int t = at + i;
        double squares = 0.0;
        double sum = 0.0;
        for (int c = 0; c < count; ++c) {
            const double x = static_cast<double>(inputs[c][t]);
            squares += x * x;
            sum += x;
        }
        const float r = count > 0 ? static_cast<float>(std::sqrt(squares / count)) : 0.0f;
        rms[i] = r;
        if (kMean) mean[i] = count > 0 ? static_cast<float>(sum / count) : 0.0f;

        if (voiceMeasuring) voiceMeter.step(r, voiceSquare, voicePeak);
        energy += static_cast<double>(r) * static_cast<double>(r);

        // Written after the sample has been measured, so the meters see the level before the gain
        // even when buffers are shared.
        for (int c = 0; c < count; ++c) outputs[c][t] = static_cast<Sample>(static_cast<double>(inputs[c][t]) * gain);
        gain += step;
    }
    voiceMeter.meanSquare = voiceSquare;
    voiceMeter.peak = voicePeak;
    if (voiceMeasuring) voiceMeter.advance(n);
    hopEnergy = energy;
    linearGain = gain;
}

// The order matters: levels and howl amount first, then the report is published, then the group is
// read and the gain decided.
template <typename Reader>
void Mic::control(Reader& reader, int /*channels*/) noexcept {
    // Levels of the side chain.
    const float levelDb = powerDb(sideChain.levelPower);
    sideChainRoomTone.measure(powerDb(sideChain.floorPower));

    // Howl amount: fast attack while the detector reports howl, linear release otherwise.
    if (detectorEnabled && detector.detected)
        feedback = static_cast<float>(feedback + (1.0f - feedback) * feedbackAttackCoef);
    else
        feedback = static_cast<float>(std::max(0.0, feedback - hopLength / timing.feedbackReleaseSeconds));

    // Report, first part.
    report.valid = true;
    report.active = active;
    report.priority = priority;
    report.group = group;
    report.weightDb = weightDb;
    report.levelDb = levelDb;
    report.floorDb = sideChainRoomTone.floor;
    report.referenceDb = -120.0f;
    report.feedback = feedback;

    // Voice level and full-band input level.
    const bool voiceValid = voiceMeter.valid();
    const float voiceLevel = voiceMeter.level();
    // Mean square of the finished hop, smoothed over 10 ms.
    inputPower += (hopEnergy / hop - inputPower) * energyCoef;
    hopEnergy = 0.0;
    float inputLevel = static_cast<float>(10.0 * std::log10(inputPower + 1e-20));
    // Measured before the voice level can raise inputLevel below, so the room tone follows the
    // smoothed input alone.
    inputRoomTone.measure(inputLevel);

    // Voice gate with 3 dB of hysteresis below the Voice Floor.
    if (autoNoiseFloor) {
        voiceGate = true;
    } else if (voiceValid) {
        // With a floor of -50 dB the gate opens above -50, closes below -53 and keeps its state in
        // between.
        if (voiceLevel > voiceFloorDb)
            voiceGate = true;
        else if (voiceLevel < voiceFloorDb - 3.0f)
            voiceGate = false;
    } else {
        voiceGate = false;
    }
    if (voiceGate) {
        // A side-chain floor of -60 dB asks for at least -54 dB to count as voice.
        const float threshold = report.floorDb + 6.0f;
        report.talking = levelDb >= threshold;
        report.voiceFast = powerDb(sideChain.voicePower) >= threshold;
    } else {
        report.talking = false;
        report.voiceFast = false;
    }

    // Gate amount: rises slowly as the input sinks below the reference, drops at once.
    if (voiceValid) inputLevel = std::max(inputLevel, voiceLevel);
    const float reference = autoNoiseFloor ? inputRoomTone.floor + 6.0f : voiceFloorDb;
    // A reference of -50 dB, an input of -53 dB and a 6 dB knee give 0.5. A knee of zero turns the
    // pull-down off.
    const float a =
        timing.gateKneeDb > 0.0f ? std::clamp((reference - inputLevel) / timing.gateKneeDb, 0.0f, 1.0f) : 0.0f;
    if (gateAmount > a)
        gateAmount = a;
    else
        gateAmount += (a - gateAmount) * gateRiseCoef;

    // Report, second part, and publish.
    report.floorToken = floorToken;
    report.heartbeat = ++heartbeat;
    report.projectId = projectId;
    report.rangeDb = rangeDb;
    report.rideDb = rideDb;
    report.targetDb = targetDb;
    report.settingsVersion = settingsVersion;
    // Still the previous hop's gain, as the new one is decided after publishing. A floor token
    // claimed below likewise reaches the table one hop later.
    report.gainDb = gainDb;
    reader.ownCounter = heartbeat;
    (reader.table != nullptr ? *reader.table : GroupTable::instance()).write(slot, report);

    float gain = 0.0f;
    if (active) {
        // Share of the group, floor claim, hold mode, howl pull-down and leveller.
        lastView = view(reader, slot, report);
        const float range = std::clamp(lastView.rangeDb, 0.0f, 30.0f);

        // The claim fills in real time and drains at half speed, so a 20 ms gap costs 10 ms of it.
        // Once full, a token above the highest one seen claims the floor, unless this slot already
        // holds it.
        if (report.voiceFast && lastView.isLoudest) {
            claimTimer = std::min(timing.claimSeconds, claimTimer + hopLength);
            if (claimTimer >= timing.claimSeconds && lastView.winner != slot) floorToken = lastView.maxToken + 1;
        } else {
            claimTimer = std::max(0.0, claimTimer - 0.5 * hopLength);
        }

        silenceTimer = lastView.anyVoiceFast ? 0.0 : silenceTimer + hopLength;

        // Hold mode needs a floor holder, a long enough silence across the group and no priority
        // talker.
        if (lastView.winner >= 0 && silenceTimer >= timing.holdSeconds && !lastView.priorityTalker) {
            gain = lastView.holdGainDb;
        } else {
            gain = lastView.shareGainDb;
            // Pulls a non-holder toward -range: a share of -4 dB, a range of 10 dB and a gate
            // amount of 0.5 give -7 dB.
            if (lastView.winner != slot) gain += (-range - gain) * gateAmount;
        }
        const bool holdsFloor = lastView.winner == slot && lastView.isLoudest;

        rideMaxDb = std::isfinite(lastView.rideDb) ? std::clamp(lastView.rideDb, 0.0f, 12.0f) : 0.0f;
        if (std::isfinite(lastView.targetDb)) rideTargetDb = lastView.targetDb;
        // Stays enabled until the smoothed ride is back at exactly 0, which its snap to the
        // desired value makes reachable. Stopping sooner would freeze a leftover ride.
        setRideDisabled(rideMaxDb == 0.0f && rideSmoothedDb == 0.0f);
        // Set after setRideDisabled, whose result it reads.
        rideGate = !rideDisabled && holdsFloor && report.voiceFast ? 1.0f : 0.0f;

        // Full howl takes off the whole range, but never goes below -range.
        gain = std::max(gain - range * feedback, -range);

        float contribution = rideOutputDb;
        // A boost reaches only the floor holder and shrinks with howl: +6 dB at 0.5 adds 3 dB. A
        // cut passes unchanged.
        if (rideOutputDb > 0.0f) contribution = holdsFloor ? (1.0f - feedback) * rideOutputDb : 0.0f;
        rideContributionDb = contribution;
        gain += contribution;
        // Only the holder may be cut below -range by the leveller.
        if (!holdsFloor) gain = std::max(gain, -range);
    } else {
        // Bypassed: unity, no sharing; the floor token and the silence timer stay.
        lastView = GroupView{};
        claimTimer = 0.0;
        // With no ride allowed, the next refresh aims for 0 dB and a ride in progress glides back
        // before the leveller stops.
        rideMaxDb = 0.0f;
        if (std::isfinite(targetDb)) rideTargetDb = targetDb;
        setRideDisabled(rideSmoothedDb == 0.0f);
        rideGate = 0.0f;
        rideContributionDb = 0.0f;
        gain = 0.0f;
    }

    // Smooth in dB; ramp the linear gain to the new value over the next hop.
    gainDb = static_cast<float>(gainDb + (gain - gainDb) * gainCoef);  // one rounding, after the add
    // Starting from the gain actually reached, so rounding in the ramp does not build up from hop
    // to hop.
    linearStep = (std::pow(10.0, gainDb / 20.0) - linearGain) / hop;
}

// The template bodies live in this source file, so callers elsewhere can link only against the
// types instantiated here.
template void Mic::process<double, GroupTable::Reader>(const double* const*, double* const*, int, int,
                                                       GroupTable::Reader&) noexcept;
template void Mic::control<GroupTable::Reader>(GroupTable::Reader&, int) noexcept;

}  // namespace sorvoautomixer::automix
