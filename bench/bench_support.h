#pragma once
// What several benchmarks share: speech-like test audio and a cheap time stamp in ticks.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <x86intrin.h>
#endif

namespace benchsupport {

// Speech-like test audio at rate: noise shaped by a syllable-rate envelope with pauses, different per seed;
// with tone, a steady 3 kHz tone on top (something for a howl detector to track).
inline std::vector<double> talkLike(int frames, double rate, std::uint64_t seed, double levelDb, bool tone = false) {
    std::uint64_t s = seed * 0x9E3779B97F4A7C15ull + 1;
    auto uniform = [&]() {
        s ^= s << 13;
        s ^= s >> 7;
        s ^= s << 17;
        return static_cast<double>(s >> 11) * 0x1.0p-53 * 2.0 - 1.0;
    };
    std::vector<double> out(static_cast<std::size_t>(frames));
    const double g = std::pow(10.0, levelDb / 20.0);
    double lp = 0.0;
    for (int i = 0; i < frames; ++i) {
        const double t = i / rate;
        const double syllable = std::max(0.0, std::sin(2.0 * M_PI * (3.0 + 0.3 * static_cast<double>(seed % 5)) * t));
        const double phrase = std::fmod(t + 0.1 * static_cast<double>(seed % 7), 1.0) < 0.7 ? 1.0 : 0.02;
        lp += (uniform() - lp) * 0.3;
        out[static_cast<std::size_t>(i)] = g * (syllable * phrase * lp + 0.003 * uniform());
        if (tone) out[static_cast<std::size_t>(i)] += 0.02 * std::sin(2.0 * M_PI * 3000.0 * t);
    }
    return out;
}

// Time stamps in ticks; nanoseconds per tick measured once against the steady clock.
inline std::uint64_t ticks() {
#if defined(__x86_64__) || defined(__i386__)
    return __rdtsc();
#else
    return static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
#endif
}

inline double nanosecondsPerTick() {
    static const double value = [] {
        const auto t0 = std::chrono::steady_clock::now();
        const std::uint64_t c0 = ticks();
        while (std::chrono::steady_clock::now() - t0 < std::chrono::milliseconds(50)) {
        }
        const auto t1 = std::chrono::steady_clock::now();
        const std::uint64_t c1 = ticks();
        return std::chrono::duration<double, std::nano>(t1 - t0).count() / static_cast<double>(c1 - c0);
    }();
    return value;
}

}  // namespace benchsupport
