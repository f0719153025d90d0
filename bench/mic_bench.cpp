// Cost of the microphone channel: one Mic over one second of 48 kHz stereo in 64-frame blocks, and 64
// Mics of one group in one thread (the worst case of one host audio thread carrying every instance).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "bench/bench_support.h"
#include "engine/group_table.h"
#include "engine/mic.h"

namespace {

using benchsupport::talkLike;

using sorvoautomixer::automix::GroupTable;
using sorvoautomixer::automix::Mic;
using sorvoautomixer::automix::MicTiming;

constexpr double kRate = 48000.0;
constexpr int kBlock = 64;
constexpr int kSecond = 48000;

struct Instance {
    std::unique_ptr<Mic> mic = std::make_unique<Mic>();
    GroupTable::Reader reader;
    int slot = -1;
    std::vector<double> left, right;
};

void setUp(Instance& in, int slot, std::uint64_t seed, bool detector = true) {
    in.slot = slot;
    MicTiming timing;
    timing.detectorEnabled = detector;
    in.mic->prepare(kRate, slot, timing);
    in.mic->projectId = 0xBE4C4;
    in.mic->rideDb = 6.0f;  // keep the leveller running
    in.reader.table = &GroupTable::instance();
    in.reader.staleLimit = static_cast<std::uint64_t>(0.1 / in.mic->hopLength + 0.5);
    in.left = talkLike(kSecond, kRate, seed, -26.0);
    in.right = talkLike(kSecond, kRate, seed + 1000, -28.0);
}

// One second of stereo audio through one Mic, in place, 64 frames at a time.
void processSecond(Instance& in, std::vector<double>& l, std::vector<double>& r) {
    for (int at = 0; at < kSecond; at += kBlock) {
        double* io[2] = {l.data() + at, r.data() + at};
        in.mic->process(io, io, 2, kBlock, in.reader);
    }
}

// Argument 1: with the howl detector (as the plug-in runs it); 0: without, to show its share.
void BM_OneMicSecondStereo48k(benchmark::State& state) {
    auto& table = GroupTable::instance();
    Instance in;
    setUp(in, table.claimSlot(), 1, state.range(0) != 0);
    std::vector<double> l, r;
    for (auto _ : state) {
        state.PauseTiming();
        l = in.left;
        r = in.right;
        state.ResumeTiming();
        processSecond(in, l, r);
        benchmark::DoNotOptimize(l.data());
    }
    table.releaseSlot(in.slot);
}
BENCHMARK(BM_OneMicSecondStereo48k)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

// 64 Mics of one group, block after block as one audio thread would run them; one iteration is one
// second of audio for all of them. Argument as above.
void BM_SixtyFourMicsOneThread(benchmark::State& state) {
    auto& table = GroupTable::instance();
    std::vector<Instance> mics(64);
    for (int i = 0; i < 64; ++i) {
        const int slot = table.claimSlot();
        if (slot < 0) {
            state.SkipWithError("not enough free group-table slots");
            for (auto& m : mics)
                if (m.slot >= 0) table.releaseSlot(m.slot);
            return;
        }
        setUp(mics[static_cast<std::size_t>(i)], slot, static_cast<std::uint64_t>(i) + 10, state.range(0) != 0);
    }
    std::vector<std::vector<double>> l(64), r(64);
    for (auto _ : state) {
        state.PauseTiming();
        for (int i = 0; i < 64; ++i) {
            l[static_cast<std::size_t>(i)] = mics[static_cast<std::size_t>(i)].left;
            r[static_cast<std::size_t>(i)] = mics[static_cast<std::size_t>(i)].right;
        }
        state.ResumeTiming();
        for (int at = 0; at < kSecond; at += kBlock) {
            for (int i = 0; i < 64; ++i) {
                double* io[2] = {l[static_cast<std::size_t>(i)].data() + at,
                                 r[static_cast<std::size_t>(i)].data() + at};
                mics[static_cast<std::size_t>(i)].mic->process(io, io, 2, kBlock,
                                                               mics[static_cast<std::size_t>(i)].reader);
            }
        }
        benchmark::DoNotOptimize(l.data());
    }
    // Seconds of audio per second of processing time.
    state.counters["realtime_factor"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    for (auto& m : mics) table.releaseSlot(m.slot);
}
BENCHMARK(BM_SixtyFourMicsOneThread)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
