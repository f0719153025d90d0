/*
 * Checks a meter that smooths the mean square of the samples its gate lets through, follows their
 * peak, and gives a level only after a warm-up count and above a floor. Most tests get a prepared
 * meter from make(), feed it with update(sample, gate), and compare valid(), level() and the raw
 * fields with closed-form values. prepare() comes before the first update() because the smoothing
 * coefficients and the warm-up count depend on the sample rate. Two tests write count or
 * meanSquare directly, to reach a state without feeding the samples that lead to it.
 */
#include "engine/level_meter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>

#include "support/bursty_speech.h"

namespace {

using sorvoautomixer::automix::LevelMeter;

struct MeterKind {
    const char* name;
    // Window and warm-up are in seconds; gate is the value that the gate passed to update() must
    // exceed.
    float window, gate, warmup;
    std::uint64_t warmupAt48k;
};
// The channel's two meters: the leveller's and the voice gate's.
constexpr MeterKind kLeveller{"leveller", 0.15f, 0.5f, 0.15f, 7200};
constexpr MeterKind kVoice{"voice", 0.05f, -1.0f, 0.02f, 960};

LevelMeter make(const MeterKind& kind, double rate = 48000.0) {
    LevelMeter m;
    m.prepare(rate, kind.window, kind.gate, kind.warmup);
    return m;
}

TEST(LevelMeter, ValidAfterExactlyTheWarmupCount) {
    for (const MeterKind& kind : {kLeveller, kVoice}) {
        LevelMeter m = make(kind);
        EXPECT_EQ(m.warmupSamples, kind.warmupAt48k) << kind.name;
        // Runs one update short of the warm-up count, 7199 or 959, so the single update after the
        // checks is the one that makes the meter valid.
        for (std::uint64_t i = 0; i + 1 < kind.warmupAt48k; ++i) m.update(0.1f, 1.0f);
        EXPECT_FALSE(m.valid()) << kind.name;
        // Until it is valid the meter reports the -96 dB floor, although its mean square is
        // already above that.
        EXPECT_EQ(m.level(), -96.0f) << kind.name;
        m.update(0.1f, 1.0f);
        EXPECT_TRUE(m.valid()) << kind.name;
        EXPECT_GT(m.level(), -96.0f) << kind.name;

        // Clearing starts the warm-up again.
        m.clear();
        EXPECT_FALSE(m.valid()) << kind.name;
        for (std::uint64_t i = 0; i + 1 < kind.warmupAt48k; ++i) m.update(0.1f, 1.0f);
        EXPECT_FALSE(m.valid()) << kind.name;
        m.update(0.1f, 1.0f);
        EXPECT_TRUE(m.valid()) << kind.name;
    }
}

TEST(LevelMeter, WarmupCountAtOtherRates) {
    struct Case {
        double rate;
        MeterKind kind;
        std::uint64_t expected;
    };
    // The count is warm-up time times rate: 0.15 s at 44100 Hz is 6615 samples, 0.02 s is 882. A
    // zero or negative rate gives 0, not a negative value wrapped into the unsigned count.
    for (const Case& c : {Case{44100, kLeveller, 6615}, Case{44100, kVoice, 882}, Case{96000, kVoice, 1920},
                          Case{8000, kLeveller, 1200}, Case{0, kVoice, 0}, Case{-5, kLeveller, 0}}) {
        EXPECT_EQ(make(c.kind, c.rate).warmupSamples, c.expected) << c.rate << " " << c.kind.name;
    }
}

TEST(LevelMeter, GateDecidesWhatIsMeasured) {
    LevelMeter m = make(kLeveller);
    // A sample that the gate blocks must leave all three fields untouched; counting it as silence
    // would pull the mean square down during pauses.
    for (int i = 0; i < 10000; ++i) m.update(0.5f, 0.5f);  // not above the threshold
    EXPECT_EQ(m.count, 0u);
    EXPECT_EQ(m.meanSquare, 0.0f);
    EXPECT_EQ(m.peak, 0.0f);
    for (int i = 0; i < 10; ++i) m.update(0.5f, 0.51f);
    EXPECT_EQ(m.count, 10u);
    EXPECT_GT(m.meanSquare, 0.0f);

    // The voice meter's threshold of -1 lets the channel's gate of 1 (and even 0) through.
    LevelMeter v = make(kVoice);
    v.update(0.5f, 0.0f);
    EXPECT_EQ(v.count, 1u);
}

TEST(LevelMeter, NonFiniteSamplesCountAsZero) {
    const auto speech = sorvotest::burstySpeech(12000, 48000.0, -20.0, 5);
    for (const float bad : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                            -std::numeric_limits<float>::infinity()}) {
        LevelMeter a = make(kVoice), b = make(kVoice);
        for (std::size_t i = 0; i < speech.size(); ++i) {
            const float x = static_cast<float>(speech[i]);
            // The second meter gets zeros at the same positions, so equal counts show that a
            // non-finite sample is counted as silence and not skipped.
            const bool hole = i % 7 == 3;
            a.update(hole ? bad : x, 1.0f);
            b.update(hole ? 0.0f : x, 1.0f);
        }
        EXPECT_EQ(a.meanSquare, b.meanSquare);
        EXPECT_EQ(a.peak, b.peak);
        EXPECT_EQ(a.count, b.count);
        EXPECT_TRUE(std::isfinite(a.level()));
    }
}

