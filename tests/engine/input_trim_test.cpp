#include "engine/input_trim.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "support/bursty_speech.h"

namespace {

using sorvoautomixer::dsp::InputTrim;

InputTrim at48k() {
    InputTrim trim;
    trim.coef = InputTrim::coefficientFor(48000.0);
    return trim;
}

// A planar multi-channel buffer.
struct Buffer {
    std::vector<std::vector<double>> data;
    std::vector<double*> pointers;

    Buffer(int channels, int frames, double value = 1.0)
        : data(static_cast<std::size_t>(channels), std::vector<double>(static_cast<std::size_t>(frames), value)) {
        for (auto& c : data) pointers.push_back(c.data());
    }
    double* const* channels() { return pointers.data(); }
    int count() const { return static_cast<int>(data.size()); }
    int frames() const { return data.empty() ? 0 : static_cast<int>(data[0].size()); }
};

TEST(InputTrim, Coefficient) {
    EXPECT_NEAR(InputTrim::coefficientFor(48000.0), 0.002081164700700744, 1e-15);
    EXPECT_NEAR(InputTrim::coefficientFor(44100.0), 1.0 - std::exp(-1.0 / 441.0), 1e-15);
    EXPECT_EQ(InputTrim::coefficientFor(0.0), 0.002081164700700744);
    EXPECT_EQ(InputTrim::coefficientFor(-1.0), 0.002081164700700744);
}

TEST(InputTrim, SteadyZeroDecibelsIsBitIdentical) {
    const auto speech = sorvotest::burstySpeech(48000, 48000.0, -20.0, 2);
    InputTrim trim = at48k();
    Buffer b(2, 512);
    for (int block = 0; block < 20; ++block) {
        for (int c = 0; c < 2; ++c)
            std::copy(speech.begin() + block * 512, speech.begin() + (block + 1) * 512, b.data[c].begin());
        const auto before = b.data;
        trim.process(b.channels(), 2, 512, 0.0);
        for (int c = 0; c < 2; ++c)
            ASSERT_EQ(0, std::memcmp(before[c].data(), b.data[c].data(), 512 * sizeof(double))) << block;
    }
}

TEST(InputTrim, JumpReachesNinetyNinePercentInAboutFortySixMilliseconds) {
    InputTrim trim = at48k();
    const int frames = 48000;
    Buffer b(1, frames);
    trim.process(b.channels(), 1, frames, 6.0);
    const double target = std::pow(10.0, 6.0 / 20.0);
    const auto& g = b.data[0];  // unit input: each sample is the gain applied to it

    int ninetyNine = -1, exact = -1;
    for (int i = 0; i < frames; ++i) {
        if (ninetyNine < 0 && (g[i] - 1.0) >= 0.99 * (target - 1.0)) ninetyNine = i + 1;
        if (exact < 0 && g[i] == target) exact = i;
    }
    // 4.6 time constants of 10 ms: 46 ms, about 2210 samples.
    EXPECT_NEAR(ninetyNine / 48.0, 46.05, 0.1);
    // The approach is monotonic and never overshoots.
    for (int i = 1; i < frames; ++i) ASSERT_GE(g[i], g[i - 1]);
    ASSERT_GT(exact, 0);
    EXPECT_LE(g[frames - 1], target);
    // Snapped at the first step that came within a relative 1e-9, and exact from then on.
    const double before = target - g[exact - 1];
    EXPECT_GE(before, target * 1e-9);
    EXPECT_LT(before * (1.0 - trim.coef), target * 1e-9);
    for (int i = exact; i < frames; ++i) ASSERT_EQ(g[i], target);
    EXPECT_EQ(trim.current, target);

    // Settled: the next block is multiplied by the constant gain.
    Buffer next(1, 64, 0.25);
    trim.process(next.channels(), 1, 64, 6.0);
    for (double v : next.data[0]) EXPECT_EQ(v, 0.25 * target);
}

TEST(InputTrim, BlockSizesDoNotChangeTheRamp) {
    // The same changes in one block or in many small ones give the same samples (sizes divide 4800,
    // where the value changes).
    const auto speech = sorvotest::burstySpeech(9600, 48000.0, -20.0, 8);
    auto runIn = [&](int blockSize) {
        InputTrim trim = at48k();
        std::vector<double> x = speech;
        for (int start = 0; start < 9600; start += blockSize) {
            const int n = std::min(blockSize, 9600 - start);
            double* ch[1] = {x.data() + start};
            const double dB = start < 4800 ? -12.0 : 3.0;
            trim.process(ch, 1, n, dB);
        }
        return x;
    };
    const auto whole = runIn(4800);
    for (const int size : {1, 3, 64, 480}) EXPECT_EQ(runIn(size), whole) << "block size " << size;
}

TEST(InputTrim, ChannelsShareOneGainPerFrame) {
    InputTrim trim = at48k();
    Buffer b(3, 1000);
    for (int i = 0; i < 1000; ++i) {
        b.data[1][i] = 0.5;
        b.data[2][i] = -2.0;
    }
    trim.process(b.channels(), 3, 1000, -6.0);
    for (int i = 0; i < 1000; ++i) {
        ASSERT_EQ(b.data[1][i], 0.5 * b.data[0][i]);
        ASSERT_EQ(b.data[2][i], -2.0 * b.data[0][i]);
    }
}

TEST(InputTrim, ZeroFramesChangesNothingButTakesTheNewTarget) {
    InputTrim trim = at48k();
    Buffer b(2, 8, 0.3);
    trim.process(b.channels(), 2, 0, 6.0);
    for (const auto& c : b.data)
        for (double v : c) EXPECT_EQ(v, 0.3);
    EXPECT_EQ(trim.lastDb, 6.0);
    EXPECT_DOUBLE_EQ(trim.target, std::pow(10.0, 0.3));
    EXPECT_EQ(trim.current, 1.0);

    // The ramp starts with the next block even though that block passes the same value again.
    trim.process(b.channels(), 2, 1, 6.0);
    EXPECT_GT(b.data[0][0], 0.3);
}

TEST(InputTrim, NoChannelsStillAdvancesTheRamp) {
    InputTrim a = at48k(), b = at48k();
    a.process<double>(nullptr, 0, 300, -10.0);
    Buffer skipped(1, 300);
    b.process(skipped.channels(), 1, 300, -10.0);
    EXPECT_EQ(a.current, b.current);
}

TEST(InputTrim, FloatSamples) {
    InputTrim trim = at48k();
    trim.current = trim.target = 2.0;
    trim.lastDb = 20.0 * std::log10(2.0);
    std::vector<float> x(16, 0.25f);
    float* ch[1] = {x.data()};
    trim.process(ch, 1, 16, trim.lastDb);
    for (float v : x) EXPECT_EQ(v, 0.5f);
}

TEST(InputTrim, RecoversAfterANonFiniteValue) {
    // A non-finite dB value spoils the block it arrives with (the output guard's business), but the next
    // finite value must give finite audio again rather than a gain stuck at NaN.
    for (const double bad : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
        InputTrim trim = at48k();
        Buffer b(1, 32, 0.5);
        trim.process(b.channels(), 1, 32, bad);
        EXPECT_FALSE(std::isfinite(b.data[0][31])) << bad;

        Buffer c(1, 32, 0.5);
        trim.process(c.channels(), 1, 32, 0.0);
        for (double v : c.data[0]) ASSERT_EQ(v, 0.5) << bad;
        EXPECT_EQ(trim.current, 1.0);
    }
}

}  // namespace
