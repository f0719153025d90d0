// Writers publish reports and labels whose every field derives from one counter and the slot's
// generation, while readers scan: a torn read or a report of another generation shows up as a
// mismatch. Runs until every writer and reader has done its share of work (support/soak.h; e.g.
// SORVO_SOAK_SCALE=50 for a long soak), never for a fixed time.

#include "engine/group_table.h"

#include <gtest/gtest.h>

#include "support/soak.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace sorvoautomixer::automix {
namespace {

// Drives one shared GroupTable from many threads and checks what comes out by recomputation, so no
// log of what was written is needed. The writing side turns a counter and a generation into
// reports and labels through this mixer; a reader takes those two numbers out of the data it got,
// rebuilds the expected data and compares. Threads block until the driver sets the go flag and
// loop until it sets the stop flag. While they run, atomic counters tell the driver how far each
// has come; the mismatch totals are plain data and are merged after the join. Passing takes both
// zero mismatches and enough work, so a table that returned nothing would not pass.
std::uint64_t mix(std::uint64_t x) {  // splitmix64 finaliser
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

// The three inputs occupy separate bit ranges before mixing: k in the low 8 bits, n from bit 8,
// generation from bit 44. They stay apart while k is below 256, n below 2^36 and generation below
// 2^20. Since the mixer is one-to-one, different triples within those limits give different
// results. A new field therefore needs a k of its own; reports use 0 to 12 and labels 20.
std::uint64_t field(unsigned generation, std::uint64_t n, int k) {
    return mix(n * 0x100 + static_cast<std::uint64_t>(k) + (static_cast<std::uint64_t>(generation) << 44));
}

// An exactly representable float derived from the counter.
float floatField(unsigned generation, std::uint64_t n, int k) {
    // The low 24 bits minus 0x800000 lie in -8388608..8388607, which a float holds without
    // rounding, and dividing by 64 merely changes the exponent. For example, low bits 0x800040
    // give 64 / 64 = 1.0, and 0 gives -131072.
    return static_cast<float>(static_cast<std::int32_t>(field(generation, n, k) & 0xFFFFFF) - 0x800000) / 64.0f;
}

// The report written as number n under a generation; projectId carries the generation in its high word
// so a scan that gets no generation from the table can still check it.
MicReport encode(unsigned generation, std::uint64_t n) {
    MicReport r;
    r.valid = true;
    // The four flags are the low bits of the counter, so they change between neighbouring reports:
    // n = 5 sets active and talking and leaves priority and voiceFast clear.
    r.active = (n & 1) != 0;
    r.priority = (n & 2) != 0;
    r.talking = (n & 4) != 0;
    r.voiceFast = (n & 8) != 0;
    r.group = static_cast<std::int32_t>(field(generation, n, 0) & 0xFF);
    r.levelDb = floatField(generation, n, 1);
    r.floorDb = floatField(generation, n, 2);
    r.referenceDb = floatField(generation, n, 3);
    r.weightDb = floatField(generation, n, 4);
    r.feedback = floatField(generation, n, 5);
    r.floorToken = field(generation, n, 6);
    // The counter is stored unmixed because it is the key for checking: a reader passes it back to
    // encode to rebuild the whole report. If it came from a different write than the rest, the
    // rebuilt fields would not match.
    r.heartbeat = n;
    r.projectId = (static_cast<std::uint64_t>(generation) << 32) | (field(generation, n, 7) & 0xFFFFFFFFu);
    r.rangeDb = floatField(generation, n, 8);
    r.rideDb = floatField(generation, n, 9);
    r.targetDb = floatField(generation, n, 10);
    r.settingsVersion = field(generation, n, 11);
    r.gainDb = floatField(generation, n, 12);
    return r;
}

bool sameReport(const MicReport& a, const MicReport& b) {
    auto bits = [](float f) { return std::bit_cast<std::uint32_t>(f); };
    return a.valid == b.valid && a.active == b.active && a.priority == b.priority && a.group == b.group &&
           bits(a.levelDb) == bits(b.levelDb) && bits(a.floorDb) == bits(b.floorDb) &&
           bits(a.referenceDb) == bits(b.referenceDb) && bits(a.weightDb) == bits(b.weightDb) &&
           bits(a.feedback) == bits(b.feedback) && a.talking == b.talking && a.voiceFast == b.voiceFast &&
           a.floorToken == b.floorToken && a.heartbeat == b.heartbeat && a.projectId == b.projectId &&
           bits(a.rangeDb) == bits(b.rangeDb) && bits(a.rideDb) == bits(b.rideDb) &&
           bits(a.targetDb) == bits(b.targetDb) && a.settingsVersion == b.settingsVersion &&
           bits(a.gainDb) == bits(b.gainDb);
}

// "g<generation> n<counter> " followed by filler from the counter, 47 bytes, and a colour from it.
GroupTable::Label encodeLabel(unsigned generation, std::uint64_t n) {
    GroupTable::Label label;
    // The return value is the length of the prefix and so the index where the filler starts: "g3
    // n17 " gives 7. Even with a 10-digit generation and a 20-digit counter the prefix takes 34
    // characters, which leaves at least 13 for filler.
    int used =
        std::snprintf(label.text, sizeof label.text, "g%u n%llu ", generation, static_cast<unsigned long long>(n));
    const std::uint64_t h = field(generation, n, 20);
    // Each character takes its letter from the hash shifted by its own position, so the filler
    // depends on the counter along its whole length. The modulo keeps the shift below 64, as a
    // 64-bit shift requires.
    for (int i = used; i < 47; ++i) label.text[i] = static_cast<char>('a' + (h >> (i % 60)) % 26);
    label.text[47] = 0;
    label.hasColour = (n & 1) ? 1 : 0;
    // The colour bytes are filled in even when hasColour is 0, so decodeLabel can compare them for
    // every label.
    label.r = static_cast<std::uint8_t>(h >> 8);
    label.g = static_cast<std::uint8_t>(h >> 16);
    label.b = static_cast<std::uint8_t>(h >> 24);
    return label;
}

// The label is its own key: both numbers are parsed from the text, the label is encoded again from
// them and everything is compared. A prefix from one write followed by filler from another parses
// well but fails the memcmp. The generation is meaningful to the caller after a true result.
bool decodeLabel(const GroupTable::Label& label, unsigned& generation) {
    unsigned long long n = 0;
    if (std::sscanf(label.text, "g%u n%llu ", &generation, &n) != 2) return false;
    const GroupTable::Label expected = encodeLabel(generation, n);
    return std::memcmp(expected.text, label.text, sizeof label.text) == 0 && expected.hasColour == label.hasColour &&
           expected.r == label.r && expected.g == label.g && expected.b == label.b;
}

// One per reader thread, without atomics or locks, so the driver may look at it after joining that
// thread and not before.
struct Totals {
    std::uint64_t reads = 0, labelReads = 0, scanned = 0, bad = 0;
    std::string firstProblem;
    void problem(const std::string& what) {
        // Counts every problem but keeps the text of the first one, since later ones may run into
        // thousands.
        if (bad++ == 0) firstProblem = what;
    }
};

// What one thread has done so far, published for the driver that decides when the run has done enough.
struct Progress {
    // Relaxed access is enough for these counters: they are compared with thresholds and no other
    // data is read on the strength of them. Each one is updated by a single thread, even where a
    // report writer and a label thread share an object.
    std::atomic<std::uint64_t> writes{0}, cycles{0}, labelWrites{0};
    std::atomic<std::uint64_t> reads{0}, labelReads{0}, scans{0};
};

// The slowest participant decides: reads of 12000, 9000 and 15000 yield 9000, which is still short
// of a share of 10000. The pointer to member picks which counter is compared. An empty vector
// yields 0 instead of the starting maximum, so it cannot pass for finished work.
std::uint64_t least(const std::vector<Progress>& all, std::atomic<std::uint64_t> Progress::*what) {
    std::uint64_t m = ~std::uint64_t{0};
    for (const Progress& p : all) m = std::min(m, (p.*what).load(std::memory_order_relaxed));
    return all.empty() ? 0 : m;
}

struct Config {
    int writers;              // one per slot
    bool churn;               // release and claim again between bursts
    // Must not be combined with churn: the label thread takes its slot from fixedSlots, which
    // stays empty when slots are claimed again and again.
    bool labelThreadPerSlot;  // labels from their own thread (otherwise from the report writer)
};

class GroupTableSoak : public ::testing::TestWithParam<Config> {};

TEST_P(GroupTableSoak, ReadersNeverSeeTornOrForeignData) {
    const Config config = GetParam();
    const auto table = std::make_unique<GroupTable>();
    std::atomic<bool> go{false}, stop{false};
    // Threads wait until all exist: spinning threads would otherwise slow the creation of the rest.
    auto waitForGo = [&go] { go.wait(false); };
    // Sum over all writers for the closing printout; the per-writer count in Progress is what the
    // stop condition uses.
    std::atomic<std::uint64_t> cycles{0};
    std::vector<std::thread> threads;
    constexpr int kReaders = 3;
    // Sized once and not resized, because Progress holds atomics, which cannot be moved, and the
    // threads keep references to the elements.
    std::vector<Progress> writerProgress(static_cast<std::size_t>(config.writers)), readerProgress(kReaders);

    // Fixed owners claim their slots up front.
    std::vector<int> fixedSlots;
    // Done before any thread is created and not changed afterwards, so the threads can read the
    // vector without a lock.
    if (!config.churn)
        for (int w = 0; w < config.writers; ++w) fixedSlots.push_back(table->claimSlot());

    for (int w = 0; w < config.writers; ++w) {
        // The index is captured by value because the loop variable moves on; the rest is captured
        // by reference, which holds because every thread is joined before these locals go out of
        // scope.
        threads.emplace_back([&, w] {
            waitForGo();
            std::uint64_t n = 0;
            // Different first burst lengths, 50 for writer 0 and 2381 for writer 63, spread out
            // the first releases.
            unsigned burst = 50 + 37u * static_cast<unsigned>(w);
            Progress& progress = writerProgress[static_cast<std::size_t>(w)];
            while (!stop.load(std::memory_order_relaxed)) {
                const int slot = config.churn ? table->claimSlot() : fixedSlots[static_cast<std::size_t>(w)];
                if (slot < 0) {  // lost a race for the last free slot
                    std::this_thread::yield();
                    continue;
                }
                // Read after the slot is held and once per burst, so everything written in that
                // burst carries one generation. Readers drop the lowest bit of the claim word in
                // the same way, which makes the numbers comparable.
                const unsigned generation = table->slots[static_cast<std::size_t>(slot)].claim.load() >> 1;
                for (unsigned k = 0; k < burst && !stop.load(std::memory_order_relaxed); ++k) {
                    // The counter runs on across bursts and slots, so one writer does not use the
                    // same number twice.
                    ++n;
                    table->write(slot, encode(generation, n));
                    if (!config.labelThreadPerSlot && n % 8 == 0) table->writeLabel(slot, encodeLabel(generation, n));
                }
                // Published once per burst, so the driver sees the count rise in steps and it may
                // lag by up to a burst.
                progress.writes.store(n, std::memory_order_relaxed);
                if (!config.churn) continue;
                // Also reached when stop cuts the burst short, so a churning writer gives its slot
                // back before it ends.
                table->releaseSlot(slot);
                cycles.fetch_add(1, std::memory_order_relaxed);
                progress.cycles.fetch_add(1, std::memory_order_relaxed);
                // The next length is drawn from the counter and lies between 50 and 2049, so the
                // writers' releases do not fall into step.
                burst = 50 + static_cast<unsigned>(mix(n) % 2000);
            }
        });
        if (config.labelThreadPerSlot) {
            threads.emplace_back([&, w] {
                waitForGo();
                const int slot = fixedSlots[static_cast<std::size_t>(w)];
                const unsigned generation = table->slots[static_cast<std::size_t>(slot)].claim.load() >> 1;
                Progress& progress = writerProgress[static_cast<std::size_t>(w)];
                // Labels count separately from the reports going into the same slot at the same
                // time. That works because a reader checks each against the counter it carries
                // itself, never one against the other.
                for (std::uint64_t n = 1; !stop.load(std::memory_order_relaxed); ++n) {
                    table->writeLabel(slot, encodeLabel(generation, n));
                    progress.labelWrites.store(n, std::memory_order_relaxed);
                }
            });
        }
    }

    std::vector<Totals> totals(kReaders);
    for (int r = 0; r < kReaders; ++r) {
        threads.emplace_back([&, r] {
            waitForGo();
            Totals& t = totals[static_cast<std::size_t>(r)];
            GroupTable::Reader reader{.table = table.get(), .staleLimit = ~0ull};
            while (!stop.load(std::memory_order_relaxed)) {
                for (int i = 0; i < GroupTable::kSlots; ++i) {
                    // The generation is sampled before and after both reads, and whatever they
                    // return must lie between the samples. With 4 before and 5 after, the slot
                    // changed hands in between, so data of generation 4 or 5 is accepted, while 3
                    // is left over from an earlier owner and 6 cannot have existed yet.
                    const unsigned before = table->slots[static_cast<std::size_t>(i)].claim.load() >> 1;
                    MicReport report;
                    unsigned generation = 0;
                    const bool gotReport = table->read(i, report, generation);
                    GroupTable::Label label;
                    const bool gotLabel = table->readLabel(i, label);
                    const unsigned after = table->slots[static_cast<std::size_t>(i)].claim.load() >> 1;
                    // Getting nothing is not a mismatch; it just does not count towards the
                    // reader's share of work.
                    if (gotReport) {
                        ++t.reads;
                        // Tearing is tested first, because the generation range says something
                        // only about a report that is consistent in itself. A report thus adds at
                        // most one problem.
                        if (!sameReport(report, encode(generation, report.heartbeat)))
                            t.problem("torn report in slot " + std::to_string(i));
                        else if (generation < before || generation > after)
                            t.problem("report of generation " + std::to_string(generation) + " outside " +
                                      std::to_string(before) + ".." + std::to_string(after));
                    }
                    // readLabel hands back no generation, so the one in the text is used for the
                    // range check.
                    if (gotLabel) {
                        ++t.labelReads;
                        unsigned labelGeneration = 0;
                        if (!decodeLabel(label, labelGeneration))
                            t.problem(std::string("torn label: ") + label.text);
                        else if (labelGeneration < before || labelGeneration > after)
                            t.problem("label of generation " + std::to_string(labelGeneration) + " outside " +
                                      std::to_string(before) + ".." + std::to_string(after));
                    }
                }
                // The engine's way: a whole scan through a reader.
                ++reader.ownCounter;
                // The callback gets no generation either, so it is taken from the high half of
                // projectId. If that half were torn, the report rebuilt from it would differ. Only
                // consistency is checked here, not the generation range.
                reader.forEach([&](int, const MicReport& report) {
                    ++t.scanned;
                    const auto generation = static_cast<unsigned>(report.projectId >> 32);
                    if (!sameReport(report, encode(generation, report.heartbeat))) t.problem("torn report in a scan");
                });
                Progress& progress = readerProgress[static_cast<std::size_t>(r)];
                progress.reads.store(t.reads, std::memory_order_relaxed);
                progress.labelReads.store(t.labelReads, std::memory_order_relaxed);
                progress.scans.fetch_add(1, std::memory_order_relaxed);
            }
        });
    }

    // Each participant's share; the readers' is what the test is about, the writers' keeps them changing
    // the slots for the whole run.
    const std::uint64_t minReads = sorvotest::soakWork(10000), minLabelReads = sorvotest::soakWork(1000),
                        minScans = sorvotest::soakWork(300), minWrites = sorvotest::soakWork(5000),
                        minCycles = config.churn ? sorvotest::soakWork(5) : 0,
                        minLabelWrites = config.labelThreadPerSlot ? sorvotest::soakWork(2000) : 0;
    // Called for the printout after the join, when the counters are final. Six numbers of up to 20
    // digits each fit the buffer together with the text.
    auto figures = [&] {
        char text[400];
        std::snprintf(text, sizeof text,
                      "least per reader: %llu reads, %llu label reads, %llu scans; least per writer: %llu writes, "
                      "%llu claim cycles, %llu label writes",
                      static_cast<unsigned long long>(least(readerProgress, &Progress::reads)),
                      static_cast<unsigned long long>(least(readerProgress, &Progress::labelReads)),
                      static_cast<unsigned long long>(least(readerProgress, &Progress::scans)),
                      static_cast<unsigned long long>(least(writerProgress, &Progress::writes)),
                      static_cast<unsigned long long>(least(writerProgress, &Progress::cycles)),
                      static_cast<unsigned long long>(least(writerProgress, &Progress::labelWrites)));
        return std::string(text);
    };
    // Taken just before the start signal, so the time excludes creating the threads.
    const auto start = std::chrono::steady_clock::now();
    // The flag is set before the notification: a thread that reaches its wait later finds it true
    // and goes straight on.
    go.store(true);
    go.notify_all();
    // All shares must be met at once. Shares that do not apply to a configuration are 0 and hold
    // from the start, such as claim cycles without churn.
    const bool done = sorvotest::waitUntilDone([&] {
        return least(readerProgress, &Progress::reads) >= minReads &&
               least(readerProgress, &Progress::labelReads) >= minLabelReads &&
               least(readerProgress, &Progress::scans) >= minScans &&
               least(writerProgress, &Progress::writes) >= minWrites &&
               least(writerProgress, &Progress::cycles) >= minCycles &&
               least(writerProgress, &Progress::labelWrites) >= minLabelWrites;
    });
    // Set whether or not the shares were met, since the threads leave their loops on this flag
    // alone and the joins would otherwise not return.
    stop.store(true);
    for (auto& thread : threads) thread.join();
    const double seconds = sorvotest::secondsSince(start);

    Totals sum;
    for (const Totals& t : totals) {
        sum.reads += t.reads;
        sum.labelReads += t.labelReads;
        sum.scanned += t.scanned;
        sum.bad += t.bad;
        // Keeps the message of the lowest-numbered reader that had one, which need not be the
        // earliest in time.
        if (sum.firstProblem.empty()) sum.firstProblem = t.firstProblem;
    }
    // Both checks are EXPECT, so a mismatch does not hide a shortage of work and the figures are
    // printed either way.
    EXPECT_EQ(sum.bad, 0u) << sum.firstProblem;
    EXPECT_TRUE(done) << "not enough work done before the deadline (" << seconds << " s): " << figures()
                      << "; wanted per reader " << minReads << " reads, " << minLabelReads << " label reads, "
                      << minScans << " scans, per writer " << minWrites << " writes, " << minCycles << " claim cycles, "
                      << minLabelWrites << " label writes";
    std::printf("soak figures: %.2f s: reads %llu, label reads %llu, scanned %llu, claim cycles %llu; %s\n", seconds,
                static_cast<unsigned long long>(sum.reads), static_cast<unsigned long long>(sum.labelReads),
                static_cast<unsigned long long>(sum.scanned), static_cast<unsigned long long>(cycles.load()),
                figures().c_str());
}

// The first set has 64 writers competing for slots and writing their own labels; the second has 8
// fixed owners, each with a second thread for labels. With the three readers that makes 67 and 19
// threads.
INSTANTIATE_TEST_SUITE_P(Tables, GroupTableSoak, ::testing::Values(Config{64, true, false}, Config{8, false, true}),
                         [](const ::testing::TestParamInfo<Config>& info) {
                             // The name depends on churn alone. Test names within a suite must be
                             // unique, so another configuration needs a further distinction here.
                             return info.param.churn ? std::string("AllSlotsWithReclaims")
                                                     : std::string("SeparateLabelThreads");
                         });

}  // namespace
}  // namespace sorvoautomixer::automix
