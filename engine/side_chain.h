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
    double levelPower = 0.0;  // speech level: attack/release envelope of fastPower
    double floorPower = 0.0;  // input of the room-tone tracker
    double voicePower = 0.0;  // fast voice envelope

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
#if defined(SORVO_SIDE_CHAIN_AVX)
        if (channels == 1 && useAvx) {
            processMonoAvx(inputs[0], from, to);
            return;
        }
#endif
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
    void processPaths(const Sample* const* inputs, int channels, int from, int to) noexcept {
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
#endif

#if defined(SORVO_SIDE_CHAIN_AVX)
#define SORVO_AVX_INLINE __attribute__((target("avx"), always_inline)) inline

    // Four sections in the lanes of one vector, each lane doing the scalar section's operations.
    struct SectionLanes {
        Section* at[4];
        __m256d b0, b1, b2, a1, a2, z1, z2;
        __m256d y = _mm256_setzero_pd();  // the outputs of the last step

        SORVO_AVX_INLINE __m256d lanes(double Section::*m) const {
            return _mm256_set_pd(at[3]->*m, at[2]->*m, at[1]->*m, at[0]->*m);
        }
        SORVO_AVX_INLINE SectionLanes(Section* s0, Section* s1, Section* s2, Section* s3)
            : at{s0, s1, s2, s3},
              b0(lanes(&Section::b0)),
              b1(lanes(&Section::b1)),
              b2(lanes(&Section::b2)),
              a1(lanes(&Section::a1)),
              a2(lanes(&Section::a2)),
              z1(lanes(&Section::z1)),
              z2(lanes(&Section::z2)) {}
        SORVO_AVX_INLINE void store() const {
            alignas(32) double v1[4], v2[4];
            _mm256_store_pd(v1, z1);
            _mm256_store_pd(v2, z2);
            for (int lane = 0; lane < 4; ++lane) {
                at[lane]->z1 = v1[lane];
                at[lane]->z2 = v2[lane];
            }
        }
        // y = b0 x + z1, z1 = b1 x - a1 y + z2, z2 = b2 x - a2 y.
        SORVO_AVX_INLINE void run(__m256d x) {
            y = _mm256_add_pd(_mm256_mul_pd(b0, x), z1);
            z1 = _mm256_add_pd(_mm256_sub_pd(_mm256_mul_pd(b1, x), _mm256_mul_pd(a1, y)), z2);
            z2 = _mm256_sub_pd(_mm256_mul_pd(b2, x), _mm256_mul_pd(a2, y));
        }
        // The same where `on` is set (lanes 0..3 from the low bit); the other lanes keep their state.
        SORVO_AVX_INLINE void run(__m256d x, int on) {
            const __m256d k1 = z1, k2 = z2;
            run(x);
            const __m256d mask =
                _mm256_castsi256_pd(_mm256_set_epi64x(-((on >> 3) & 1), -((on >> 2) & 1), -((on >> 1) & 1), -(on & 1)));
            z1 = _mm256_blendv_pd(k1, z1, mask);
            z2 = _mm256_blendv_pd(k2, z2, mask);
        }
    };

    // The fast, floor and voice envelopes, fed by the same power, in one vector; the level envelope.
    struct PowerEnvelopes {
        __m256d k3, env3;
        double level, kAttack, kRelease;

        SORVO_AVX_INLINE explicit PowerEnvelopes(const SideChain& c)
            : k3(_mm256_set_pd(0.0, c.kVoice, c.kFloor, c.kFast)),
              env3(_mm256_set_pd(0.0, c.voicePower, c.floorPower, c.fastPower)),
              level(c.levelPower),
              kAttack(c.kAttack),
              kRelease(c.kRelease) {}
        SORVO_AVX_INLINE void add(double p) {
            env3 = _mm256_add_pd(env3, _mm256_mul_pd(_mm256_sub_pd(_mm256_set1_pd(p), env3), k3));
            const double fast = _mm_cvtsd_f64(_mm256_castpd256_pd128(env3));
            level += (fast - level) * (fast > level ? kAttack : kRelease);
        }
        SORVO_AVX_INLINE void store(SideChain& c) const {
            alignas(32) double e[4];
            _mm256_store_pd(e, env3);
            c.fastPower = e[0];
            c.floorPower = e[1];
            c.voicePower = e[2];
            c.levelPower = level;
        }
    };

    // The sections as a wavefront: at step s of a run section i filters sample from + s - i, taking the
    // output its predecessor gave in the step before (section 0 takes the new sample), so the four
    // sections of a sample take four consecutive steps and the lanes of a vector never wait for each
    // other. Steps 0..2 fill the wavefront, in the last three it empties: then the sections without a
    // sample keep their state. The last section's output counts from step 3 on.
    template <typename Wave>
    SORVO_AVX_INLINE static void runWavefront(Wave& w, int count) {
        for (int s = 0; s < 3; ++s) w.step(s, count, busy(s, count));
        for (int s = 3; s < count; ++s) {
            w.step(s, count, 0xF);
            w.output();
        }
        for (int s = count > 3 ? count : 3; s < count + 3; ++s) {
            w.step(s, count, busy(s, count));
            w.output();
        }
    }

    // Which sections have a sample at step s of a run of `count`: bit i for section i.
    static int busy(int s, int count) noexcept {
        int on = 0;
        for (int i = 0; i < kSectionsPerPath; ++i) on |= (s >= i && s < count + i ? 1 : 0) << i;
        return on;
    }

    // Two or more channels: `front` holds sections 0 and 1 of both paths (lanes: section 0 of paths 0 and
    // 1, then section 1 of paths 0 and 1), `back` sections 2 and 3.
    template <typename Sample>
    struct PathsWave {
        const Sample* const* inputs;
        int channels, from;
        double n;
        SectionLanes front, back;
        PowerEnvelopes envelopes;

        SORVO_AVX_INLINE PathsWave(SideChain& c, const Sample* const* in, int channelCount, int first)
            : inputs(in),
              channels(channelCount),
              from(first),
              n(channelCount),
              front(c.sections, c.sections + kSectionsPerPath, c.sections + 1, c.sections + kSectionsPerPath + 1),
              back(c.sections + 2, c.sections + kSectionsPerPath + 2, c.sections + 3,
                   c.sections + kSectionsPerPath + 3),
              envelopes(c) {}
        SORVO_AVX_INLINE void step(int s, int count, int on) {
            __m128d in = _mm_setzero_pd();
            if (s < count) {
                const int t = from + s;
                double x1 = static_cast<double>(inputs[1][t]);
                for (int c = 2; c < channels; ++c) x1 += static_cast<double>(inputs[c][t]);
                in = _mm_set_pd(x1, static_cast<double>(inputs[0][t]));
            }
            const __m256d xf = _mm256_permute2f128_pd(_mm256_castpd128_pd256(in), front.y, 0x20);
            const __m256d xb = _mm256_permute2f128_pd(front.y, back.y, 0x21);
            if (on == 0xF) {
                front.run(xf);
                back.run(xb);
            } else {
                front.run(xf, (on & 1) * 3 | ((on >> 1) & 1) * 12);
                back.run(xb, ((on >> 2) & 1) * 3 | ((on >> 3) & 1) * 12);
            }
        }
        SORVO_AVX_INLINE void output() {
            const __m128d y = _mm256_extractf128_pd(back.y, 1);
            const __m128d sq = _mm_mul_pd(y, y);
            envelopes.add((_mm_cvtsd_f64(sq) + _mm_cvtsd_f64(_mm_unpackhi_pd(sq, sq))) / n);
        }
    };

    // One channel: the four sections of its path in one vector.
    template <typename Sample>
    struct MonoWave {
        const Sample* input;
        int from;
        SectionLanes path;
        PowerEnvelopes envelopes;

        SORVO_AVX_INLINE MonoWave(SideChain& c, const Sample* in, int first)
            : input(in), from(first), path(c.sections, c.sections + 1, c.sections + 2, c.sections + 3), envelopes(c) {}
        SORVO_AVX_INLINE void step(int s, int count, int on) {
            // [new sample, outputs of sections 0, 1 and 2]
            const __m256d up = _mm256_shuffle_pd(_mm256_permute2f128_pd(path.y, path.y, 0x08), path.y, 0x4);
            const double x = s < count ? static_cast<double>(input[from + s]) : 0.0;
            const __m256d in = _mm256_blend_pd(up, _mm256_castpd128_pd256(_mm_set_sd(x)), 0x1);
            if (on == 0xF)
                path.run(in);
            else
                path.run(in, on);
        }
        SORVO_AVX_INLINE void output() {
            const __m128d last = _mm256_extractf128_pd(path.y, 1);
            const double y = _mm_cvtsd_f64(_mm_unpackhi_pd(last, last));
            const double n = 1;
            envelopes.add(y * y / n);
        }
    };

    template <typename Sample>
    __attribute__((target("avx"))) void processPathsAvx(const Sample* const* inputs, int channels, int from,
                                                        int to) noexcept {
        PathsWave<Sample> w(*this, inputs, channels, from);
        runWavefront(w, to - from);
        w.front.store();
        w.back.store();
        w.envelopes.store(*this);
    }

    template <typename Sample>
    __attribute__((target("avx"))) void processMonoAvx(const Sample* input, int from, int to) noexcept {
        MonoWave<Sample> w(*this, input, from);
        runWavefront(w, to - from);
        w.path.store();
        w.envelopes.store(*this);
    }
#endif
};

#if defined(SORVO_AVX_INLINE)
#undef SORVO_AVX_INLINE
#endif

}  // namespace sorvoautomixer::automix
