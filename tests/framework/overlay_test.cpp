// The overlays driven by events and keys: popup menus (keys, clicks, submenus, dismissal, long lists),
// text entries (UTF-8 editing, the length limit, commit and cancel, keyboard focus) and tooltips, and how
// they are drawn above the controls.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "framework/icontrols.h"
#include "framework/offscreen.h"
#include "graphics_rig.h"

namespace graphicstest {
namespace {

// Popup rows as the overlay lays them out: 22 units per item, 9 per separator, 4 of padding on top.
float rowY(const IRECT& anchor, int rowsBefore, int separatorsBefore = 0) {
    return anchor.B + 4.f + 22.f * static_cast<float>(rowsBefore) + 9.f * static_cast<float>(separatorsBefore) + 11.f;
}

class Overlay : public ::testing::Test {
protected:
    void SetUp() override {
        useBuildResources();
        plug.setComponentHandler(&host);
        g.SetPlatform(&platform);
        ASSERT_TRUE(g.LoadFont("Roboto-Regular", "Roboto-Regular.ttf"));
        owner = new ProbeControl(IRECT(10, 10, 110, 40), kGain);
        under = new ProbeControl(IRECT(0, 100, 542, 428));
        g.AttachControl(under);
        g.AttachControl(owner);
        submenu = new IPopupMenu("more");
        submenu->AddItem("Deep A");
        submenu->AddItem("Deep B");
        menu.AddItem("First");
        menu.AddItem("Off", -1, IPopupMenu::Item::kDisabled);
        menu.AddSeparator();
        menu.AddItem("Second", -1, IPopupMenu::Item::kChecked);
        menu.AddItem("More", submenu);
    }
    void TearDown() override { plug.setComponentHandler(nullptr); }
    bool key(int vk) { return g.OnKeyDown(0, 0, IKeyPress("", vk)); }
    void type(const char* utf8) { g.OnKeyDown(0, 0, IKeyPress(utf8, kVK_NONE)); }

