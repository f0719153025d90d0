// Narrow-band howl (acoustic feedback) detector.
//
// Fed one mono sample at a time, it keeps the last N samples in a ring and every `hop` samples takes a
// Hann-windowed snapshot and transforms it (our own radix-2 transform; on long hops the transform is spread
// over the first half of the hop). The per-bin prominence (how far a bin stands above the median of its
// neighbourhood) is then worked out a few bins per sample over the rest of the hop, so no sample carries
// the whole analysis, and once all bins are known `decide` looks for an isolated narrow peak that
// persists, grows or holds still, and is not a voice. The verdict is `detected`; it keeps its value
// between decisions.
//
// Only the prominences that can matter are worked out exactly: a bin that a cheap bound on its
// neighbourhood shows to stay below minProminenceDb, and every bin of a snapshot below minFrameRms, is
// marked kRuledOut instead. The decision is the same as with every prominence known.
//
// Real-time use: every buffer is a fixed array inside the object; `push`, `clear` and everything they
// call neither allocate nor lock. `configure` throws std::invalid_argument on bad settings: the owner
// catches it and switches the detector off. A detector whose last `configure` failed ignores what it is
// fed and never reports howl.
#pragma once

#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <stdexcept>

#include "engine/cpu_features.h"

#if defined(__SSE__)
#include <xmmintrin.h>
#endif

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define SORVO_DETECTOR_AVX 1
#endif

namespace sorvolith::dsp {

template <std::size_t N>
class NarrowbandFeedbackDetector {
    static_assert(N >= 64 && N <= 65536 && (N & (N - 1)) == 0, "the ring size must be a power of two");

public:
    static constexpr std::size_t kSize = N;
    static constexpr std::size_t kBins = N / 2 + 1;
    static constexpr std::size_t kHistory = 64;        // tracked positions kept for the voice guard
    static constexpr std::size_t kMaxNeighbours = 64;  // per side of a bin
    // The prominence of a bin that cannot reach minProminenceDb (its exact value is never worked out).
    static constexpr float kRuledOut = -std::numeric_limits<float>::infinity();

    struct Settings {
        float sampleRate = 48000.0f;
        float minHz = 80.0f;
        float maxHz = 12000.0f;
        std::uint64_t hop = 512;  // samples between snapshots, 1..N
        std::uint64_t phase = 0;  // extra delay of the first snapshot (taken modulo hop)
        float minProminenceDb = 45.0f;
        float minGrowthDb = 6.0f;
        float binSmoothing = 0.02f;  // long-term average spectrum, in (0, 1]
        float minFrameRms = 0.003f;
        std::uint64_t guardBins = 3;
        std::uint64_t neighbourhoodBins = 24;
        float subharmonicRatio = 2.0f;
        std::uint64_t harmonicSearchBins = 2;
        float harmonicFloorDb = -30.0f;
        std::uint64_t maxStrongHarmonics = 2;
        std::uint64_t harmonicsToCheck = 4;
        float maxJumpBins = 3.0f;
        float trackSmoothing = 0.5f;
        float steadyDrift = 0.05f;
        float monotonicRatio = 0.85f;
        std::uint64_t growingPersistence = 24;
        std::uint64_t growthFrames = 8;
        std::uint64_t sustainedPersistence = 96;
        float strongProminenceDb = 65.0f;
        float vocalLowHz = 250.0f;
        float vocalHighHz = 1100.0f;
        std::uint64_t vocalHistory = 16;
        float maxPitchRangeCents = 0.0f;
        float maxMedianStepCents = 0.5f;
        float maxSecondHarmonicDb = -40.0f;
        bool vocalEither = true;
        std::uint64_t strongPersistence = 8;
    };

    NarrowbandFeedbackDetector() {
#if defined(SORVO_DETECTOR_AVX)
        useAvx = sorvoautomixer::automix::processorHasAvx();
#endif
        firstBin = 1;
        lastBin = N / 2 - 1;
        configure(Settings{});
    }

    // Validates and takes over `s`, derives the analysed bin range, and clears the running
    // state. Throws std::invalid_argument naming the first bad setting.
    void configure(const Settings& s) {
        usable = false;
        detected = false;
        if (!(s.sampleRate > 0.0f) || !std::isfinite(s.sampleRate))
            throw std::invalid_argument("detector sample rate must be positive");
        if (!std::isfinite(s.minHz) || !std::isfinite(s.maxHz) || !(s.minHz > 0.0f) || !(s.minHz < s.maxHz) ||
            !(s.maxHz <= 0.5f * s.sampleRate))
            throw std::invalid_argument("detector frequency range is invalid");
        if (s.hop < 1 || s.hop > N) throw std::invalid_argument("detector hop is outside the window");
        // Unsigned on purpose: a guard wider than the neighbourhood wraps around and fails here too.
        if (s.neighbourhoodBins - s.guardBins > kMaxNeighbours)
            throw std::invalid_argument("detector floor window exceeds its buffer");
        if (!std::isfinite(s.binSmoothing) || !(s.binSmoothing > 0.0f) || !(s.binSmoothing <= 1.0f))
            throw std::invalid_argument("detector bin smoothing must be in (0, 1]");
        if (!(s.neighbourhoodBins > s.guardBins))
            throw std::invalid_argument("detector floor neighbourhood must exceed its guard");
        if (s.growingPersistence == 0) throw std::invalid_argument("detector persistence must contain frames");
        if (s.sustainedPersistence < s.growingPersistence)
            throw std::invalid_argument("detector sustained persistence must not be shorter than its growing one");

        settings = s;
        const float size = static_cast<float>(N);
        firstBin = std::max<std::uint64_t>(1, binIndex(std::ceil(s.minHz * size / s.sampleRate)));
        lastBin = std::min<std::uint64_t>(N / 2 - 1, binIndex(std::floor(s.maxHz * size / s.sampleRate)));
        // A guard of N bins or more is always too wide; testing that first keeps 2 x guard from wrapping.
        if (s.guardBins >= N || firstBin + 2 * s.guardBins >= lastBin)
            throw std::invalid_argument("detector range is too narrow for its neighbourhood");

        // Bins whose power ratio stays below this cannot reach the threshold (see canReach). Far below
        // zero every bin is worked out (f32 denormals would blur the bound); past the largest prominence
        // there is (10 log10 of the largest float) none can reach it.
        const double minDb = static_cast<double>(s.minProminenceDb);
        thresholdReachable = minDb <= 386.0;
        inverseCandidateRatio =
            minDb < -300.0 ? std::numeric_limits<double>::infinity() : std::pow(10.0, -(minDb - 0.01) / 10.0);
        // Hops long enough get the transform spread over their first half, one step every
        // transformInterval samples, so that no block of samples carries all of it.
        transformInterval = s.hop / (2 * kTransformSteps);
        runningSums = s.hop >= N / kWindowSums;
        usable = true;
        clear();
    }

