// The header's view switch, the pill switches and the corner that scales the window, driven through the
// editor's event path with a real plug-in instance.

#include "editor/switch_controls.h"

#include <gtest/gtest.h>

#include <vector>

#include "control_rig.h"
#include "support/plugin_sandbox.h"

namespace {

// This initialiser runs before any test body, so the sandbox is registered before the first Rig
// creates its plug-in instance.
static auto* const sandbox = addPluginSandbox();

using namespace controltest;
using sorvoautomixer::plugin::ViewSwitchControl;

const IText kSwitchText(11.f, w(255), "Roboto-Regular");

// The margin is 3 on every side, so 256..408 becomes 259..405. The left segment takes the 78
// passed in and ends at 337, a gap of 2 follows, and the right one gets the remaining 66 from 339
// to 405.
TEST(ViewSwitch, SegmentsLeaveAMarginAndAGap) {
    Rig rig;
    auto* sw = rig.attach(new ViewSwitchControl(IRECT(256, 43, 408, 73), "CONTROLS", "METERS", 78.f, kAccent, w(82),
                                                w(107), gr(10), false, nullptr, kSwitchText));
    EXPECT_EQ(sw->leftSegment(), IRECT(259, 46, 337, 70));
    EXPECT_EQ(sw->rightSegment(), IRECT(339, 46, 405, 70));
    EXPECT_EQ(sw->GetParamIdx(), kNoParameter);
}

TEST(ViewSwitch, AClickSelectsTheOtherSideAndReportsItOnce) {
    struct Case {
        bool rightBefore;
        float x;
        bool rightAfter;
        bool called;
    };
    // The split lies at 338, halfway between 337 and 339, and counts as left. The callback is
    // expected only where the side changes.
    const Case cases[] = {
        {false, 300.f, false, false},  // the selected segment again: nothing
        {false, 338.f, false, false},  // the middle of the gap belongs to the left
        {false, 338.5f, true, true},   // just past it: right
        {false, 400.f, true, true},    //
        {true, 400.f, true, false},    //
        {true, 338.f, false, true},    //
        {true, 260.f, false, true},    //
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rightBefore << " click at " << c.x);
        Rig rig;
        std::vector<bool> calls;
        auto* sw = rig.attach(new ViewSwitchControl(
            IRECT(256, 43, 408, 73), "CONTROLS", "METERS", 78.f, kAccent, w(82), w(107), gr(10), c.rightBefore,
            [&](bool right) { calls.push_back(right); }, kSwitchText));
        // 58 is the middle of the height 43..73, so x alone decides the side.
        rig.click(c.x, 58.f);
        EXPECT_EQ(sw->rightSelected, c.rightAfter);
        if (c.called) {
            // The callback gets the new side, and the whole list is compared so that a second call
            // would fail too.
            EXPECT_EQ(calls, std::vector<bool>{c.rightAfter});
        } else {
            EXPECT_TRUE(calls.empty());
        }
        EXPECT_EQ(rig.host.take(), "");  // bound to no parameter
    }
}

TEST(ViewSwitch, WorksWithoutACallback) {
    Rig rig;
    auto* sw = rig.attach(new ViewSwitchControl(IRECT(256, 43, 408, 73), "CONTROLS", "METERS", 78.f, kAccent, w(82),
                                                w(107), gr(10), false, nullptr, kSwitchText));
    // With a null callback the click must still move the selection.
    rig.click(380.f, 58.f);
    EXPECT_TRUE(sw->rightSelected);
}

// The last constructor argument inverts the light: an inverted pill is lit while its value is off.
// Bypass uses this to light up while the plug-in is running, and ANFL lights up when it is on.
TEST(PillToggle, LitStateFollowsTheValueAndInversion) {
    Rig rig;
    auto* bypass = rig.attach(new PillToggleControl(IRECT(418, 43, 514, 73), kBypass, "ACTIVE", "BYPASSED",
                                                    IText(11.5f, w(255), "Roboto-Regular"), 1.f, kAccent, true));
    auto* anfl = rig.attach(new PillToggleControl(IRECT(27, 126, 81, 144), kAutoNoiseFloor, "ANFL", "ANFL",
                                                  IText(10.f, w(255), "Roboto-Regular"), 1.f, kAccent, false));
    EXPECT_EQ(bypass->dotLitColour, IColor(255, 0, 184, 255));
    // The constructor is given no back, outline or dot colour, so these are the control's own
    // defaults.
    EXPECT_EQ(bypass->backColour, gr(20));
    EXPECT_EQ(bypass->outlineColour, w(56));
    EXPECT_EQ(bypass->litOutlineColour, w(107));
    EXPECT_EQ(bypass->dotColour, w(56));

    EXPECT_FALSE(bypass->isOn());
    EXPECT_TRUE(bypass->isLit());  // running: lit
    EXPECT_FALSE(anfl->isLit());
    // Both values change from the plug-in side here, without a click, and the pills have to
    // follow.
    rig.set(kBypass, 1.0);
    rig.set(kAutoNoiseFloor, 1.0);
    EXPECT_TRUE(bypass->isOn());
    EXPECT_FALSE(bypass->isLit());
    EXPECT_TRUE(anfl->isLit());
}

