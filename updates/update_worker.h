// The background thread that drives one instance's update check: a random first run 4 to 10 s after start
// (so instances loaded together spread their first checks), then one run whenever 600 s of steady-clock
// time have passed since the previous run ended, tested every 5 s. stop() ends any wait at once and joins;
// a run in progress finishes first.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace sorvolith::updates {

class UpdateWorker {
public:
    // The schedule; tests shorten it.
    struct Timing {
        std::chrono::milliseconds firstDelay{4000};   // the first run comes after firstDelay ..
        std::chrono::milliseconds firstSpread{6000};  // .. firstDelay + firstSpread, drawn uniformly
        std::chrono::milliseconds interval{600000};   // from the end of one run to the start of the next, at least
        std::chrono::milliseconds tick{5000};         // how often the interval is tested
    };

    UpdateWorker() = default;
    explicit UpdateWorker(Timing timing) : timing(timing) {}
    ~UpdateWorker() { stop(); }
    UpdateWorker(const UpdateWorker&) = delete;
    UpdateWorker& operator=(const UpdateWorker&) = delete;

    // Stores the hook and starts the thread; a second call while a thread exists does nothing. When no thread
    // can be created the worker stays idle and nothing is thrown.
    void start(std::function<void()> hook);
    // Requests the stop, wakes the thread and joins it. Repeated calls, or calls before start, are harmless.
    void stop();

private:
    void run();
    // Waits the given time or until stop is requested; false when stopping.
    bool waitFor(std::chrono::milliseconds duration);

    Timing timing;
    std::function<void()> hook;
    std::mutex mutex;
    std::condition_variable wakeUp;
    bool stopping = false;
    std::thread thread;
};

}  // namespace sorvolith::updates