    // Clears the running state (the spectra, the ring, the track and the verdict) and restarts the
    // first-snapshot delay.
    void clear() noexcept {
        ring.fill(0.0f);
        power.fill(0.0);
        smoothedPower.fill(0.0);
        frame.fill(0.0f);
        writeIndex = 0;
        filled = 0;
        sinceSnapshot = 0;
        run = 0;
        trackPos = 0.0f;
        driftSum = 0.0f;
        driftAbsSum = 0.0f;
        frameRms = 0.0f;
        growthCount = 0;
        remaining = 0;
        pending = false;
        detected = false;
        primed = false;
        candidatePossible = thresholdReachable;
        transformStep = kTransformSteps;
        transformCountdown = 0;
        countdown = settings.phase % std::max<std::uint64_t>(1, settings.hop);
        windowSums.fill(0.0);
        untilWindowStart = countdown;
        windowsStarted = 0;
        snapshotsTaken = 0;
    }

    // Feeds one finite sample: ring write, snapshot when due, and this sample's share of the prominence
    // work (the decision on the last sample of the share).
    void push(float x) noexcept {
        if (!usable) return;
        const bool wasFull = filled >= N;
        ring[writeIndex] = x;
        writeIndex = (writeIndex + 1) & (N - 1);
        sinceSnapshot += 1;
        if (!wasFull) filled += 1;
        if (runningSums) {
            // The sum of squares of each coming snapshot, added up sample by sample in the order the
            // snapshot adds them (oldest first): snapshot j covers the N samples from phase + j x hop on.
            if (untilWindowStart == 0) {
                windowSums[windowsStarted++ % kWindowSums] = 0.0;
                untilWindowStart = settings.hop;
            }
            untilWindowStart -= 1;
            const double square = static_cast<double>(x) * static_cast<double>(x);
            for (double& sum : windowSums) sum += square;
        }
        if (filled >= N) {
            if (countdown > 0) {
                countdown -= 1;
            } else if (sinceSnapshot >= settings.hop) {
                sinceSnapshot = 0;
                if (runningSums)
                    takeSnapshot(windowSums[snapshotsTaken++ % kWindowSums]);
                else
                    snapshotWindow();
            }
        }
        if (pending) prominenceShare();
    }

    // push() of x[0..n), one sample after another. Once the ring is full and the first snapshot's delay
    // has passed, the samples up to the next snapshot or the next start of a running sum only fill the
    // ring and add to the sums; they go in bulk, and their share of the prominence work is done in one go
    // (the same work: it never reads the ring or the sums). The others go through push().
    void pushRun(const float* x, std::size_t n) noexcept {
        if (!usable) return;
        for (std::size_t i = 0; i < n;) {
            std::size_t plain = 0;
            if (runningSums && filled >= N && countdown == 0) {
                const std::uint64_t toSnapshot = sinceSnapshot < settings.hop ? settings.hop - sinceSnapshot - 1 : 0;
                plain = static_cast<std::size_t>(std::min<std::uint64_t>({n - i, toSnapshot, untilWindowStart}));
            }
            if (plain == 0) {
                push(x[i++]);
                continue;
            }
            fill(x + i, plain);
            if (pending) shares(plain);
            i += plain;
        }
    }

    // Windowed snapshot of the ring (oldest sample first), its transform and power spectrum (at once, or
    // spread over the first half of a long hop); starts the spread prominence work.
    void snapshotWindow() noexcept {
        double sum = 0.0;
        for (std::size_t n = 0; n < N; ++n) {
            const float v = ring[(writeIndex + n) & (N - 1)];
            sum += static_cast<double>(v) * static_cast<double>(v);
        }
        takeSnapshot(sum);
    }

    // The snapshot, given the sum of squares of the ring's samples added oldest first.
    void takeSnapshot(double sum) noexcept {
        const float* const src = ring.data();
        const float* const w = tables->window.data();
        float* const dst = frame.data();
        const std::size_t older = N - writeIndex;  // samples from writeIndex to the end of the ring
        for (std::size_t n = 0; n < older; ++n) dst[n] = src[writeIndex + n] * w[n];
        for (std::size_t n = older; n < N; ++n) dst[n] = src[n - older] * w[n];
        frameRms = static_cast<float>(std::sqrt(sum / static_cast<double>(N)));
        // A quieter snapshot can never be a candidate: no bin needs its prominence.
        candidatePossible = thresholdReachable && frameRms >= settings.minFrameRms;
        pending = true;
        remaining = settings.hop;
        progress = firstBin;
        if (sum == 0.0) {
            // Only zeros (of either sign) in the ring: every product and sum of the transform is a zero,
            // and every power exactly +0.
            std::fill(power.begin() + static_cast<std::ptrdiff_t>(firstBin),
                      power.begin() + static_cast<std::ptrdiff_t>(lastBin + 1), 0.0);
            orderedSpectrum = true;
            transformStep = kTransformSteps;
        } else {
            transformStep = 0;
            transformCountdown = transformInterval;
            if (transformInterval == 0) finishTransform();
        }
        startShares(settings.hop);
    }