TEST(LevelMeter, SteadyLevelsAndTheFloor) {
    struct Case {
        float amplitude;  // of a 1 kHz sine
        bool valid;       // the mean square (amplitude² / 2) must exceed 10^-9.6
    };
    // The limit lies between 2.5e-5, with a mean square of 3.1e-10, and 2.0e-5, with 2.0e-10, as
    // 10^-9.6 is about 2.5e-10.
    const Case cases[] = {
        {1.0f, true}, {0.01f, true}, {2.5e-5f, true}, {2.0e-5f, false}, {1.0e-5f, false}, {0.0f, false},
    };
    for (const Case& c : cases) {
        LevelMeter m = make(kVoice);
        // One second is 20 windows of 0.05 s, so the mean square has settled by the end.
        for (int i = 0; i < 48000; ++i)
            m.update(c.amplitude * static_cast<float>(std::sin(2 * std::numbers::pi * 1000 * i / 48000.0)), 1);
        EXPECT_EQ(m.valid(), c.valid) << c.amplitude;
        if (c.valid) {
            EXPECT_NEAR(m.level(), 10 * std::log10(c.amplitude * c.amplitude / 2.0), 0.1) << c.amplitude;
            EXPECT_GT(m.level(), -96.0f) << c.amplitude;
        } else {
            EXPECT_EQ(m.level(), -96.0f) << c.amplitude;
        }
    }
}

TEST(LevelMeter, ThresholdIsMinus96Decibels) {
    LevelMeter m = make(kVoice);
    EXPECT_NEAR(10 * std::log10(static_cast<double>(m.threshold)), -96.0, 1e-5);
    // Meets the warm-up condition by hand, so that valid() depends on the mean square alone.
    m.count = m.warmupSamples;
    m.meanSquare = m.threshold;
    EXPECT_FALSE(m.valid());  // must exceed, not equal
    m.meanSquare = std::nextafter(m.threshold, 1.0f);
    EXPECT_TRUE(m.valid());
    EXPECT_NEAR(m.level(), -96.0f, 1e-4);
}

