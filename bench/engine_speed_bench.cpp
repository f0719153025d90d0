// Engine speed as a host sees it: 64 Mics in one thread (howl detector on and off), one Mic alone, the
// costliest 64-frame block of one Mic against its mean block, and 64 Mics spread over 8 threads (8 each)
// that all finish a block before the next starts, as a host's processing graph runs them.
//
// CPU figures are per microphone-second (CPU time spent per second of 48 kHz stereo audio of one Mic).
// The parallel benchmark measures, in the same run, one Mic alone and 64 Mics in one thread, and reports
// its cost per microphone against both.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <x86intrin.h>
#endif

#include "bench/bench_support.h"
#include "engine/group_table.h"
#include "engine/mic.h"

namespace {

using benchsupport::nanosecondsPerTick;
using benchsupport::talkLike;
using benchsupport::ticks;

using sorvoautomixer::automix::GroupTable;
using sorvoautomixer::automix::Mic;
using sorvoautomixer::automix::MicTiming;

constexpr double kRate = 48000.0;
constexpr int kBlock = 64;
constexpr int kSecond = 48000;
constexpr int kBlocksPerSecond = kSecond / kBlock;  // 750

// One plug-in instance's engine, each on its own cache lines (as separately allocated instances are).
struct Instance {
    std::unique_ptr<Mic> mic = std::make_unique<Mic>();
    std::unique_ptr<GroupTable::Reader> reader = std::make_unique<GroupTable::Reader>();
    int slot = -1;
    std::vector<double> left, right, l, r;  // the second of input, and the buffers processed in place

    void setUp(int newSlot, std::uint64_t seed, bool detector) {
        slot = newSlot;
        MicTiming timing;
        timing.detectorEnabled = detector;
        mic->prepare(kRate, slot, timing);
        mic->projectId = 0x5BEED;
        mic->rideDb = 6.0f;  // keep the leveller running
        reader->table = &GroupTable::instance();
        reader->staleLimit = static_cast<std::uint64_t>(0.1 / mic->hopLength + 0.5);
        left = talkLike(kSecond, kRate, seed, -26.0, seed % 8 == 0);
        right = talkLike(kSecond, kRate, seed + 1000, -28.0, seed % 8 == 0);
        l = left;
        r = right;
    }
    void refill() {
        std::copy(left.begin(), left.end(), l.begin());
        std::copy(right.begin(), right.end(), r.begin());
    }
    void block(int at) {
        double* io[2] = {l.data() + at, r.data() + at};
        mic->process(io, io, 2, kBlock, *reader);
    }
};

// Claims `count` slots and sets up an instance in each; releases them on destruction.
struct Group {
    std::vector<Instance> mics;
    bool ok = true;
    Group(int count, bool detector) : mics(static_cast<std::size_t>(count)) {
        for (int i = 0; i < count; ++i) {
            const int slot = GroupTable::instance().claimSlot();
            if (slot < 0) {
                ok = false;
                return;
            }
            mics[static_cast<std::size_t>(i)].setUp(slot, static_cast<std::uint64_t>(i) + 10, detector);
        }
    }
    ~Group() {
        for (auto& m : mics)
            if (m.slot >= 0) GroupTable::instance().releaseSlot(m.slot);
    }
    void refill() {
        for (auto& m : mics) m.refill();
    }
};

// Block times of one or more threads over several rounds (each one second of audio), and the CPU per
// round they add up to. A thread that loses its core inside a block (the machine is shared; a busy host
// has other work too) books the whole absence to that block; a block above ten times its median over
// the rounds is therefore counted at its median. Every other block counts as measured, slow ones too.
struct BlockTimes {
    int rounds = 0;
    std::vector<std::vector<std::uint64_t>> perThread;  // [thread][round * kBlocksPerSecond + block]
    std::uint64_t replaced = 0;                         // blocks counted at their median

    explicit BlockTimes(int threads) : perThread(static_cast<std::size_t>(threads)) {}

