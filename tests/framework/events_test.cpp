// Event dispatch of IGraphics as the window feeds it: capture, drag deltas, double clicks, the wheel,
// mouse-over tracking, hidden and mouse-blind controls, gestures reaching the host's component handler,
// values from the plug-in side, cursors, resizing and the editor's opening and closing.

#include <gtest/gtest.h>

#include "framework/icontrols.h"
#include "graphics_rig.h"

namespace graphicstest {
namespace {

// Fixture with two probe controls side by side: a carries the kGain parameter, b has none, so a
// test can tell parameter traffic from plain event delivery. Members are destroyed in reverse
// order, so g goes before the platform, handler and plug-in it was given.
class Events : public ::testing::Test {
protected:
    void SetUp() override {
        plug.setComponentHandler(&host);
        g.SetPlatform(&platform);
        a = new ProbeControl(IRECT(10, 10, 110, 110), kGain);
        b = new ProbeControl(IRECT(200, 10, 300, 110));
        g.AttachControl(a, 7, "left");
        g.AttachControl(b, 8, "right");
    }
    // The handler member is destroyed before plug, so it is unhooked here; otherwise plug would
    // keep a pointer to a dead object.
    void TearDown() override { plug.setComponentHandler(nullptr); }

    TestPlugin plug;
    RecordingHandler host;
    RecordingPlatform platform;
    IGraphics g{plug, 542, 428};
    ProbeControl* a = nullptr;
    ProbeControl* b = nullptr;
};

// The press picks the control that receives the following drags and the release, wherever the
// pointer goes. At x 250 the pointer is inside b's 200 to 300 span, yet the events still go to a.
TEST_F(Events, PressCapturesDragsAndReleaseWithDeltas) {
    const IMouseMod left(true);
    g.OnMouseDown(50, 50, left);
    g.OnMouseDrag(120, 60, 70, 10, left);
    g.OnMouseDrag(250, 50, 130, -10, left);  // over b, still a's
    g.OnMouseUp(250, 50, left);
    EXPECT_EQ(join(a->events), "down drag drag up");
    // One entry per recorded event: the zeros at the ends belong to the press and the release,
    // which carry no delta.
    EXPECT_EQ(a->dx, (std::vector<float>{0, 70, 130, 0}));
    EXPECT_EQ(a->dy, (std::vector<float>{0, 10, -10, 0}));
    EXPECT_TRUE(b->events.empty());
    // With nothing pressed a drag goes nowhere.
    g.OnMouseDrag(50, 50, 1, 1, left);
    // Still the four events from before: the release ended the capture, so a drag inside a's
    // bounds does not start a new one.
    EXPECT_EQ(a->events.size(), 4u);
}

TEST_F(Events, DoubleClickWheelAndModifiersReachTheControlUnderThePointer) {
    g.OnMouseDblClick(250, 50, IMouseMod(true));
    g.OnMouseWheel(250, 50, IMouseMod(false, false, false, false, true), -2.f);
    g.OnMouseWheel(150, 50, IMouseMod(), 1.f);  // between the controls
    EXPECT_EQ(join(b->events), "dbl wheel");
    // Index 0 is the double click and index 1 the wheel turn, whose distance the probe records in
    // dx.
    EXPECT_EQ(b->dx[1], -2.f);
    EXPECT_TRUE(b->alt[1]) << "Alt arrives with the event";
    EXPECT_FALSE(b->alt[0]);
    EXPECT_TRUE(a->events.empty());
}

// The new control overlaps a between 50 and 110 on both axes, so the point (60, 60) lies in both.
// Being attached later, top wins while it can take the mouse; in the other cases the same events
// must fall through to a.
TEST_F(Events, LaterControlsLieOnTopAndHiddenOrBlindOnesLetThePointerThrough) {
    auto* top = new ProbeControl(IRECT(50, 50, 150, 150));
    g.AttachControl(top, kNoTag, "top");
    struct Case {
        const char* what;
        std::function<void()> set, reset;
        bool topGetsIt;
    };
    const Case cases[] = {
        {"visible", [] {}, [] {}, true},
        {"hidden", [&] { g.HideControlsInGroup("top", true); }, [&] { g.HideControlsInGroup("top", false); }, false},
        {"ignores the mouse", [&] { top->SetIgnoreMouse(true); }, [&] { top->SetIgnoreMouse(false); }, false},
        {"disabled", [&] { top->SetDisabled(true); }, [&] { top->SetDisabled(false); }, false},
    };
    for (const Case& c : cases) {
        a->events.clear();
        top->events.clear();
        c.set();
        g.OnMouseDown(60, 60, IMouseMod(true));
        g.OnMouseUp(60, 60, IMouseMod(true));
        g.OnMouseWheel(60, 60, IMouseMod(), 1.f);
        // Undone before the checks, so each case starts with top visible and enabled.
        c.reset();
        EXPECT_EQ(top->events.empty(), !c.topGetsIt) << c.what;
        EXPECT_EQ(a->events.empty(), c.topGetsIt) << c.what;
    }
}

// Moving within one control repeats "over"; leaving it, for another control, for empty space or
// for outside the window, gives one "out".
TEST_F(Events, MouseOverIsTrackedOnlyWhenEnabled) {
    g.OnMouseOver(50, 50, IMouseMod());
    EXPECT_TRUE(a->events.empty());
    g.EnableMouseOver(true);
    g.OnMouseOver(50, 50, IMouseMod());
    g.OnMouseOver(60, 50, IMouseMod());
    EXPECT_TRUE(a->GetMouseIsOver());
    g.OnMouseOver(250, 50, IMouseMod());
    EXPECT_FALSE(a->GetMouseIsOver());
    EXPECT_TRUE(b->GetMouseIsOver());
    g.OnMouseOver(150, 50, IMouseMod());  // between: b is left
    EXPECT_FALSE(b->GetMouseIsOver());
    g.OnMouseOver(250, 50, IMouseMod());
    g.OnMouseOut();  // the pointer left the window
    EXPECT_EQ(join(a->events), "over over out");
    // The first pair comes from entering at x 250 and moving to the gap at 150, the second from
    // re-entering and then OnMouseOut.
    EXPECT_EQ(join(b->events), "over out over out");
    EXPECT_FALSE(b->GetMouseIsOver());
    // A control hidden under the pointer is no longer over.
    g.OnMouseOver(250, 50, IMouseMod());
    g.HideControlsInGroup("right", true);
    EXPECT_FALSE(b->GetMouseIsOver());
}

TEST_F(Events, APressOnAParameterControlIsOneGestureAroundTheControlsEvents) {
    // The control sends two values while pressed; the host sees begin before and end after them.
    auto* knob = new ProbeControl(IRECT(10, 200, 60, 250), kMix);
    g.AttachControl(knob);
    g.OnMouseDown(20, 210, IMouseMod(true));
    // Each letter is a begin, perform or end call and the digit is the parameter's index, here
    // kMix.
    EXPECT_EQ(host.kinds(), "b1") << "begin comes before the control's OnMouseDown";
    knob->SetValue(0.25);
    knob->SetDirty(true);
    knob->SetValue(0.75);
    // SetDirty(true) is what passes the value on: two such calls inside the press give two p1
    // entries between one begin and one end.
    knob->SetDirty(true);
    g.OnMouseUp(20, 210, IMouseMod(true));
    EXPECT_EQ(host.kinds(), "b1 p1 p1 e1");
    EXPECT_DOUBLE_EQ(host.lastValue(), 0.75);
    EXPECT_DOUBLE_EQ(plug.GetParam(kMix)->Value(), 75.0);

    // A reset to the default inside the press stays inside the press's gesture.
    host.edits.clear();
    g.OnMouseDown(20, 210, IMouseMod(true));
    knob->SetValueToDefault();
    g.OnMouseUp(20, 210, IMouseMod(true));
    EXPECT_EQ(host.kinds(), "b1 p1 e1");
    EXPECT_DOUBLE_EQ(plug.GetParam(kMix)->Value(), 50.0);
    // Outside a press it is a gesture of its own.
    host.edits.clear();
    // SetValue alone does not reach the host, so the single p1 below comes from the reset.
    knob->SetValue(1.0);
    knob->SetValueToDefault();
    EXPECT_EQ(host.kinds(), "b1 p1 e1");

    // A control without a parameter sends nothing.
    host.edits.clear();
    g.OnMouseDown(250, 50, IMouseMod(true));
    b->SetDirty(true);
    g.OnMouseUp(250, 50, IMouseMod(true));
    EXPECT_EQ(host.kinds(), "");
}

// Two controls share kGain, so a change from one side must show in both, while changes from the
// plug-in or the host must not return to the host as edits.
TEST_F(Events, ValuesFromEitherSideReachEveryControlOfTheParameterWithoutEcho) {
    auto* twin = new ProbeControl(IRECT(10, 300, 60, 350), kGain);
    g.AttachControl(twin);
    // Sends from the plug-in side reach controls through the registered UI, so it is set first and
    // cleared again before the closed-editor check.
    plug.SetUI(&g);
    // From the UI: the peer follows, the host hears one value.
    a->SetValue(0.75);
    a->SetDirty(true);
    EXPECT_DOUBLE_EQ(twin->GetValue(), 0.75);
    EXPECT_EQ(host.kinds(), "p0");
    // From the plug-in: plain or normalised values, no edit to the host.
    host.edits.clear();
    // Plain 12 on kGain's scale of -24 to 24 is (12 + 24) / 48 = 0.75 normalised; the true flag in
    // the next call means the value is already normalised.
    plug.SendParameterValueFromDelegate(kGain, 12.0, false);
    EXPECT_DOUBLE_EQ(a->GetValue(), 0.75);
    plug.SendParameterValueFromDelegate(kGain, 0.25, true);
    EXPECT_DOUBLE_EQ(a->GetValue(), 0.25);
    EXPECT_DOUBLE_EQ(twin->GetValue(), 0.25);
    // From the host: setParamNormalized moves the open editor's controls.
    EXPECT_EQ(plug.setParamNormalized(kGain, 1.0), Steinberg::kResultOk);
    EXPECT_DOUBLE_EQ(a->GetValue(), 1.0);
    EXPECT_DOUBLE_EQ(twin->GetValue(), 1.0);
    EXPECT_EQ(host.kinds(), "");
    // By tag: a value and a message.
    plug.SendControlValueFromDelegate(8, 0.5);
    EXPECT_DOUBLE_EQ(b->GetValue(), 0.5);
    plug.SendControlValueFromDelegate(99, 0.9);  // no such tag
    plug.SetUI(nullptr);
    plug.SendParameterValueFromDelegate(kGain, 0.0, true);  // closed editor: nothing
    EXPECT_DOUBLE_EQ(a->GetValue(), 1.0);
}

TEST_F(Events, TagsGroupsAndTheControlList) {
    EXPECT_EQ(g.GetControlWithTag(7), a);
    EXPECT_EQ(g.GetControlWithTag(8), b);
    EXPECT_EQ(g.GetControlWithTag(kNoTag), nullptr);
    EXPECT_STREQ(a->GetGroup(), "left");
    EXPECT_EQ(a->GetUI(), &g);
    EXPECT_EQ(a->GetParam(), plug.GetParam(kGain));
    EXPECT_EQ(b->GetParam(), nullptr);
    // Counts the visits, since the check inside the callback would pass unnoticed if it never ran.
    int n = 0;
    g.ForControlInGroup("right", [&](IControl& c) {
        EXPECT_EQ(&c, b);
        ++n;
    });
    EXPECT_EQ(n, 1);
    g.HideControlsInGroup("left", true);
    EXPECT_TRUE(a->IsHidden());
    EXPECT_FALSE(b->IsHidden());
    EXPECT_EQ(g.NControls(), 2);
    g.RemoveAllControls();
    EXPECT_EQ(g.NControls(), 0);
    EXPECT_EQ(g.GetControlWithTag(7), nullptr);
}

TEST_F(Events, CursorChangesReturnThePreviousShapeAndReachTheWindow) {
    EXPECT_EQ(g.SetMouseCursor(ECursor::SIZENWSE), ECursor::ARROW);
    EXPECT_EQ(g.SetMouseCursor(ECursor::HAND), ECursor::SIZENWSE);
    EXPECT_EQ(g.GetMouseCursor(), ECursor::HAND);
    EXPECT_EQ(platform.cursors, (std::vector<ECursor>{ECursor::SIZENWSE, ECursor::HAND}));
}

TEST_F(Events, ResizeAsksTheWindowAndRelaysOnlyForANewDesignSize) {
    int layouts = 0;
    plug.SetLayoutFunc([&](IGraphics* graphics) {
        ++layouts;
        graphics->AttachControl(new ProbeControl(IRECT(0, 0, 10, 10)));
    });
    g.SetPlatformWindowScale(2.f);
    g.Resize(542, 428, 1.5f);
    // Design size times draw scale times window scale: 542 x 1.5 x 2 = 1626 and 428 x 1.5 x 2 =
    // 1284.
    EXPECT_EQ(platform.resizes, (std::vector<std::pair<int, int>>{{1626, 1284}}));
    EXPECT_EQ(plug.GetEditorWidth(), 1626);
    EXPECT_EQ(layouts, 0) << "same design size: only rescaled";
    EXPECT_EQ(g.NControls(), 2);
    // With false as the last argument the scale changes but the window is not asked, so the list
    // of resizes stays at one.
    g.Resize(542, 428, 5.f, false);
    EXPECT_FLOAT_EQ(g.GetDrawScale(), 2.f) << "clamped to the size bounds";
    EXPECT_EQ(platform.resizes.size(), 1u);
    g.Resize(600, 428, 1.f);
    EXPECT_EQ(layouts, 1);
    // The fixture's two controls are gone and the layout function's one remains, so a relayout
    // replaces the controls instead of adding to them.
    EXPECT_EQ(g.NControls(), 1);
    g.SetLayoutOnResize(false);
    // The width goes from 600 back to 542, which would lay out again if that had not just been
    // switched off.
    g.Resize(542, 428, 1.f);
    EXPECT_EQ(layouts, 1);
}

TEST(Editor, OpensThroughTheFactoryAndLayoutAndClosesClean) {
    TestPlugin plug;
    EXPECT_EQ(plug.CreateGraphics(), nullptr) << "no factory";
    plug.SetMakeGraphicsFunc([&] { return MakeGraphics(plug, 542, 428); });
    plug.SetLayoutFunc([](IGraphics* g) { g->AttachControl(new ITextControl(IRECT(0, 0, 100, 20), "x"), 3); });
    // Repeated so that opening is also tried after a close; g is not used once CloseEditor has
    // run.
    for (int i = 0; i < 3; ++i) {
        IGraphics* g = plug.CreateGraphics();
        ASSERT_NE(g, nullptr);
        EXPECT_EQ(plug.GetUI(), nullptr) << "published only by OpenEditor";
        plug.OpenEditor(g);
        EXPECT_EQ(plug.GetUI(), g);
        EXPECT_NE(g->GetControlWithTag(3), nullptr);
        plug.CloseEditor();
        EXPECT_EQ(plug.GetUI(), nullptr);
    }
}

// The opener is swapped for one that records addresses, so no browser starts. The scheme is
// matched without regard to case, and an accepted address is handed over unchanged.
TEST(Editor, OpenURLTakesOnlyWebAddressesAndUsesTheOpener) {
    TestPlugin plug;
    IGraphics g(plug, 542, 428);
    std::vector<std::string> opened;
    URLOpener previous = SetURLOpener([&](const std::string& url) {
        opened.push_back(url);
        return true;
    });
    EXPECT_TRUE(g.OpenURL("https://example.com/a?b=c"));
    EXPECT_TRUE(g.OpenURL("HTTP://example.com"));
    for (const char* bad : {"file:///etc/passwd", "javascript:alert(1)", "https://", "https://a b", "-x", "",
                            "ftp://example.com", "https://x\n--y"})
        EXPECT_FALSE(g.OpenURL(bad)) << bad;
    EXPECT_FALSE(g.OpenURL(nullptr));
    EXPECT_EQ(opened, (std::vector<std::string>{"https://example.com/a?b=c", "HTTP://example.com"}));
    // The recording opener refers to the local list, so the previous one must be back before this
    // test returns.
    SetURLOpener(previous);
}

}  // namespace
}  // namespace graphicstest
