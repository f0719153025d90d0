// The frame pacer shared by the editor windows of a process, on a clock of its own: each window's wait
// after a frame, the meters' slower pace, the share several windows have together, and who goes first.

#include "framework/frame_pacer.h"

#include <gtest/gtest.h>

namespace {

using iplug::FramePacer;
using namespace std::chrono_literals;

FramePacer::Clock::time_point at(std::chrono::microseconds t) {
    return FramePacer::Clock::time_point{} + 1h + t;  // away from the clock's zero
}

TEST(FramePacer, AWindowWaitsTheLongerOfAFrameAndThreeTimesItsLastFrame) {
    struct Case {
        std::chrono::microseconds cost;  // of the frame just drawn, from 0
        bool urgent;
        std::chrono::microseconds firstAllowed;  // after the frame's end
    };
    const Case cases[] = {
        {2ms, true, 16ms},    // cheap frame: the 16 ms period
        {10ms, true, 30ms},   // 3 t
        {47ms, true, 141ms},  // a 2x frame on a software renderer
        // Only meters changed: 33.3 ms from the last frame's start, unless 3 t is longer.
        {2ms, false, 33333us - 2ms},
        {20ms, false, 60ms},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cost.count());
        FramePacer pacer;
        FramePacer::Slot slot(pacer);
        EXPECT_TRUE(slot.MayDraw(at(0us), c.urgent));  // the first frame never waits
        slot.FrameDone(at(0us), at(c.cost));
        EXPECT_FALSE(slot.MayDraw(at(c.cost + c.firstAllowed - 1us), c.urgent));
        EXPECT_TRUE(slot.MayDraw(at(c.cost + c.firstAllowed), c.urgent));
    }
}

// A window's first frame compiles the GL programs and rasterises every glyph and image: on a slow machine
// it can take seconds, and three times that would keep the next change (the status line set by the first
// idle tick) off the screen. It holds neither its own window nor the others beyond the 16 ms period; the
// frame after it paces as usual.
TEST(FramePacer, AFrameThatSetsNoPaceHoldsNoWindowBack) {
    FramePacer pacer;
    FramePacer::Slot first(pacer), other(pacer);
    EXPECT_TRUE(first.MayDraw(at(0us), true));
    first.FrameDone(at(0us), at(9s), false);
    EXPECT_TRUE(other.MayDraw(at(9s + 1ms), true));
    other.NothingToDraw();
    EXPECT_FALSE(first.MayDraw(at(9s + 16ms - 1us), true));
    EXPECT_TRUE(first.MayDraw(at(9s + 16ms), true));
    first.FrameDone(at(9s + 16ms), at(9s + 26ms));  // 10 ms: the next waits 30 ms
    EXPECT_FALSE(first.MayDraw(at(9s + 56ms - 1us), true));
    EXPECT_TRUE(first.MayDraw(at(9s + 56ms), true));
}

TEST(FramePacer, WindowsShareOneQuarterAndTheLongestWaitingGoesFirst) {
    FramePacer pacer;
    FramePacer::Slot a(pacer), b(pacer), c(pacer);
    EXPECT_TRUE(b.MayDraw(at(0us), true));
    EXPECT_FALSE(c.MayDraw(at(1ms), true));  // b has wanted longer
    EXPECT_FALSE(a.MayDraw(at(2ms), true));
    b.FrameDone(at(0us), at(20ms));
    // No window draws within 3 t of any window's frame of t.
    EXPECT_FALSE(c.MayDraw(at(79ms), true));
    EXPECT_FALSE(a.MayDraw(at(79ms), true));
    // Then c, which asked before a.
    EXPECT_FALSE(a.MayDraw(at(80ms), true));
    EXPECT_TRUE(c.MayDraw(at(80ms), true));
    c.FrameDone(at(80ms), at(85ms));
    EXPECT_FALSE(a.MayDraw(at(99ms), true));
    EXPECT_TRUE(a.MayDraw(at(100ms), true));
}

TEST(FramePacer, AWindowThatStopsAskingHoldsNoOneUp) {
    struct Case {
        const char* name;
        bool leavesOff;                  // the older window says it has nothing to draw
        std::chrono::microseconds asks;  // when the younger asks again
        bool allowed;
    };
    const Case cases[] = {
        {"older window still wants", false, 30ms, false},
        {"older window has nothing to draw", true, 30ms, true},
        {"older window's loop stalls", false,
         1ms + std::chrono::duration_cast<std::chrono::microseconds>(FramePacer::kFairnessLimit), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FramePacer pacer;
        FramePacer::Slot older(pacer), younger(pacer);
        EXPECT_TRUE(older.MayDraw(at(0us), true));  // and does not draw
        EXPECT_FALSE(younger.MayDraw(at(1ms), true));
        if (c.leavesOff) older.NothingToDraw();
        EXPECT_EQ(younger.MayDraw(at(c.asks), true), c.allowed);
    }
}

}  // namespace
