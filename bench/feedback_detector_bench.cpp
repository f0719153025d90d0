// Cost of the howl detector: one hop of samples timed sample by sample (how evenly the work is spread),
// and the pieces of one analysis: the snapshot with its transform, the prominence of every bin, the decision.
#include "engine/feedback_detector.h"

#include "bench/bench_support.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <x86intrin.h>
#endif

namespace {

using benchsupport::nanosecondsPerTick;
using benchsupport::ticks;

using Detector = sorvolith::dsp::NarrowbandFeedbackDetector<2048>;
constexpr double kRate = 48000.0;

// A few seconds of a sine in noise, the kind of input that keeps a track running.
std::vector<float> makeSignal(std::size_t n) {
    std::vector<float> x(n);
    std::uint64_t s = 12345;
    for (std::size_t i = 0; i < n; ++i) {
        s = s * 6364136223846793005ull + 1442695040888963407ull;
        const double noise = (static_cast<double>(s >> 11) * 0x1.0p-53 - 0.5) * 0.02;
        x[i] = static_cast<float>(
            0.1 * std::sin(2.0 * 3.14159265358979323846 * 3000.0 * static_cast<double>(i) / kRate) + noise);
    }
    return x;
}

std::unique_ptr<Detector> primedDetector(const std::vector<float>& x) {
    auto d = std::make_unique<Detector>();
    Detector::Settings s;
    s.sampleRate = static_cast<float>(kRate);
    d->configure(s);
    for (std::size_t i = 0; i < 2048 + 8 * 512; ++i) d->push(x[i % x.size()]);
    return d;
}

double median(std::vector<double> v) {
    if (v.empty()) return 0.0;
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
    return v[v.size() / 2];
}

// One hop (512 samples, one snapshot and one decision) per iteration, each sample timed on its own.
// Counters, in nanoseconds: mean per sample; the median over hops of the costliest sample (the snapshot
// sample with its transform), of the costliest other sample, and of the decision sample.
void BM_FeedOneHop(benchmark::State& state) {
    const auto x = makeSignal(48000);
    auto d = primedDetector(x);
    const std::size_t hop = d->settings.hop;
    std::vector<std::uint64_t> cost(hop);
    std::vector<double> worst, worstOther, decision;
    double total = 0.0;
    std::size_t samples = 0, at = 0;
    for (auto _ : state) {
        std::size_t snapshotIndex = hop, decisionIndex = hop;
        for (std::size_t i = 0; i < hop; ++i) {
            const float v = x[at];
            at = at + 1 == x.size() ? 0 : at + 1;
            const bool was = d->pending;
            const std::uint64_t t0 = ticks();
            d->push(v);
            const std::uint64_t t1 = ticks();
            cost[i] = t1 - t0;
            if (!was && d->pending) snapshotIndex = i;
            if (was && !d->pending) decisionIndex = i;
        }
        std::uint64_t top = 0, topOther = 0, sum = 0;
        for (std::size_t i = 0; i < hop; ++i) {
            sum += cost[i];
            top = std::max(top, cost[i]);
            if (i != snapshotIndex && i != decisionIndex) topOther = std::max(topOther, cost[i]);
        }
        worst.push_back(static_cast<double>(top));
        worstOther.push_back(static_cast<double>(topOther));
        if (decisionIndex < hop) decision.push_back(static_cast<double>(cost[decisionIndex]));
        total += static_cast<double>(sum);
        samples += hop;
    }
    const double ns = nanosecondsPerTick();
    state.counters["mean_sample_ns"] = total / static_cast<double>(std::max<std::size_t>(1, samples)) * ns;
    state.counters["worst_sample_ns"] = median(worst) * ns;
    state.counters["worst_other_sample_ns"] = median(worstOther) * ns;
    state.counters["decision_sample_ns"] = median(decision) * ns;
    state.SetItemsProcessed(static_cast<std::int64_t>(samples));
}
BENCHMARK(BM_FeedOneHop)->MinTime(1.0);

// The snapshot: window the ring, the 2048-point transform and the power spectrum.
void BM_SnapshotTransform(benchmark::State& state) {
    const auto x = makeSignal(48000);
    auto d = primedDetector(x);
    for (auto _ : state) {
        d->snapshotWindow();
        d->finishTransform();  // the steps a hop spreads
        benchmark::DoNotOptimize(d->power.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_SnapshotTransform);

// The prominence of every analysed bin (bins 4..512 at 48 kHz) in one go: what the hop spreads.
void BM_AllProminences(benchmark::State& state) {
    const auto x = makeSignal(48000);
    auto d = primedDetector(x);
    d->snapshotWindow();
    for (auto _ : state) {
        d->progress = d->firstBin;
        d->evaluateProminences(d->lastBin + 1);
        benchmark::DoNotOptimize(d->prominence.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(d->lastBin - d->firstBin + 1));
}
BENCHMARK(BM_AllProminences);

// The decision on finished prominences: peak, isolation, tracking and the long-term spectrum.
void BM_Decide(benchmark::State& state) {
    const auto x = makeSignal(48000);
    auto d = primedDetector(x);
    d->snapshotWindow();
    d->progress = d->firstBin;
    d->evaluateProminences(d->lastBin + 1);
    for (auto _ : state) {
        d->decide();
        benchmark::DoNotOptimize(d->detected);
    }
}
BENCHMARK(BM_Decide);

}  // namespace