TEST(PillToggle, AClickFlipsTheParameterAsOneGesture) {
    Rig rig;
    auto* pill = rig.attach(new PillToggleControl(IRECT(336, 336, 423, 360), kPriority, "PRIORITY", "PRIORITY",
                                                  IText(11.f, w(255), "Roboto-Regular"), 1.f, kAccent, false));
    rig.click(380.f, 348.f);
    // The host log names the parameter by index: b opens the gesture, p carries the normalised
    // value and e closes it. take() also empties the log, so the next check sees only the second
    // click.
    EXPECT_EQ(rig.host.take(), "b4 p4=1.0000 e4");
    EXPECT_DOUBLE_EQ(rig.value(kPriority), 1.0);
    EXPECT_DOUBLE_EQ(pill->GetValue(), 1.0);
    rig.click(340.f, 340.f);
    EXPECT_EQ(rig.host.take(), "b4 p4=0.0000 e4");
    EXPECT_DOUBLE_EQ(rig.value(kPriority), 0.0);
}

TEST(PillToggle, TheValueDecidesAtOneHalf) {
    struct Case {
        double before, after;
    };
    // Exactly 0.5 still counts as off and flips to 1, while 0.6 counts as on and flips to 0. The
    // result is always a full 0 or 1, never the mirrored value.
    for (const Case& c : {Case{0.4, 1.0}, Case{0.5, 1.0}, Case{0.6, 0.0}, Case{1.0, 0.0}, Case{0.0, 1.0}}) {
        SCOPED_TRACE(c.before);
        Rig rig;
        auto* pill = rig.attach(new PillToggleControl(IRECT(27, 126, 81, 144), kAutoNoiseFloor, "ANFL", "ANFL",
                                                      DEFAULT_TEXT, 1.f, kAccent, false));
        // This sets the control's value but not the parameter, so the click is judged by what the
        // control holds. Afterwards both must agree.
        pill->SetValueFromDelegate(c.before);
        rig.click(50.f, 135.f);
        EXPECT_DOUBLE_EQ(pill->GetValue(), c.after);
        EXPECT_DOUBLE_EQ(rig.plug.GetParam(kAutoNoiseFloor)->GetNormalized(), c.after);
    }
}

// The window side of the corner tests: resize requests and cursor changes.
class Window : public IGraphicsPlatform {
public:
    // Sizes arrive in window units, the design size times the scale, and are kept in order so
    // tests can count the requests.
    void PlatformResize(int windowW, int windowH) override { sizes.push_back({windowW, windowH}); }
    void SetPlatformCursor(ECursor cursor) override { cursors.push_back(cursor); }
    void SetKeyboardFocus(bool) override {}
    std::vector<std::pair<int, int>> sizes;
    std::vector<ECursor> cursors;
};

class CornerScale : public ::testing::Test {
protected:
    void SetUp() override { rig.ui.SetPlatform(&window); }
    // Members are destroyed in reverse order, window before rig, so the pointer to it has to be
    // taken out of rig.ui first.
    void TearDown() override { rig.ui.SetPlatform(nullptr); }
    // Sets the scale and presses at 534, 420, the centre of the corner control. The button stays
    // down, so the caller can go straight on with a drag.
    void startAt(float scale) {
        rig.ui.Resize(542, 428, scale, false);
        rig.down(534.f, 420.f);
    }
    float scale() const { return rig.ui.GetDrawScale(); }

    Rig rig;
    Window window;
    // Has to stay below rig, because its initialiser uses it. 542 is the design width that scales
    // are measured against, and 0.75 and 2.0 are the limits.
    CornerScaleControl* corner =
        rig.attach(new CornerScaleControl(IRECT(528, 414, 540, 426), 542.f, 0.75f, 2.0f, w(36), w(90)));
};

