// The editor in host frames that behave like the hosts met in the field, driven by real XTest input under
// Xvfb: the window follows the size the host really gives (at every size of the settings menu and after
// corner drags), typed values with a selected text, menus that take the keyboard with and without a window
// manager, keys handed back to the host, and a long track name that stays inside the title.

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "editor/value_controls.h"
#include "gui_rig.h"
#include "plugin/accents.h"
#include "plugin/editor_size.h"

// X11 last: its macros (None, Bool) clash with the headers above.
#include <X11/Xlib.h>

namespace {

using namespace guitest;
using Edit = sorvo::host::ComponentHandler::Edit;
using Resizing = sorvo::host::EditorWindow::Resizing;
using iplug::igraphics::IControl;
using iplug::igraphics::IRECT;

::testing::Environment* const gServer = ::testing::AddGlobalTestEnvironment(new XServer);

constexpr float kMenuButtonX = 509.3f, kMenuButtonY = 16.f;  // the preset bar's menu button
constexpr float kKnobX = 503.f, kKnobY = 401.f;              // the Output knob
constexpr float kScales[] = {0.75f, 1.f, 1.25f, 1.5f, 2.f};  // the settings menu's window items, in order
constexpr int kAccentItems = static_cast<int>(sorvoautomixer::plugin::kAccents.size());

// The view's child window's size, asked of the server on a connection of the test's own.
void childSize(const EditorRig& rig, int& w, int& h) {
    static Display* const display = XOpenDisplay(nullptr);
    XWindowAttributes a{};
    w = h = 0;
    if (display && rig.child() && XGetWindowAttributes(display, rig.child(), &a)) {
        w = a.width;
        h = a.height;
    }
}

// Opens the settings menu with a click on its button and picks a window item with the keyboard.
void chooseScale(EditorRig& rig, size_t item) {
    const unsigned long c = rig.child();
    rig.input.click(c, rig.px(kMenuButtonX), rig.px(kMenuButtonY));
    ASSERT_TRUE(rig.pumpUntil([&] { return rig.ui()->IsPopupMenuOpen(); }));
    rig.pump(30ms);
    for (int i = 0; i < kAccentItems + 1 + static_cast<int>(item); ++i) rig.input.key("Down");
    rig.input.key("Return");
    ASSERT_TRUE(rig.pumpUntil([&] { return !rig.ui()->IsPopupMenuOpen(); }));
}

// How a host frame answers a resize request. Hosts that give less than the editor's smallest size crop it
// whatever it does, so the other sizes here are larger than asked.
struct FrameCase {
    const char* name;
    Resizing resizing;
    int dw, dh;  // kOtherSize: what the host adds to the asked size
};

const FrameCase kFrames[] = {
    {"follows", Resizing::kFollows, 0, 0},   {"never", Resizing::kNever, 0, 0},
    {"taller", Resizing::kOtherSize, 0, 34},  // a host that adds a bar's height
    {"wider", Resizing::kOtherSize, 80, 0},   // a host whose own bar is wider than the editor
    {"late", Resizing::kLate, 0, 0},         {"late-configure-only", Resizing::kLateNoOnSize, 0, 0},
    {"strict", Resizing::kStrict, 0, 0},  // iplugview.h to the letter, as the SDK's own editor host
};

// What a frame that follows iplugview.h saw of the view's answers: the current size until onSize, the new
// one after it, and onSize reached by every request that changed the size (at least `changes` of them).
void expectResizeContractKept(const EditorRig& rig, size_t changes) {
    const auto requests = rig.window->strictRequests();
    size_t sized = 0;
    for (const auto& r : requests) {
        if (sorvo::host::sameRect(r.before, r.asked)) continue;  // nothing to change, as the view told
        EXPECT_TRUE(sorvo::host::sameRect(r.afterResize, r.before)) << "getSize changed before onSize";
        if (!r.onSizeCalled) continue;
        ++sized;
        EXPECT_TRUE(sorvo::host::sameRect(r.afterOnSize, r.asked))
            << "after onSize getSize gave " << r.afterOnSize.getWidth() << "x" << r.afterOnSize.getHeight();
    }
    EXPECT_GE(sized, changes) << "of " << requests.size() << " requests";
}

// Waits until the view's child window has the host window's size and the editor the scale that fits it.
bool settledAtHostSize(EditorRig& rig) {
    return rig.pumpUntil(
        [&] {
            int w = 0, h = 0, cw = 0, ch = 0;
            rig.window->size(w, h);
            childSize(rig, cw, ch);
            const auto [fw, fh] = sorvoautomixer::plugin::fitEditorSize(w, h, 1.f);
            return !rig.window->resizePending() && cw == w && ch == h && rig.ui()->WindowWidth() == fw &&
                   rig.ui()->WindowHeight() == fh;
        },
        8s);
}

// The picture at the child window's top-left corner at the editor's scale, and a click on the Output knob's
// centre that reaches the Output knob only.
void expectPictureAndClick(EditorRig& rig, const std::string& label) {
    SCOPED_TRACE(label);
    rig.settle();
    std::vector<unsigned char> rgba;
    int w = 0, h = 0;
    ASSERT_TRUE(rig.window->capture(rgba, w, h));
    int hw = 0, hh = 0;
    rig.window->size(hw, hh);
    EXPECT_EQ(w, hw);
    EXPECT_EQ(h, hh);
    const int pw = rig.ui()->WindowWidth(), ph = rig.ui()->WindowHeight();
    // It fills the window: the host's size within the editor's aspect, the picture as large as it fits.
    const auto [fw, fh] = sorvoautomixer::plugin::fitEditorSize(w, h, 1.f);
    EXPECT_EQ(pw, fw);
    EXPECT_EQ(ph, fh);
    EXPECT_TRUE(pw == w || ph == h) << pw << "x" << ph << " in " << w << "x" << h;
    // The field panel (14, 88)-(528, 374) of grey 20 on the background's grey 10: its top and bottom edges
    // sit where the scale puts them, so the picture is neither offset nor cropped.
    auto grey = [&](float x, float y) {
        const int px = rig.px(x), py = rig.px(y);
        if (px < 0 || py < 0 || px >= w || py >= h) return -1;
        return static_cast<int>(rgba[(static_cast<size_t>(py) * w + px) * 4]);
    };
    EXPECT_EQ(grey(7.f, 80.f), 10);
    EXPECT_EQ(grey(7.f, 380.f), 10);
    EXPECT_EQ(grey(20.f, 84.f), 10);
    EXPECT_EQ(grey(20.f, 92.f), 20);
    EXPECT_EQ(grey(20.f, 370.f), 20);
    EXPECT_EQ(grey(20.f, 378.f), 10);
    rig.plugin->handler().clear();
    rig.input.click(rig.child(), rig.px(kKnobX), rig.px(kKnobY));
    ASSERT_TRUE(rig.pumpUntil([&] {
        const auto e = rig.plugin->handler().edits();
        return !e.empty() && e.back().kind == Edit::kEnd;
    }));
    for (const auto& e : rig.plugin->handler().edits()) EXPECT_EQ(e.id, static_cast<Steinberg::Vst::ParamID>(kOutput));
}

TEST(WindowHost, EveryFrameAtEveryMenuSizeAndAfterCornerDrags) {
    for (const FrameCase& frame : kFrames) {
        SCOPED_TRACE(frame.name);
        EditorRig rig;
        rig.window->setResizing(frame.resizing, frame.dw, frame.dh);
        ASSERT_TRUE(rig.open());
        rig.settle();
        for (size_t i = 0; i < std::size(kScales); ++i) {
            chooseScale(rig, i);
            ASSERT_TRUE(settledAtHostSize(rig)) << "scale " << kScales[i];
            // A host that never resizes keeps the editor at the size its window has.
            const float s = frame.resizing == Resizing::kNever ? 1.f : kScales[i];
            EXPECT_NEAR(rig.ui()->GetDrawScale(), s, 0.002f) << "scale " << kScales[i];
            expectPictureAndClick(rig, std::string(frame.name) + " at " + std::to_string(kScales[i]));
        }
        // Corner drags: out by 120 pixels, then back in by 200.
        for (const int delta : {120, -200}) {
            const int x = rig.px(534.f), y = rig.px(420.f);  // the corner handle's centre
            const unsigned long c = rig.child();
            rig.input.move(c, x, y);
            rig.pump(40ms);
            rig.input.press(1);
            rig.pump(30ms);
            for (int k = 1; k <= 8; ++k) {
                rig.input.move(c, x + delta * k / 8, y + delta * k / 8);
                rig.pump(20ms);
            }
            rig.input.release(1);
            ASSERT_TRUE(settledAtHostSize(rig)) << "drag " << delta;
            expectPictureAndClick(rig, std::string(frame.name) + " after a drag of " + std::to_string(delta));
        }
        if (frame.resizing == Resizing::kStrict) {
            // Every menu size and both drags changed the size.
            expectResizeContractKept(rig, std::size(kScales) + 2);
            EXPECT_EQ(rig.window->xembedVersion(), 0u);
            EXPECT_EQ(rig.window->xembedFlags(), 1u);  // XEMBED_MAPPED: the embedder maps it
        }
    }
}

// The SDK's editor host with a window manager, which maps the host's window later: the view is embedded,
// and a size chosen in the menu gives the host's window that size.
TEST(WindowHost, StrictFrameWithAWindowManager) {
    std::string error;
    auto wm = sorvo::host::WindowManager::start(error);
    ASSERT_TRUE(wm) << error;
    EditorRig rig;
    rig.window->setResizing(Resizing::kStrict);
    ASSERT_TRUE(rig.open());
    rig.pump(300ms);  // the window manager maps the frame
    rig.settle();
    chooseScale(rig, 3);
    ASSERT_TRUE(settledAtHostSize(rig));
    EXPECT_NEAR(rig.ui()->GetDrawScale(), 1.5f, 0.002f);
    int w = 0, h = 0;
    rig.window->size(w, h);
    EXPECT_EQ(w, rig.ui()->WindowWidth());
    EXPECT_EQ(h, rig.ui()->WindowHeight());
    expectResizeContractKept(rig, 1);
    rig.window->close();
}

// A host window narrower and lower than the editor at its smallest scale shows the picture's top-left part:
// the preset bar and the header where the scale puts them, cropped at the right and the bottom.
TEST(WindowHost, SmallHostWindowShowsThePresetBar) {
    EditorRig rig;
    rig.window->setResizing(Resizing::kStrict);
    ASSERT_TRUE(rig.open());
    rig.settle();
    rig.window->hostResize(400, 300, true);
    ASSERT_TRUE(rig.pumpUntil([&] {
        int cw = 0, ch = 0;
        childSize(rig, cw, ch);
        return cw == 400 && ch == 300;
    }));
    rig.pump(100ms);
    rig.settle();
    EXPECT_NEAR(rig.ui()->GetDrawScale(), 0.75f, 0.002f);
    std::vector<unsigned char> rgba;
    int w = 0, h = 0;
    ASSERT_TRUE(rig.pumpUntil([&] { return rig.window->capture(rgba, w, h); }));
    EXPECT_TRUE(sorvo::host::writePng(artifactPath("host-400x300.png").string(), rgba, w, h));
    ASSERT_EQ(w, 400);
    ASSERT_EQ(h, 300);
    auto grey = [&](float x, float y) {
        const int px = rig.px(x), py = rig.px(y);
        return static_cast<int>(rgba[(static_cast<size_t>(py) * w + px) * 4]);
    };
    EXPECT_EQ(grey(7.f, 4.f), 17);  // the preset bar's background, from the top row
    EXPECT_EQ(grey(7.f, 24.f), 17);
    EXPECT_EQ(grey(7.f, 40.f), 10);   // the window's background below it
    EXPECT_EQ(grey(20.f, 84.f), 10);  // the card's top edge where the scale puts it
    EXPECT_EQ(grey(20.f, 92.f), 20);
    // Clicks land where the picture shows: the preset bar's menu button opens the menu.
    rig.input.click(rig.child(), rig.px(kMenuButtonX), rig.px(kMenuButtonY));
    EXPECT_TRUE(rig.pumpUntil([&] { return rig.ui()->IsPopupMenuOpen(); }));
}

TEST(WindowHost, ScreenshotsAtOneAndTwoTimesInATallerHost) {
    EditorRig rig;
    rig.window->setResizing(Resizing::kOtherSize, 0, 34);
    ASSERT_TRUE(rig.open());
    rig.settle();
    for (const size_t item : {size_t{1}, size_t{4}}) {
        chooseScale(rig, item);
        ASSERT_TRUE(settledAtHostSize(rig));
        rig.pump(200ms);
        rig.settle();
        std::vector<unsigned char> rgba;
        int w = 0, h = 0;
        ASSERT_TRUE(rig.window->capture(rgba, w, h));
        const std::string name = item == 1 ? "host-taller-1x.png" : "host-taller-2x.png";
        EXPECT_TRUE(sorvo::host::writePng(artifactPath(name).string(), rgba, w, h));

        // The host moves Range: that frame redraws only the slider and its value, where they are on the
        // picture (at the window's top), nothing in the black margin below it.
        IRECT range;
        rig.ui()->ForAllControls([&](IControl& c) {
            if (c.GetParamIdx() == kRange && !c.IsHidden())
                range = range.Empty() ? c.GetRECT() : range.Union(c.GetRECT());
        });
        ASSERT_FALSE(range.Empty());
        const double before = rig.plugin->normalized(kRange);
        rig.plugin->controller()->setParamNormalized(kRange, before > 0.5 ? 0.1 : 0.9);
        rig.pump(100ms);
        rig.settle();
        std::vector<unsigned char> after;
        int w2 = 0, h2 = 0;
        ASSERT_TRUE(rig.window->capture(after, w2, h2));
        ASSERT_EQ(w2, w);
        ASSERT_EQ(h2, h);
        const int margin = rig.px(iplug::igraphics::IGraphics::kDirtyMargin) + 1;
        const int l = rig.px(range.L) - margin, t = rig.px(range.T) - margin;
        const int r = rig.px(range.R) + margin, b = rig.px(range.B) + margin;
        long inside = 0, outside = 0;
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                const size_t i = (static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x)) * 4;
                if (std::equal(&rgba[i], &rgba[i] + 3, &after[i])) continue;
                (x >= l && x < r && y >= t && y < b ? inside : outside) += 1;
            }
        }
        EXPECT_GT(inside, 0) << "the slider did not move on screen";
        EXPECT_EQ(outside, 0) << "pixels changed away from the slider";
        EXPECT_TRUE(sorvo::host::writePng(artifactPath("moved-" + name).string(), after, w, h));
    }
}

