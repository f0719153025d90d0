#pragma once
// Paces the frames of every editor window of the process, so that drawing costs the host's user-interface
// thread at most about a quarter of its time whatever a frame costs on this machine:
// - after a frame that took t, a window waits at least max(16 ms, 3 t) from that frame's end;
// - a frame where only refresh displays (meters) changed waits 33 ms from the previous frame's start;
// - no window draws within 3 t of the end of any window's frame of t, so several editors on one thread
//   share the same quarter;
// - among windows that may draw, the one that has wanted to draw longest goes first (for at most
//   kFairnessLimit; a window whose loop stalls holds no one up).
//
// Threads: any; each window calls with its own slot from its own thread (usually all on the host's UI
// thread). Times are passed in, so the rules can be checked without a clock.

#include <chrono>
#include <mutex>
#include <vector>

namespace iplug {

class FramePacer {
public:
    using Clock = std::chrono::steady_clock;
    using Duration = Clock::duration;

    static constexpr Duration kMinPeriod = std::chrono::milliseconds(16);
    static constexpr Duration kDisplayPeriod = std::chrono::microseconds(33333);
    static constexpr int kCostFactor = 3;
    static constexpr Duration kFairnessLimit = std::chrono::milliseconds(100);

    class Slot {
    public:
        explicit Slot(FramePacer& pacer);
        ~Slot();
        Slot(const Slot&) = delete;
        Slot& operator=(const Slot&) = delete;

        // Whether this window may draw now; urgent is false when only refresh displays changed. Asking
        // counts as wanting to draw, until FrameDone or NothingToDraw.
        bool MayDraw(Clock::time_point now, bool urgent);
        // A frame (drawing, finishing and showing it) ran from start to end. A frame that sets no pace
        // holds no window back beyond the 16 ms period: a window's first frame, whose cost is mostly work
        // done once (compiling the GL programs, rasterising glyphs and images).
        void FrameDone(Clock::time_point start, Clock::time_point end, bool setsPace = true);
        // Nothing to draw (clean, or hidden): stops wanting.
        void NothingToDraw();

    private:
        friend class FramePacer;
        bool ownTurn(Clock::time_point now, bool urgent) const;

        FramePacer& pacer_;
        bool drawn_ = false;  // any frame yet
        Clock::time_point lastStart_, lastEnd_;
        Duration lastCost_{};
        bool wanting_ = false;
        bool wantingUrgent_ = false;
        Clock::time_point wantingSince_;
    };

    // The process's pacer, shared by every editor window.
    static FramePacer& Shared();

private:
    std::mutex mutex_;
    std::vector<Slot*> slots_;
    bool anyFrame_ = false;
    Clock::time_point lastEnd_;
    Duration lastCost_{};
};

}  // namespace iplug
