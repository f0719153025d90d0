#include "updates/update_worker.h"

#include <cstdint>
#include <functional>
#include <random>
#include <system_error>

namespace sorvolith::updates {

namespace {

std::uint32_t seed() {
    try {
        std::random_device device("/dev/urandom");
        return static_cast<std::uint32_t>(device());
    } catch (...) {
        // Without a random source the start-up spread still differs between instances and launches.
        const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
        return static_cast<std::uint32_t>(std::hash<std::thread::id>{}(std::this_thread::get_id()) ^
                                          static_cast<std::size_t>(now));
    }
}

}  // namespace

void UpdateWorker::start(std::function<void()> h) {
    if (thread.joinable()) return;
    hook = std::move(h);
    try {
        thread = std::thread([this] { run(); });
    } catch (const std::system_error&) {
        // No thread to be had (the process is out of them): this instance simply never checks, and the
        // plug-in that starts the worker is not failed for it.
    }
}

void UpdateWorker::stop() {
    {
        std::lock_guard<std::mutex> lock(mutex);
        stopping = true;
    }
    wakeUp.notify_all();
    if (thread.joinable() && thread.get_id() != std::this_thread::get_id()) thread.join();
}

bool UpdateWorker::waitFor(std::chrono::milliseconds duration) {
    std::unique_lock<std::mutex> lock(mutex);
    const auto deadline = std::chrono::steady_clock::now() + duration;
    wakeUp.wait_until(lock, deadline, [this] { return stopping; });
    return !stopping;
}

void UpdateWorker::run() {
    std::mt19937 random(seed());
    std::uniform_int_distribution<long long> spread(0, timing.firstSpread.count());
    if (!waitFor(timing.firstDelay + std::chrono::milliseconds(spread(random)))) return;

    using Clock = std::chrono::steady_clock;
    bool ranBefore = false;
    Clock::time_point lastEnd{};
    for (;;) {
        if (!ranBefore || Clock::now() - lastEnd >= timing.interval) {
            if (hook) {
                try {
                    hook();
                } catch (...) {
                    // The update notice fails silently; an escaping exception must not end the host.
                }
            }
            ranBefore = true;
            lastEnd = Clock::now();
        }
        if (!waitFor(timing.tick)) return;
    }
}

}  // namespace sorvolith::updates