// Every value text of the controls view: a double click, "-12" and Return set -12 dB, clamped to the range.
TEST(WindowHost, DoubleClickOnEachValueTextThenMinusTwelve) {
    EditorRig rig;
    ASSERT_TRUE(rig.open());
    rig.settle();
    struct Target {
        IRECT rect;
        int param;
    };
    std::vector<Target> targets;
    rig.ui()->ForAllControls([&](IControl& c) {
        if (dynamic_cast<ValueTextControl*>(&c) && !c.IsHidden()) targets.push_back({c.GetRECT(), c.GetParamIdx()});
    });
    ASSERT_GE(targets.size(), 4u);
    const unsigned long c = rig.child();
    for (const Target& t : targets) {
        const iplug::IParam* p = rig.plug->GetParam(t.param);
        SCOPED_TRACE(p->GetName());
        const int x = rig.px(t.rect.MW()), y = rig.px(t.rect.MH());
        rig.input.move(c, x, y);
        rig.pump(30ms);
        rig.input.click(c, x, y);
        rig.input.click(c, x, y);
        ASSERT_TRUE(rig.pumpUntil([&] { return rig.ui()->IsTextEntryOpen(); }));
        rig.pump(50ms);
        rig.input.type("-12");
        rig.input.key("Return");
        ASSERT_TRUE(rig.pumpUntil([&] { return !rig.ui()->IsTextEntryOpen(); }));
        EXPECT_NEAR(rig.plugin->plain(t.param), std::clamp(-12.0, p->GetMin(), p->GetMax()), 1e-9);
    }
}