TEST(LevelMeter, WindowAndPeakTimes) {
    for (const MeterKind& kind : {kLeveller, kVoice}) {
        LevelMeter m = make(kind);
        const int window = static_cast<int>(std::lround(kind.window * 48000));
        for (int i = 0; i < window; ++i) m.update(1.0f, 1.0f);
        // After one time constant of full-scale input, a one-pole average that starts at 0 has
        // reached 1 - 1/e, about 0.632.
        EXPECT_NEAR(m.meanSquare, 1.0 - std::exp(-1.0), 1e-3) << kind.name;
        for (int i = 0; i < 5 * window; ++i) m.update(1.0f, 1.0f);
        // Peak: 1 ms attack reached long ago; release over 0.15 s.
        EXPECT_NEAR(m.peak, 1.0f, 1e-4) << kind.name;
        for (int i = 0; i < 7200; ++i) m.update(0.0f, 1.0f);
        EXPECT_NEAR(m.peak, std::exp(-1.0), 1e-3) << kind.name;
    }
    LevelMeter m = make(kVoice);
    for (int i = 0; i < 48; ++i) m.update(1.0f, 1.0f);
    EXPECT_NEAR(m.peak, 1.0 - std::exp(-1.0), 1e-3);
}

TEST(LevelMeter, TimeShorterThanOneSampleUsesOneOverE) {
    // At 100 Hz a 5 ms window is half a sample long.
    LevelMeter m;
    // The coefficient behaves as if the time were one whole sample: 0.632, where half a sample
    // would give 1 - exp(-2), about 0.865. The 1 ms peak attack is also under one sample here,
    // while the 0.15 s release is 15 samples and keeps its own value.
    m.prepare(100.0, 0.005f, -1.0f, 0.0f);
    EXPECT_NEAR(m.kMeanSquare, 1.0 - std::exp(-1.0), 1e-6);
    EXPECT_NEAR(m.kPeakAttack, 1.0 - std::exp(-1.0), 1e-6);
    EXPECT_NEAR(m.kPeakRelease, 1.0 - std::exp(-1.0 / 15.0), 1e-6);
    EXPECT_EQ(m.warmupSamples, 0u);
    m.update(1.0f, 0.0f);
    EXPECT_TRUE(m.valid());
}

TEST(LevelMeter, CountSaturates) {
    LevelMeter m = make(kVoice);
    // Starts one below the limit, since counting up to 2^30 would take over a billion updates.
    m.count = LevelMeter::kCountLimit - 1;
    m.update(0.1f, 1.0f);
    EXPECT_EQ(m.count, LevelMeter::kCountLimit);
    m.update(0.1f, 1.0f);
    EXPECT_EQ(m.count, LevelMeter::kCountLimit);
    EXPECT_EQ(LevelMeter::kCountLimit, std::uint64_t{1} << 30);
}

TEST(LevelMeter, SpeechLevelAndCrest) {
    // Bursty speech at -26 dBFS: the voice meter's level moves with the syllables, stays near the
    // signal's level on average, and its peak follower sits clearly above it.
    const auto speech = sorvotest::burstySpeech(4 * 48000, 48000.0, -26.0, 9);
    LevelMeter m = make(kVoice);
    // The extremes start outside the expected levels, so the first valid reading replaces both.
    double sumMs = 0.0, lo = 0.0, hi = -200.0;
    int validCount = 0;
    double crestSum = 0.0;
    for (std::size_t i = 0; i < speech.size(); ++i) {
        m.update(static_cast<float>(speech[i]), 1.0f);
        // Summed over all samples, valid or not, since the average has to match the level of the
        // whole signal, gaps included.
        sumMs += m.meanSquare;
        if (m.valid()) {
            const double level = m.level();
            lo = std::min(lo, level);
            hi = std::max(hi, level);
            // Crest is peak over RMS in dB; the lower bound keeps the logarithm finite if the peak
            // is 0.
            crestSum += 20 * std::log10(std::max(1e-12f, m.peak)) - level;
            ++validCount;
        }
    }
    EXPECT_NEAR(10 * std::log10(sumMs / speech.size()), -26.0, 0.5);
    EXPECT_GT(hi - lo, 15.0);  // syllables and gaps
    EXPECT_GT(crestSum / validCount, 4.0);
}

}  // namespace
