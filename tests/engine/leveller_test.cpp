#include "engine/leveller.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <numbers>
#include <vector>

#include "engine/level_meter.h"
#include "support/bursty_speech.h"

namespace {

using sorvoautomixer::automix::Leveller;
using sorvoautomixer::automix::LevelMeter;

// The leveller with the meter it measures with, driven the way the channel drives it: one call per
// sample with the sample's RMS (|x| for one channel), Ride and Target set, allowed to ride.
struct Rig {
    double rate;
    Leveller lev;
    LevelMeter meter;

    explicit Rig(float rideDb, float targetDb = -20.0f, double sampleRate = 48000.0) : rate(sampleRate) {
        lev.prepare(rate);
        meter.prepare(rate, 0.15f, 0.5f, 0.15f);
        lev.rideMaxDb = rideDb;
        lev.rideTargetDb = targetDb;
        lev.rideDisabled = false;
        lev.rideGate = 1.0f;
    }

    // Fills the meter as if the leveller had already measured x for a while.
    void prewarm(const std::vector<double>& x) {
        for (double v : x) meter.update(static_cast<float>(std::fabs(v)), 1.0f);
    }

    // Runs x; after every sample calls each(i) if given.
    void run(const std::vector<double>& x, float feedback = 0.0f, const std::function<void(std::size_t)>& each = {}) {
        for (std::size_t i = 0; i < x.size(); ++i) {
            lev.ride(static_cast<float>(std::fabs(x[i])), meter, feedback);
            if (each) each(i);
        }
    }
};

// A 1 kHz sine whose meter level (mean square) is levelDb.
std::vector<double> sineAt(double levelDb, double seconds, double rate = 48000.0) {
    const double amplitude = std::sqrt(2.0) * std::pow(10.0, levelDb / 20.0);
    std::vector<double> x(static_cast<std::size_t>(seconds * rate));
    for (std::size_t i = 0; i < x.size(); ++i) x[i] = amplitude * std::sin(2 * std::numbers::pi * 1000 * i / rate);
    return x;
}

std::vector<double> speechAt(double levelDb, double seconds, std::uint32_t seed, double rate = 48000.0) {
    return sorvotest::burstySpeech(static_cast<std::size_t>(seconds * rate), rate, levelDb, seed);
}

TEST(Leveller, DesiredGainStaysWithinPlusRideAndMinusOneAndAHalfRide) {
    struct Case {
        float ride, target, levelDb, desired;
    };
    const Case cases[] = {
        {6, -20, -30, 6},   {6, -20, -10, -9}, {6, -20, -23, 3}, {6, -20, -17, -3}, {12, -20, 0, -18},
        {12, -20, -40, 12}, {12, -30, -30, 0}, {0, -20, -40, 0}, {0, -20, 0, 0},    {1, -20, -60, 1},
    };
    for (const Case& c : cases) {
        Rig rig(c.ride, c.target);
        rig.run(sineAt(c.levelDb, 2.0));
        EXPECT_NEAR(rig.lev.rideDesiredDb, c.desired, 0.1)
            << "ride " << c.ride << " target " << c.target << " level " << c.levelDb;
    }
}

TEST(Leveller, SpeechIsRiddenTowardTheTargetWithinTheLimits) {
    struct Case {
        float ride;
        double levelDb;
        float settledLo, settledHi;  // where the output ends after 8 s
    };
    const Case cases[] = {
        {6, -40, 4.5f, 6.0f},   // quiet talker: full boost
        {6, -6, -9.0f, -7.0f},  // loud talker: cut, at most 1.5 x Ride
        {12, -28, 0.5f, 9.0f},  // a little quiet: a moderate boost
        {12, -5, -18.0f, -11.0f},
    };
    std::uint32_t seed = 40;
    for (const Case& c : cases) {
        Rig rig(c.ride, -20.0f);
        const auto x = speechAt(c.levelDb, 8.0, ++seed);
        const float lo = -1.5f * c.ride, hi = c.ride;
        float lowest = 0.0f, highest = 0.0f, previous = 0.0f, fastest = 0.0f;
        rig.run(x, 0.0f, [&](std::size_t) {
            lowest = std::min(lowest, rig.lev.rideOutputDb);
            highest = std::max(highest, rig.lev.rideOutputDb);
            fastest = std::max(fastest, std::fabs(rig.lev.rideSmoothedDb - previous));
            previous = rig.lev.rideSmoothedDb;
        });
        EXPECT_GE(lowest, lo - 1e-4f) << c.levelDb;
        EXPECT_LE(highest, hi + 1e-4f) << c.levelDb;
        EXPECT_LE(fastest, 24.0f / 48000.0f + 4e-6f) << c.levelDb;
        EXPECT_GE(rig.lev.rideOutputDb, c.settledLo) << c.levelDb;
        EXPECT_LE(rig.lev.rideOutputDb, c.settledHi) << c.levelDb;
    }
}

TEST(Leveller, CrestBonusIsCappedAtEightDecibels) {
    // The meter is set to a level L and a peak P; the smoothed crest is 3 dB. The bonus added to L is
    // the crest's excess over the smoothed crest, between 0 and 8 dB.
    struct Case {
        float excessDb, bonusDb;
    };
    const float levelDb = -30.0f, target = -20.0f, smoothedCrest = 3.0f;
    for (const Case c :
         {Case{-2, 0}, Case{0, 0}, Case{2, 2}, Case{5, 5}, Case{8, 8}, Case{14, 8}, Case{20, 8}, Case{40, 8}}) {
        Rig rig(12.0f, target);
        rig.meter.count = rig.meter.warmupSamples;
        rig.meter.meanSquare = std::pow(10.0f, levelDb / 10.0f);
        rig.meter.peak = std::pow(10.0f, (levelDb + smoothedCrest + c.excessDb) / 20.0f);
        rig.lev.smoothedCrestDb = smoothedCrest;
        rig.lev.rideGate = 0.0f;  // read the meter only
        rig.lev.ride(0.0f, rig.meter, 0.0f);
        const float bonus = target - levelDb - rig.lev.rideDesiredDb;
        // The smoothed crest moves by excess x crestCoef (1 s at 32-sample steps) before the bonus is taken.
        EXPECT_NEAR(bonus, c.bonusDb, 0.02) << "excess " << c.excessDb;
    }
}

TEST(Leveller, SpeechOnsetsNeverAddMoreThanEightDecibels) {
    // Syllable onsets after pauses make the peak follower jump far above the smoothed crest. At every
    // refresh the measured level may be raised by at most 8 dB.
    Rig rig(12.0f, -28.0f);
    const auto x = speechAt(-30.0, 6.0, 77);
    int capped = 0, refreshes = 0;
    float level = 0.0f;
    bool fresh = false;
    for (std::size_t i = 0; i < x.size(); ++i) {
        fresh = rig.lev.decimation == 0 && rig.meter.valid();
        if (fresh) level = rig.meter.level();
        rig.lev.ride(static_cast<float>(std::fabs(x[i])), rig.meter, 0.0f);
        const float desired = rig.lev.rideDesiredDb;
        if (!fresh || desired <= -18.0f || desired >= 12.0f) continue;
        const float bonus = rig.lev.rideTargetDb - level - desired;
        ++refreshes;
        EXPECT_GE(bonus, -1e-3f) << i;
        EXPECT_LE(bonus, 8.0f + 1e-3f) << i;
        if (bonus > 7.99f) ++capped;
    }
    EXPECT_GT(refreshes, 1000);
    EXPECT_GT(capped, 0);  // the cap was actually reached
}

TEST(Leveller, SlewIsLimitedToTwentyFourDecibelsPerSecond) {
    // From rest toward a large cut, and from a full cut toward a full boost: both far enough for the
    // time constant to ask for more than 24 dB/s, so the gain moves in a straight line for a while.
    struct Case {
        double rate;
        float startDb;
        double levelDb;
        double seconds;
        float movedDb;
    };
    for (const Case c : {Case{48000, 0.0f, 0.0, 0.25, -6.0f}, Case{44100, 0.0f, 0.0, 0.25, -6.0f},
                         Case{96000, 0.0f, 0.0, 0.25, -6.0f}, Case{48000, -18.0f, -60.0, 0.125, 3.0f}}) {
        Rig rig(12.0f, -20.0f, c.rate);
        const auto x = sineAt(c.levelDb, c.seconds, c.rate);
        rig.prewarm(sineAt(c.levelDb, 0.5, c.rate));
        rig.lev.rideSmoothedDb = c.startDb;
        float previous = c.startDb, fastest = 0.0f;
        rig.run(x, 0.0f, [&](std::size_t) {
            fastest = std::max(fastest, std::fabs(rig.lev.rideSmoothedDb - previous));
            previous = rig.lev.rideSmoothedDb;
        });
        // (a few float steps of rounding allowed in the measured difference)
        EXPECT_LE(fastest, static_cast<float>(24.0 / c.rate) + 4e-6f) << c.rate;
        EXPECT_NEAR(rig.lev.rideSmoothedDb, c.startDb + c.movedDb, 0.01) << c.rate << " " << c.startDb;
    }
}

TEST(Leveller, RisesWithOnePointOneAndFallsWithPointThreeSeconds) {
    // Changes small enough to stay under the slew limit follow the one-pole time constants.
    struct Case {
        double rate;
        float ride;
        double levelDb;
        float desired;
        double tau;
    };
    for (const Case c : {Case{48000, 6, -40, 6, 1.1}, Case{48000, 4, 0, -6, 0.3}, Case{44100, 6, -40, 6, 1.1},
                         Case{96000, 4, 0, -6, 0.3}}) {
        Rig rig(c.ride, -20.0f, c.rate);
        rig.prewarm(sineAt(c.levelDb, 0.5, c.rate));
        rig.run(sineAt(c.levelDb, c.tau, c.rate));
        EXPECT_NEAR(rig.lev.rideDesiredDb, c.desired, 0.1);
        EXPECT_NEAR(rig.lev.rideSmoothedDb, c.desired * (1 - std::exp(-1.0)), 0.05) << c.rate << " " << c.tau;
        rig.run(sineAt(c.levelDb, 5 * c.tau, c.rate));
        EXPECT_NEAR(rig.lev.rideSmoothedDb, c.desired * (1 - std::exp(-6.0)), 0.05) << c.rate << " " << c.tau;
    }
}

TEST(Leveller, SettlesExactlyOnTheDesiredGain) {
    // Ride turned to 0 while a boost is held: the desired gain becomes 0 and the smoothed gain reaches
    // exactly 0 (the channel stops calling the leveller only then).
    Rig rig(6.0f);
    const auto x = sineAt(-40, 6.0);
    rig.run(x);
    EXPECT_GT(rig.lev.rideSmoothedDb, 5.0f);
    rig.lev.rideMaxDb = 0.0f;
    rig.run(x);
    rig.run(x);
    EXPECT_EQ(rig.lev.rideDesiredDb, 0.0f);
    EXPECT_EQ(rig.lev.rideSmoothedDb, 0.0f);
    EXPECT_EQ(rig.lev.rideOutputDb, 0.0f);
}

TEST(Leveller, GateEnvelopeAttackHoldAndRelease) {
    struct Case {
        double rate;
        int holdSamples;
    };
    for (const Case c : {Case{48000, 4800}, Case{44100, 4410}}) {
        Rig rig(6.0f, -20.0f, c.rate);
        const auto x = sineAt(-40, 0.6, c.rate);
        rig.prewarm(x);
        rig.lev.rideSmoothedDb = 6.0f;  // the leveller already holds its full boost

        const int attack = static_cast<int>(0.004 * c.rate);
        rig.run(std::vector<double>(x.begin(), x.begin() + attack));
        EXPECT_NEAR(rig.lev.rideOutputDb, 6.0 * (1 - std::exp(-1.0)), 0.03);
        rig.run(x);
        EXPECT_NEAR(rig.lev.rideOutputDb, 6.0f, 1e-3);

        // The talker stops holding the floor: the output holds for 0.1 s, then releases with 0.06 s.
        rig.lev.rideGate = 0.0f;
        const float atDrop = rig.lev.rideOutputDb;
        std::vector<float> out;
        rig.run(sineAt(-40, 0.5, c.rate), 0.0f, [&](std::size_t) { out.push_back(rig.lev.rideOutputDb); });
        for (int i = 0; i < c.holdSamples - 1; ++i) {
            ASSERT_EQ(out[i], atDrop) << "sample " << i + 1;
        }
        EXPECT_LT(out[c.holdSamples - 1], atDrop);
        const int release = static_cast<int>(0.06 * c.rate);
        EXPECT_NEAR(out[c.holdSamples - 1 + release], atDrop * std::exp(-1.0), 0.03);

        // Reopening during the hold starts the hold over.
        rig.lev.rideGate = 1.0f;
        rig.run(x);
        rig.lev.rideGate = 0.0f;
        rig.run(std::vector<double>(x.begin(), x.begin() + c.holdSamples / 2));
        rig.lev.rideGate = 1.0f;
        rig.run(std::vector<double>(x.begin(), x.begin() + 1));
        rig.lev.rideGate = 0.0f;
        const float again = rig.lev.rideOutputDb;
        out.clear();
        rig.run(sineAt(-40, 0.2, c.rate), 0.0f, [&](std::size_t) { out.push_back(rig.lev.rideOutputDb); });
        EXPECT_EQ(out[c.holdSamples - 2], again);
        EXPECT_LT(out[c.holdSamples - 1], again);
    }
}

TEST(Leveller, HowlingMicrophoneNeverRises) {
    Rig rig(6.0f, -20.0f);
    // A loud talker first: the leveller cuts, not yet fully.
    rig.run(speechAt(-16, 3.0, 5));
    ASSERT_LT(rig.lev.rideOutputDb, -3.0f);
    ASSERT_GT(rig.lev.rideOutputDb, -8.0f);
    ASSERT_EQ(rig.lev.decimation, 0);  // the feedback amount is read at the next refresh

    // Howl starts while the talker gets quiet and the floor comes and goes: the leveller would like
    // to boost, but neither its gain nor its output may rise.
    const auto quiet = speechAt(-40, 4.0, 6);
    float previousOut = rig.lev.rideOutputDb, previousSmoothed = rig.lev.rideSmoothedDb;
    float worstOut = -1.0f, worstSmoothed = -1.0f;
    rig.run(quiet, 0.4f, [&](std::size_t i) {
        rig.lev.rideGate = (i / 14400) % 2 == 0 ? 1.0f : 0.0f;
        worstOut = std::max(worstOut, rig.lev.rideOutputDb - previousOut);
        worstSmoothed = std::max(worstSmoothed, rig.lev.rideSmoothedDb - previousSmoothed);
        previousOut = rig.lev.rideOutputDb;
        previousSmoothed = rig.lev.rideSmoothedDb;
    });
    EXPECT_GT(rig.lev.rideDesiredDb, rig.lev.rideSmoothedDb);  // it did want to rise
    EXPECT_LE(worstOut, 0.0f);
    EXPECT_LE(worstSmoothed, 0.0f);

    // Falling stays allowed while it howls.
    rig.lev.rideGate = 1.0f;
    const float before = rig.lev.rideOutputDb;
    rig.run(speechAt(0, 2.0, 7), 0.4f);
    EXPECT_LT(rig.lev.rideOutputDb, before - 1.0f);

    // Once the howl is gone the quiet talker is boosted again.
    rig.run(speechAt(-40, 6.0, 8), 0.0f);
    EXPECT_GT(rig.lev.rideOutputDb, 3.0f);
}

TEST(Leveller, DesiredGainIsZeroUntilTheMeterHasWarmedUp) {
    // The meter needs 0.15 s of gated signal; the floor here comes and goes every 10 ms.
    Rig rig(6.0f);
    const auto x = speechAt(-40, 1.0, 12);
    bool sawBoost = false;
    std::uint64_t countAtBoost = 0;
    for (std::size_t i = 0; i < x.size(); ++i) {
        rig.lev.rideGate = (i / 480) % 2 == 0 ? 1.0f : 0.0f;
        const std::uint64_t count = rig.meter.count;
        rig.lev.ride(static_cast<float>(std::fabs(x[i])), rig.meter, 0.0f);
        if (!sawBoost && rig.lev.rideDesiredDb != 0.0f) {
            sawBoost = true;
            countAtBoost = count;
        }
        if (count < 7200) {
            ASSERT_EQ(rig.lev.rideDesiredDb, 0.0f) << i;
        }
    }
    ASSERT_TRUE(sawBoost);
    EXPECT_GE(countAtBoost, 7200u);
    EXPECT_LT(countAtBoost, 7200u + 32u);  // taken at the next 32-sample refresh
}

TEST(Leveller, RideZeroLeavesTheOutputAtZero) {
    for (const double levelDb : {-50.0, -20.0, 0.0}) {
        Rig rig(0.0f);
        float extreme = 0.0f;
        rig.run(speechAt(levelDb, 2.0, 3), 0.0f,
                [&](std::size_t) { extreme = std::max(extreme, std::fabs(rig.lev.rideOutputDb)); });
        EXPECT_EQ(extreme, 0.0f) << levelDb;
        EXPECT_EQ(rig.lev.rideSmoothedDb, 0.0f);
    }
}

TEST(Leveller, NoGateNoMeasurement) {
    Rig rig(6.0f);
    rig.lev.rideGate = 0.0f;
    rig.run(speechAt(-40, 1.0, 4));
    EXPECT_EQ(rig.meter.count, 0u);
    EXPECT_EQ(rig.lev.rideDesiredDb, 0.0f);
    EXPECT_EQ(rig.lev.rideOutputDb, 0.0f);
}

TEST(Leveller, NonFiniteInputCountsAsSilence) {
    Rig a(6.0f), b(6.0f);
    const auto x = speechAt(-30, 1.0, 13);
    for (std::size_t i = 0; i < x.size(); ++i) {
        const bool hole = i % 5 == 0;
        a.lev.ride(hole ? NAN : static_cast<float>(std::fabs(x[i])), a.meter, 0.0f);
        b.lev.ride(hole ? 0.0f : static_cast<float>(std::fabs(x[i])), b.meter, 0.0f);
    }
    EXPECT_EQ(a.lev.rideOutputDb, b.lev.rideOutputDb);
    EXPECT_TRUE(std::isfinite(a.lev.rideOutputDb));
}

// rideRun over runs of any length gives what ride gives sample by sample, bit for bit: across refreshes,
// through a level jump and a target jump that meet the slew limit both ways, a settling to 0 dB that
// snaps, howl, the gate open, closed and in between, non-finite input, and the stretches where the
// leveller has settled.
TEST(Leveller, RunsMatchSampleBySample) {
    constexpr double kRate = 48000.0;
    auto x = speechAt(-30, 10.5, 21);
    std::vector<float> rms(x.size());
    for (std::size_t i = 0; i < x.size(); ++i) {
        const double t = static_cast<double>(i) / kRate;
        rms[i] = static_cast<float>(std::fabs(x[i]) * (t >= 1.5 && t < 3.5 ? 31.6 : 1.0));  // 30 dB louder
    }
    rms[70000] = std::numeric_limits<float>::quiet_NaN();
    rms[90000] = std::numeric_limits<float>::infinity();
    Rig one(12.0f), runs(12.0f);
    auto same = [](const Rig& a, const Rig& b) {
        const Leveller &p = a.lev, &q = b.lev;
        const float f[] = {p.rideDesiredDb, p.rideSmoothedDb,   p.smoothedCrestDb, p.gateEnvelope,
                           p.rideOutputDb,  a.meter.meanSquare, a.meter.peak};
        const float g[] = {q.rideDesiredDb, q.rideSmoothedDb,   q.smoothedCrestDb, q.gateEnvelope,
                           q.rideOutputDb,  b.meter.meanSquare, b.meter.peak};
        return std::memcmp(f, g, sizeof f) == 0 && p.holdLeft == q.holdLeft && p.decimation == q.decimation &&
               p.feedbackActive == q.feedbackActive && a.meter.count == b.meter.count;
    };
    const float gates[] = {1.0f, 0.0f, 0.7f, 0.4f};
    unsigned lengths = 3;
    int falling = 0, rising = 0, snapped = 0;
    for (std::size_t from = 0, runIndex = 0; from < x.size(); ++runIndex) {
        // Range, target, gate and howl change between runs, as the control step changes them: the full
        // range while the level and then the target jump, then none (the smoothing settles at 0 dB), then
        // gates and howl.
        const double t = static_cast<double>(from) / kRate;
        const float target = t < 3.5 ? -20.0f : 20.0f;
        const float range = t < 5.0 ? 12.0f : t < 9.0 ? 0.0f : 3.0f;
        const float gate = t < 9.0 ? 1.0f : gates[runIndex / 150 % 4];
        const bool howl = (t >= 1.0 && t < 1.3) || (t >= 9.5 && t < 10.0);
        const float feedback = howl ? 0.4f : 0.0f;
        for (Rig* r : {&one, &runs}) {
            r->lev.rideGate = gate;
            r->lev.rideMaxDb = range;
            r->lev.rideTargetDb = target;
        }
        lengths = lengths * 1664525u + 1013904223u;
        const std::size_t to = std::min(x.size(), from + 1 + (lengths >> 8) % 100);
        for (std::size_t i = from; i < to; ++i) {
            const float before = one.lev.rideSmoothedDb;
            one.lev.ride(rms[i], one.meter, feedback);
            const float d = one.lev.rideDesiredDb;
            falling += (d - before) * one.lev.fallCoef < -one.lev.maxStep ? 1 : 0;
            rising += (d - before) * one.lev.riseCoef > one.lev.maxStep ? 1 : 0;
            snapped += before != d && one.lev.rideSmoothedDb == d ? 1 : 0;
        }
        runs.lev.rideRun(rms.data() + from, static_cast<int>(to - from), runs.meter, feedback);
        ASSERT_TRUE(same(one, runs)) << "after sample " << to;
        from = to;
    }
    // The cases were met.
    EXPECT_GT(falling, 0);
    EXPECT_GT(rising, 0);
    EXPECT_GT(snapped, 0);
}

TEST(Leveller, ResetReturnsToRestButKeepsTheTarget) {
    Rig rig(6.0f, -24.0f);
    rig.run(speechAt(-40, 2.0, 14));
    rig.lev.rideContributionDb = 3.0f;
    ASSERT_NE(rig.lev.rideOutputDb, 0.0f);
    rig.lev.resetLeveller();
    EXPECT_EQ(rig.lev.rideDesiredDb, 0.0f);
    EXPECT_EQ(rig.lev.rideSmoothedDb, 0.0f);
    EXPECT_EQ(rig.lev.gateEnvelope, 0.0f);
    EXPECT_EQ(rig.lev.rideOutputDb, 0.0f);
    EXPECT_EQ(rig.lev.holdLeft, 0);
    EXPECT_EQ(rig.lev.rideMaxDb, 0.0f);
    EXPECT_EQ(rig.lev.decimation, 0);
    EXPECT_EQ(rig.lev.rideGate, 0.0f);
    EXPECT_EQ(rig.lev.rideContributionDb, 0.0f);
    EXPECT_EQ(rig.lev.smoothedCrestDb, -1.0f);
    EXPECT_TRUE(rig.lev.rideDisabled);
    EXPECT_EQ(rig.lev.rideTargetDb, -24.0f);

    // prepare() returns the target to -20 dB as well.
    rig.lev.prepare(48000.0);
    EXPECT_EQ(rig.lev.rideTargetDb, -20.0f);
}

}  // namespace