    // The transform and power spectrum of the snapshot in kTransformSteps steps (the same operations as in
    // one go); the steps not yet taken.
    void finishTransform() noexcept {
        while (transformStep < kTransformSteps) transformPart(transformStep++);
    }

    // Works out the prominence of every bin still due below min(end, lastBin + 1), in bin order. Only bins
    // that can reach minProminenceDb get their exact value; the others are ruled out by a bound on their
    // neighbourhood (see canReach) and hold kRuledOut, as do all bins of a snapshot too quiet to be a
    // candidate. The decision reads only the peak and maxProm, which are the same either way whenever a
    // candidate is possible. With a NaN in the spectrum every bin is worked out the slow exact way.
    void evaluateProminences(std::uint64_t end) noexcept {
        end = std::min(end, lastBin + 1);
        if (progress >= end) return;
        finishTransform();
        if (!orderedSpectrum) {
            for (; progress < end; ++progress) {
                if (progress != firstBin && neighbourhoodBin + 1 == progress)
                    slideNeighbourhood(progress);
                else
                    buildNeighbourhood(progress);
                neighbourhoodBin = progress;
                prominence[progress] = medianProminence(progress);
            }
            return;
        }
        if (progress == firstBin) prepareBounds();
        for (; progress < end; ++progress)
            prominence[progress] = canReach(progress) ? exactProminence(progress) : kRuledOut;
    }

    // The decision on the finished snapshot: peak, position, isolation, tracking, verdict, and the update
    // of the long-term spectrum.
    void decide() noexcept {
        const Settings& s = settings;
        evaluateProminences(lastBin + 1);

        std::uint64_t peak = firstBin;
        float maxProm = -1000.0f;
        for (std::uint64_t k = firstBin; k <= lastBin; ++k) {
            if (prominence[k] > maxProm) {
                maxProm = prominence[k];
                peak = k;
            }
        }

        // Parabolic refinement on the log power, at most half a bin either way.
        float pos = static_cast<float>(peak);
        if (peak > firstBin && peak < lastBin && power[peak - 1] <= power[peak] && power[peak] > 0.0 &&
            power[peak] >= power[peak + 1]) {
            const double a = std::log(std::max(1e-300, power[peak - 1]));
            const double b = std::log(std::max(1e-300, power[peak]));
            const double c = std::log(std::max(1e-300, power[peak + 1]));
            const double den = a - 2.0 * b + c;
            if (den < 0.0) {
                const double delta = 0.5 * (a - c) / den;
                if (std::isfinite(delta))
                    pos = static_cast<float>(peak) + std::clamp(static_cast<float>(delta), -0.5f, 0.5f);
            }
        }

        const float growthDb =
            primed ? ratioDb(std::max(1e-30, power[peak]) / std::max(1e-30, smoothedPower[peak])) : 0.0f;

        const bool isolated =
            noStrongSubharmonic(0.5f * pos, peak) && noStrongSubharmonic(pos / 3.0f, peak) && notHarmonicSeries(peak);

        const bool candidate = frameRms >= s.minFrameRms && maxProm >= s.minProminenceDb && isolated;
        const bool growthOk = growthDb >= s.minGrowthDb;

        if (!candidate) {
            run = 0;
            trackPos = pos;
            driftSum = driftAbsSum = 0.0f;
            growthCount = 0;
            detected = false;
        } else if (run == 0 || std::fabs(pos - trackPos) > s.maxJumpBins) {
            run = 1;
            trackPos = pos;
            driftSum = driftAbsSum = 0.0f;
            growthCount = growthOk ? 1 : 0;
            detected = false;
        } else {
            const float d = pos - trackPos;
            driftSum += d;
            driftAbsSum += std::fabs(d);
            trackPos += d * s.trackSmoothing;
            run += 1;
            history[run % kHistory] = pos;
            if (run <= s.growthFrames && growthOk) growthCount += 1;
            const bool strong = maxProm >= s.strongProminenceDb;
            const std::uint64_t required = strong                          ? s.strongPersistence
                                           : growthCount >= s.growthFrames ? s.growingPersistence
                                                                           : s.sustainedPersistence;
            const bool monotonic = driftAbsSum > 0.0f && std::fabs(driftSum) / driftAbsSum >= s.monotonicRatio;
            const bool steady = static_cast<float>(run) * s.steadyDrift >= driftAbsSum;
            detected = run >= required && (strong || monotonic || steady) && passesVocalGuard(peak);
        }

        const double k = s.binSmoothing;
        for (std::uint64_t b = firstBin; b <= lastBin; ++b) smoothedPower[b] += (power[b] - smoothedPower[b]) * k;
        primed = true;
    }