    TestPlugin plug;
    RecordingHandler host;
    RecordingPlatform platform;
    IGraphics g{plug, 542, 428};
    ProbeControl* owner = nullptr;
    ProbeControl* under = nullptr;
    IPopupMenu menu{"root"};
    IPopupMenu* submenu = nullptr;
    const IRECT anchor{10, 40, 110, 60};
};

TEST_F(Overlay, KeysMoveOverChoosableItemsAndReturnChooses) {
    g.CreatePopupMenu(*owner, menu, anchor, 3);
    ASSERT_TRUE(g.IsPopupMenuOpen());
    EXPECT_TRUE(key(kVK_DOWN));  // First
    key(kVK_DOWN);               // Second: the disabled item and the separator are passed over
    key(kVK_RETURN);
    EXPECT_FALSE(g.IsPopupMenuOpen());
    ASSERT_EQ(owner->selections, 1);
    EXPECT_EQ(owner->chosenMenu, &menu);
    EXPECT_EQ(owner->chosenValIdx, 3);
    EXPECT_EQ(menu.GetChosenItemIdx(), 3);
    EXPECT_FALSE(key(kVK_DOWN)) << "no popup, no key taken";

    // Up from nothing starts at the last item; it wraps round.
    g.CreatePopupMenu(*owner, menu, anchor);
    key(kVK_UP);
    key(kVK_UP);
    key(kVK_UP);
    key(kVK_UP);      // More, Second, First, More
    key(kVK_RETURN);  // a submenu opens instead of choosing
    EXPECT_TRUE(g.IsPopupMenuOpen());
    key(kVK_DOWN);
    key(kVK_DOWN);
    key(kVK_RETURN);
    EXPECT_EQ(owner->chosenMenu, submenu) << "the menu that holds the chosen item";
    EXPECT_EQ(submenu->GetChosenItemIdx(), 1);
}

TEST_F(Overlay, SubmenusOpenToTheRightAndCloseWithLeft) {
    g.CreatePopupMenu(*owner, menu, anchor);
    key(kVK_UP);     // More
    key(kVK_RIGHT);  // opens it, nothing lit yet
    key(kVK_LEFT);   // back to the root
    key(kVK_UP);     // Second
    key(kVK_RETURN);
    EXPECT_EQ(owner->chosenMenu, &menu);
    EXPECT_EQ(menu.GetChosenItemIdx(), 3);

    // With the pointer: hovering More opens its submenu beside the root; a click there chooses.
    g.CreatePopupMenu(*owner, menu, anchor);
    g.OnMouseOver(50, rowY(anchor, 3, 1), IMouseMod());
    EXPECT_TRUE(under->events.empty()) << "the popup takes the pointer";
    // The submenu's first row starts at the More row's top; it lies right of the root's box.
    const float subY = rowY(anchor, 3, 1);
    g.OnMouseDown(140.f, subY + 22.f, IMouseMod(true));
    EXPECT_EQ(owner->chosenMenu, submenu);
    EXPECT_EQ(submenu->GetChosenItemIdx(), 1);
}

TEST_F(Overlay, ClicksChooseDismissOrDoNothing) {
    g.CreatePopupMenu(*owner, menu, anchor);
    g.OnMouseDown(50, rowY(anchor, 1), IMouseMod(true));  // the disabled item
    EXPECT_TRUE(g.IsPopupMenuOpen());
    g.OnMouseDown(50, rowY(anchor, 2) - 11.f + 4.f, IMouseMod(true));  // the separator
    EXPECT_TRUE(g.IsPopupMenuOpen());
    g.OnMouseDown(50, rowY(anchor, 0), IMouseMod(true));
    EXPECT_FALSE(g.IsPopupMenuOpen());
    EXPECT_EQ(menu.GetChosenItemIdx(), 0);

    // A click outside dismisses, and the control under it sees nothing.
    g.CreatePopupMenu(*owner, menu, anchor);
    g.OnMouseDown(400, 300, IMouseMod(true));
    g.OnMouseUp(400, 300, IMouseMod(true));
    EXPECT_FALSE(g.IsPopupMenuOpen());
    EXPECT_EQ(owner->chosenMenu, nullptr);
    EXPECT_EQ(menu.GetChosenItemIdx(), -1);
    EXPECT_TRUE(under->events.empty());
    // Escape dismisses too.
    g.CreatePopupMenu(*owner, menu, anchor);
    key(kVK_ESCAPE);
    EXPECT_FALSE(g.IsPopupMenuOpen());
    EXPECT_EQ(owner->selections, 3);
    EXPECT_EQ(owner->chosenMenu, nullptr);
}

TEST_F(Overlay, AListLongerThanTheWindowScrollsWithTheWheelAndTheKeys) {
    IPopupMenu longMenu;
    for (int i = 0; i < 40; ++i) longMenu.AddItem(("Item " + std::to_string(i)).c_str());
    const IRECT top(10, 0, 110, 0);
    g.CreatePopupMenu(*owner, longMenu, top);
    // The box fits the window: rows start 2 + 4 below the top.
    g.OnMouseWheel(50, 200, IMouseMod(), -3.f);  // three rows down
    g.OnMouseDown(50, 2.f + 4.f + 11.f, IMouseMod(true));
    EXPECT_EQ(longMenu.GetChosenItemIdx(), 3);
    // Keys scroll the lit item into view: Up from nothing lights the last one.
    g.CreatePopupMenu(*owner, longMenu, top);
    key(kVK_UP);
    key(kVK_RETURN);
    EXPECT_EQ(longMenu.GetChosenItemIdx(), 39);
}

TEST_F(Overlay, TextEntryEditsUtf8WithinTheLimitAndCommitsWithReturn) {
    owner->SetTextEntryLength(5);
    g.CreateTextEntry(*owner, DEFAULT_TEXT, IRECT(10, 10, 110, 30), "ab", 0);
    ASSERT_TRUE(g.IsTextEntryOpen());
    EXPECT_EQ(platform.focus, std::vector<bool>{true});
    key(kVK_END);      // the entry opens with its text selected: End keeps it and puts the caret after it
    type("\xC3\xA9");  // é: one character
    type("c");
    type("d");
    type("e");  // a sixth character is refused
    EXPECT_TRUE(key(kVK_LEFT));
    key(kVK_BACK);  // removes c
    key(kVK_HOME);
    key(kVK_DELETE);  // removes a
    key(kVK_RIGHT);
    key(kVK_BACK);  // removes b... then the caret sits before é
    type("X");
    key(kVK_END);
    type("\x01");  // control characters are not text
    key(kVK_RETURN);
    EXPECT_FALSE(g.IsTextEntryOpen());
    EXPECT_EQ(platform.focus, (std::vector<bool>{true, false})) << "the focus is given back";
    EXPECT_EQ(join(owner->completed),
              "X\xC3\xA9"
              "d");
}

// Keys in an entry opened over "12.5" (all of it selected): what Return commits.
TEST_F(Overlay, TextEntrySelectionFollowsTheKeys) {
    struct Step {
        int vk;
        const char* text;
        bool shift, ctrl;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
        const char* committed;
    };
    const Step end{kVK_END, "", false, false}, home{kVK_HOME, "", false, false};
    const Step left{kVK_LEFT, "", false, false}, right{kVK_RIGHT, "", false, false};
    const Step shiftLeft{kVK_LEFT, "", true, false}, shiftHome{kVK_HOME, "", true, false};
    const Step shiftEnd{kVK_END, "", true, false}, ctrlA{kVK_NONE, "a", false, true};
    const Step back{kVK_BACK, "", false, false}, del{kVK_DELETE, "", false, false};
    auto typed = [](const char* t) { return Step{kVK_NONE, t, false, false}; };
    const std::vector<Case> cases = {
        {"typing replaces the selected text", {typed("7")}, "7"},
        {"BackSpace clears the selected text", {back}, ""},
        {"Delete clears the selected text", {del}, ""},
        {"End keeps the text", {end, typed("0")}, "12.50"},
        {"Left goes to the selection's start", {left, typed("-")}, "-12.5"},
        {"Right goes to the selection's end", {right, typed("1")}, "12.51"},
        {"Shift+Left takes one character off", {end, shiftLeft, typed("9")}, "12.9"},
        {"Shift+Home selects to the start", {end, left, shiftHome, typed("3")}, "35"},
        {"Shift+End selects to the end", {home, right, shiftEnd, typed("0")}, "10"},
        {"Ctrl+A selects everything again", {end, typed("9"), ctrlA, typed("4")}, "4"},
        {"Ctrl with another letter types nothing", {end, Step{kVK_NONE, "b", false, true}}, "12.5"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        owner->completed.clear();
        g.CreateTextEntry(*owner, DEFAULT_TEXT, IRECT(10, 10, 110, 30), "12.5", 0);
        for (const Step& s : c.steps) EXPECT_TRUE(g.OnKeyDown(0, 0, IKeyPress(s.text, s.vk, s.shift, s.ctrl)));
        key(kVK_RETURN);
        ASSERT_EQ(owner->completed.size(), 1u);
        EXPECT_EQ(owner->completed[0], c.committed);
    }
}

TEST_F(Overlay, DoubleClickInsideAnEntrySelectsItAll) {
    g.CreateTextEntry(*owner, DEFAULT_TEXT, IRECT(10, 10, 110, 30), "12.5", 0);
    g.OnMouseDown(60, 20, IMouseMod(true));  // the first press of the pair: the caret moves, nothing selected
    g.OnMouseUp(60, 20, IMouseMod(true));
    g.OnMouseDblClick(60, 20, IMouseMod(true));
    type("8");
    key(kVK_RETURN);
    ASSERT_EQ(owner->completed.size(), 1u);
    EXPECT_EQ(owner->completed[0], "8");
}

TEST_F(Overlay, AMenuTakesTheKeyboardAndOnlyItsKeys) {
    g.CreatePopupMenu(*owner, menu, anchor);
    EXPECT_EQ(platform.focus, std::vector<bool>{true});
    EXPECT_FALSE(g.OnKeyDown(0, 0, IKeyPress("q", kVK_NONE))) << "not a menu key: left to the host";
    EXPECT_FALSE(key(kVK_TAB));
    EXPECT_TRUE(key(kVK_DOWN));
    EXPECT_TRUE(key(kVK_ESCAPE));
    EXPECT_FALSE(g.IsPopupMenuOpen());
    EXPECT_EQ(platform.focus, (std::vector<bool>{true, false})) << "the focus is given back";
}

TEST_F(Overlay, EscapeCancelsAndAClickElsewhereCommits) {
    g.CreateTextEntry(*owner, DEFAULT_TEXT, IRECT(10, 10, 110, 30), "12", 0);
    key(kVK_ESCAPE);
    EXPECT_FALSE(g.IsTextEntryOpen());
    EXPECT_TRUE(owner->completed.empty());
    EXPECT_EQ(host.kinds(), "");

    // Committed by a click elsewhere: the parameter reads the text, one gesture goes to the host, and
    // the click does not reach the control under it.
    g.CreateTextEntry(*owner, DEFAULT_TEXT, IRECT(10, 10, 110, 30), "12", 0);
    g.OnMouseDown(50, 20, IMouseMod(true));  // inside the entry: only the caret moves
    EXPECT_TRUE(g.IsTextEntryOpen());
    g.OnMouseDown(300, 300, IMouseMod(true));
    g.OnMouseUp(300, 300, IMouseMod(true));
    EXPECT_FALSE(g.IsTextEntryOpen());
    EXPECT_EQ(join(owner->completed), "12");
    EXPECT_EQ(host.kinds(), "b0 p0 e0");
    EXPECT_DOUBLE_EQ(plug.GetParam(kGain)->Value(), 12.0);
    EXPECT_NEAR(owner->GetValue(), 36.0 / 48.0, 1e-9);
    EXPECT_TRUE(under->events.empty());

    // Losing the window's focus commits too; value index -1 leaves the parameter to the control.
    host.edits.clear();
    g.CreateTextEntry(*owner, DEFAULT_TEXT, IRECT(10, 10, 110, 30), "-3", -1);
    g.OnFocusLost();
    EXPECT_EQ(join(owner->completed), "12 -3");
    EXPECT_EQ(host.kinds(), "");
}

// Drawn above everything: the entry in its own colours, the popup, the tooltip after the hover delay.
class OverlayDrawing : public Overlay {
protected:
    void SetUp() override {
        Overlay::SetUp();
        ASSERT_TRUE(renderer.IsValid()) << renderer.Error();
        g.AttachPanelBackground(COLOR_BLACK);
        under->SetTooltip("Under everything");
        g.EnableTooltips(true);
        g.EnableMouseOver(true);
    }
    void TearDown() override {
        renderer.Detach(g);
        Overlay::TearDown();
    }
    OffscreenRenderer renderer;
};

TEST_F(OverlayDrawing, EntryPopupAndTooltipLieAboveTheControls) {
    const IColor entryBG(255, 30, 60, 90), entryFG(255, 250, 250, 250);
    const IText style = IText(14.f, COLOR_WHITE).WithTEColors(entryBG, entryFG);
    g.CreateTextEntry(*owner, style, IRECT(300, 150, 400, 170), "42", 0);
    renderer.DrawFrame(g);
    renderer.WritePNG(std::string(SORVO_TEST_ARTIFACTS_DIR) + "/overlay-entry.png");
    EXPECT_EQ(renderer.Pixel(302, 152), entryBG);
    EXPECT_EQ(renderer.Pixel(299, 152), COLOR_BLACK);
    key(kVK_ESCAPE);

    g.CreatePopupMenu(*owner, menu, anchor);
    key(kVK_DOWN);
    EXPECT_TRUE(g.IsDirty()) << "an open popup redraws";
    renderer.DrawFrame(g);
    renderer.WritePNG(std::string(SORVO_TEST_ARTIFACTS_DIR) + "/overlay-popup.png");
    const IColor lit = renderer.Pixel(anchor.L + 5.f, rowY(anchor, 0));
    const IColor plain = renderer.Pixel(anchor.L + 5.f, rowY(anchor, 3, 1));
    EXPECT_NE(lit, plain) << "the lit row stands out";
    EXPECT_NE(plain, COLOR_BLACK) << "the menu covers the window's background";
    key(kVK_ESCAPE);
    renderer.DrawFrame(g);
    EXPECT_EQ(renderer.Pixel(anchor.L + 5.f, rowY(anchor, 3, 1)), COLOR_BLACK);

    // The tooltip waits for the pointer to rest.
    g.OnMouseOver(200, 200, IMouseMod());
    renderer.DrawFrame(g);
    EXPECT_FALSE(g.IsDirty());
    std::this_thread::sleep_for(std::chrono::milliseconds(560));
    EXPECT_TRUE(g.IsDirty());
    renderer.DrawFrame(g);
    renderer.WritePNG(std::string(SORVO_TEST_ARTIFACTS_DIR) + "/overlay-tooltip.png");
    EXPECT_NE(renderer.Pixel(215, 222), COLOR_BLACK) << "the tip sits below and right of the pointer";
    g.OnMouseOut();
    EXPECT_TRUE(g.IsDirty());
    renderer.DrawFrame(g);
    EXPECT_EQ(renderer.Pixel(215, 222), COLOR_BLACK);
}

}  // namespace
}  // namespace graphicstest
