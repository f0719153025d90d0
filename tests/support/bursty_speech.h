// Speech-like test signals made in process, without external programs: syllables of a voiced carrier
// (harmonics of a wandering pitch plus breath noise) under raised-cosine envelopes, separated by short
// gaps and, now and then, phrase pauses. Deterministic for a given seed. The result has the bursty
// level and the crest factor of talk, which steady tones and plain noise do not.
//
//   std::vector<double> s = sorvotest::burstySpeech(3 * 48000, 48000.0, -26.0, 1);
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <random>
#include <vector>

namespace sorvotest {

struct BurstyShape {
    double syllableMin = 0.08, syllableMax = 0.25;  // seconds
    double gapMin = 0.02, gapMax = 0.12;
    double pauseChance = 0.12, pauseMin = 0.3, pauseMax = 0.6;
    double syllableSpreadDb = 6.0;  // syllable levels vary by +-this/2
    double plosiveChance = 0.3;     // a syllable starts with a short noise burst ("p", "t", "k")
    double plosiveMin = 0.003, plosiveMax = 0.008;
    double plosiveGain = 2.5;  // relative to the syllable's voiced part
};

// `frames` samples at `rate`, scaled so that the whole signal's RMS is `rmsDb` dBFS.
inline std::vector<double> burstySpeech(std::size_t frames, double rate, double rmsDb, std::uint32_t seed,
                                        const BurstyShape& shape = {}) {
    std::mt19937 rng(seed);
    auto uniform = [&rng](double lo, double hi) {
        return lo + (hi - lo) * (static_cast<double>(rng()) / 4294967296.0);
    };
    std::vector<double> out(frames, 0.0);
    double phase = 0.0;
    double pitch = uniform(100.0, 220.0);
    std::size_t t = static_cast<std::size_t>(uniform(0.0, shape.gapMax) * rate);
    while (t < frames) {
        const auto length = static_cast<std::size_t>(uniform(shape.syllableMin, shape.syllableMax) * rate);
        const double gain = std::pow(10.0, uniform(-0.5, 0.5) * shape.syllableSpreadDb / 20.0);
        const double glide = uniform(-0.3, 0.3);  // pitch change over the syllable, relative
        if (uniform(0.0, 1.0) < shape.plosiveChance) {
            const auto burst = static_cast<std::size_t>(uniform(shape.plosiveMin, shape.plosiveMax) * rate);
            for (std::size_t i = 0; i < burst && t < frames; ++i, ++t) {
                const double decay = 1.0 - static_cast<double>(i) / static_cast<double>(burst);
                out[t] = gain * shape.plosiveGain * decay * uniform(-1.0, 1.0);
            }
        }
        for (std::size_t i = 0; i < length && t + i < frames; ++i) {
            const double u = static_cast<double>(i) / static_cast<double>(length);
            const double env = std::pow(std::sin(std::numbers::pi * u), 2.0);
            const double f0 = pitch * (1.0 + glide * u);
            phase += 2.0 * std::numbers::pi * f0 / rate;
            if (phase > 2.0 * std::numbers::pi) phase -= 2.0 * std::numbers::pi;
            double voiced = 0.0;
            for (int k = 1; k <= 24 && k * f0 < 0.45 * rate; ++k) voiced += std::sin(k * phase) / k;
            const double breath = uniform(-1.0, 1.0);
            out[t + i] = gain * env * (0.8 * voiced + 0.25 * breath);
        }
        t += length;
        const bool pause = uniform(0.0, 1.0) < shape.pauseChance;
        t += static_cast<std::size_t>(
            (pause ? uniform(shape.pauseMin, shape.pauseMax) : uniform(shape.gapMin, shape.gapMax)) * rate);
        pitch = std::clamp(pitch * uniform(0.9, 1.1), 90.0, 260.0);
    }
    double sum = 0.0;
    for (double v : out) sum += v * v;
    if (sum > 0.0) {
        const double scale = std::pow(10.0, rmsDb / 20.0) / std::sqrt(sum / static_cast<double>(frames));
        for (double& v : out) v *= scale;
    }
    return out;
}

// White noise of RMS `rmsDb` dBFS (uniform samples), deterministic for a given seed.
inline std::vector<double> whiteNoise(std::size_t frames, double rmsDb, std::uint32_t seed) {
    std::mt19937 rng(seed);
    const double amplitude = std::pow(10.0, rmsDb / 20.0) * std::sqrt(3.0);
    std::vector<double> out(frames);
    for (double& v : out) v = amplitude * (2.0 * (static_cast<double>(rng()) / 4294967296.0) - 1.0);
    return out;
}

// Crest factor in dB: peak over RMS of the whole signal.
inline double crestDb(const std::vector<double>& x) {
    double peak = 0.0, sum = 0.0;
    for (double v : x) {
        peak = std::max(peak, std::fabs(v));
        sum += v * v;
    }
    if (sum <= 0.0) return 0.0;
    return 20.0 * std::log10(peak / std::sqrt(sum / static_cast<double>(x.size())));
}

}  // namespace sorvotest