    // Inside the voice band a tracked peak must be old enough, and stable in pitch or free of a second
    // harmonic, before it counts as howl; outside the band it always passes.
    bool passesVocalGuard(unsigned long bin) const noexcept {
        const Settings& s = settings;
        const float f = static_cast<float>(bin) * s.sampleRate / static_cast<float>(N);
        if (f < s.vocalLowHz || f >= s.vocalHighHz) return true;
        const std::uint64_t n = std::min<std::uint64_t>(s.vocalHistory, kHistory);
        if (run <= n) return false;

        std::array<double, kHistory> cents{};
        double lo = 0.0, hi = 0.0;
        for (std::uint64_t i = 0; i < n; ++i) {
            const double p = history[(run - i) % kHistory];
            cents[i] = 1200.0 * std::log2(std::max(1.0, p));
            lo = i == 0 ? cents[i] : std::min(lo, cents[i]);
            hi = i == 0 ? cents[i] : std::max(hi, cents[i]);
        }
        const double range = n == 0 ? -2e9 : hi - lo;
        if (s.maxPitchRangeCents > 0.0f && range > s.maxPitchRangeCents) return false;

        bool stable = true;
        if (s.vocalHistory >= 2 && s.maxMedianStepCents > 0.0f) {
            std::array<double, kHistory> steps{};
            for (std::uint64_t i = 0; i + 1 < n; ++i) steps[i] = std::fabs(cents[i] - cents[i + 1]);
            const std::size_t count = static_cast<std::size_t>(n - 1);
            const std::size_t at = static_cast<std::size_t>((n - 1) / 2);
            std::nth_element(steps.begin(), steps.begin() + static_cast<std::ptrdiff_t>(at),
                             steps.begin() + static_cast<std::ptrdiff_t>(count));
            stable = steps[at] <= s.maxMedianStepCents;
        }

        bool pure = true;
        if (s.maxSecondHarmonicDb < 0.0f && lastBin >= 2 * bin + 2) {
            double q = 0.0;
            for (std::uint64_t k = 2 * bin - 2; k <= 2 * bin + 2; ++k) q = std::max(q, power[k]);
            const float h2 = ratioDb(std::max(1e-30, q) / std::max(1e-30, power[bin]));
            pure = h2 <= s.maxSecondHarmonicDb;
        }
        return s.vocalEither ? (stable || pure) : (stable && pure);
    }

    // What depends on N alone, made once and shared by every detector of this size: with many
    // microphones in a process one copy stays in the cache instead of one per microphone passing through.
    struct Tables {
        std::array<float, N> window{};
        std::array<std::uint32_t, N> bitReverse{};
        std::array<float, N> stageTwiddleRe{};  // the twiddles of each stage, in the order it uses them
        std::array<float, N> stageTwiddleIm{};

        Tables() {
            constexpr unsigned bits = log2Size();
            for (std::size_t n = 0; n < N; ++n) {
                std::size_t r = 0;
                for (unsigned b = 0; b < bits; ++b) r |= ((n >> b) & 1u) << (bits - 1 - b);
                bitReverse[n] = static_cast<std::uint32_t>(r);
            }
            constexpr double pi = 3.14159265358979323846;
            std::array<float, N / 2> twiddleRe{}, twiddleIm{};
            for (std::size_t k = 0; k < N / 2; ++k) {
                const double a = -2.0 * pi * static_cast<double>(k) / static_cast<double>(N);
                twiddleRe[k] = static_cast<float>(std::cos(a));
                twiddleIm[k] = static_cast<float>(std::sin(a));
            }
            // The stage of half-size h uses twiddles 0, N/(2h), 2N/(2h), ...: kept side by side from index h.
            for (std::size_t h = 1; h < N; h *= 2)
                for (std::size_t j = 0; j < h; ++j) {
                    stageTwiddleRe[h + j] = twiddleRe[j * (N / (2 * h))];
                    stageTwiddleIm[h + j] = twiddleIm[j * (N / (2 * h))];
                }
            for (std::size_t n = 0; n < N; ++n)
                window[n] = static_cast<float>(
                    0.5 - 0.5 * std::cos(2.0 * pi * static_cast<double>(n) / static_cast<double>(N - 1)));
        }
    };
    // Made by the first detector's construction (never on the audio thread, which only follows `tables`).
    static const Tables& sharedTables() {
        static const Tables made;
        return made;
    }

    Settings settings;
    const Tables* tables = &sharedTables();
    std::array<float, N> ring{};
    std::array<float, N> re{};
    std::array<float, N> im{};
    std::array<double, kBins> power{};
    std::array<double, kBins> smoothedPower{};
    std::array<float, N> frame{};
    std::array<float, kBins> prominence{};
    std::uint64_t progress = 0;
    std::uint64_t firstBin = 1;
    std::uint64_t lastBin = N / 2 - 1;
    std::uint64_t writeIndex = 0;
    std::uint64_t filled = 0;
    std::uint64_t sinceSnapshot = 0;
    std::uint64_t countdown = 0;
    std::array<float, kHistory> history{};
    std::uint64_t run = 0;
    float trackPos = 0.0f;
    float driftSum = 0.0f;
    float driftAbsSum = 0.0f;
    float frameRms = 0.0f;
    std::uint64_t growthCount = 0;
    bool detected = false;
    bool primed = false;
    std::uint64_t remaining = 0;
    std::uint64_t shareEnd = 0;  // where the spread prominence work of the next sample ends, before the cut
    std::uint64_t shareRemainder = 0;
    std::uint64_t shareStep = 0;
    std::uint64_t shareStepRemainder = 0;
    std::uint64_t shareDivisor = 1;
    bool pending = false;
    bool usable = false;  // false after a rejected configure: push() then does nothing
    // Sorted neighbourhood of bin neighbourhoodBin, carried from one bin to the next; orderedSpectrum is
    // false while the spectrum holds a NaN (which has no place in an ordering).
    std::array<double, 2 * kMaxNeighbours> neighbours{};
    std::size_t neighbourCount = 0;
    std::uint64_t neighbourhoodBin = 0;
    bool orderedSpectrum = true;
    // The bound that rules bins out (canReach): minima of the neighbourhood windows, a scratch for them,
    // and the threshold as an inverse power ratio.
    std::array<double, kBins + 2 * kMaxNeighbours> windowMin{};
    std::array<double, kBins + 2 * kMaxNeighbours> boundScratch{};
    double inverseCandidateRatio = 0.0;
    bool thresholdReachable = true;
    bool candidatePossible = true;  // false for a snapshot below minFrameRms
    // The spread transform: the next step to take, samples until it, and samples between steps (0: the
    // whole transform at the snapshot).
    std::uint64_t transformStep = 0;
    std::uint64_t transformCountdown = 0;
    std::uint64_t transformInterval = 0;
    bool useAvx = false;  // the processor runs AVX
    // Running sums of squares of the snapshots to come (hops of N / kWindowSums and longer): the next
    // window to start and the samples until it, and which sum the next snapshot takes.
    static constexpr std::size_t kWindowSums = 4;
    std::array<double, kWindowSums> windowSums{};
    std::uint64_t untilWindowStart = 0;
    std::uint64_t windowsStarted = 0;
    std::uint64_t snapshotsTaken = 0;
    bool runningSums = false;

private:
    static constexpr unsigned log2Size() {
        unsigned b = 0;
        while ((std::size_t{1} << b) < N) ++b;
        return b;
    }

