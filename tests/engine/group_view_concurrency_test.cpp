// Writers publish reports whose settings all derive from the settings version while one microphone takes
// its view hop after hop: the view reads the slot words itself, so a torn read shows up as settings that
// do not belong to the adopted version. Runs for SORVO_SOAK_SECONDS (default 0.5 s).

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/group_table.h"
#include "engine/group_view.h"

namespace sorvoautomixer::automix {
namespace {

double soakSeconds() {
    if (const char* text = std::getenv("SORVO_SOAK_SECONDS")) {
        const double seconds = std::atof(text);
        if (seconds > 0) return seconds;
    }
    return 0.5;
}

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
    for (int w = 0; w < kWriters; ++w) {
        writers.emplace_back([&, w] {
            // Versions interleave between writers, so the highest one moves from slot to slot.
            // A pause between writes, as between hops, so that reads also succeed under a slow sanitizer.
            for (std::uint64_t n = 1; !stop.load(std::memory_order_relaxed); ++n) {
                table->write(w, member(n, n * kWriters + static_cast<std::uint64_t>(w)));
                std::this_thread::yield();
            }
        });
    }

    GroupTable::Reader reader{.table = table.get(), .staleLimit = ~std::uint64_t{0} / 2};
    std::uint64_t views = 0, adopted = 0, bad = 0;
    std::string firstProblem;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(soakSeconds());
    for (std::uint64_t hop = 1; std::chrono::steady_clock::now() < deadline; ++hop) {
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

    EXPECT_EQ(bad, 0u) << firstProblem;
    EXPECT_GT(views, 100u);
    EXPECT_GT(adopted, 0u);  // the writers' settings were seen, not only the own
}

}  // namespace
}  // namespace sorvoautomixer::automix