// Keys in the Output knob's entry after typing "1.5" over its selected text: what the value becomes.
struct EntryKeys {
    const char* name;
    std::vector<std::pair<const char*, const char*>> keys;  // (modifier keysym or "", keysym)
    const char* typed;
    double expected;
};

TEST(WindowHost, EntryKeysSelectAndReplace) {
    const std::vector<EntryKeys> cases = {
        {"typing replaces the text selected at opening", {}, "", 1.5},
        {"Ctrl+A then typing replaces", {{"Control_L", "a"}}, "-4", -4.0},
        {"Shift+Home selects to the start", {{"Shift_L", "Home"}}, "6", 6.0},
        {"Shift+Left selects one character", {{"Shift_L", "Left"}}, "7", 1.7},
        {"Home then typing inserts", {{"", "Home"}}, "2", 21.5},
        {"Left ends a selection at its start", {{"Shift_L", "Home"}, {"", "Left"}}, "-", -1.5},
        {"BackSpace deletes the selection", {{"Shift_L", "Left"}, {"", "BackSpace"}}, "", 1.0},
        {"Escape cancels", {{"", "Escape"}}, "", 0.0},
    };
    for (const EntryKeys& k : cases) {
        SCOPED_TRACE(k.name);
        EditorRig rig;
        ASSERT_TRUE(rig.open());
        rig.settle();
        const unsigned long c = rig.child();
        rig.input.click(c, rig.px(kKnobX), rig.px(kKnobY));
        rig.input.click(c, rig.px(kKnobX), rig.px(kKnobY));
        ASSERT_TRUE(rig.pumpUntil([&] { return rig.ui()->IsTextEntryOpen(); }));
        rig.pump(50ms);
        rig.input.type("1.5");
        for (const auto& [mod, key] : k.keys) {
            if (*mod)
                rig.input.chord(mod, key);
            else
                rig.input.key(key);
        }
        rig.input.type(k.typed);
        rig.input.key("Return");
        ASSERT_TRUE(rig.pumpUntil([&] { return !rig.ui()->IsTextEntryOpen(); }));
        EXPECT_NEAR(rig.plugin->plain(kOutput), k.expected, 1e-9);
    }
}

