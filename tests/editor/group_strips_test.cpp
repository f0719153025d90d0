// The meters view's strips: content width, overflow and the scroll that drag and wheel move within its
// range, kept in range when the strips change.

#include <gtest/gtest.h>

#include <vector>

#include "control_rig.h"
#include "editor/gain_displays.h"
#include "support/plugin_sandbox.h"

namespace {

// Checks a strips control attached to a test rig, partly by direct calls and partly through the
// rig's mouse events. Each test starts with a fresh fixture, fills the control through show() and
// reads its scroll back in layout units. The scroll carries over from step to step within a test,
// so reordering steps changes the expected numbers.
static auto* const sandbox = addPluginSandbox();

using namespace controltest;
using Strip = GroupStripsControl::Strip;

class GroupStrips : public ::testing::Test {
protected:
    void show(size_t n) {
        strips->setStrips(std::vector<Strip>(n, Strip{"Mic", gr(185), false, 0.f, false, false}), "");
    }

    // Must stay declared before strips, whose initialiser already calls rig.attach().
    Rig rig;
    GroupStripsControl* strips =
        rig.attach(new GroupStripsControl(IRECT(30, 104, 512, 358), kAccent), kGroupStripsTag, "meters");
};

TEST_F(GroupStrips, ContentWidthAndOverflow) {
    struct Case {
        size_t n;
        float width;
        bool overflows;
        float maxScroll;
    };
    // The widths fit 81 * n - 6: 75 per strip with gaps of 6 between them. The control is 482
    // wide, so six strips (480) fit and seven (561) leave 79 to scroll.
    const Case cases[] = {
        {0, 0.f, false, 0.f},   {1, 75.f, false, 0.f},    {6, 480.f, false, 0.f},
        {7, 561.f, true, 79.f}, {12, 966.f, true, 484.f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.n);
        show(c.n);
        EXPECT_FLOAT_EQ(strips->contentWidth(), c.width);
        EXPECT_EQ(strips->overflows(), c.overflows);
        EXPECT_FLOAT_EQ(strips->maxScroll(), c.maxScroll);
    }
}

TEST_F(GroupStrips, WheelAndDragScrollWithinTheRange) {
    show(7);
    // One wheel unit moves the strips 24, and a negative turn raises the scroll.
    rig.ui.OnMouseWheel(200.f, 200.f, IMouseMod(), -1.f);
    EXPECT_FLOAT_EQ(strips->scroll, 24.f);
    rig.down(200.f, 200.f);
    rig.drag(190.f, 200.f, -10.f, 0.f);  // the strips follow the pointer
    EXPECT_FLOAT_EQ(strips->scroll, 34.f);
    rig.drag(190.f, 230.f, 0.f, 30.f);  // vertical moves do nothing
    EXPECT_FLOAT_EQ(strips->scroll, 34.f);
    // 34 + 100 would be 134, so it stops at 79.
    rig.drag(90.f, 230.f, -100.f, 0.f);
    EXPECT_FLOAT_EQ(strips->scroll, 79.f);
    rig.drag(400.f, 230.f, 310.f, 0.f);
    EXPECT_FLOAT_EQ(strips->scroll, 0.f);
    rig.up(400.f, 230.f);
    rig.ui.OnMouseWheel(200.f, 200.f, IMouseMod(), 1.f);
    EXPECT_FLOAT_EQ(strips->scroll, 0.f);
    rig.ui.OnMouseWheel(200.f, 200.f, IMouseMod(), -2.f);
    EXPECT_FLOAT_EQ(strips->scroll, 48.f);
    rig.ui.OnMouseWheel(200.f, 200.f, IMouseMod(), -2.f);
    EXPECT_FLOAT_EQ(strips->scroll, 79.f);
    rig.ui.OnMouseWheel(200.f, 200.f, IMouseMod(), 0.5f);
    EXPECT_FLOAT_EQ(strips->scroll, 67.f);
    // Scrolling is view state only: no parameter edit may reach the host.
    EXPECT_EQ(rig.host.take(), "");
}

TEST_F(GroupStrips, NewStripsKeepTheScrollInTheirRange) {
    show(12);
    // 20 * 24 = 480, just short of the 484 limit, so no clamping hides a reset by the next show().
    rig.ui.OnMouseWheel(200.f, 200.f, IMouseMod(), -20.f);
    EXPECT_FLOAT_EQ(strips->scroll, 480.f);
    show(12);  // the same group again: the view stays where it was
    EXPECT_FLOAT_EQ(strips->scroll, 480.f);
    show(7);
    EXPECT_FLOAT_EQ(strips->scroll, 79.f);
    // Two strips are 156 wide and fit, so the range shrinks to zero.
    show(2);
    EXPECT_FLOAT_EQ(strips->scroll, 0.f);
    strips->setStrips({}, "Alone in group A");
    EXPECT_TRUE(strips->strips.empty());
    EXPECT_EQ(strips->message, "Alone in group A");
    EXPECT_FLOAT_EQ(strips->scroll, 0.f);
}

}  // namespace
