// Speech-band side chain of a microphone: a 4th-order Butterworth band-pass (high-pass then low-pass,
// each two biquads) and four power envelopes kept per sample. Plain value type; allocates nothing.
#pragma once

#include <cmath>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define SORVO_SIDE_CHAIN_AVX 1
#endif

namespace sorvoautomixer::automix {

struct SideChainSettings {
    double highPassHz = 150.0;
    double lowPassHz = 5000.0;
    double attackSeconds = 0.005;
    double releaseSeconds = 0.3;
    double fastSeconds = 0.002;
    double floorSeconds = 0.01;
    double voiceSeconds = 0.005;
};

struct SideChain {
    // One biquad in transposed direct form II.
    struct Section {
        double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
        double z1 = 0.0, z2 = 0.0;

        inline double run(double x) noexcept {
            const double y = b0 * x + z1;
            z1 = b1 * x - a1 * y + z2;
            z2 = b2 * x - a2 * y;
            return y;
        }
    };

    static constexpr int kSectionsPerPath = 4;

    // Sections 0..3 filter channel 0, sections 4..7 the second path (channel 1, or the sum of
    // channels 1..n-1). Per path: high-pass, high-pass, low-pass, low-pass.
    Section sections[2 * kSectionsPerPath];

    double kAttack = 1.0, kRelease = 1.0, kFast = 1.0, kFloor = 1.0, kVoice = 1.0;

    double fastPower = 0.0;
    double levelPower = 0.0;   // speech level: attack/release envelope of fastPower
    double floorPower = 0.0;   // input of the room-tone tracker
    double voicePower = 0.0;   // fast voice envelope

    // Designs the filters (corners limited to 0.49 x rate), sets the envelope coefficients and
    // clears all state.
    void prepare(double sampleRate, const SideChainSettings& settings);

    // Clears the eight filter states and the four envelopes; keeps the design.
    void reset() noexcept;

    // Sample t of a block of `channels` channels.
    template <typename Sample>
    inline void process(const Sample* const* inputs, int channels, int t) noexcept {
        double p = 0.0;
        if (channels > 0) {
            double y0 = static_cast<double>(inputs[0][t]);
            for (int i = 0; i < kSectionsPerPath; ++i) y0 = sections[i].run(y0);
            double s = y0 * y0;
            if (channels > 1) {
                double x1 = static_cast<double>(inputs[1][t]);
                for (int c = 2; c < channels; ++c) x1 += static_cast<double>(inputs[c][t]);
                for (int i = kSectionsPerPath; i < 2 * kSectionsPerPath; ++i) x1 = sections[i].run(x1);
                s += x1 * x1;
            }
            p = s / channels;
        }
        fastPower += (p - fastPower) * kFast;
        levelPower += (fastPower - levelPower) * (fastPower > levelPower ? kAttack : kRelease);
        floorPower += (p - floorPower) * kFloor;
        voicePower += (p - voicePower) * kVoice;
    }

    // Samples from..to-1 of a block: the same arithmetic as process() sample by sample, the state kept in
    // registers. Two or more channels: the two filter paths side by side in one vector (in AVX encoding
    // where the processor has it: three-operand instructions, no copies; never fused).
    template <typename Sample>
    inline void process(const Sample* const* inputs, int channels, int from, int to) noexcept {
        if (channels == 1) {
            processMono(inputs[0], from, to);
            return;
        }
#if defined(SORVO_SIDE_CHAIN_AVX)
        if (channels >= 2 && useAvx) {
            processPathsAvx(inputs, channels, from, to);
            return;
        }
#endif
#if defined(__SSE2__)
        if (channels >= 2) {
            processPaths(inputs, channels, from, to);
            return;
        }
#endif
        for (int t = from; t < to; ++t) process(inputs, channels, t);
    }

