// The microphone channel with plain synthetic signals, where exact values and times can be checked:
// set-up per sample rate, the published report, reset, the voice gate's hysteresis, the floor-claim,
// gate and bypass timings at several rates, priority against hold mode, the howl switch and bad input.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "engine/group_table.h"
#include "engine/mic.h"
#include "mic_rig.h"
#include "support/bursty_speech.h"

namespace {

using namespace mictest;

// A sine of RMS level `rmsDb` dBFS from `from` to `to` seconds, over a floor of deterministic noise at
// `noiseDb` (RMS) for the whole `length`.
std::vector<double> toneOverNoise(double rate, double length, double hz, double rmsDb, double from, double to,
                                  double noiseDb = -85.0) {
    const auto n = static_cast<std::size_t>(length * rate);
    std::vector<double> x(n);
    std::uint64_t s = 0x2545F4914F6CDD1Dull;
    const double noise = std::pow(10.0, noiseDb / 20.0) * std::sqrt(3.0);  // uniform noise of that RMS
    const double amp = std::pow(10.0, rmsDb / 20.0) * std::sqrt(2.0);
    for (std::size_t i = 0; i < n; ++i) {
        s ^= s << 13;
        s ^= s >> 7;
        s ^= s << 17;
        const double t = static_cast<double>(i) / rate;
        x[i] = noise * (static_cast<double>(s >> 11) * 0x1.0p-53 * 2.0 - 1.0);
        if (t >= from && t < to) x[i] += amp * std::sin(2.0 * M_PI * hz * (t - from));
    }
    return x;
}

MicTiming withoutHowlDetector() {
    MicTiming t;
    t.detectorEnabled = false;
    return t;
}

// --- Set-up per sample rate ---------------------------------------------------------------------------

struct RateCase {
    double rate;
    int hop;
    int subWindowHops;
    int warmupHops;
};

class MicPrepare : public ::testing::TestWithParam<RateCase> {};

TEST_P(MicPrepare, HopAndRoomToneWindowsFollowTheRate) {
    const auto c = GetParam();
    Rig rig(c.rate, 1);
    const Mic& m = rig.mic(0);
    EXPECT_EQ(m.hop, c.hop);
    EXPECT_DOUBLE_EQ(m.hopLength, c.hop / c.rate);
    EXPECT_EQ(m.sideChainRoomTone.subWindowHops, c.subWindowHops);
    EXPECT_EQ(m.inputRoomTone.subWindowHops, c.subWindowHops);
    EXPECT_EQ(m.sideChainRoomTone.warmupHops, c.warmupHops);
    EXPECT_EQ(m.inputRoomTone.warmupLeft, c.warmupHops);
    EXPECT_TRUE(m.detectorEnabled);
    EXPECT_EQ(m.linearGain, 1.0);
    EXPECT_EQ(m.heartbeat, 0u);
    EXPECT_TRUE(m.rideDisabled);
}

INSTANTIATE_TEST_SUITE_P(Rates, MicPrepare,
                         ::testing::Values(RateCase{48000.0, 48, 250, 50}, RateCase{44100.0, 44, 251, 51},
                                           RateCase{96000.0, 96, 250, 50}, RateCase{100.0, 1, 25, 5}),
                         [](const auto& info) { return std::to_string(static_cast<int>(info.param.rate)); });

TEST(MicPrepare, VeryLowRateStillRunsOneSampleHops) {
    Rig rig(100.0, 1, withoutHowlDetector());
    rig.setInput(0, toneOverNoise(100.0, 2.0, 10.0, -20.0, 0.5, 2.0));
    rig.run(7);
    EXPECT_EQ(rig.mic(0).heartbeat, 200u);
    EXPECT_TRUE(std::isfinite(rig.mic(0).gainDb));
}

// --- The published report -------------------------------------------------------------------------------

TEST(MicReport, PublishesEveryHopWithItsSettingsAndLevels) {
    Rig rig(48000.0, 1, withoutHowlDetector());
    Mic& m = rig.mic(0);
    m.group = 2;
    m.priority = true;
    m.weightDb = 3.0f;
    m.rangeDb = 15.0f;
    m.rideDb = 4.0f;
    m.targetDb = -30.0f;
    m.settingsVersion = 7;
    // 1 kHz at -20 dBFS RMS; blocks of 100 frames so hops straddle blocks.
    rig.setInput(0, toneOverNoise(48000.0, 0.5, 1000.0, -20.0, 0.1, 0.5));  // after the room-tone warm-up
    rig.run(100);

    MicReport r;
    unsigned generation = 0;
    ASSERT_TRUE(GroupTable::instance().read(rig[0].slot, r, generation));
    EXPECT_TRUE(r.valid);
    EXPECT_TRUE(r.active);
    EXPECT_TRUE(r.priority);
    EXPECT_EQ(r.group, 2);
    EXPECT_EQ(r.weightDb, 3.0f);
    EXPECT_EQ(r.referenceDb, -120.0f);
    EXPECT_EQ(r.projectId, rig.projectId());
    EXPECT_EQ(r.rangeDb, 15.0f);
    EXPECT_EQ(r.rideDb, 4.0f);
    EXPECT_EQ(r.targetDb, -30.0f);
    EXPECT_EQ(r.settingsVersion, 7u);
    EXPECT_EQ(r.heartbeat, 24000u / 48u) << "one report per hop";
    EXPECT_EQ(r.heartbeat, m.heartbeat);
    EXPECT_NEAR(r.levelDb, -20.0f, 1.0f) << "a 1 kHz tone lies inside the speech band";
    EXPECT_LT(r.floorDb, r.levelDb);
    EXPECT_TRUE(r.talking);
    EXPECT_TRUE(r.voiceFast);
    EXPECT_EQ(r.floorToken, m.floorToken);
    EXPECT_GT(r.floorToken, 0u) << "alone and talking, it takes the floor";
    EXPECT_EQ(rig.at(0, 0.4).view.rideDb, 4.0f);

    // The gain it publishes is the one from before the hop's own update. The run ended on a hop boundary;
    // one more hop of silence moves the gain.
    ASSERT_EQ(m.samplesIntoHop, 0);
    const float before = m.gainDb;
    std::vector<double> silence(48, 0.0);
    double* io[1] = {silence.data()};
    m.rangeDb = 30.0f;  // the own Range also sets the share's floor: the gain must move this hop
    m.process(io, io, 1, 48, rig[0].reader);
    ASSERT_TRUE(GroupTable::instance().read(rig[0].slot, r, generation));
    EXPECT_EQ(r.gainDb, before);
    EXPECT_EQ(r.rangeDb, 30.0f);
}

TEST(MicReport, ResetStartsAgainFromUnityWithoutAToken) {
    Rig rig(48000.0, 1, withoutHowlDetector());
    Mic& m = rig.mic(0);
    m.rideDb = 6.0f;
    m.rangeDb = 20.0f;
    rig.setInput(0, toneOverNoise(48000.0, 0.6, 1000.0, -35.0, 0.2, 0.6));
    rig.run(64);
    ASSERT_GT(m.floorToken, 0u);
    ASSERT_GT(m.heartbeat, 0u);
    ASSERT_FALSE(m.rideDisabled);

    m.reset();
    EXPECT_EQ(m.linearGain, 1.0);
    EXPECT_EQ(m.linearStep, 0.0);
    EXPECT_EQ(m.gainDb, 0.0f);
    EXPECT_EQ(m.floorToken, 0u);
    EXPECT_EQ(m.heartbeat, 0u);
    EXPECT_EQ(m.gateAmount, 0.0f);
    EXPECT_EQ(m.claimTimer, 0.0);
    EXPECT_EQ(m.feedback, 0.0f);
    EXPECT_TRUE(m.rideDisabled);
    EXPECT_EQ(m.rideContributionDb, 0.0f);
    EXPECT_EQ(m.lastView.winner, -1);
    EXPECT_FALSE(m.voiceMeter.valid());

    std::vector<double> silence(48, 0.0);
    double* io[1] = {silence.data()};
    m.process(io, io, 1, 48, rig[0].reader);
    EXPECT_EQ(m.heartbeat, 1u);
}

// --- Voice gate ---------------------------------------------------------------------------------------------

TEST(MicVoiceGate, OpensAboveTheVoiceFloorAndClosesOnlyThreeDecibelsBelowIt) {
    // Steps of a steady tone, each long enough for the 50 ms voice meter to settle; Voice Floor -40 dB.
    struct Step {
        double rmsDb;
        bool open;
    };
    const std::vector<Step> steps = {{-30.0, true}, {-42.0, true}, {-44.0, false}, {-42.0, false}, {-38.0, true}};
    const double stepSeconds = 0.4, rate = 48000.0;
    std::vector<double> x;
    for (const Step& s : steps) {
        auto part = toneOverNoise(rate, stepSeconds, 700.0, s.rmsDb, 0.0, stepSeconds);
        x.insert(x.end(), part.begin(), part.end());
    }
    for (bool automatic : {false, true}) {
        Rig rig(rate, 1, withoutHowlDetector());
        rig.mic(0).voiceFloorDb = -40.0f;
        rig.mic(0).autoNoiseFloor = automatic;
        rig.setInput(0, x);
        rig.run(64);
        for (std::size_t i = 0; i < steps.size(); ++i) {
            const double end = stepSeconds * static_cast<double>(i + 1) - 0.01;
            EXPECT_EQ(rig.at(0, end).voiceGate, automatic || steps[i].open)
                << "step " << i << " at " << steps[i].rmsDb << " dB, automatic " << automatic;
        }
    }
}

// --- Timings at several rates ---------------------------------------------------------------------------

class MicTimings : public ::testing::TestWithParam<double> {};

TEST_P(MicTimings, GateBypassAndFloorClaimKeepTheirTimesAtAnyRate) {
    const double rate = GetParam();
    Rig rig(rate, 1, withoutHowlDetector());
    Mic& m = rig.mic(0);
    const double bypassOn = 0.2, bypassOff = 0.26, talkFrom = 0.4;
    rig.setInput(0, toneOverNoise(rate, 0.8, 1000.0, -20.0, talkFrom, 0.8, -70.0));
    const auto on = static_cast<std::size_t>(bypassOn * rate), off = static_cast<std::size_t>(bypassOff * rate);
    double bypassedAt = -1.0;
    float g0 = 0.0f;
    rig.run(m.hop, [&](std::size_t frame) {
        if (frame >= on && frame < off && m.active) {
            m.active = false;
            bypassedAt = static_cast<double>(frame) / rate;
            g0 = m.gainDb;
        }
        if (frame >= off) m.active = true;
    });

    // Room noise 20 dB under the Voice Floor: the gate amount rises with the 0.3 s time constant from the
    // first hop, bypassed or not.
    for (double t : {0.1, 0.3}) EXPECT_NEAR(rig.at(0, t).gateAmount, 1.0 - std::exp(-t / 0.3), 0.01) << t;

    // Bypass: the gain in dB returns to 0 with the 5 ms time constant.
    ASSERT_LT(g0, -3.0f);
    const Point& p = rig.at(0, bypassedAt + 0.005);
    EXPECT_NEAR(p.gainDb, g0 * std::exp(-(p.time - bypassedAt) / 0.005), 0.01 * std::fabs(g0));
    EXPECT_NEAR(p.time - bypassedAt, 0.005, 0.0011);
    EXPECT_NEAR(rig.at(0, bypassedAt + 0.05).gainDb, 0.0f, 0.001f);

    // The tone opens the gate at once and, loudest with fast voice for 150 ms, takes the floor.
    const double voice = firstTime(rig, 0, talkFrom, [](const Point& p) { return p.report.voiceFast; });
    const double open = firstTime(rig, 0, talkFrom, [](const Point& p) { return p.gateAmount == 0.0f; });
    const double claim = firstTime(rig, 0, talkFrom, [](const Point& p) { return p.floorToken == 1; });
    ASSERT_GT(voice, 0.0);
    EXPECT_LT(voice - talkFrom, 0.003);
    EXPECT_LT(open - talkFrom, 0.003);
    EXPECT_NEAR(claim - voice, 0.15, 0.0015);
}

INSTANTIATE_TEST_SUITE_P(Rates, MicTimings, ::testing::Values(44100.0, 48000.0, 96000.0),
                         [](const auto& info) { return std::to_string(static_cast<int>(info.param)); });

// --- Priority against hold mode ---------------------------------------------------------------------------

TEST(MicPriority, ShortPriorityBurstsKeepHoldModeOffForTheFloorHolder) {
    const double rate = 48000.0;
    Rig rig(rate, 2, withoutHowlDetector());
    rig.mic(0).priority = true;
    rig.mic(0).voiceFloorDb = -75.0f;  // the chair's voice gate stays open between its bursts
    // Mic 1 talks first and takes the floor; then the priority mic 0 speaks in 25 ms bursts every 400 ms,
    // so the group lacks fast voice for more than the hold time between bursts.
    rig.setInput(1, toneOverNoise(rate, 3.0, 800.0, -20.0, 0.3, 0.9));
    auto chair = toneOverNoise(rate, 3.0, 1200.0, -200.0, 0.0, 0.0);
    const auto burst = toneOverNoise(rate, 0.025, 1200.0, -20.0, 0.0, 0.025, -200.0);
    for (int k = 0; k < 5; ++k) {
        const auto at = static_cast<std::size_t>((1.0 + 0.4 * k) * rate);
        for (std::size_t i = 0; i < burst.size(); ++i) chair[at + i] += burst[i];
    }
    rig.setInput(0, chair);
    rig.run(64);

    const float range = rig.mic(1).rangeDb;
    bool longSilence = false;
    for (const Point& p : rig.window(1, 1.5, 3.0)) {
        ASSERT_EQ(p.view.winner, rig[1].slot) << "mic 1 keeps the floor at " << p.time;
        ASSERT_TRUE(p.view.priorityTalker) << p.time;
        longSilence = longSilence || p.silenceTimer >= 0.25;
        ASSERT_LT(p.gainDb, -range + 0.01f) << "hold mode would give the holder 0 dB at " << p.time;
    }
    EXPECT_TRUE(longSilence) << "the bursts should leave gaps longer than the hold time";
}

// --- Group-wide Range and Ride -----------------------------------------------------------------------------

class MicGroupRange : public ::testing::TestWithParam<float> {};

TEST_P(MicGroupRange, QuietMemberGoesToTheGroupWideRangeAtMostThirtyDecibels) {
    const float groupRange = GetParam();
    Rig rig(48000.0, 2, withoutHowlDetector());
    rig.mic(1).rangeDb = groupRange;  // newer settings: the whole group adopts them
    rig.mic(1).settingsVersion = 3;
    rig.setInput(0, toneOverNoise(48000.0, 1.5, 1000.0, -20.0, 0.1, 1.5));
    rig.setInput(1, toneOverNoise(48000.0, 1.5, 1000.0, -200.0, 0.0, 0.0));
    rig.run(64);
    const float expected = -std::clamp(groupRange, 0.0f, 30.0f);
    EXPECT_EQ(rig.at(0, 1.4).view.rangeDb, groupRange);
    EXPECT_NEAR(rig.at(1, 1.4).gainDb, expected, 0.01f);
    EXPECT_NEAR(rig.at(0, 1.4).gainDb, 0.0f, 0.01f);
}

INSTANTIATE_TEST_SUITE_P(Ranges, MicGroupRange, ::testing::Values(0.0f, 20.0f, 45.0f),
                         [](const auto& info) { return std::to_string(static_cast<int>(info.param)); });

TEST(MicLeveller, RideSetToZeroKeepsTheLevellerRunningUntilItsGainHasReturned) {
    const double rate = 48000.0;
    Rig rig(rate, 1, withoutHowlDetector());
    Mic& m = rig.mic(0);
    m.rideDb = 6.0f;  // Target -20 dB, a -32 dB talker: the leveller boosts
    rig.setInput(0, toneOverNoise(rate, 6.0, 600.0, -32.0, 0.1, 6.0));
    const auto rideOff = static_cast<std::size_t>(2.0 * rate) / 64 * 64;
    double disabledAt = -1.0;
    float smoothedAtOff = 0.0f;
    rig.run(64, [&](std::size_t frame) {
        if (frame == rideOff) {
            smoothedAtOff = m.rideSmoothedDb;
            m.rideDb = 0.0f;
        }
        if (frame > rideOff && disabledAt < 0.0 && m.rideDisabled) {
            disabledAt = static_cast<double>(frame) / rate;
            EXPECT_EQ(m.rideSmoothedDb, 0.0f);
            EXPECT_FALSE(m.levellerMeter.valid()) << "the meter is cleared when the leveller stops";
            EXPECT_EQ(m.decimation, 0);
        }
    });
    ASSERT_GT(smoothedAtOff, 2.0f) << "the leveller should be boosting when Ride goes to 0";
    EXPECT_GT(rig.at(0, 1.9).rideContributionDb, 2.0f);
    // It falls back with the 0.3 s time constant (and at most 24 dB/s), not at once, and stops only once
    // its gain is back at exactly 0 dB (about 3.3 s from +6 dB to the 1e-4 dB snap).
    EXPECT_GT(rig.at(0, 2.1).rideContributionDb, 0.5f);
    EXPECT_LT(rig.at(0, 3.0).rideContributionDb, 0.2f);
    ASSERT_GT(disabledAt, 4.0);
    EXPECT_LT(disabledAt, 5.9);
    for (const Point& p : rig.window(0, disabledAt + 0.01, 6.0)) ASSERT_EQ(p.rideContributionDb, 0.0f) << p.time;
}

// A talker whose leveller stops (Ride 0 until its gain is back at 0 dB), then Ride comes back and the
// talker talks again. The stop forgets only what the leveller measured (its meter) and where it was in
// its refresh cycle; what it learnt of the talker's crest, its gate and the target stay. After the
// restart the boost waits for a fresh 0.15 s of talk, then rises again.
TEST(MicLeveller, AfterAStopTheLevellerStartsAgainFromAFreshMeasurementWithWhatItLearnt) {
    const double rate = 48000.0;
    const double rideOff = 3.0, talkEnds = 6.8, rideOn = 7.2, talkAgain = 7.8, end = 13.0;
    // Quiet talk (-34 dB: the leveller boosts by its full 6 dB toward -25 dB) in [0.1, talkEnds) and
    // the same talk again from talkAgain, over a faint noise throughout.
    const auto noise = toneOverNoise(rate, end, 600.0, -300.0, 0.0, 0.0);
    const auto speech = sorvotest::burstySpeech(static_cast<std::size_t>(end * rate), rate, -34.0, 17);
    auto talk = noise;
    for (std::size_t i = 0; i < talk.size(); ++i) {
        const double t = static_cast<double>(i) / rate;
        if (t >= 0.1 && t < talkEnds) talk[i] += speech[i - static_cast<std::size_t>(0.1 * rate)];
        if (t >= talkAgain) talk[i] += speech[i - static_cast<std::size_t>(talkAgain * rate)];
    }

    Rig rig(rate, 1, withoutHowlDetector());
    Mic& m = rig.mic(0);
    m.rideDb = 6.0f;
    m.targetDb = -25.0f;  // not the leveller's own default, so a reset of the target shows
    rig.setInput(0, talk);
    double stoppedAt = -1.0;
    struct Kept {
        float crest = 0.0f, envelope = 0.0f, target = 0.0f;
        std::int64_t hold = 0;
    } before, atStop;
    rig.run(64, [&](std::size_t frame) {
        const double t = static_cast<double>(frame) / rate;
        if (t >= rideOff && t < rideOn) m.rideDb = 0.0f;
        if (t >= rideOn) m.rideDb = 6.0f;
        const Kept now{m.smoothedCrestDb, m.gateEnvelope, m.rideTargetDb, m.holdLeft};
        if (stoppedAt < 0.0 && t > rideOff && m.rideDisabled) {
            stoppedAt = t;
            atStop = now;
            EXPECT_FALSE(m.levellerMeter.valid()) << "the meter is cleared when the leveller stops";
            EXPECT_EQ(m.decimation, 0);
        }
        if (stoppedAt < 0.0 && !m.rideDisabled) before = now;
    });
    ASSERT_GT(stoppedAt, rideOff);
    ASSERT_LT(stoppedAt, talkEnds) << "the leveller should stop while the talker still talks";
    // Kept over the stop: the crest learnt, the gate (open: the talker talks) and the target.
    EXPECT_GT(before.crest, 0.0f);
    EXPECT_EQ(atStop.crest, before.crest);
    EXPECT_GT(before.envelope, 0.9f);
    EXPECT_EQ(atStop.envelope, before.envelope);
    EXPECT_GT(before.hold, 0);
    EXPECT_EQ(atStop.hold, before.hold);
    EXPECT_EQ(atStop.target, -25.0f);
    EXPECT_EQ(before.target, -25.0f);

    // Ride back on during the pause: nothing measured yet, so no boost until 0.15 s of talk.
    for (const Point& p : rig.window(0, rideOn, talkAgain + 0.15)) ASSERT_EQ(p.rideContributionDb, 0.0f) << p.time;
    // Then it rises again toward its boost, with the 1.1 s time constant.
    EXPECT_GT(rig.at(0, talkAgain + 0.5).rideContributionDb, 0.5f);
    EXPECT_GT(rig.at(0, talkAgain + 1.5).rideContributionDb, 3.0f);
    EXPECT_GT(rig.at(0, end - 0.2).rideContributionDb, 4.5f);
    EXPECT_LE(rig.at(0, end - 0.2).rideContributionDb, 6.0f);
}

// The stop also puts the refresh cycle back to its start, so that a restarted leveller refreshes on its
// first sample. The hop (44 or 48 samples) and the blocks (37 or 64) are no multiples of the 32-sample
// cycle, so the stop comes in the middle of one.
TEST(MicLeveller, AStopInTheMiddleOfARefreshCycleStartsTheCycleAgain) {
    for (const double rate : {44100.0, 48000.0}) {
        for (const int block : {37, 64}) {
            SCOPED_TRACE(testing::Message() << rate << " Hz, blocks of " << block);
            Rig rig(rate, 1, withoutHowlDetector());
            Mic& m = rig.mic(0);
            m.rideDb = 6.0f;
            rig.setInput(0, toneOverNoise(rate, 8.0, 600.0, -32.0, 0.1, 8.0));
            int stops = 0;
            bool was = m.rideDisabled;
            rig.run(block, [&](std::size_t frame) {
                const double t = static_cast<double>(frame) / rate;
                m.rideDb = t >= 1.5 && t < 7.0 ? 0.0f : 6.0f;
                if (m.rideDisabled && !was) {
                    ++stops;
                    EXPECT_EQ(m.decimation, 0) << t;
                    EXPECT_FALSE(m.levellerMeter.valid()) << t;
                }
                was = m.rideDisabled;
            });
            EXPECT_EQ(stops, 1);
            EXPECT_FALSE(m.rideDisabled) << "Ride is back on at the end";
        }
    }
}

// --- Howl detector switch -------------------------------------------------------------------------------

class MicHowlSwitch : public ::testing::TestWithParam<bool> {};

TEST_P(MicHowlSwitch, FeedbackAmountFollowsTheDetectorOnlyWhenItRuns) {
    const bool enabled = GetParam();
    MicTiming timing;
    timing.detectorEnabled = enabled;
    Rig rig(48000.0, 1, timing);
    rig.setInput(0, toneOverNoise(48000.0, 1.0, 3000.0, -12.0, 0.1, 0.6));
    rig.run(64);
    EXPECT_EQ(rig.mic(0).detectorEnabled, enabled);
    const double howl = firstTime(rig, 0, 0.0, [](const Point& p) { return p.feedback > 0.99f; });
    if (enabled) {
        ASSERT_GT(howl, 0.0);
        EXPECT_LT(howl - 0.1, 0.3);
        EXPECT_NEAR(rig.at(0, 0.55).gainDb, -rig.mic(0).rangeDb, 0.01);
        // After the howl the amount falls from 1 to 0 in one second, linearly.
        const float left = rig.at(0, 0.9).feedback;
        EXPECT_GT(left, 0.55f);
        EXPECT_LT(left, 0.8f);
    } else {
        EXPECT_LT(howl, 0.0);
        for (const Point& p : rig[0].trace) ASSERT_EQ(p.feedback, 0.0f);
    }
}

INSTANTIATE_TEST_SUITE_P(OnOff, MicHowlSwitch, ::testing::Bool());

// --- Bad input ----------------------------------------------------------------------------------------------

TEST(MicBadInput, NonFiniteInputLeavesTheGroupUntilResetAndSkipsTheHowlDetector) {
    const double rate = 48000.0;
    Rig rig(rate, 2);
    rig.setInput(0, toneOverNoise(rate, 0.6, 900.0, -25.0, 0.0, 0.6, -60.0));
    auto x = toneOverNoise(rate, 0.6, 3000.0, -12.0, 0.0, 0.6, -60.0);  // a howl-like tone
    x[static_cast<std::size_t>(0.2 * rate)] = std::numeric_limits<double>::quiet_NaN();
    rig.setInput(1, x);
    const auto resetAt = static_cast<std::size_t>(0.4 * rate) / 64 * 64;
    bool spectrumClean = false;
    rig.run(64, [&](std::size_t frame) {
        if (frame == resetAt) {
            spectrumClean = true;
            for (double v : rig.mic(1).detector.smoothedPower) spectrumClean = spectrumClean && std::isfinite(v);
            rig.mic(1).reset();
        }
    });

    EXPECT_EQ(rig.at(0, 0.19).view.count, 2);
    for (const Point& p : rig.window(0, 0.21, 0.4)) ASSERT_EQ(p.view.count, 1) << p.time;
    EXPECT_EQ(rig.at(0, 0.5).view.count, 2) << "admitted again after its reset";
    EXPECT_TRUE(std::isfinite(rig.mic(1).gainDb));
    EXPECT_TRUE(std::isfinite(rig.mic(1).linearGain));
    // The bad sample never reached the howl detector: it went on deciding on the tone.
    // The bad sample never reached the howl detector: its long-term spectrum, which would keep a NaN for
    // good, is clean, and it still reports the tone.
    ASSERT_TRUE(spectrumClean);
    EXPECT_GT(rig.at(1, 0.39).feedback, 0.5f);
    for (int m = 0; m < 2; ++m) EXPECT_TRUE(std::isfinite(rig.mic(m).gainDb)) << m;
}

}  // namespace
