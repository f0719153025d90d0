#pragma once
// Soak and liveness tests run until every participant has done its share of work, never for a fixed
// wall time: how much a thread gets done in a second depends on the machine's load (CI often runs at
// several times its core count). A generous deadline only ends a run that is stuck; the test then
// fails, saying how much was done.
//
// SORVO_SOAK_SCALE multiplies the work asked of each participant (e.g. 50 for a long soak by hand);
// SORVO_SOAK_DEADLINE_SECONDS replaces the deadline (default 300 s, below ctest's timeouts).

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <thread>

namespace sorvotest {

inline std::uint64_t soakWork(std::uint64_t base) {
    if (const char* text = std::getenv("SORVO_SOAK_SCALE")) {
        const double scale = std::atof(text);
        if (scale > 0) return static_cast<std::uint64_t>(static_cast<double>(base) * scale) + 1;
    }
    return base;
}

inline std::chrono::steady_clock::duration soakDeadline() {
    double seconds = 300;
    if (const char* text = std::getenv("SORVO_SOAK_DEADLINE_SECONDS"))
        if (std::atof(text) > 0) seconds = std::atof(text);
    return std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(seconds));
}

// Polls done() until it holds or the deadline passes; returns whether it held.
template <class Done>
bool waitUntilDone(Done done, std::chrono::steady_clock::duration deadline = soakDeadline()) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return done();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// Seconds since a start, for the printed figures.
inline double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace sorvotest