TEST_F(CornerScale, ADragScalesByTheLargerDeltaInWindowUnits) {
    struct Case {
        float start;
        float dX, dY;
        float expected;
    };
    // The new scale is (542 x start, truncated, + larger delta x start) / 542, held within the
    // limits. The larger delta is taken with its sign: of -20 and -30 it is -20, which gives 522.
    // A drag of -200 would give 342 / 542, about 0.63, and stops at 0.75.
    const Case cases[] = {
        {1.0f, 100.f, 0.f, 642.f / 542.f},                                      // about 1.1845
        {1.0f, 0.f, 100.f, 642.f / 542.f},                                      // downward counts the same
        {1.0f, 10.f, -30.f, 552.f / 542.f},                                     // the larger delta counts
        {1.0f, -20.f, -30.f, 522.f / 542.f}, {1.5f, 10.f, 0.f, 828.f / 542.f},  // 813 window units + 10 x 1.5
        {0.9f, 1.f, 0.f, 487.9f / 542.f},                                       // 487.8 truncated to 487, then 0.9 more
        {1.0f, -200.f, -200.f, 0.75f},                                          // the limits
        {1.0f, 1000.f, 0.f, 2.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.start << " by " << c.dX << ", " << c.dY);
        startAt(c.start);
        rig.drag(534.f + c.dX, 420.f + c.dY, c.dX, c.dY);
        rig.up(534.f + c.dX, 420.f + c.dY);
        EXPECT_NEAR(scale(), c.expected, 1e-5);
        EXPECT_EQ(rig.ui.Height(), 428);  // the design size stays
        EXPECT_EQ(rig.ui.Width(), 542);
    }
}

TEST_F(CornerScale, TheWindowIsAskedForEachNewScaleOnlyOnce) {
    startAt(1.0f);
    // Drops whatever the Resize in startAt recorded, so that only requests made by the drag are
    // counted.
    window.sizes.clear();
    rig.drag(434.f, 320.f, -100.f, -100.f);  // 442 / 542, above the limit
    // Deltas add up over the drag: 442 - 100 = 342, and 342 / 542 is below 0.75.
    rig.drag(334.f, 220.f, -100.f, -100.f);  // past the limit: 0.75
    rig.drag(234.f, 120.f, -100.f, -100.f);  // still 0.75: nothing more
    rig.drag(134.f, 20.f, -100.f, -100.f);
    rig.up(134.f, 20.f);
    ASSERT_EQ(window.sizes.size(), 2u);
    EXPECT_EQ(window.sizes[0], std::make_pair(442, 349));  // 428 x 442 / 542 = 349.03
    // 542 x 0.75 = 406.5 is requested as 407, and 428 x 0.75 is exactly 321.
    EXPECT_EQ(window.sizes[1], std::make_pair(407, 321));
    EXPECT_FLOAT_EQ(scale(), 0.75f);
    // A new press starts from the window width truncated to whole units: 406.5 counts as 406.
    startAt(0.75f);
    rig.drag(534.f, 420.f, 20.f, 0.f);
    // The drag of 20 counts as 20 x 0.75 = 15 window units.
    EXPECT_NEAR(scale(), (406.f + 15.f) / 542.f, 1e-6);
}

TEST_F(CornerScale, ADoubleClickReturnsToScaleOne) {
    for (float s : {0.75f, 1.5f, 2.0f}) {
        rig.ui.Resize(542, 428, s, false);
        rig.doubleClick(534.f, 420.f);
        EXPECT_FLOAT_EQ(scale(), 1.0f);
        // Only the last request is compared, since the Resize above may have recorded one as well.
        EXPECT_EQ(window.sizes.back(), std::make_pair(542, 428));
    }
}

TEST_F(CornerScale, HoverShowsTheDiagonalCursorAndLeavingRestoresTheOldOne) {
    // A cursor other than the arrow shows that the old one is really restored and not just reset
    // to a default. It is set before the list is cleared so that it doesn't count as a change.
    rig.ui.SetMouseCursor(ECursor::IBEAM);
    window.cursors.clear();
    rig.hover(100.f, 100.f);
    EXPECT_TRUE(window.cursors.empty());
    rig.hover(534.f, 420.f);
    rig.hover(536.f, 422.f);  // still over it: the cursor is set once
    EXPECT_TRUE(corner->hovering);
    EXPECT_TRUE(corner->GetMouseIsOver());
    EXPECT_EQ(corner->savedCursor, static_cast<int>(ECursor::IBEAM));
    EXPECT_EQ(window.cursors, std::vector<ECursor>{ECursor::SIZENWSE});
    // A drag in between changes nothing of it.
    rig.down(536.f, 422.f);
    // The drag ends at 546, beyond the corner's right edge at 540. Over the whole sequence the old
    // cursor may still come back only once.
    rig.drag(546.f, 422.f, 10.f, 0.f);
    rig.up(546.f, 422.f);
    rig.hover(100.f, 100.f);
    EXPECT_FALSE(corner->hovering);
    EXPECT_FALSE(corner->GetMouseIsOver());
    EXPECT_EQ(window.cursors, (std::vector<ECursor>{ECursor::SIZENWSE, ECursor::IBEAM}));
    EXPECT_EQ(rig.ui.GetMouseCursor(), ECursor::IBEAM);
}

}  // namespace
