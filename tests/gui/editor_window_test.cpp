// The plug-in's editor in a real X11 window under Xvfb, driven by real pointer and key events (XTest):
// gestures reach the host on its user-interface thread, typed values, popup choices, the corner resize,
// the message box, and a screenshot that matches the off-screen render.

#include <atomic>
#include <cmath>
#include <thread>

#include "framework/offscreen.h"
#include "gui_rig.h"

// X11 last: its macros (None, Bool) clash with the headers above.
#include <X11/Xlib.h>

namespace {

using namespace guitest;
using Edit = sorvo::host::ComponentHandler::Edit;
using iplug::igraphics::IColor;
using iplug::igraphics::IControl;
using iplug::igraphics::IGraphics;
using iplug::igraphics::IPopupMenu;
using iplug::igraphics::IRECT;

::testing::Environment* const gServer = ::testing::AddGlobalTestEnvironment(new XServer);

// The centre of the layout's Output knob.
constexpr float kKnobX = 503.f, kKnobY = 401.f;  // its knob of 22 units at the bottom right

void expectAllOnThisThread(const sorvo::host::ComponentHandler& handler) {
    for (const auto& thread : handler.threads()) EXPECT_EQ(thread, std::this_thread::get_id());
}

TEST(EditorWindow, OpensAtTheEditorSizeAndDraws) {
    EditorRig rig;
    ASSERT_TRUE(rig.open());
    rig.settle();
    ASSERT_NE(rig.child(), 0u);
    int w = 0, h = 0;
    rig.window->size(w, h);
    EXPECT_EQ(w, 542);
    EXPECT_EQ(h, 428);
    EXPECT_GT(rig.view()->framesDrawn(), 0);
    // The plug-in's idle ticks run on the frame's loop while the view is attached.
    EXPECT_TRUE(rig.plug->GetIdleTimer().onRunLoop());
    EXPECT_EQ(rig.loop->timerCount(), 2u);    // the view's frame timer and the idle tick
    EXPECT_EQ(rig.loop->handlerCount(), 1u);  // the view's display connection

    // With the idle refresh stopped nothing becomes dirty: the frame timer draws nothing.
    rig.plug->StopIdleTimer();
    rig.settle();
    const int frames = rig.view()->framesDrawn();
    rig.pump(200ms);
    EXPECT_EQ(rig.view()->framesDrawn(), frames);
    // One dirty control: one frame (however late the frame timer comes), and no more after it.
    rig.ui()->GetControlWithTag(kTitleTag)->SetDirty(false);
    EXPECT_TRUE(rig.pumpUntil([&] { return rig.view()->framesDrawn() > frames; }));
    rig.pump(100ms);
    EXPECT_EQ(rig.view()->framesDrawn(), frames + 1);
}

TEST(EditorWindow, KnobDragReachesTheHostAsOneGestureOnTheUiThread) {
    EditorRig rig;
    ASSERT_TRUE(rig.open());
    rig.settle();
    rig.plugin->handler().clear();
    const unsigned long c = rig.child();
    rig.input.move(c, rig.px(kKnobX), rig.px(kKnobY));
    rig.pump(50ms);
    rig.input.press(1);
    rig.pump(30ms);
    for (int i = 1; i <= 10; ++i) {
        rig.input.move(c, rig.px(kKnobX), rig.px(kKnobY) - 6 * i);
        rig.pump(15ms);
    }
    rig.input.release(1);
    ASSERT_TRUE(rig.pumpUntil([&] {
        const auto e = rig.plugin->handler().edits();
        return !e.empty() && e.back().kind == Edit::kEnd;
    }));
    const auto edits = rig.plugin->handler().edits();
    ASSERT_GE(edits.size(), 3u);
    EXPECT_EQ(edits.front().kind, Edit::kBegin);
    EXPECT_EQ(edits.back().kind, Edit::kEnd);
    int performs = 0;
    for (const auto& e : edits) {
        EXPECT_EQ(e.id, static_cast<Steinberg::Vst::ParamID>(kOutput));
        performs += e.kind == Edit::kPerform;
    }
    EXPECT_GT(performs, 0);
    EXPECT_GT(rig.plugin->plain(kOutput), 0.5);  // dragged up: more gain
    expectAllOnThisThread(rig.plugin->handler());
}

TEST(EditorWindow, DoubleClickTypedValueIsCommittedWithEnterAndFocusGoesBack) {
    EditorRig rig;
    ASSERT_TRUE(rig.open());
    rig.settle();
    const unsigned long c = rig.child();
    rig.input.click(c, rig.px(kKnobX), rig.px(kKnobY));
    rig.input.click(c, rig.px(kKnobX), rig.px(kKnobY));  // well within the double-click time
    ASSERT_TRUE(rig.pumpUntil([&] { return rig.ui()->IsTextEntryOpen(); }));
    // The window took the keyboard focus for the entry.
    Display* d = XOpenDisplay(nullptr);
    ASSERT_NE(d, nullptr);
    auto focus = [d] {
        ::Window w = 0;
        int revert = 0;
        XGetInputFocus(d, &w, &revert);
        return static_cast<unsigned long>(w);
    };
    ASSERT_TRUE(rig.pumpUntil([&] { return focus() == c; }));
    rig.plugin->handler().clear();
    for (int i = 0; i < 10; ++i) rig.input.key("BackSpace");
    rig.input.type("-7.5");
    rig.input.key("Return");
    ASSERT_TRUE(rig.pumpUntil([&] { return !rig.ui()->IsTextEntryOpen(); }));
    EXPECT_NEAR(rig.plugin->plain(kOutput), -7.5, 1e-9);
    const auto edits = rig.plugin->handler().edits();
    ASSERT_EQ(edits.size(), 3u);
    EXPECT_EQ(edits[0].kind, Edit::kBegin);
    EXPECT_EQ(edits[1].kind, Edit::kPerform);
    EXPECT_EQ(edits[2].kind, Edit::kEnd);
    expectAllOnThisThread(rig.plugin->handler());
    // The focus went back to the host's window.
    EXPECT_TRUE(rig.pumpUntil([&] { return focus() != c; }));
    XCloseDisplay(d);
}

TEST(EditorWindow, EscapeCancelsATypedValue) {
    EditorRig rig;
    ASSERT_TRUE(rig.open());
    rig.settle();
    const unsigned long c = rig.child();
    rig.input.click(c, rig.px(kKnobX), rig.px(kKnobY));
    rig.input.click(c, rig.px(kKnobX), rig.px(kKnobY));
    ASSERT_TRUE(rig.pumpUntil([&] { return rig.ui()->IsTextEntryOpen(); }));
    rig.input.type("9");
    rig.input.key("Escape");
    ASSERT_TRUE(rig.pumpUntil([&] { return !rig.ui()->IsTextEntryOpen(); }));
    EXPECT_EQ(rig.plugin->plain(kOutput), 0.0);
}

// A control bound to "Group" that offers its four values in a popup menu, as a test stand-in.
class GroupPopupProbe : public IControl {
public:
    explicit GroupPopupProbe(const IRECT& r) : IControl(r, kGroup) {
        for (const char* item : {"A", "B", "C", "D"}) menu.AddItem(item);
    }
    void OnMouseDown(float, float, const iplug::igraphics::IMouseMod&) override {
        GetUI()->CreatePopupMenu(*this, menu, GetRECT());
    }
    void OnPopupMenuSelection(IPopupMenu* chosen, int) override {
        if (!chosen) return;
        chosenIndex = chosen->GetChosenItemIdx();
        auto* delegate = GetDelegate();
        delegate->BeginInformHostOfParamChangeFromUI(kGroup);
        SetValue(chosenIndex / 3.0);
        SetDirty(true);
        delegate->EndInformHostOfParamChangeFromUI(kGroup);
    }
    void Draw(IGraphics& g) override { g.FillRect(IColor(255, 200, 40, 40), GetRECT()); }
    IPopupMenu menu;
    int chosenIndex = -1;
};

TEST(EditorWindow, PopupItemChosenByClickArrives) {
    EditorRig rig;
    ASSERT_TRUE(rig.open());
    auto* probe =
        static_cast<GroupPopupProbe*>(rig.ui()->AttachControl(new GroupPopupProbe(IRECT(100, 150, 200, 170))));
    rig.settle();
    rig.plugin->handler().clear();
    const unsigned long c = rig.child();
    rig.input.click(c, rig.px(150), rig.px(160));
    ASSERT_TRUE(rig.pumpUntil([&] { return rig.ui()->IsPopupMenuOpen(); }));
    rig.settle();
    // Items of 22 units under a 4-unit margin, below the anchor: "C" is the third.
    rig.input.move(c, rig.px(130), rig.px(170 + 4 + 2 * 22 + 11));
    rig.pump(50ms);
    rig.input.click(c, rig.px(130), rig.px(170 + 4 + 2 * 22 + 11));
    ASSERT_TRUE(rig.pumpUntil([&] { return !rig.ui()->IsPopupMenuOpen(); }));
    EXPECT_EQ(probe->chosenIndex, 2);
    EXPECT_EQ(rig.plugin->plain(kGroup), 2.0);
    // The press that opened the menu is a gesture of its own (begin, end); the choice is begin, value, end.
    const auto edits = rig.plugin->handler().edits();
    ASSERT_GE(edits.size(), 3u);
    const size_t n = edits.size();
    EXPECT_EQ(edits[n - 3].kind, Edit::kBegin);
    EXPECT_EQ(edits[n - 2].kind, Edit::kPerform);
    EXPECT_EQ(edits[n - 1].kind, Edit::kEnd);
    for (const auto& e : edits) EXPECT_EQ(e.id, static_cast<Steinberg::Vst::ParamID>(kGroup));
    EXPECT_NEAR(edits[n - 2].value, 2.0 / 3.0, 1e-9);
    expectAllOnThisThread(rig.plugin->handler());
}

TEST(EditorWindow, CornerDragAsksTheHostForSizesWithinTheBounds) {
    EditorRig rig;
    ASSERT_TRUE(rig.open());
    rig.settle();
    const unsigned long c = rig.child();
    // The corner triangle (528, 414, 540, 426): drag it 150 pixels right and down.
    rig.input.move(c, 536, 423);
    rig.pump(50ms);
    rig.input.press(1);
    rig.pump(30ms);
    for (int i = 1; i <= 10; ++i) {
        rig.input.move(c, 536 + 15 * i, 423 + 15 * i);
        rig.pump(20ms);
    }
    rig.input.release(1);
    rig.settle();
    const auto requests = rig.window->resizeRequests();
    ASSERT_FALSE(requests.empty());
    for (const auto& r : requests) {
        EXPECT_GE(r.getWidth(), 407);
        EXPECT_LE(r.getWidth(), 1084);
        EXPECT_GE(r.getHeight(), 321);
        EXPECT_LE(r.getHeight(), 856);
        EXPECT_NEAR(static_cast<float>(r.getWidth()) / static_cast<float>(r.getHeight()), 542.f / 428.f, 0.01f);
    }
    for (const auto& thread : rig.window->resizeThreads()) EXPECT_EQ(thread, std::this_thread::get_id());
    const auto last = requests.back();
    EXPECT_GT(last.getWidth(), 542);
    EXPECT_NEAR(rig.ui()->GetDrawScale(), (542.f + 150.f) / 542.f, 0.02f);
    // The host's window, the view's child window and the plug-in's editor size all follow.
    int w = 0, h = 0;
    rig.window->size(w, h);
    EXPECT_EQ(w, last.getWidth());
    EXPECT_EQ(h, last.getHeight());
    EXPECT_EQ(rig.plug->GetEditorWidth(), last.getWidth());
    std::vector<unsigned char> rgba;
    int cw = 0, ch = 0;
    ASSERT_TRUE(rig.window->capture(rgba, cw, ch));
    EXPECT_EQ(cw, last.getWidth());
    EXPECT_EQ(ch, last.getHeight());
    sorvo::host::writePng(artifactPath("editor-corner-dragged.png").string(), rgba, cw, ch);
    // The view answers the host's own proposals with the same rule.
    Steinberg::ViewRect proposal(0, 0, 2000, 2000);
    EXPECT_EQ(rig.window->view()->checkSizeConstraint(&proposal), Steinberg::kResultTrue);
    EXPECT_EQ(proposal.getWidth(), 1084);
    EXPECT_EQ(proposal.getHeight(), 856);
    EXPECT_EQ(rig.window->view()->canResize(), Steinberg::kResultTrue);
}

TEST(EditorWindow, HostResizeRescalesTheEditor) {
    EditorRig rig;
    ASSERT_TRUE(rig.open());
    rig.settle();
    Steinberg::ViewRect rect(0, 0, 813, 642);
    ASSERT_EQ(rig.window->view()->onSize(&rect), Steinberg::kResultOk);
    rig.settle();
    EXPECT_NEAR(rig.ui()->GetDrawScale(), 1.5f, 0.001f);
    std::vector<unsigned char> rgba;
    int w = 0, h = 0;
    ASSERT_TRUE(rig.window->capture(rgba, w, h));
    EXPECT_EQ(w, 813);
    EXPECT_EQ(h, 642);
}

TEST(EditorWindow, ContentScaleMakesThePixelsFollowAtTheSameDrawScale) {
    EditorRig rig;
    ASSERT_TRUE(rig.open());
    rig.settle();
    Steinberg::IPlugViewContentScaleSupport* scale = nullptr;
    ASSERT_EQ(rig.window->view()->queryInterface(Steinberg::IPlugViewContentScaleSupport::iid,
                                                 reinterpret_cast<void**>(&scale)),
              Steinberg::kResultOk);
    EXPECT_EQ(scale->setContentScaleFactor(2.f), Steinberg::kResultTrue);
    scale->release();
    rig.settle();
    EXPECT_EQ(rig.ui()->GetPlatformWindowScale(), 2.f);
    EXPECT_NEAR(rig.ui()->GetDrawScale(), 1.f, 1e-6f);
    ASSERT_FALSE(rig.window->resizeRequests().empty());
    EXPECT_EQ(rig.window->resizeRequests().back().getWidth(), 1084);
    EXPECT_EQ(rig.window->resizeRequests().back().getHeight(), 856);
    // Pointer pixels are divided by both scales: the Output knob sits at twice its design position.
    rig.plugin->handler().clear();
    rig.input.click(rig.child(), rig.px(kKnobX), rig.px(kKnobY));
    EXPECT_TRUE(rig.pumpUntil([&] { return !rig.plugin->handler().edits().empty(); }));
    for (const auto& e : rig.plugin->handler().edits()) EXPECT_EQ(e.id, static_cast<Steinberg::Vst::ParamID>(kOutput));
}

double channelDiff(const std::vector<unsigned char>& a, const std::vector<unsigned char>& b, size_t i) {
    double m = 0;
    for (int k = 0; k < 3; ++k) m = std::max(m, std::fabs(double(a[i * 4 + k]) - double(b[i * 4 + k])));
    return m;
}

TEST(EditorWindow, ScreenshotMatchesTheOffscreenRender) {
    EditorRig rig;
    ASSERT_TRUE(rig.open());
    rig.pump(300ms);  // a few idle ticks: status line and panel values are in
    rig.settle();
    std::vector<unsigned char> shot;
    int w = 0, h = 0;
    ASSERT_TRUE(rig.window->capture(shot, w, h));
    sorvo::host::writePng(artifactPath("editor-window.png").string(), shot, w, h);

    // The same editor of a second instance, drawn off-screen after one idle tick of its own.
    EditorRig other;
    other.plug->StopIdleTimer();
    iplug::igraphics::OffscreenRenderer renderer;
    ASSERT_TRUE(renderer.IsValid()) << renderer.Error();
    IGraphics* g = other.plug->CreateGraphics();
    ASSERT_NE(g, nullptr);
    ASSERT_TRUE(renderer.Attach(*g));
    other.plug->OpenEditor(g);
    other.plug->OnIdle();
    ASSERT_GT(renderer.DrawFrame(*g), 0);
    renderer.WritePNG(artifactPath("editor-offscreen.png").string());
    ASSERT_EQ(renderer.Width(), w);
    ASSERT_EQ(renderer.Height(), h);
    const auto& ref = renderer.RGBA();
    size_t differing = 0;
    double total = 0;
    std::vector<unsigned char> diff(shot.size(), 255);
    for (size_t i = 0; i < static_cast<size_t>(w) * static_cast<size_t>(h); ++i) {
        const double d = channelDiff(shot, ref, i);
        total += d;
        if (d > 48) ++differing;
        for (int k = 0; k < 3; ++k) diff[i * 4 + k] = static_cast<unsigned char>(std::min(255.0, d * 4));
    }
    sorvo::host::writePng(artifactPath("editor-diff.png").string(), diff, w, h);
    const double n = static_cast<double>(w) * h;
    EXPECT_LT(total / n, 2.0) << "mean channel difference";
    EXPECT_LT(static_cast<double>(differing) / n, 0.005) << "share of clearly different pixels";
    renderer.Detach(*g);
    other.plug->CloseEditor();
}

// Finds a viewable top-level window by name on a connection of the caller's.
unsigned long findTopLevel(Display* d, const char* name) {
    ::Window root = 0, parent = 0, *children = nullptr;
    unsigned n = 0;
    unsigned long found = 0;
    if (XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &n)) {
        for (unsigned i = 0; i < n && !found; ++i) {
            char* title = nullptr;
            XWindowAttributes a{};
            if (XFetchName(d, children[i], &title) && title) {
                if (std::string(title) == name && XGetWindowAttributes(d, children[i], &a) && a.map_state == IsViewable)
                    found = children[i];
                XFree(title);
            }
        }
    }
    if (children) XFree(children);
    return found;
}

