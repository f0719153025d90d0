// Writers publish reports whose settings all derive from the settings version while one microphone takes
// its view hop after hop: the view reads the slot words itself, so a torn read shows up as settings that
// do not belong to the adopted version. Runs until the view has taken enough hops and adopted the
// writers' settings often enough, never for a fixed time (support/soak.h).

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/group_table.h"
#include "engine/group_view.h"
#include "support/soak.h"

namespace sorvoautomixer::automix {
namespace {

// Settings of version v (exactly representable floats).
float rangeOf(std::uint64_t v) {
    return static_cast<float>(v % 31);
}
float rideOf(std::uint64_t v) {
    return static_cast<float>(v % 13);
}
float targetOf(std::uint64_t v) {
    return -static_cast<float>(v % 41);
}

MicReport member(std::uint64_t n, std::uint64_t version) {
    MicReport r;
    r.valid = true;
    r.group = 0;
    r.projectId = 7;
    r.levelDb = -30.0f - static_cast<float>(n % 7);
    r.floorDb = -80.0f;
    r.referenceDb = -120.0f;
    r.floorToken = n;
    r.heartbeat = n;
    r.settingsVersion = version;
    r.rangeDb = rangeOf(version);
    r.rideDb = rideOf(version);
    r.targetDb = targetOf(version);
    return r;
}

TEST(GroupViewConcurrency, ViewsNeverMixTwoReportsOfOneSlot) {
    constexpr int kWriters = 6;
    auto table = std::make_unique<GroupTable>();
    for (int i = 0; i <= kWriters; ++i) ASSERT_EQ(table->claimSlot(), i);
    const int own = kWriters;

    std::atomic<bool> stop{false};
    std::vector<std::thread> writers;
    std::vector<std::atomic<std::uint64_t>> writes(kWriters);
    for (int w = 0; w < kWriters; ++w) {
        writers.emplace_back([&, w] {
            // Versions interleave between writers, so the highest one moves from slot to slot.
            // A pause between writes, as between hops, so that reads also succeed under a slow sanitizer.
            for (std::uint64_t n = 1; !stop.load(std::memory_order_relaxed); ++n) {
                table->write(w, member(n, n * kWriters + static_cast<std::uint64_t>(w)));
                writes[static_cast<std::size_t>(w)].store(n, std::memory_order_relaxed);
                std::this_thread::yield();
            }
        });
    }

    GroupTable::Reader reader{.table = table.get(), .staleLimit = ~std::uint64_t{0} / 2};
    std::uint64_t views = 0, adopted = 0, bad = 0;
    std::string firstProblem;
    // Enough hops, enough of them adopting a writer's settings, and every writer busy meanwhile.
    const std::uint64_t minViews = sorvotest::soakWork(20000), minAdopted = sorvotest::soakWork(1000),
                        minWrites = sorvotest::soakWork(200);
    auto leastWrites = [&] {
        std::uint64_t m = ~std::uint64_t{0};
        for (const auto& n : writes) m = std::min(m, n.load(std::memory_order_relaxed));
        return m;
    };
    const auto start = std::chrono::steady_clock::now();
    const auto deadline = start + sorvotest::soakDeadline();
    bool done = false;
    for (std::uint64_t hop = 1;; ++hop) {
        if (hop % 64 == 0) {
            done = views >= minViews && adopted >= minAdopted && leastWrites() >= minWrites;
            if (done || std::chrono::steady_clock::now() > deadline) break;
        }
        const MicReport ownReport = member(hop, 0);
        table->write(own, ownReport);
        reader.ownCounter = hop;
        const GroupView v = view(reader, own, ownReport);
        ++views;
        if (v.settingsVersion != 0) ++adopted;
        const bool settingsMatch = v.rangeDb == rangeOf(v.settingsVersion) && v.rideDb == rideOf(v.settingsVersion) &&
                                   v.targetDb == targetOf(v.settingsVersion);
        if (!settingsMatch || v.count < 1 || v.count > kWriters + 1) {
            if (bad++ == 0)
                firstProblem = "version " + std::to_string(v.settingsVersion) + " range " + std::to_string(v.rangeDb) +
                               " count " + std::to_string(v.count);
        }
    }
    stop = true;
    for (auto& t : writers) t.join();
    const double seconds = sorvotest::secondsSince(start);

    EXPECT_EQ(bad, 0u) << firstProblem;
    // Adopted views show the writers' settings were seen, not only the own.
    EXPECT_TRUE(done) << "not enough work done before the deadline (" << seconds << " s): " << views << " views, "
                      << adopted << " adopted, least per writer " << leastWrites() << " writes; wanted " << minViews
                      << ", " << minAdopted << ", " << minWrites;
    std::printf("soak figures: %.2f s: %llu views, %llu adopted, least per writer %llu writes\n", seconds,
                static_cast<unsigned long long>(views), static_cast<unsigned long long>(adopted),
                static_cast<unsigned long long>(leastWrites()));
}

}  // namespace
}  // namespace sorvoautomixer::automix