// The settings menu, with and without a window manager: Escape closes it and chooses nothing, Return
// chooses the highlighted item; the menu button is drawn unlit once the menu is gone.
TEST(WindowHost, MenusTakeTheKeyboardWithAndWithoutAWindowManager) {
    for (const bool withWm : {false, true}) {
        SCOPED_TRACE(withWm ? "openbox" : "no window manager");
        std::unique_ptr<sorvo::host::WindowManager> wm;
        if (withWm) {
            std::string error;
            wm = sorvo::host::WindowManager::start(error);
            ASSERT_TRUE(wm) << error;
        }
        EditorRig rig;
        ASSERT_TRUE(rig.open());
        rig.pump(300ms);  // a window manager maps the frame
        rig.settle();
        const unsigned long c = rig.child();
        rig.input.move(c, rig.px(300), rig.px(200));
        rig.pump(50ms);
        rig.settle();
        auto buttonPixels = [&] {
            std::vector<unsigned char> rgba, out;
            int w = 0, h = 0;
            // A window manager still placing the window makes it unreadable for a moment.
            EXPECT_TRUE(rig.pumpUntil([&] { return rig.window->capture(rgba, w, h); }));
            if (rgba.empty()) return out;
            for (int y = rig.px(6); y < rig.px(26); ++y)
                for (int x = rig.px(500); x < rig.px(519); ++x)
                    out.insert(out.end(), &rgba[(static_cast<size_t>(y) * w + x) * 4],
                               &rgba[(static_cast<size_t>(y) * w + x) * 4 + 3]);
            return out;
        };
        const auto unlit = buttonPixels();

        // Escape: closed, nothing chosen (the scale stays).
        rig.input.click(c, rig.px(kMenuButtonX), rig.px(kMenuButtonY));
        ASSERT_TRUE(rig.pumpUntil([&] { return rig.ui()->IsPopupMenuOpen(); }));
        rig.pump(50ms);
        rig.input.key("Down");
        rig.input.key("Escape");
        ASSERT_TRUE(rig.pumpUntil([&] { return !rig.ui()->IsPopupMenuOpen(); }));
        EXPECT_NEAR(rig.ui()->GetDrawScale(), 1.f, 1e-6f);
        rig.settle();
        EXPECT_EQ(buttonPixels(), unlit);

        // Return: the highlighted item (Window 1.25x) is chosen.
        rig.input.click(c, rig.px(kMenuButtonX), rig.px(kMenuButtonY));
        ASSERT_TRUE(rig.pumpUntil([&] { return rig.ui()->IsPopupMenuOpen(); }));
        rig.pump(50ms);
        for (int i = 0; i < kAccentItems + 3; ++i) rig.input.key("Down");
        rig.input.key("Return");
        ASSERT_TRUE(rig.pumpUntil([&] { return !rig.ui()->IsPopupMenuOpen(); }));
        ASSERT_TRUE(rig.pumpUntil([&] { return std::fabs(rig.ui()->GetDrawScale() - 1.25f) < 0.002f; }));
        ASSERT_TRUE(settledAtHostSize(rig));
        rig.settle();
        // At the new scale: as drawn now, and once the pointer has moved elsewhere (which unlights any button).
        const auto afterChoice = buttonPixels();
        rig.input.move(c, rig.px(300), rig.px(200));
        rig.pump(50ms);
        rig.settle();
        EXPECT_EQ(afterChoice, buttonPixels());
        rig.window->close();
    }
}