    // A non-negative whole bin index from a floored or ceiled f32 value (infinite or huge: past the end).
    static std::uint64_t binIndex(float v) noexcept {
        if (!(v >= 0.0f)) return 0;
        if (!(v < static_cast<float>(N))) return N;
        return static_cast<std::uint64_t>(v);
    }

    // 10 log10 of a power ratio formed in double and evaluated in f32 (kept inside the f32 range).
    static float ratioDb(double ratio) noexcept {
        return 10.0f * std::log10(static_cast<float>(std::min(ratio, static_cast<double>(FLT_MAX))));
    }

    // The ring writes and running sums of m samples with no snapshot and no sum starting among them.
    void fill(const float* x, std::size_t m) noexcept {
        for (std::size_t done = 0; done < m;) {
            const std::size_t k = std::min(m - done, N - writeIndex);
            std::copy(x + done, x + done + k, ring.data() + writeIndex);
            writeIndex = (writeIndex + k) & (N - 1);
            done += k;
        }
        sinceSnapshot += m;
        untilWindowStart -= m;
        double* const sums = windowSums.data();
#if defined(__SSE2__)
        // Each lane adds the squares in sample order, as the scalar loop does.
        static_assert(kWindowSums == 4);
        __m128d low = _mm_loadu_pd(sums), high = _mm_loadu_pd(sums + 2);
        for (std::size_t i = 0; i < m; ++i) {
            const double square = static_cast<double>(x[i]) * static_cast<double>(x[i]);
            const __m128d q = _mm_set1_pd(square);
            low = _mm_add_pd(low, q);
            high = _mm_add_pd(high, q);
        }
        _mm_storeu_pd(sums, low);
        _mm_storeu_pd(sums + 2, high);
#else
        for (std::size_t i = 0; i < m; ++i) {
            const double square = static_cast<double>(x[i]) * static_cast<double>(x[i]);
            for (std::size_t j = 0; j < kWindowSums; ++j) sums[j] += square;
        }
#endif
    }

    // The prominence work of m samples in one go: what prominenceShare() does over m calls.
    void shares(std::uint64_t m) noexcept {
        while (m > 0 && pending) {
            if (transformStep < kTransformSteps) {
                if (m < transformCountdown) {
                    transformCountdown -= m;
                    remaining -= m;
                    return;
                }
                // The transformCountdown-th sample takes the next step.
                const std::uint64_t k = transformCountdown;
                remaining -= k - 1;
                transformCountdown = transformInterval;
                transformPart(transformStep++);
                if (transformStep == kTransformSteps) startShares(remaining - 1);
                remaining -= 1;
                m -= k;
                continue;
            }
            const std::uint64_t k = std::min(m, remaining);
            const std::uint64_t carried = shareRemainder + k * shareStepRemainder;
            shareEnd += k * shareStep + carried / shareDivisor;
            shareRemainder = carried % shareDivisor;
            evaluateProminences(std::min(shareEnd, lastBin + 1));
            remaining -= k;
            m -= k;
            if (remaining == 0) {
                pending = false;
                decide();
            }
        }
    }

    // This sample's part of the prominence work: the bins up to an even fraction of the range, so all are
    // done by the hop's next-to-last sample; the last sample of the hop decides.
    void prominenceShare() noexcept {
        if (transformStep < kTransformSteps) {
            // The transform, spread: one step every transformInterval samples. The bins are then shared
            // out evenly over the samples left before the next-to-last.
            if (--transformCountdown == 0) {
                transformCountdown = transformInterval;
                transformPart(transformStep++);
                if (transformStep == kTransformSteps) startShares(remaining - 1);
            }
            remaining -= 1;
            return;  // remaining stays above 1: the steps end by the middle of the hop
        }
        // end = firstBin + (samples shared so far) x n / max(1, samples - 1) for the n bins of the range,
        // kept as a running quotient and remainder instead of a division per sample.
        shareEnd += shareStep;
        shareRemainder += shareStepRemainder;
        if (shareRemainder >= shareDivisor) {
            shareEnd += 1;
            shareRemainder -= shareDivisor;
        }
        evaluateProminences(std::min(shareEnd, lastBin + 1));
        remaining -= 1;
        if (remaining == 0) {
            pending = false;
            decide();
        }
    }