    bool useAvx = false;  // set by prepare() from the processor's features

private:
    template <typename Sample>
    void processMono(const Sample* input, int from, int to) noexcept {
        double b0[kSectionsPerPath], b1[kSectionsPerPath], b2[kSectionsPerPath];
        double a1[kSectionsPerPath], a2[kSectionsPerPath], z1[kSectionsPerPath], z2[kSectionsPerPath];
        for (int i = 0; i < kSectionsPerPath; ++i) {
            const Section& l = sections[i];
            b0[i] = l.b0, b1[i] = l.b1, b2[i] = l.b2, a1[i] = l.a1, a2[i] = l.a2, z1[i] = l.z1, z2[i] = l.z2;
        }
        const double n = 1;
        double fast = fastPower, level = levelPower, floor = floorPower, voice = voicePower;
        for (int t = from; t < to; ++t) {
            double x = static_cast<double>(input[t]);
            for (int i = 0; i < kSectionsPerPath; ++i) {
                const double y = b0[i] * x + z1[i];
                z1[i] = b1[i] * x - a1[i] * y + z2[i];
                z2[i] = b2[i] * x - a2[i] * y;
                x = y;
            }
            const double p = x * x / n;
            envelopes(p, fast, level, floor, voice);
        }
        fastPower = fast;
        levelPower = level;
        floorPower = floor;
        voicePower = voice;
        for (int i = 0; i < kSectionsPerPath; ++i) {
            sections[i].z1 = z1[i];
            sections[i].z2 = z2[i];
        }
    }

    inline void envelopes(double p, double& fast, double& level, double& floor, double& voice) const noexcept {
        fast += (p - fast) * kFast;
        level += (fast - level) * (fast > level ? kAttack : kRelease);
        floor += (p - floor) * kFloor;
        voice += (p - voice) * kVoice;
    }

#if defined(__SSE2__)
    template <typename Sample>
    __attribute__((always_inline)) inline void pathsBody(const Sample* const* inputs, int channels, int from,
                                                         int to) noexcept {
        __m128d b0[kSectionsPerPath], b1[kSectionsPerPath], b2[kSectionsPerPath];
        __m128d a1[kSectionsPerPath], a2[kSectionsPerPath], z1[kSectionsPerPath], z2[kSectionsPerPath];
        for (int i = 0; i < kSectionsPerPath; ++i) {
            const Section& l = sections[i];
            const Section& h = sections[kSectionsPerPath + i];
            b0[i] = _mm_set_pd(h.b0, l.b0);
            b1[i] = _mm_set_pd(h.b1, l.b1);
            b2[i] = _mm_set_pd(h.b2, l.b2);
            a1[i] = _mm_set_pd(h.a1, l.a1);
            a2[i] = _mm_set_pd(h.a2, l.a2);
            z1[i] = _mm_set_pd(h.z1, l.z1);
            z2[i] = _mm_set_pd(h.z2, l.z2);
        }
        const double n = channels;
        double fast = fastPower, level = levelPower, floor = floorPower, voice = voicePower;
        for (int t = from; t < to; ++t) {
            double x1 = static_cast<double>(inputs[1][t]);
            for (int c = 2; c < channels; ++c) x1 += static_cast<double>(inputs[c][t]);
            __m128d x = _mm_set_pd(x1, static_cast<double>(inputs[0][t]));
            for (int i = 0; i < kSectionsPerPath; ++i) {
                const __m128d y = _mm_add_pd(_mm_mul_pd(b0[i], x), z1[i]);
                z1[i] = _mm_add_pd(_mm_sub_pd(_mm_mul_pd(b1[i], x), _mm_mul_pd(a1[i], y)), z2[i]);
                z2[i] = _mm_sub_pd(_mm_mul_pd(b2[i], x), _mm_mul_pd(a2[i], y));
                x = y;
            }
            const __m128d sq = _mm_mul_pd(x, x);
            const double p = (_mm_cvtsd_f64(sq) + _mm_cvtsd_f64(_mm_unpackhi_pd(sq, sq))) / n;
            envelopes(p, fast, level, floor, voice);
        }
        fastPower = fast;
        levelPower = level;
        floorPower = floor;
        voicePower = voice;
        for (int i = 0; i < kSectionsPerPath; ++i) {
            Section& l = sections[i];
            Section& h = sections[kSectionsPerPath + i];
            _mm_storel_pd(&l.z1, z1[i]);
            _mm_storeh_pd(&h.z1, z1[i]);
            _mm_storel_pd(&l.z2, z2[i]);
            _mm_storeh_pd(&h.z2, z2[i]);
        }
    }

    template <typename Sample>
    void processPaths(const Sample* const* inputs, int channels, int from, int to) noexcept {
        pathsBody(inputs, channels, from, to);
    }
#endif

#if defined(SORVO_SIDE_CHAIN_AVX)
    template <typename Sample>
    __attribute__((target("avx"))) void processPathsAvx(const Sample* const* inputs, int channels, int from,
                                                        int to) noexcept {
        pathsBody(inputs, channels, from, to);
    }
#endif
};

}  // namespace sorvoautomixer::automix