    double secondsPerRound() {
        double total = 0.0;
        replaced = 0;
        std::vector<std::uint64_t> across;
        for (const auto& times : perThread) {
            for (int b = 0; b < kBlocksPerSecond; ++b) {
                across.clear();
                for (int r = 0; r < rounds; ++r)
                    across.push_back(times[static_cast<std::size_t>(r * kBlocksPerSecond + b)]);
                std::nth_element(across.begin(), across.begin() + static_cast<std::ptrdiff_t>(across.size() / 2),
                                 across.end());
                const std::uint64_t median = across[across.size() / 2];
                for (std::uint64_t t : across) {
                    const bool away = t > 10 * median;
                    replaced += away ? 1 : 0;
                    total += static_cast<double>(away ? median : t);
                }
            }
        }
        return rounds > 0 ? total * nanosecondsPerTick() * 1e-9 / rounds : 0.0;
    }
};

// CPU seconds per microphone-second of the Mics of g in one thread, block by block as in the parallel run.
double oneThreadCpuPerMicSecond(Group& g, int rounds) {
    BlockTimes times(1);
    auto& mine = times.perThread[0];
    for (int s = 0; s < rounds; ++s) {
        g.refill();
        for (int at = 0; at < kSecond; at += kBlock) {
            const std::uint64_t t0 = ticks();
            for (auto& m : g.mics) m.block(at);
            mine.push_back(ticks() - t0);
        }
        ++times.rounds;
    }
    return times.secondsPerRound() / static_cast<double>(g.mics.size());
}

// 64 Mics of one group in one thread, block after block; one iteration is one second of audio for all.
// Argument 1: with the howl detector (as the plug-in runs it); 0: without.
void BM_SixtyFourMicsOneThread(benchmark::State& state) {
    Group g(64, state.range(0) != 0);
    if (!g.ok) return state.SkipWithError("not enough free group-table slots");
    for (auto _ : state) {
        state.PauseTiming();
        g.refill();
        state.ResumeTiming();
        for (int at = 0; at < kSecond; at += kBlock)
            for (auto& m : g.mics) m.block(at);
        benchmark::ClobberMemory();
    }
    // Seconds of audio (of all 64) per second of processing time.
    state.counters["realtime_factor"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SixtyFourMicsOneThread)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

// One Mic over one second; the time is its CPU per microphone-second.
void BM_OneMic(benchmark::State& state) {
    Group g(1, state.range(0) != 0);
    if (!g.ok) return state.SkipWithError("no free group-table slot");
    for (auto _ : state) {
        state.PauseTiming();
        g.refill();
        state.ResumeTiming();
        for (int at = 0; at < kSecond; at += kBlock) g.mics[0].block(at);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_OneMic)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->MinTime(1.0);

// Every 64-frame block of one Mic timed on its own. The detector works on 512-sample hops (8 blocks):
// worst_block_ns is the median over hops of the costliest block in the hop (robust to interruptions),
// mean_block_ns the mean over all blocks.
void BM_OneMicWorstBlock(benchmark::State& state) {
    Group g(1, true);
    if (!g.ok) return state.SkipWithError("no free group-table slot");
    std::vector<double> worst;
    std::uint64_t total = 0, blocks = 0;
    for (auto _ : state) {
        state.PauseTiming();
        g.refill();
        state.ResumeTiming();
        std::uint64_t top = 0;
        for (int b = 0; b < kBlocksPerSecond; ++b) {
            const std::uint64_t t0 = ticks();
            g.mics[0].block(b * kBlock);
            const std::uint64_t c = ticks() - t0;
            total += c;
            ++blocks;
            top = std::max(top, c);
            if (b % 8 == 7) {
                worst.push_back(static_cast<double>(top));
                top = 0;
            }
        }
    }
    std::nth_element(worst.begin(), worst.begin() + static_cast<std::ptrdiff_t>(worst.size() / 2), worst.end());
    const double ns = nanosecondsPerTick();
    const double mean = static_cast<double>(total) / static_cast<double>(std::max<std::uint64_t>(1, blocks)) * ns;
    const double top = worst.empty() ? 0.0 : worst[worst.size() / 2] * ns;
    state.counters["mean_block_ns"] = mean;
    state.counters["worst_block_ns"] = top;
    state.counters["worst_over_mean"] = mean > 0.0 ? top / mean : 0.0;
}
BENCHMARK(BM_OneMicWorstBlock)->Unit(benchmark::kMillisecond)->MinTime(1.0);

// A barrier for the block: every thread arrives, the last one opens the next block. A waiting thread
// spins for up to about 50 us (as long as a block of its peers takes), then sleeps until woken: spinning on
// a machine with fewer free cores than threads, or yielding in a loop, keeps the threads that still work
// off their cores and fills their caches with other programs' data.
class BlockBarrier {
public:
    explicit BlockBarrier(int threads) : threads_(threads), spinTicks_(50e3 / nanosecondsPerTick()) {}
    void arriveAndWait() {
        const std::uint32_t gen = generation_.load(std::memory_order_acquire);
        if (arrived_.fetch_add(1, std::memory_order_acq_rel) + 1 == threads_) {
            arrived_.store(0, std::memory_order_relaxed);
            generation_.store(gen + 1, std::memory_order_release);
            generation_.notify_all();
            return;
        }
        const std::uint64_t start = ticks();
        while (generation_.load(std::memory_order_acquire) == gen) {
            if (static_cast<double>(ticks() - start) > spinTicks_) {
                generation_.wait(gen, std::memory_order_acquire);
            } else {
#if defined(__x86_64__) || defined(__i386__)
                _mm_pause();
#endif
            }
        }
    }

private:
    const int threads_;
    const double spinTicks_;
    alignas(64) std::atomic<int> arrived_{0};
    alignas(64) std::atomic<std::uint32_t> generation_{0};
};

// One round (a second of audio) of g's Mics on kThreads threads, kMicsPerThread each, every thread
// finishing a block before the next starts; each thread times its own blocks (its Mics, not the waiting).
constexpr int kThreads = 8;
void parallelRound(Group& g, BlockTimes& times, bool contiguous) {
    const int perThread = static_cast<int>(g.mics.size()) / kThreads;
    BlockBarrier barrier(kThreads);
    std::vector<std::thread> pool;
    for (int t = 0; t < kThreads; ++t) {
        pool.emplace_back([&, t] {
            auto& mine = times.perThread[static_cast<std::size_t>(t)];
            const int first = contiguous ? t * perThread : t;
            const int step = contiguous ? 1 : kThreads;
            barrier.arriveAndWait();
            for (int at = 0; at < kSecond; at += kBlock) {
                const std::uint64_t t0 = ticks();
                for (int n = 0, i = first; n < perThread; ++n, i += step) g.mics[static_cast<std::size_t>(i)].block(at);
                mine.push_back(ticks() - t0);
                barrier.arriveAndWait();
            }
        });
    }
    for (auto& th : pool) th.join();
    ++times.rounds;
}

// Each thread's Mics moved to a table of the thread's own: a copy of the group's reports (the others' stay
// as they were, and never go stale), written only by that thread. The same work as in the shared table,
// without a line passing between cores: the difference is what reading each other's reports costs.
struct ApartTables {
    std::vector<std::unique_ptr<GroupTable>> tables;
    ApartTables(Group& g, bool contiguous) {
        const int perThread = static_cast<int>(g.mics.size()) / kThreads;
        for (int t = 0; t < kThreads; ++t) {
            auto& table = tables.emplace_back(std::make_unique<GroupTable>());
            for (int i = 0; i < GroupTable::kSlots; ++i) table->claimSlot();
            for (const auto& m : g.mics) {
                sorvoautomixer::automix::MicReport report;
                unsigned generation = 0;
                if (GroupTable::instance().read(m.slot, report, generation)) table->write(m.slot, report);
            }
            for (int n = 0; n < perThread; ++n) {
                auto& m = g.mics[static_cast<std::size_t>(contiguous ? t * perThread + n : t + n * kThreads)];
                m.reader->table = table.get();
                m.reader->staleLimit = ~std::uint64_t{0};
            }
        }
    }
};

// 64 Mics on 8 threads, 8 each, every thread finishing a block before the next starts. One iteration is
// one second of audio. Argument 0: thread t runs slots t, t + 8, ... (neighbouring slots on different
// cores); 1: thread t runs slots 8t .. 8t + 7. Every thread times its blocks (its 8 Mics, not the waiting);
// one Mic alone and the 64 Mics in one thread are timed the same way in this benchmark, and the counters
// give the cost per microphone-second of each and the ratios. away_blocks is the share of blocks that a
// thread spent mostly without its core (counted at their median, see BlockTimes).
//
// The cross-core cost is split in two: the same rounds are run again with each thread's Mics in a table
// of their own (ApartTables). apart_over_one_thread is then what running on 8 cores at once costs by
// itself (the machine: shared caches, clocks, other tenants), and parallel_over_apart what the Mics pay
// for reading reports that other cores keep rewriting.
void BM_SixtyFourMicsEightThreads(benchmark::State& state) {
    const bool contiguous = state.range(0) != 0;
    constexpr int kMics = 64;
    double alone = 0.0;  // one Mic alone in the process, before the others claim their slots
    {
        Group single(1, true);
        if (!single.ok) return state.SkipWithError("no free group-table slot");
        oneThreadCpuPerMicSecond(single, 1);  // warm-up
        alone = oneThreadCpuPerMicSecond(single, 5);
    }
    Group g(kMics, true);
    if (!g.ok) return state.SkipWithError("not enough free group-table slots");

    BlockTimes times(kThreads);
    for (auto& t : times.perThread) t.reserve(static_cast<std::size_t>(kBlocksPerSecond) * 8);
    for (auto _ : state) {
        state.PauseTiming();
        g.refill();
        state.ResumeTiming();
        parallelRound(g, times, contiguous);
    }
    const double perMic = times.secondsPerRound() / kMics;
    const double away = static_cast<double>(times.replaced) /
                        static_cast<double>(std::max(1, times.rounds * kThreads * kBlocksPerSecond));

    const double oneThread = oneThreadCpuPerMicSecond(g, 3);  // the same Mics in one thread

    double apart = 0.0;
    {
        const std::uint64_t staleLimit = g.mics[0].reader->staleLimit;
        ApartTables tables(g, contiguous);
        BlockTimes apartTimes(kThreads);
        for (int r = 0; r < times.rounds; ++r) {
            g.refill();
            parallelRound(g, apartTimes, contiguous);
        }
        apart = apartTimes.secondsPerRound() / kMics;
        for (auto& m : g.mics) {
            m.reader->table = &GroupTable::instance();
            m.reader->staleLimit = staleLimit;
        }
    }

    state.counters["cpu_us_per_mic_second"] = perMic * 1e6;
    state.counters["one_thread_us_per_mic_second"] = oneThread * 1e6;
    state.counters["alone_us_per_mic_second"] = alone * 1e6;
    state.counters["apart_us_per_mic_second"] = apart * 1e6;
    state.counters["parallel_over_alone"] = alone > 0.0 ? perMic / alone : 0.0;
    state.counters["parallel_over_one_thread"] = oneThread > 0.0 ? perMic / oneThread : 0.0;
    state.counters["apart_over_one_thread"] = oneThread > 0.0 ? apart / oneThread : 0.0;
    state.counters["parallel_over_apart"] = apart > 0.0 ? perMic / apart : 0.0;
    state.counters["away_blocks"] = away;
}
BENCHMARK(BM_SixtyFourMicsEightThreads)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

}  // namespace
