// Room-tone (noise-floor) tracker by minimum statistics: the floor is the lowest level measured over
// the last eight sub-windows plus the current one. Fed once per control hop with a level in dB.
// Plain value type; allocates nothing.
#pragma once

#include <algorithm>
#include <cstdint>

namespace sorvoautomixer::automix {

struct RoomTone {
    static constexpr int kSubWindows = 8;

    float mins[kSubWindows] = {};
    std::int32_t subWindowHops = 1;
    std::int32_t count = 0;  // hops in the current sub-window
    std::int32_t index = 0;  // next entry of mins
    std::int32_t warmupHops = 0;
    std::int32_t warmupLeft = 0;
    bool started = false;
    float runningMin = -140.0f;
    float floor = -140.0f;  // the tracked room tone in dB

    // Sets the sub-window length (at least 1 hop) and the warm-up (at least 0 hops); call restart() after.
    inline void prepare(std::int32_t subWindow, std::int32_t warmup) noexcept {
        subWindowHops = std::max<std::int32_t>(1, subWindow);
        warmupHops = std::max<std::int32_t>(0, warmup);
    }

    // Starts the warm-up again. The minima, runningMin and floor keep their values until the warm-up
    // overwrites the floor with the first measured value.
    inline void restart() noexcept {
        started = false;
        count = 0;
        index = 0;
        warmupLeft = warmupHops;
    }

    inline void measure(float x) noexcept {
        if (warmupLeft > 0) {
            --warmupLeft;
            floor = x;
            return;
        }
        if (!started) {
            started = true;
            for (float& m : mins) m = x;
            runningMin = x;
            floor = x;
            count = 0;
            return;
        }
        runningMin = std::min(x, runningMin);
        if (++count >= subWindowHops) {
            mins[index] = runningMin;
            index = (index + 1) % kSubWindows;
            runningMin = x;
            count = 0;
        }
        float lowest = runningMin;
        for (float m : mins) lowest = std::min(lowest, m);
        floor = lowest;
    }
};

}  // namespace sorvoautomixer::automix