TEST(EditorWindow, MessageBoxIsAnsweredByKeysAndClicksWithoutTheHostLoop) {
    EditorRig rig;
    ASSERT_TRUE(rig.open());
    rig.settle();
    // Someone at the screen: waits for the box, then answers it. Enter takes the first button, Escape
    // and the second button say no.
    enum class Answer { kEnter, kEscape, kClickSecond };
    auto answer = [](Answer how, std::atomic<bool>& seen) {
        return std::thread([how, &seen] {
            Display* d = XOpenDisplay(nullptr);
            unsigned long box = 0;
            const auto end = std::chrono::steady_clock::now() + 60s;
            while (!(box = findTopLevel(d, "Test caption")) && std::chrono::steady_clock::now() < end)
                std::this_thread::sleep_for(10ms);
            seen = box != 0;
            if (!box) {
                XCloseDisplay(d);
                return;
            }
            // Keys go where the focus is: the box takes it once its loop has seen itself mapped.
            for (;;) {
                ::Window focus = 0;
                int revert = 0;
                XGetInputFocus(d, &focus, &revert);
                if (focus == box || std::chrono::steady_clock::now() > end) break;
                std::this_thread::sleep_for(10ms);
            }
            sorvo::host::XInput input;
            if (how == Answer::kEnter) input.key("Return");
            if (how == Answer::kEscape) input.key("Escape");
            if (how == Answer::kClickSecond) {
                XWindowAttributes a{};
                XGetWindowAttributes(d, box, &a);
                input.click(box, a.width / 2 + 48, a.height - 26);
            }
            input.sync();
            XCloseDisplay(d);
        });
    };
    struct Case {
        Answer how;
        iplug::EMsgBoxType type;
        iplug::EMsgBoxResult expected;
    };
    const Case cases[] = {
        {Answer::kEnter, iplug::EMsgBoxType::kMB_YESNO, iplug::EMsgBoxResult::kYES},
        {Answer::kEscape, iplug::EMsgBoxType::kMB_YESNO, iplug::EMsgBoxResult::kNO},
        {Answer::kClickSecond, iplug::EMsgBoxType::kMB_YESNO, iplug::EMsgBoxResult::kNO},
        {Answer::kEnter, iplug::EMsgBoxType::kMB_OK, iplug::EMsgBoxResult::kOK},
    };
    for (const auto& k : cases) {
        std::atomic<bool> seen{false};
        std::thread person = answer(k.how, seen);
        const int loopTimers = static_cast<int>(rig.loop->timerCount());
        // Called on the host's thread, as the plug-in's preset actions do: the host's loop is not pumped.
        const auto result = rig.plug->ShowMessageBox("A question for the test.\nSecond line.", "Test caption", k.type);
        person.join();
        EXPECT_TRUE(seen);
        EXPECT_EQ(result, k.expected);
        EXPECT_EQ(static_cast<int>(rig.loop->timerCount()), loopTimers);
        rig.settle();  // the editor draws again
    }
}

}  // namespace
