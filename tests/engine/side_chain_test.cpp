// The speech-band side chain measured from the outside: sines in, mean power out.

#include "engine/side_chain.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

#include "support/bursty_speech.h"

namespace {

using sorvoautomixer::automix::SideChain;
using sorvoautomixer::automix::SideChainSettings;

constexpr double kPi = std::numbers::pi;

std::vector<double> sine(double hz, double rate, double seconds, double amplitude = 1.0) {
    std::vector<double> x(static_cast<std::size_t>(seconds * rate));
    for (std::size_t i = 0; i < x.size(); ++i) x[i] = amplitude * std::sin(2.0 * kPi * hz * i / rate);
    return x;
}

// Runs the channels through a fresh side chain; returns the mean of P (the per-sample band power)
// after a settling time, taken from fastPower, whose mean equals the mean of P in steady state.
double meanBandPower(const std::vector<std::vector<double>>& channels, double rate, double settleSeconds = 0.5) {
    SideChain sc;
    sc.prepare(rate, SideChainSettings{});
    std::vector<const double*> in;
    for (const auto& c : channels) in.push_back(c.data());
    const int n = static_cast<int>(channels.front().size());
    const int settle = static_cast<int>(settleSeconds * rate);
    double sum = 0.0;
    for (int t = 0; t < n; ++t) {
        sc.process(in.data(), static_cast<int>(in.size()), t);
        if (t >= settle) sum += sc.fastPower;
    }
    return sum / (n - settle);
}

double sineGainDb(double hz, double rate) {
    const double p = meanBandPower({sine(hz, rate, 1.5)}, rate);
    return 10.0 * std::log10(2.0 * p);  // a unit sine has mean power 1/2
}

// Magnitude of an ideal digital Butterworth band-pass (bilinear transform), 4th order each side.
double idealGainDb(double hz, double rate, double highPassHz, double lowPassHz) {
    const double t = std::tan(kPi * hz / rate);
    const double hp = std::pow(std::tan(kPi * highPassHz / rate) / t, 8.0);
    const double lp = std::pow(t / std::tan(kPi * lowPassHz / rate), 8.0);
    return -10.0 * std::log10(1.0 + hp) - 10.0 * std::log10(1.0 + lp);
}

struct ResponseCase {
    double rate;
    double hz;
    double lowPassHz;  // the effective low-pass corner at this rate
};

class SideChainResponse : public ::testing::TestWithParam<ResponseCase> {};

TEST_P(SideChainResponse, MatchesFourthOrderButterworthBandPass) {
    const auto c = GetParam();
    const double measured = sineGainDb(c.hz, c.rate);
    const double expected = idealGainDb(c.hz, c.rate, 150.0, c.lowPassHz);
    EXPECT_NEAR(measured, expected, 0.25) << c.hz << " Hz at " << c.rate << " Hz";
}

INSTANTIATE_TEST_SUITE_P(Sines, SideChainResponse,
                         ::testing::Values(ResponseCase{48000, 37.5, 5000}, ResponseCase{48000, 75, 5000},
                                           ResponseCase{48000, 150, 5000}, ResponseCase{48000, 300, 5000},
                                           ResponseCase{48000, 1000, 5000}, ResponseCase{48000, 2500, 5000},
                                           ResponseCase{48000, 5000, 5000}, ResponseCase{48000, 10000, 5000},
                                           ResponseCase{44100, 1000, 5000}, ResponseCase{44100, 5000, 5000},
                                           ResponseCase{96000, 150, 5000}, ResponseCase{96000, 5000, 5000},
                                           ResponseCase{8000, 1000, 3920}, ResponseCase{8000, 3920, 3920}));

TEST(SideChain, CornersAreThreeDecibelsDown) {
    struct Corner {
        double rate, hz;
    };
    for (const Corner c : {Corner{48000, 150}, Corner{48000, 5000}, Corner{44100, 5000}, Corner{8000, 3920}}) {
        EXPECT_NEAR(sineGainDb(c.hz, c.rate), -3.0, 0.3) << c.hz << " Hz at " << c.rate;
    }
    EXPECT_NEAR(sineGainDb(1000, 48000), 0.0, 0.1);
}

TEST(SideChain, RollsOffTwentyFourDecibelsPerOctave) {
    // Below the high-pass corner the slope is the analogue one; above the low-pass corner the bilinear
    // transform makes it steeper still.
    const double oneOctaveBelow = sineGainDb(75, 48000);
    const double twoOctavesBelow = sineGainDb(37.5, 48000);
    EXPECT_NEAR(oneOctaveBelow, -24.1, 0.5);
    EXPECT_NEAR(oneOctaveBelow - twoOctavesBelow, 24.0, 0.5);
    EXPECT_LT(sineGainDb(10000, 48000), -24.0);
    EXPECT_LT(sineGainDb(20000, 48000), sineGainDb(10000, 48000) - 24.0);
}

TEST(SideChain, LowPassCornerIsLimitedBelowNyquist) {
    // At 8 kHz the 5 kHz corner would lie above Nyquist; the filter must still pass speech and put its
    // corner at 0.49 x rate.
    EXPECT_NEAR(sineGainDb(1000, 8000), 0.0, 0.2);
    EXPECT_NEAR(sineGainDb(3920, 8000), -3.0, 0.3);
    EXPECT_NEAR(sineGainDb(3920, 8000), idealGainDb(3920, 8000, 150, 3920), 0.25);
}

TEST(SideChain, ChannelPathsAndAveraging) {
    const double rate = 48000;
    const auto tone = sine(1000, rate, 1.0);
    const auto silent = std::vector<double>(tone.size(), 0.0);
    std::vector<double> inverted(tone.size());
    for (std::size_t i = 0; i < tone.size(); ++i) inverted[i] = -tone[i];
    const auto low = sine(40, rate, 1.0);

    struct Case {
        const char* what;
        std::vector<std::vector<double>> channels;
        double expectedMeanP;  // for a passband tone of unit amplitude, y² averages 1/2
    };
    const Case cases[] = {
        {"mono", {tone}, 0.5},
        {"stereo, same signal", {tone, tone}, 0.5},
        {"stereo, right only", {silent, tone}, 0.25},
        {"stereo, left only", {tone, silent}, 0.25},
        // Three channels: the second path filters the sum of channels 1 and 2, then P = (y0² + y1²) / 3.
        {"three, sum doubles", {silent, tone, tone}, 4 * 0.5 / 3},
        {"three, sum cancels", {tone, tone, inverted}, 0.5 / 3},
        {"three, channel 2 only", {silent, silent, tone}, 0.5 / 3},
        {"four, sum of three", {silent, tone, tone, tone}, 9 * 0.5 / 4},
        // The second path is band-limited as well.
        {"stereo, right below the band", {silent, low}, 0.0},
    };
    for (const Case& c : cases) {
        EXPECT_NEAR(meanBandPower(c.channels, rate, 0.3), c.expectedMeanP, 0.01 + 0.01 * c.expectedMeanP) << c.what;
    }
}

// A run of samples gives what the samples give one by one, bit for bit, for every channel count, in runs
// of any length, with and without the AVX encoding.
TEST(SideChain, RunsMatchSampleBySample) {
    const double rate = 48000;
    std::vector<std::vector<double>> data;
    for (int c = 0; c < 4; ++c) data.push_back(sine(300.0 + 450.0 * c, rate, 0.5 / (c + 1)));
    data[1][1000] = std::numeric_limits<double>::infinity();  // a non-finite sample passes through both
    std::vector<const double*> in;
    for (const auto& d : data) in.push_back(d.data());
    const int frames = static_cast<int>(data[0].size()) / 4;
    auto sameState = [](const SideChain& a, const SideChain& b) {
        for (int i = 0; i < 2 * SideChain::kSectionsPerPath; ++i)
            if (std::memcmp(&a.sections[i], &b.sections[i], sizeof a.sections[i]) != 0) return false;
        const double x[] = {a.fastPower, a.levelPower, a.floorPower, a.voicePower};
        const double y[] = {b.fastPower, b.levelPower, b.floorPower, b.voicePower};
        return std::memcmp(x, y, sizeof x) == 0;
    };
    for (const bool avx : {false, true}) {
        for (int channels = 0; channels <= 4; ++channels) {
            SCOPED_TRACE(std::to_string(channels) + " channels, avx " + std::to_string(avx));
            SideChain one, runs;
            one.prepare(rate, SideChainSettings{});
            runs.prepare(rate, SideChainSettings{});
            if (avx && !runs.useAvx) GTEST_SKIP() << "no AVX on this processor";
            runs.useAvx = avx;
            unsigned lengths = 7;
            for (int from = 0; from < frames;) {
                lengths = lengths * 1664525u + 1013904223u;
                const int to = std::min(frames, from + 1 + static_cast<int>((lengths >> 8) % 70));
                for (int t = from; t < to; ++t) one.process(in.data(), channels, t);
                runs.process(in.data(), channels, from, to);
                ASSERT_TRUE(sameState(one, runs)) << "after sample " << to;
                from = to;
            }
        }
    }
}

TEST(SideChain, NoChannelsDecaysEnvelopes) {
    SideChain sc;
    sc.prepare(48000, SideChainSettings{});
    sc.fastPower = sc.levelPower = sc.floorPower = sc.voicePower = 1.0;
    for (int t = 0; t < 2 * 48000; ++t) sc.process<double>(nullptr, 0, t);
    EXPECT_LT(sc.levelPower, 2e-3);  // 0.3 s release

    EXPECT_LT(sc.floorPower, 1e-12);
    EXPECT_LT(sc.voicePower, 1e-12);
}

// Envelope times: record levelPower, floorPower and voicePower through a tone burst and its end.
TEST(SideChain, EnvelopeTimes) {
    const double rate = 48000;
    SideChain sc;
    sc.prepare(rate, SideChainSettings{});
    const auto tone = sine(1000, rate, 1.0);
    const int on = static_cast<int>(tone.size());
    const int total = on + static_cast<int>(rate);
    std::vector<double> x(total, 0.0);
    std::copy(tone.begin(), tone.end(), x.begin());
    const double* in[1] = {x.data()};
    std::vector<double> level(total), floor(total), voice(total);
    for (int t = 0; t < total; ++t) {
        sc.process(in, 1, t);
        level[t] = sc.levelPower;
        floor[t] = sc.floorPower;
        voice[t] = sc.voicePower;
    }
    const double steady = 0.5;
    auto at = [&](const std::vector<double>& v, double seconds, bool afterEnd) {
        return v[(afterEnd ? on : 0) + static_cast<int>(seconds * rate) - 1] / steady;
    };
    // Rise: the level follows the 2 ms fast envelope with the 5 ms attack; full within 30 ms.
    EXPECT_NEAR(at(level, 0.005, false), 0.44, 0.06);
    EXPECT_GT(at(level, 0.03, false), 0.97);
    EXPECT_NEAR(at(floor, 0.01, false), 1.0 - std::exp(-1.0), 0.05);
    EXPECT_NEAR(at(voice, 0.005, false), 1.0 - std::exp(-1.0), 0.05);
    // Fall: the level releases with 0.3 s, the floor and voice envelopes with their own times.
    EXPECT_GT(at(level, 0.05, true), 0.8);
    EXPECT_NEAR(at(level, 0.3, true), std::exp(-1.0), 0.04);
    EXPECT_NEAR(at(floor, 0.01, true), std::exp(-1.0), 0.04);
    EXPECT_NEAR(at(voice, 0.005, true), std::exp(-1.0), 0.04);
}

TEST(SideChain, ResetClearsStateButKeepsDesign) {
    const double rate = 48000;
    const auto speech = sorvotest::burstySpeech(24000, rate, -20.0, 3);
    const double* in[1] = {speech.data()};

    SideChain fresh;
    fresh.prepare(rate, SideChainSettings{});
    SideChain used = fresh;
    for (int t = 0; t < 24000; ++t) used.process(in, 1, t);
    EXPECT_GT(used.levelPower, 0.0);
    used.reset();
    for (int t = 0; t < 24000; ++t) {
        used.process(in, 1, t);
        fresh.process(in, 1, t);
    }
    EXPECT_EQ(used.levelPower, fresh.levelPower);
    EXPECT_EQ(used.floorPower, fresh.floorPower);
    EXPECT_EQ(used.voicePower, fresh.voicePower);
}

TEST(SideChain, SpeechLevelTracksBandPower) {
    // Bursty speech at -26 dBFS: the level envelope stays within the speech's dynamic range and its
    // average over the signal lies near the band power of the signal.
    const double rate = 48000;
    const auto speech = sorvotest::burstySpeech(5 * 48000, rate, -26.0, 11);
    SideChain sc;
    sc.prepare(rate, SideChainSettings{});
    const double* in[1] = {speech.data()};
    double sumP = 0.0, sumLevel = 0.0, maxLevel = 0.0;
    for (int t = 0; t < static_cast<int>(speech.size()); ++t) {
        sc.process(in, 1, t);
        sumP += sc.fastPower;
        sumLevel += sc.levelPower;
        maxLevel = std::max(maxLevel, sc.levelPower);
    }
    const double bandDb = 10 * std::log10(sumP / speech.size());
    // The pitch fundamentals near and below 150 Hz are partly cut; the rest lies in the band.
    EXPECT_LT(bandDb, -26.0);
    EXPECT_GT(bandDb, -31.0);
    // The level envelope rises fast and falls slowly, so its mean lies at or above the mean power.
    EXPECT_GT(10 * std::log10(sumLevel / speech.size()), bandDb - 0.5);
    EXPECT_LT(10 * std::log10(maxLevel), -10.0);
}

}  // namespace
