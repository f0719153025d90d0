// Signals and a decision recorder for the howl-detector tests and benchmark.
#pragma once

#include "engine/feedback_detector.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace howltest {

using Detector = sorvolith::dsp::NarrowbandFeedbackDetector<2048>;
constexpr double kPi = 3.14159265358979323846;
constexpr double kRate = 48000.0;
constexpr std::size_t kHop = 512;

// Prominence of bin k from the definition: power over the upper median of its neighbours, in dB, from a
// sorted copy of the neighbourhood (the ratio capped at the largest float, as the detector caps it).
inline float referenceProminence(const Detector& d, std::uint64_t k) {
    std::vector<double> v;
    for (std::uint64_t dd = d.settings.guardBins + 1; dd <= d.settings.neighbourhoodBins; ++dd) {
        if (k >= d.firstBin + dd) v.push_back(d.power[k - dd]);
        if (k + dd <= d.lastBin) v.push_back(d.power[k + dd]);
    }
    if (v.empty()) return -1000.0f;
    std::sort(v.begin(), v.end());
    const double ratio = std::max(1e-30, d.power[k]) / std::max(1e-30, v[v.size() / 2]);
    return 10.0f * std::log10(static_cast<float>(std::min(ratio, static_cast<double>(FLT_MAX))));
}

// The prominence the detector kept for bin k is right: the exact value (NaN for NaN), or the ruled-out mark
// for a bin whose exact value stays below minProminenceDb (it can never be a candidate's peak).
inline bool keptProminenceIsRight(const Detector& d, std::uint64_t k) {
    const float kept = d.prominence[k], exact = referenceProminence(d, k);
    if (kept == exact || (std::isnan(kept) && std::isnan(exact))) return true;
    return kept == Detector::kRuledOut && !(exact >= d.settings.minProminenceDb);
}

// The largest exact prominence of the last snapshot, from the definition (every bin, ruled out or not).
inline float referenceMaxProminence(const Detector& d) {
    float m = -1000.0f;
    for (std::uint64_t k = d.firstBin; k <= d.lastBin; ++k) m = std::max(m, referenceProminence(d, k));
    return m;
}

// The settings a microphone channel gives its detector at `rate` in table slot `slot`.
inline Detector::Settings channelSettings(double rate, int slot = 0) {
    Detector::Settings s;
    s.sampleRate = static_cast<float>(rate);
    const float rateF = static_cast<float>(rate);
    s.maxHz = 0.45f * rateF < 12000.0f ? 0.45f * rateF : 12000.0f;
    s.minHz = std::min(0.5f * s.maxHz, 80.0f);
    s.phase = static_cast<std::uint64_t>(slot & 15) * 32u;
    return s;
}

inline std::unique_ptr<Detector> makeDetector(const Detector::Settings& s = channelSettings(kRate)) {
    auto d = std::make_unique<Detector>();
    d->configure(s);
    return d;
}

// Deterministic Gaussian white noise.
class Noise {
public:
    explicit Noise(std::uint64_t seed) : state_(seed * 0x9E3779B97F4A7C15ull + 1) {}
    double next() {
        if (haveSpare_) {
            haveSpare_ = false;
            return spare_;
        }
        const double u1 = uniform(), u2 = uniform();
        const double r = std::sqrt(-2.0 * std::log(u1));
        spare_ = r * std::sin(2.0 * kPi * u2);
        haveSpare_ = true;
        return r * std::cos(2.0 * kPi * u2);
    }

private:
    double uniform() {
        std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        z ^= z >> 31;
        return (static_cast<double>(z >> 11) + 0.5) * 0x1.0p-53;
    }
    std::uint64_t state_;
    double spare_ = 0.0;
    bool haveSpare_ = false;
};

// A sine whose frequency and amplitude may change per sample (continuous phase).
struct Tone {
    std::function<double(std::size_t)> hz;
    std::function<double(std::size_t)> amplitude;
};

inline void addTone(std::vector<double>& x, const Tone& t, double rate = kRate) {
    double phase = 0.0;
    for (std::size_t i = 0; i < x.size(); ++i) {
        x[i] += t.amplitude(i) * std::sin(phase);
        phase += 2.0 * kPi * t.hz(i) / rate;
        if (phase > 2.0 * kPi) phase -= 2.0 * kPi;
    }
}

inline void addSine(std::vector<double>& x, double hz, double amplitude, double rate = kRate) {
    addTone(x, {[hz](std::size_t) { return hz; }, [amplitude](std::size_t) { return amplitude; }}, rate);
}

inline void addNoise(std::vector<double>& x, double sigma, std::uint64_t seed, std::size_t from = 0,
                     std::size_t to = SIZE_MAX) {
    Noise n(seed);
    for (std::size_t i = from; i < std::min(to, x.size()); ++i) x[i] += sigma * n.next();
}

// Samples up to and including the one that makes decision `k` (1-based), at phase 0 and hop 512.
inline std::size_t samplesForDecisions(std::size_t k) {
    return 2047 + kHop * k;
}

struct Decision {
    std::size_t sample = 0;  // index of the sample whose feed made the decision
    std::uint64_t run = 0;
    bool detected = false;
    float maxProminence = -1000.0f;  // over the prominences the detector kept
    float trackPos = 0.0f;
    float referenceMaxProminence = -1000.0f;  // only when feed() was asked for it
};

inline float maxProminence(const Detector& d) {
    float m = -1000.0f;
    for (std::uint64_t k = d.firstBin; k <= d.lastBin; ++k) m = std::max(m, d.prominence[k]);
    return m;
}

// Feeds x and records every decision (hop of 2 or more: a decision ends a pending share); with
// `reference`, also the exact largest prominence of each decided snapshot.
inline std::vector<Decision> feed(Detector& d, const std::vector<double>& x, std::size_t offset = 0,
                                  bool reference = false) {
    std::vector<Decision> out;
    for (std::size_t i = 0; i < x.size(); ++i) {
        const bool was = d.pending;
        d.push(static_cast<float>(x[i]));
        if (was && !d.pending)
            out.push_back({offset + i, d.run, d.detected, maxProminence(d), d.trackPos,
                           reference ? referenceMaxProminence(d) : -1000.0f});
    }
    return out;
}

// Index of the first decision with the verdict set, or -1.
inline long firstDetection(const std::vector<Decision>& ds) {
    for (std::size_t i = 0; i < ds.size(); ++i)
        if (ds[i].detected) return static_cast<long>(i);
    return -1;
}

}  // namespace howltest