// What the view answers the host's onKeyDown: kResultTrue only for the keys the editor uses.
TEST(WindowHost, ViewAnswersOnlyKeysItUses) {
    EditorRig rig;
    ASSERT_TRUE(rig.open());
    rig.settle();
    Steinberg::IPlugView* view = rig.window->view();
    using Steinberg::kResultFalse;
    using Steinberg::kResultTrue;
    // Nothing open: every key is the host's.
    EXPECT_EQ(view->onKeyDown(0, iplug::vst3key::kEscape, 0), kResultFalse);
    EXPECT_EQ(view->onKeyDown(u'q', 0, 0), kResultFalse);
    EXPECT_EQ(view->onKeyDown(0, iplug::vst3key::kDown, 0), kResultFalse);

    // A menu open: its keys are the editor's, the rest stay the host's.
    rig.input.click(rig.child(), rig.px(kMenuButtonX), rig.px(kMenuButtonY));
    ASSERT_TRUE(rig.pumpUntil([&] { return rig.ui()->IsPopupMenuOpen(); }));
    EXPECT_EQ(view->onKeyDown(0, iplug::vst3key::kDown, 0), kResultTrue);
    EXPECT_EQ(view->onKeyDown(u'q', 0, 0), kResultFalse);
    EXPECT_EQ(view->onKeyDown(0, static_cast<Steinberg::int16>(iplug::vst3key::kF1 + 4), 0), kResultFalse);
    EXPECT_EQ(view->onKeyDown(0, iplug::vst3key::kEscape, 0), kResultTrue);
    EXPECT_FALSE(rig.ui()->IsPopupMenuOpen());

    // An entry open: typing is the editor's, and Return (through the host) commits.
    rig.input.click(rig.child(), rig.px(kKnobX), rig.px(kKnobY));
    rig.input.click(rig.child(), rig.px(kKnobX), rig.px(kKnobY));
    ASSERT_TRUE(rig.pumpUntil([&] { return rig.ui()->IsTextEntryOpen(); }));
    EXPECT_EQ(view->onKeyDown(u'-', 0, 0), kResultTrue);
    EXPECT_EQ(view->onKeyDown(u'2', 0, 0), kResultTrue);
    EXPECT_EQ(view->onKeyDown(0, iplug::vst3key::kReturn, 0), kResultTrue);
    EXPECT_FALSE(rig.ui()->IsTextEntryOpen());
    EXPECT_NEAR(rig.plugin->plain(kOutput), -2.0, 1e-9);
}

