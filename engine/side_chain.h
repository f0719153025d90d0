// Speech-band side chain of a microphone: a 4th-order Butterworth band-pass (high-pass then low-pass,
// each two biquads) and four power envelopes kept per sample. Plain value type; allocates nothing.
#pragma once

#include <cmath>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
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
    // registers. Two or more channels: the two filter paths side by side in one vector, or where the
    // processor has AVX all eight sections in two (a wavefront, below); never fused.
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
#define SORVO_AVX_INLINE __attribute__((target("avx"), always_inline)) inline

    // Two sections of both paths in one four-lane vector (lanes: section i of paths 0 and 1, then section
    // i + 1 of paths 0 and 1), each lane doing the scalar section's operations on its own sample.
    struct SectionPair {
        __m256d b0, b1, b2, a1, a2, z1, z2;
        __m256d y = _mm256_setzero_pd();  // the outputs of the last step

        SORVO_AVX_INLINE static __m256d lanes(const Section* s, int i, double Section::*m) {
            return _mm256_set_pd(s[kSectionsPerPath + i + 1].*m, s[i + 1].*m, s[kSectionsPerPath + i].*m, s[i].*m);
        }
        SORVO_AVX_INLINE SectionPair(const Section* s, int i)
            : b0(lanes(s, i, &Section::b0)),
              b1(lanes(s, i, &Section::b1)),
              b2(lanes(s, i, &Section::b2)),
              a1(lanes(s, i, &Section::a1)),
              a2(lanes(s, i, &Section::a2)),
              z1(lanes(s, i, &Section::z1)),
              z2(lanes(s, i, &Section::z2)) {}
        SORVO_AVX_INLINE void store(Section* s, int i) const {
            alignas(32) double v1[4], v2[4];
            _mm256_store_pd(v1, z1);
            _mm256_store_pd(v2, z2);
            for (int lane = 0; lane < 4; ++lane) {
                Section& section = s[(lane & 1) * kSectionsPerPath + i + lane / 2];
                section.z1 = v1[lane];
                section.z2 = v2[lane];
            }
        }
        // y = b0 x + z1, z1 = b1 x - a1 y + z2, z2 = b2 x - a2 y.
        SORVO_AVX_INLINE void run(__m256d x) {
            y = _mm256_add_pd(_mm256_mul_pd(b0, x), z1);
            z1 = _mm256_add_pd(_mm256_sub_pd(_mm256_mul_pd(b1, x), _mm256_mul_pd(a1, y)), z2);
            z2 = _mm256_sub_pd(_mm256_mul_pd(b2, x), _mm256_mul_pd(a2, y));
        }
        // The same for the lower and upper section only where `lower` and `upper` say; the others keep
        // their state.
        SORVO_AVX_INLINE void run(__m256d x, bool lower, bool upper) {
            const __m256d k1 = z1, k2 = z2;
            run(x);
            const long long l = lower ? -1 : 0, u = upper ? -1 : 0;
            const __m256d mask = _mm256_castsi256_pd(_mm256_set_epi64x(u, u, l, l));
            z1 = _mm256_blendv_pd(k1, z1, mask);
            z2 = _mm256_blendv_pd(k2, z2, mask);
        }
    };

    // Channel 0 and the sum of the others at sample t.
    template <typename Sample>
    SORVO_AVX_INLINE static __m128d pathInputs(const Sample* const* inputs, int channels, int t) {
        double x1 = static_cast<double>(inputs[1][t]);
        for (int c = 2; c < channels; ++c) x1 += static_cast<double>(inputs[c][t]);
        return _mm_set_pd(x1, static_cast<double>(inputs[0][t]));
    }

    // The eight sections as a wavefront: `front` holds sections 0 and 1, `back` sections 2 and 3. At step s
    // of a run section i filters sample from + s - i: section 0 takes the new sample, every other section
    // the output its predecessor gave in the step before. In the first and last three steps of a run the
    // sections without a sample keep their state. The three envelopes fed by the power share one vector.
    struct Wavefront {
        SectionPair front, back;
        __m256d k3, env3;  // fast, floor and voice envelopes and their coefficients
        double level, kAttack, kRelease, n;

        SORVO_AVX_INLINE Wavefront(const SideChain& c, int channels)
            : front(c.sections, 0),
              back(c.sections, 2),
              k3(_mm256_set_pd(0.0, c.kVoice, c.kFloor, c.kFast)),
              env3(_mm256_set_pd(0.0, c.voicePower, c.floorPower, c.fastPower)),
              level(c.levelPower),
              kAttack(c.kAttack),
              kRelease(c.kRelease),
              n(channels) {}

        SORVO_AVX_INLINE void step(__m128d in) {
            const __m256d xf = _mm256_permute2f128_pd(_mm256_castpd128_pd256(in), front.y, 0x20);
            const __m256d xb = _mm256_permute2f128_pd(front.y, back.y, 0x21);
            front.run(xf);
            back.run(xb);
        }
        // Step s of a run of `count` samples where some sections have no sample.
        SORVO_AVX_INLINE void edgeStep(__m128d in, int s, int count) {
            const __m256d xf = _mm256_permute2f128_pd(_mm256_castpd128_pd256(in), front.y, 0x20);
            const __m256d xb = _mm256_permute2f128_pd(front.y, back.y, 0x21);
            front.run(xf, s < count, s >= 1 && s < count + 1);
            back.run(xb, s >= 2 && s < count + 2, s >= 3);
        }
        // The last section's output into the envelopes.
        SORVO_AVX_INLINE void envelopes() {
            const __m128d y = _mm256_extractf128_pd(back.y, 1);
            const __m128d sq = _mm_mul_pd(y, y);
            const double p = (_mm_cvtsd_f64(sq) + _mm_cvtsd_f64(_mm_unpackhi_pd(sq, sq))) / n;
            env3 = _mm256_add_pd(env3, _mm256_mul_pd(_mm256_sub_pd(_mm256_set1_pd(p), env3), k3));
            const double fast = _mm_cvtsd_f64(_mm256_castpd256_pd128(env3));
            level += (fast - level) * (fast > level ? kAttack : kRelease);
        }
        SORVO_AVX_INLINE void store(SideChain& c) const {
            front.store(c.sections, 0);
            back.store(c.sections, 2);
            alignas(32) double e[4];
            _mm256_store_pd(e, env3);
            c.fastPower = e[0];
            c.floorPower = e[1];
            c.voicePower = e[2];
            c.levelPower = level;
        }
    };

    template <typename Sample>
    __attribute__((target("avx"))) void processPathsAvx(const Sample* const* inputs, int channels, int from,
                                                        int to) noexcept {
        Wavefront w(*this, channels);
        const int count = to - from;
        // Steps 0..2 fill the wavefront, 3..count-1 run it full, the last three (from count on, but not
        // before 3) empty it; the last section's output counts from step 3 on.
        for (int s = 0; s < 3; ++s)
            w.edgeStep(s < count ? pathInputs(inputs, channels, from + s) : _mm_setzero_pd(), s, count);
        for (int s = 3; s < count; ++s) {
            w.step(pathInputs(inputs, channels, from + s));
            w.envelopes();
        }
        for (int s = count > 3 ? count : 3; s < count + 3; ++s) {
            w.edgeStep(_mm_setzero_pd(), s, count);
            w.envelopes();
        }
        w.store(*this);
    }
#endif
};

#if defined(SORVO_AVX_INLINE)
#undef SORVO_AVX_INLINE
#endif

}  // namespace sorvoautomixer::automix