    // The prominence work of `samples` samples from this one on (the last of them decides): all bins
    // are done by the next-to-last.
    void startShares(std::uint64_t samples) noexcept {
        shareDivisor = std::max<std::uint64_t>(1, samples - 1);
        shareStep = (lastBin - firstBin + 1) / shareDivisor;
        shareStepRemainder = (lastBin - firstBin + 1) % shareDivisor;
        shareEnd = firstBin;
        shareRemainder = 0;
    }

    static constexpr double kFloor = 1e-30;  // the smallest power a ratio is formed with

    // The prominence of bin k from the sorted neighbourhood of the slow path.
    float medianProminence(std::uint64_t k) const noexcept {
        return neighbourCount == 0
                   ? -1000.0f
                   : ratioDb(std::max(kFloor, power[k]) / std::max(kFloor, neighbours[neighbourCount / 2]));
    }

    // Sets up the bound of canReach for the current spectrum: the minimum of every window of
    // neighbourhoodBins - guardBins bins (padded with +infinity outside the analysed range), by van Herk /
    // Gil-Werman: block-wise running minima from the left and from the right.
    void prepareBounds() noexcept {
        const std::uint64_t width = settings.neighbourhoodBins - settings.guardBins;
        const std::uint64_t bins = lastBin - firstBin + 1;
        const std::uint64_t n = bins + 2 * width;
        constexpr double inf = std::numeric_limits<double>::infinity();
        double* const padded = boundScratch.data();
        double* const fromLeft = windowMin.data();
        std::fill(padded, padded + width, inf);
        std::copy(power.data() + firstBin, power.data() + lastBin + 1, padded + width);
        std::fill(padded + width + bins, padded + n, inf);
        // Running minima from the left within blocks of `width` into windowMin, from the right in place
        // over the padded copy; then windowMin[i] = the minimum of positions i .. i + width - 1.
        for (std::uint64_t block = 0; block < n; block += width) {
            const std::uint64_t end = std::min(n, block + width);
            double m = inf;
            for (std::uint64_t i = block; i < end; ++i) fromLeft[i] = m = std::min(m, padded[i]);
            m = inf;
            for (std::uint64_t i = end; i-- > block;) padded[i] = m = std::min(m, padded[i]);
        }
        for (std::uint64_t i = 0; i + width <= n; ++i) fromLeft[i] = std::min(padded[i], fromLeft[i + width - 1]);
    }

    // False only when bin k certainly stays below minProminenceDb (or no candidate is possible at all).
    // The prominence reaches minProminenceDb only when the median m satisfies max(1e-30, m) <= t with
    // t = max(1e-30, P[k]) / candidateRatio; candidateRatio sits 0.01 dB below the threshold, far more
    // than the rounding of t, of the ratio and of log10f. A neighbourhood whose minimum exceeds t is ruled
    // out at once; otherwise the median is at most t exactly when more than half the neighbours are.
    bool canReach(std::uint64_t k) const noexcept {
        if (!candidatePossible) return false;
        const double t = std::max(kFloor, power[k]) * inverseCandidateRatio;
        if (!(t >= kFloor)) return false;
        const std::uint64_t g = settings.guardBins, w = settings.neighbourhoodBins, width = w - g;
        constexpr double inf = std::numeric_limits<double>::infinity();
        // Window starts in padded positions: bin b sits at position b - firstBin + width.
        const double below = k >= firstBin + g + 1 ? windowMin[k - w - firstBin + width] : inf;
        const double above = k + g + 1 <= lastBin ? windowMin[k + g + 1 - firstBin + width] : inf;
        if (std::min(below, above) > t) return false;

        std::uint64_t count = 0, atMost = 0;
        const std::uint64_t lowFrom = k >= firstBin + w ? k - w : firstBin;
        for (std::uint64_t b = lowFrom; b + g + 1 <= k; ++b) atMost += power[b] <= t ? 1u : 0u;
        count += k >= lowFrom + g + 1 ? k - g - lowFrom : 0;
        const std::uint64_t highTo = std::min(lastBin, k + w);
        for (std::uint64_t b = k + g + 1; b <= highTo; ++b) atMost += power[b] <= t ? 1u : 0u;
        count += highTo >= k + g + 1 ? highTo - k - g : 0;
        return count == 0 || atMost >= count / 2 + 1;
    }

    // The prominence of bin k from its neighbourhood, the median found by selection.
    float exactProminence(std::uint64_t k) noexcept {
        const std::uint64_t g = settings.guardBins, w = settings.neighbourhoodBins;
        double* const a = neighbours.data();
        std::size_t count = 0;
        for (std::uint64_t d = g + 1; d <= w; ++d) {
            if (k >= firstBin + d) a[count++] = power[k - d];
            if (k + d <= lastBin) a[count++] = power[k + d];
        }
        neighbourCount = 0;  // the carried neighbourhood of the slow path is gone
        neighbourhoodBin = 0;
        if (count == 0) return -1000.0f;
        std::nth_element(a, a + count / 2, a + count);
        return ratioDb(std::max(kFloor, power[k]) / std::max(kFloor, a[count / 2]));
    }

    // The neighbourhood of bin k: power of bins k - d and k + d for d = guardBins + 1 .. neighbourhoodBins
    // inside the analysed range, kept sorted so that the (upper) median is neighbours[count / 2].
    void buildNeighbourhood(std::uint64_t k) noexcept {
        neighbourCount = 0;
        for (std::uint64_t d = settings.guardBins + 1; d <= settings.neighbourhoodBins; ++d) {
            if (k >= firstBin + d) insertNeighbour(power[k - d]);
            if (k + d <= lastBin) insertNeighbour(power[k + d]);
        }
    }