// A host window that passes its keys on to the window it embeds, as a GTK socket does (Ardour): a key the
// editor does not use reaches the host once, and the editor does not send it back.
TEST(WindowHost, UnusedKeysGoToTheHostOnceThroughASocket) {
    EditorRig rig;
    rig.window->passKeysOn(true);
    ASSERT_TRUE(rig.open());
    rig.settle();
    rig.input.move(rig.child(), rig.px(300), rig.px(200));  // no window manager: keys go where the pointer is
    rig.pump(50ms);
    rig.input.key("q");
    ASSERT_TRUE(rig.pumpUntil([&] { return rig.window->keysPassedOn() >= 2; }));
    rig.pump(300ms);
    EXPECT_EQ(rig.window->keysPassedOn(), 2);  // the press and the release, once each
    // Keys the editor uses stay with it: in an open menu, Down and Escape never reach the host.
    rig.input.click(rig.child(), rig.px(kMenuButtonX), rig.px(kMenuButtonY));
    ASSERT_TRUE(rig.pumpUntil([&] { return rig.ui()->IsPopupMenuOpen(); }));
    rig.input.key("Down");
    rig.input.key("Escape");
    ASSERT_TRUE(rig.pumpUntil([&] { return !rig.ui()->IsPopupMenuOpen(); }));
    rig.pump(200ms);
    EXPECT_EQ(rig.window->keysPassedOn(), 2);
}

