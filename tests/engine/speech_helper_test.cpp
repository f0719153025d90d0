// The shared test-signal helper: espeak-ng speech at any rate, the resampler and the room noise.
#include "support/speech.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

constexpr double kPi = 3.14159265358979323846;

// Level of one frequency in x (single-bin correlation), as an amplitude.
double amplitudeAt(const std::vector<double>& x, double hz, double rate) {
    double re = 0.0, im = 0.0;
    for (std::size_t i = 0; i < x.size(); ++i) {
        re += x[i] * std::cos(2.0 * kPi * hz * static_cast<double>(i) / rate);
        im += x[i] * std::sin(2.0 * kPi * hz * static_cast<double>(i) / rate);
    }
    return 2.0 * std::hypot(re, im) / static_cast<double>(x.size());
}

TEST(SpeechHelper, SpeaksAtTheRequestedRateForEveryStandardVoice) {
    for (const auto& v : sorvotest::standardVoices()) {
        SCOPED_TRACE(v.name);
        const auto a = sorvotest::speak("Testing one two three.", 48000.0, v);
        const auto b = sorvotest::speak("Testing one two three.", 44100.0, v);
        ASSERT_GT(a.size(), 24000u);  // well over half a second
        // Same utterance, so the durations follow the rates.
        EXPECT_NEAR(static_cast<double>(a.size()) / 48000.0, static_cast<double>(b.size()) / 44100.0, 0.01);
        EXPECT_GT(sorvotest::rmsDb(a), -40.0);
        double peak = 0.0;
        for (double s : a) peak = std::max(peak, std::fabs(s));
        EXPECT_LT(peak, 1.0);
    }
}

TEST(SpeechHelper, UnknownVoiceThrows) {
    EXPECT_THROW(sorvotest::speak("x", 48000.0, {"zz-not-a-voice", 50, 160}), std::runtime_error);
    EXPECT_THROW(sorvotest::speak("x", 10.0), std::invalid_argument);
}

TEST(SpeechHelper, ResamplerKeepsAToneAndRemovesWhatNoLongerFits) {
    const double from = 22050.0;
    std::vector<double> tone(22050);
    for (std::size_t i = 0; i < tone.size(); ++i)
        tone[i] = 0.5 * std::sin(2.0 * kPi * 1000.0 * static_cast<double>(i) / from) +
                  0.5 * std::sin(2.0 * kPi * 8000.0 * static_cast<double>(i) / from);
    const auto up = sorvotest::resample(tone, from, 48000.0);
    EXPECT_EQ(up.size(), 48000u);
    const std::vector<double> middle(up.begin() + 4800, up.end() - 4800);
    EXPECT_NEAR(amplitudeAt(middle, 1000.0, 48000.0), 0.5, 0.01);
    EXPECT_NEAR(amplitudeAt(middle, 8000.0, 48000.0), 0.5, 0.01);
    EXPECT_LT(amplitudeAt(middle, 14050.0, 48000.0), 1e-3);  // no image of 8 kHz

    const auto down = sorvotest::resample(up, 48000.0, 12000.0);  // 8 kHz is above the new Nyquist limit
    const std::vector<double> mid2(down.begin() + 1200, down.end() - 1200);
    EXPECT_NEAR(amplitudeAt(mid2, 1000.0, 12000.0), 0.5, 0.01);
    EXPECT_LT(sorvotest::rmsDb(mid2), sorvotest::gainToDb(0.5 / std::sqrt(2.0)) + 0.2);  // 8 kHz gone, no alias
}

TEST(SpeechHelper, RoomNoiseIsDeterministicAtItsLevelAndTiltedTowardLowFrequencies) {
    const auto a = sorvotest::roomNoise(48000, 48000.0, -50.0, 11);
    const auto b = sorvotest::roomNoise(48000, 48000.0, -50.0, 11);
    const auto c = sorvotest::roomNoise(48000, 48000.0, -50.0, 12);
    EXPECT_EQ(a, b);
    EXPECT_NE(a, c);
    EXPECT_NEAR(sorvotest::rmsDb(a), -50.0, 1e-9);
    // Pink-ish: a first difference (a high-pass) would gain 3 dB on white noise; here it loses.
    std::vector<double> diff(a.size());
    for (std::size_t i = 1; i < a.size(); ++i) diff[i] = a[i] - a[i - 1];
    EXPECT_LT(sorvotest::rmsDb(diff), -50.0 - 2.0);
}

TEST(SpeechHelper, LevelAndMixHelpers) {
    std::vector<double> x{0.5, -0.5, 0.5, -0.5};
    EXPECT_NEAR(sorvotest::rmsDb(x), sorvotest::gainToDb(0.5), 1e-12);
    sorvotest::scaleToRmsDb(x, -20.0);
    EXPECT_NEAR(x[0], 0.1, 1e-12);
    std::vector<double> silent(8, 0.0);
    sorvotest::scaleToRmsDb(silent, -20.0);  // silence stays silence
    EXPECT_EQ(silent, std::vector<double>(8, 0.0));
    std::vector<double> dst{1.0};
    sorvotest::addInto(dst, {1.0, 2.0}, 0.5, 1);
    EXPECT_EQ(dst, (std::vector<double>{1.0, 0.5, 1.0}));
    EXPECT_EQ(sorvotest::join({{1.0}, {2.0}}, 2), (std::vector<double>{1.0, 0.0, 0.0, 2.0}));
}

}  // namespace