    // From the neighbourhood of bin k - 1 to that of bin k.
    void slideNeighbourhood(std::uint64_t k) noexcept {
        const std::uint64_t g = settings.guardBins, w = settings.neighbourhoodBins;
        if (k - 1 >= firstBin + w) removeNeighbour(power[k - 1 - w]);
        if (k >= firstBin + g + 1) insertNeighbour(power[k - g - 1]);
        if (k + g <= lastBin) removeNeighbour(power[k + g]);
        if (k + w <= lastBin) insertNeighbour(power[k + w]);
    }

    void insertNeighbour(double v) noexcept {
        if (neighbourCount >= neighbours.size()) return;  // cannot happen with validated settings
        double* const a = neighbours.data();
        std::size_t i = neighbourCount++;
        for (; i > 0 && a[i - 1] > v; --i) a[i] = a[i - 1];
        a[i] = v;
    }

    void removeNeighbour(double v) noexcept {
        if (neighbourCount == 0) return;
        double* const a = neighbours.data();
        std::size_t lo = 0, hi = neighbourCount;  // first element not below v
        while (lo < hi) {
            const std::size_t mid = (lo + hi) / 2;
            if (a[mid] < v)
                lo = mid + 1;
            else
                hi = mid;
        }
        std::size_t i = lo == neighbourCount ? neighbourCount - 1 : lo;  // the end only for NaN
        for (--neighbourCount; i < neighbourCount; ++i) a[i] = a[i + 1];
    }

    // False when the region around `where` (a sub-harmonic position) is subharmonicRatio times stronger
    // than the peak.
    bool noStrongSubharmonic(float where, std::uint64_t peak) const noexcept {
        const long sl = std::lround(where);
        if (sl < 0) return true;
        const std::uint64_t sh = static_cast<std::uint64_t>(sl);
        if (sh < firstBin || sh > lastBin) return true;
        const double limit = static_cast<double>(settings.subharmonicRatio) * std::max(1e-30, power[peak]);
        // Past N bins every window is the whole range, so wider searches change nothing.
        const std::uint64_t width = std::min<std::uint64_t>(settings.harmonicSearchBins, N);
        for (std::uint64_t c = 0; c <= width; ++c) {
            const std::uint64_t hi = std::min(lastBin, sh + c);
            const std::uint64_t lo = sh >= firstBin + c ? sh - c : sh;
            if (std::max(power[hi], power[lo]) > limit) return false;
        }
        return true;
    }

    // Largest power over bins centre - harmonicSearchBins .. centre + harmonicSearchBins, cut to 0..lastBin.
    double regionMax(std::uint64_t centre) const noexcept {
        const std::uint64_t w = std::min<std::uint64_t>(settings.harmonicSearchBins, N);  // no wrap-around
        const std::uint64_t from = centre > w ? centre - w : 0;
        const std::uint64_t to = std::min(lastBin, centre + w);
        double m = 0.0;
        for (std::uint64_t k = from; k <= to; ++k) m = std::max(m, power[k]);
        return m;
    }

    // False when the peak is the fundamental of a series with too many strong harmonics.
    bool notHarmonicSeries(std::uint64_t peak) const noexcept {
        const double peakMax = regionMax(peak);
        if (!(peakMax > 0.0) || settings.harmonicsToCheck < 1) return true;
        std::uint64_t examined = 0, strong = 0;
        for (std::uint64_t h = 2; h <= settings.harmonicsToCheck + 1; ++h) {
            if (h * peak > lastBin) break;
            const double w = regionMax(h * peak);
            ++examined;
            if (ratioDb(std::max(1e-30, w) / peakMax) > settings.harmonicFloorDb) ++strong;
        }
        return examined == 0 || strong < settings.maxStrongHarmonics;
    }

    // Forward complex transform of `frame` into re/im (radix 2, bit-reversed input, no scaling) and the
    // power spectrum, as kTransformSteps parts taken in order: 8 parts of the first two stages (pairs and
    // quads of the bit-reversed input, folded into its load), 8 parts of each later stage (128 butterflies
    // each), and the power spectrum. Every butterfly is the same operations in the same order whatever the
    // parts and the vector width, so the result does not depend on how the work is cut.
    static constexpr std::uint64_t kTransformParts = 8;
    static constexpr std::uint64_t kTransformSteps = kTransformParts * (log2Size() - 1) + 1;

    void transformPart(std::uint64_t step) noexcept {
        if (step < kTransformParts) {
            firstStages(step * (N / kTransformParts), (step + 1) * (N / kTransformParts));
        } else if (step + 1 < kTransformSteps) {
            const std::uint64_t later = (step - kTransformParts) / kTransformParts;  // 0: the stage of size 8
            const std::uint64_t part = (step - kTransformParts) % kTransformParts;
            const std::size_t size = std::size_t{8} << later;
            const std::size_t perPart = N / 2 / kTransformParts;
#if defined(SORVO_DETECTOR_AVX)
            if (useAvx) {
                stageAvx(size, part * perPart, (part + 1) * perPart);
                return;
            }
#endif
            stage(size, part * perPart, (part + 1) * perPart);
        } else {
            bool nan = false;
            for (std::uint64_t k = firstBin; k <= lastBin; ++k) {
                const double r = re.data()[k], i = im.data()[k];
                const double p = r * r + i * i;
                power.data()[k] = p;
                nan |= p != p;
            }
            orderedSpectrum = !nan;
        }
    }

