// The editor's own controls in the real X11 window of the test host under Xvfb, moved by real pointer and
// key events: the Input knob and a slider dragged, a value typed into a readout, the corner dragged and
// double-clicked. Every edit reaches the host as a gesture on its user-interface thread.

#include <cmath>
#include <thread>

#include "gui_rig.h"

namespace {

using namespace guitest;
using Edit = sorvo::host::ComponentHandler::Edit;

::testing::Environment* const gServer = ::testing::AddGlobalTestEnvironment(new XServer);

// The host saw begin, at least one value and end, all for param and on this thread.
void expectOneGesture(const std::vector<Edit>& edits, int param) {
    ASSERT_GE(edits.size(), 3u);
    EXPECT_EQ(edits.front().kind, Edit::kBegin);
    EXPECT_EQ(edits.back().kind, Edit::kEnd);
    for (size_t i = 1; i + 1 < edits.size(); ++i) EXPECT_EQ(edits[i].kind, Edit::kPerform);
    for (const Edit& e : edits) EXPECT_EQ(e.id, static_cast<Steinberg::Vst::ParamID>(param));
}

class ControlsWindow : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(rig.open());
        rig.settle();
        c = rig.child();
    }
    // A left-button drag in window pixels, in small steps so every move is seen.
    void drag(int x0, int y0, int x1, int y1, int steps = 12) {
        rig.input.move(c, x0, y0);
        rig.pump(40ms);
        rig.input.press(1);
        rig.pump(30ms);
        for (int i = 1; i <= steps; ++i) {
            rig.input.move(c, x0 + (x1 - x0) * i / steps, y0 + (y1 - y0) * i / steps);
            rig.pump(15ms);
        }
        rig.input.release(1);
        rig.pump(40ms);
    }
    bool gestureEnded() {
        const auto e = rig.plugin->handler().edits();
        return !e.empty() && e.back().kind == Edit::kEnd;
    }

    EditorRig rig;
    unsigned long c = 0;
};

TEST_F(ControlsWindow, KnobSliderTypedValueAndCorner) {
    auto& host = rig.plugin->handler();

    // The Input knob (35, 298, 73, 336): 38 units up is a quarter of its travel, +12 dB.
    host.clear();
    drag(54, 317, 54, 279);
    ASSERT_TRUE(rig.pumpUntil([&] { return gestureEnded(); }));
    expectOneGesture(host.edits(), kInput);
    EXPECT_NEAR(rig.plugin->plain(kInput), 12.0, 0.01);

    // The Range slider (129, 132, 147, 318): its disc at 253 for 10 dB; 42 units down is 42 / 672 of 30 dB.
    host.clear();
    drag(138, 253, 138, 295);
    ASSERT_TRUE(rig.pumpUntil([&] { return gestureEnded(); }));
    expectOneGesture(host.edits(), kRange);
    EXPECT_NEAR(rig.plugin->plain(kRange), 10.0 - 1.875, 0.01);

    // The Range readout (106, 308, 170, 326): a click opens its entry, the typed value goes as one gesture.
    rig.input.click(c, 138, 317);
    ASSERT_TRUE(rig.pumpUntil([&] { return rig.ui()->IsTextEntryOpen(); }));
    host.clear();
    for (int i = 0; i < 16; ++i) rig.input.key("BackSpace");
    rig.input.type("12.5 dB");
    rig.input.key("Return");
    ASSERT_TRUE(rig.pumpUntil([&] { return !rig.ui()->IsTextEntryOpen(); }));
    ASSERT_TRUE(rig.pumpUntil([&] { return gestureEnded(); }));
    const auto typed = host.edits();
    ASSERT_EQ(typed.size(), 3u);
    expectOneGesture(typed, kRange);
    EXPECT_NEAR(typed[1].value, 12.5 / 30.0, 1e-9);
    EXPECT_NEAR(rig.plugin->plain(kRange), 12.5, 1e-9);
    // The slider of the same parameter shows it.
    rig.ui()->ForControlWithParam(
        kRange, [](iplug::igraphics::IControl& control) { EXPECT_NEAR(control.GetValue(), 12.5 / 30.0, 1e-9); });

    // The corner (528, 414, 540, 426): 100 pixels right grows the window to 642 / 542, a double click
    // brings it back to scale 1.
    drag(534, 420, 634, 420, 10);
    rig.settle();
    EXPECT_NEAR(rig.ui()->GetDrawScale(), 642.f / 542.f, 0.01f);
    int w = 0, h = 0;
    rig.window->size(w, h);
    EXPECT_NEAR(w, 642, 6);
    const int cx = rig.px(534.f), cy = rig.px(420.f);
    rig.input.click(c, cx, cy);
    rig.input.click(c, cx, cy);
    ASSERT_TRUE(rig.pumpUntil([&] { return rig.ui()->GetDrawScale() == 1.0f; }));
    rig.settle();
    rig.window->size(w, h);
    EXPECT_EQ(w, 542);
    EXPECT_EQ(h, 428);
    for (const auto& thread : host.threads()) EXPECT_EQ(thread, std::this_thread::get_id());

    std::vector<unsigned char> rgba;
    int cw = 0, ch = 0;
    ASSERT_TRUE(rig.window->capture(rgba, cw, ch));
    sorvo::host::writePng(artifactPath("editor-controls-after-input.png").string(), rgba, cw, ch);
}

}  // namespace