TEST(WindowHost, LongTrackNameStaysInsideTheTitle) {
    EditorRig rig;
    ASSERT_TRUE(rig.open());
    rig.settle();
    auto* title = dynamic_cast<iplug::igraphics::ITextControl*>(rig.ui()->GetControlWithTag(kTitleTag));
    ASSERT_NE(title, nullptr);
    const std::string name(60, 'W');  // the widest letter, 60 of them
    title->SetStr(name.c_str());
    rig.pump(100ms);
    rig.settle();
    std::vector<unsigned char> rgba;
    int w = 0, h = 0;
    ASSERT_TRUE(rig.window->capture(rgba, w, h));
    EXPECT_TRUE(sorvo::host::writePng(artifactPath("long-title.png").string(), rgba, w, h));
    // No white of the title's text right of its rectangle, up to the view switch.
    const IRECT r = title->GetRECT();
    int lit = 0, inside = 0;
    for (int y = rig.px(r.T); y < rig.px(r.B); ++y) {
        for (int x = rig.px(28.f); x < rig.px(255.f); ++x) {
            const unsigned char* p = &rgba[(static_cast<size_t>(y) * w + x) * 4];
            const bool white = p[0] > 200 && p[1] > 200 && p[2] > 200;
            if (white && x >= rig.px(r.R) + 1) ++lit;
            if (white && x < rig.px(r.R)) ++inside;
        }
    }
    EXPECT_EQ(lit, 0);
    EXPECT_GT(inside, 100);
    // The drawn text ends in the ellipsis.
    const std::string fitted = iplug::igraphics::FitTextWithEllipsis(*rig.ui(), title->GetText(), name, r.W());
    EXPECT_LT(fitted.size(), name.size());
    EXPECT_EQ(fitted.substr(fitted.size() - 3), "\xE2\x80\xA6");
}

}  // namespace