    // Stages one and two on elements [from, to) (multiples of 4).
    void firstStages(std::size_t from, std::size_t to) noexcept {
        // Raw pointers keep unoptimised (debug, sanitizer) builds usable; optimised code is the same.
        float* const r = re.data();
        float* const m = im.data();
        const float* const in = frame.data();
        const std::uint32_t* const order = tables->bitReverse.data();
        // First stage (pairs) folded into the bit-reversed load: the input is real.
        for (std::size_t n = from; n < to; n += 2) {
            const float a = in[order[n]];
            const float b = in[order[n + 1]];
            r[n] = a + b;
            r[n + 1] = a - b;
            m[n] = 0.0f;
            m[n + 1] = 0.0f;
        }
        // Second stage: twiddles 1 and -i.
        for (std::size_t start = from; start < to; start += 4) {
            const float r0 = r[start], r1 = r[start + 1], r2 = r[start + 2], r3 = r[start + 3];
            const float i1 = m[start + 1], i3 = m[start + 3];  // stage one left these 0, the rest is real
            r[start] = r0 + r2;
            m[start] = 0.0f;
            r[start + 2] = r0 - r2;
            m[start + 2] = 0.0f;
            r[start + 1] = r1 + i3;
            m[start + 1] = i1 - r3;
            r[start + 3] = r1 - i3;
            m[start + 3] = i1 + r3;
        }
    }

    // Butterflies [from, to) of the stage of `size` (size 8 and up); butterfly b is pair j = b mod half of
    // block b / half. from and to are multiples of 128, so every run is a whole number of vectors.
    void stage(std::size_t size, std::size_t from, std::size_t to) noexcept {
        const std::size_t half = size / 2;
        const float* const twr = tables->stageTwiddleRe.data() + half;
        const float* const twi = tables->stageTwiddleIm.data() + half;
        for (std::size_t b = from; b < to;) {
            const std::size_t j0 = b & (half - 1), j1 = std::min(half, j0 + (to - b));
            float* const ar = re.data() + ((b - j0) << 1);  // block b / half starts at (b / half) x size
            float* const ai = im.data() + ((b - j0) << 1);
            float* const br = ar + half;
            float* const bi = ai + half;
#if defined(__SSE__)
            for (std::size_t j = j0; j < j1; j += 4) {
                const __m128 wr = _mm_loadu_ps(twr + j), wi = _mm_loadu_ps(twi + j);
                const __m128 xr = _mm_loadu_ps(br + j), xi = _mm_loadu_ps(bi + j);
                const __m128 yr = _mm_loadu_ps(ar + j), yi = _mm_loadu_ps(ai + j);
                const __m128 tr = _mm_sub_ps(_mm_mul_ps(wr, xr), _mm_mul_ps(wi, xi));
                const __m128 ti = _mm_add_ps(_mm_mul_ps(wr, xi), _mm_mul_ps(wi, xr));
                _mm_storeu_ps(br + j, _mm_sub_ps(yr, tr));
                _mm_storeu_ps(bi + j, _mm_sub_ps(yi, ti));
                _mm_storeu_ps(ar + j, _mm_add_ps(yr, tr));
                _mm_storeu_ps(ai + j, _mm_add_ps(yi, ti));
            }
#else
            for (std::size_t j = j0; j < j1; ++j) {
                const float wr = twr[j];
                const float wi = twi[j];
                const float tr = wr * br[j] - wi * bi[j];
                const float ti = wr * bi[j] + wi * br[j];
                br[j] = ar[j] - tr;
                bi[j] = ai[j] - ti;
                ar[j] += tr;
                ai[j] += ti;
            }
#endif
            b += j1 - j0;
        }
    }

#if defined(SORVO_DETECTOR_AVX)
    // The same with eight butterflies at a time (four in the stage of size 8). Only multiplications,
    // additions and subtractions, never fused: the results are those of the four-wide path.
    __attribute__((target("avx"))) void stageAvx(std::size_t size, std::size_t from, std::size_t to) noexcept {
        if (size == 8) {
            stage(size, from, to);
            return;
        }
        const std::size_t half = size / 2;
        const float* const twr = tables->stageTwiddleRe.data() + half;
        const float* const twi = tables->stageTwiddleIm.data() + half;
        for (std::size_t b = from; b < to;) {
            const std::size_t j0 = b & (half - 1), j1 = std::min(half, j0 + (to - b));
            float* const ar = re.data() + ((b - j0) << 1);  // block b / half starts at (b / half) x size
            float* const ai = im.data() + ((b - j0) << 1);
            float* const br = ar + half;
            float* const bi = ai + half;
            for (std::size_t j = j0; j < j1; j += 8) {
                const __m256 wr = _mm256_loadu_ps(twr + j), wi = _mm256_loadu_ps(twi + j);
                const __m256 xr = _mm256_loadu_ps(br + j), xi = _mm256_loadu_ps(bi + j);
                const __m256 yr = _mm256_loadu_ps(ar + j), yi = _mm256_loadu_ps(ai + j);
                const __m256 tr = _mm256_sub_ps(_mm256_mul_ps(wr, xr), _mm256_mul_ps(wi, xi));
                const __m256 ti = _mm256_add_ps(_mm256_mul_ps(wr, xi), _mm256_mul_ps(wi, xr));
                _mm256_storeu_ps(br + j, _mm256_sub_ps(yr, tr));
                _mm256_storeu_ps(bi + j, _mm256_sub_ps(yi, ti));
                _mm256_storeu_ps(ar + j, _mm256_add_ps(yr, tr));
                _mm256_storeu_ps(ai + j, _mm256_add_ps(yi, ti));
            }
            b += j1 - j0;
        }
    }
#endif
};

extern template class NarrowbandFeedbackDetector<2048>;

}  // namespace sorvolith::dsp
