#include "updates/update_worker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

using sorvolith::updates::UpdateWorker;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Upper bounds only catch a schedule that is far off (seconds where milliseconds were meant, a wait for
// a run or tick that should never be waited for); a loaded machine under a sanitizer may be late by
// seconds, so they leave that much room, and the waits they must tell apart are made an hour long.
constexpr milliseconds kSlack{30000};
constexpr milliseconds kHour{3600000};

struct Runs {
    std::mutex mutex;
    std::vector<std::pair<Clock::time_point, Clock::time_point>> spans;  // start and end of each run

    std::size_t count() {
        std::lock_guard<std::mutex> lock(mutex);
        return spans.size();
    }
    bool waitFor(std::size_t n, milliseconds limit) {
        const auto end = Clock::now() + limit;
        while (count() < n) {
            if (Clock::now() > end) return false;
            std::this_thread::sleep_for(milliseconds(2));
        }
        return true;
    }
    std::function<void()> hook(milliseconds busy = milliseconds(0)) {
        return [this, busy] {
            const auto start = Clock::now();
            if (busy.count() > 0) std::this_thread::sleep_for(busy);
            std::lock_guard<std::mutex> lock(mutex);
            spans.emplace_back(start, Clock::now());
        };
    }
};

TEST(UpdateWorker, DefaultScheduleIsFourToTenSecondsThenEvery600) {
    const UpdateWorker::Timing t;
    EXPECT_EQ(t.firstDelay, milliseconds(4000));
    EXPECT_EQ(t.firstDelay + t.firstSpread, milliseconds(10000));
    EXPECT_EQ(t.interval, milliseconds(600000));
    EXPECT_EQ(t.tick, milliseconds(5000));
}

TEST(UpdateWorker, StoppedDuringTheFirstWaitNeverRunsTheHook) {
    for (const milliseconds after : {milliseconds(0), milliseconds(300)}) {
        SCOPED_TRACE(after.count());
        std::atomic<int> runs{0};
        UpdateWorker::Timing timing;
        timing.firstDelay = kHour;
        timing.tick = kHour;
        UpdateWorker worker(timing);
        worker.start([&] { ++runs; });
        std::this_thread::sleep_for(after);
        const auto start = Clock::now();
        worker.stop();
        EXPECT_LT(Clock::now() - start, kSlack);  // far below the hour the first wait lasts
        EXPECT_EQ(runs.load(), 0);
        worker.stop();  // again: nothing more happens
    }
}

TEST(UpdateWorker, StopWithoutStartAndDestructionAreHarmless) {
    {
        UpdateWorker idle;
        idle.stop();
        idle.stop();
    }
    std::atomic<int> runs{0};
    const auto start = Clock::now();
    {
        UpdateWorker::Timing timing;
        timing.firstDelay = kHour;
        timing.tick = kHour;
        UpdateWorker worker(timing);
        worker.start([&] { ++runs; });
    }  // the destructor stops and joins, without waiting out the first wait
    EXPECT_LT(Clock::now() - start, kSlack);
    EXPECT_EQ(runs.load(), 0);
}

TEST(UpdateWorker, FirstRunComesWithinTheRandomStartWindow) {
    UpdateWorker::Timing timing;
    timing.firstDelay = milliseconds(200);
    timing.firstSpread = milliseconds(300);
    timing.interval = milliseconds(60000);
    timing.tick = milliseconds(50);
    constexpr int kWorkers = 6;
    std::vector<std::unique_ptr<Runs>> runs;
    std::vector<std::unique_ptr<UpdateWorker>> workers;
    const auto start = Clock::now();
    for (int i = 0; i < kWorkers; ++i) {
        runs.push_back(std::make_unique<Runs>());
        workers.push_back(std::make_unique<UpdateWorker>(timing));
        workers.back()->start(runs.back()->hook());
    }
    for (auto& r : runs) ASSERT_TRUE(r->waitFor(1, milliseconds(500) + kSlack));
    std::this_thread::sleep_for(milliseconds(200));  // several ticks: no second run within the interval
    for (auto& w : workers) w->stop();
    for (auto& r : runs) {
        ASSERT_EQ(r->count(), 1u);
        const auto first = r->spans[0].first - start;
        EXPECT_GE(first, milliseconds(200));
        EXPECT_LE(first, milliseconds(500) + kSlack);
    }
}

TEST(UpdateWorker, NextRunStartsOneIntervalAfterThePreviousRunEnded) {
    UpdateWorker::Timing timing;
    timing.firstDelay = milliseconds(50);
    timing.firstSpread = milliseconds(0);
    timing.interval = milliseconds(400);
    timing.tick = milliseconds(50);
    Runs runs;
    UpdateWorker worker(timing);
    const auto start = Clock::now();
    worker.start(runs.hook(milliseconds(150)));  // each run lasts 150 ms
    ASSERT_TRUE(runs.waitFor(3, milliseconds(1500) + 3 * kSlack));
    worker.stop();
    std::lock_guard<std::mutex> lock(runs.mutex);
    EXPECT_GE(runs.spans[0].first - start, milliseconds(50));
    for (std::size_t i = 1; i < runs.spans.size(); ++i) {
        const auto gap = runs.spans[i].first - runs.spans[i - 1].second;
        EXPECT_GE(gap, milliseconds(400)) << "run " << i;                // measured from the end of the last run
        EXPECT_LE(gap, milliseconds(400 + 50) + kSlack) << "run " << i;  // tested at every tick
    }
}

TEST(UpdateWorker, StopWaitsForARunningHookAndNoLonger) {
    UpdateWorker::Timing timing;
    timing.firstDelay = milliseconds(10);
    timing.firstSpread = milliseconds(0);
    timing.interval = kHour;  // a stop that waited for the next tick or run would take an hour
    timing.tick = kHour;
    std::atomic<bool> started{false};
    std::atomic<bool> finished{false};
    UpdateWorker worker(timing);
    worker.start([&] {
        started = true;
        std::this_thread::sleep_for(milliseconds(800));
        finished = true;
    });
    const auto limit = Clock::now() + kSlack;
    while (!started && Clock::now() < limit) std::this_thread::sleep_for(milliseconds(1));
    ASSERT_TRUE(started);
    const auto stopAt = Clock::now();
    worker.stop();
    const auto took = Clock::now() - stopAt;
    EXPECT_TRUE(finished);
    EXPECT_LT(took, milliseconds(800) + kSlack);
}

TEST(UpdateWorker, HookThatThrowsDoesNotEndTheSchedule) {
    UpdateWorker::Timing timing;
    timing.firstDelay = milliseconds(10);
    timing.firstSpread = milliseconds(0);
    timing.interval = milliseconds(50);
    timing.tick = milliseconds(10);
    std::atomic<int> runs{0};
    UpdateWorker worker(timing);
    worker.start([&] {
        ++runs;
        throw std::runtime_error("fetch failed");
    });
    const auto limit = Clock::now() + milliseconds(200) + kSlack;
    while (runs < 3 && Clock::now() < limit) std::this_thread::sleep_for(milliseconds(2));
    worker.stop();
    EXPECT_GE(runs.load(), 3);
}

}  // namespace
