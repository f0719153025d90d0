// The settings menu with recording actions: what a real OpenAt builds (items, order, marks, the disabled
// version line) and which action each choice calls, chosen through the popup overlay with keys.

#include "editor/settings_menu.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "support/editor_events.h"

// The tests here build a control from a set of actions, let OpenAt fill its menu, choose or
// dismiss with keys, and compare what Recorder logged. The probe hands out the control's own menu
// by reference, so each read shows what the latest OpenAt left there.
struct SettingsMenuProbe {
    static iplug::igraphics::IPopupMenu& menu(SettingsMenuControl& c) { return c.menu; }
};

namespace {

using namespace iplug::igraphics;
using namespace editortest;

// The actions capture this, so a Recorder must stay at one address for as long as they may be
// called. The getters read the fields at call time, so a test can change scale or accent after
// make and the next open sees it.
struct Recorder {
    float scale = 1.0f;
    int accent = 5;
    std::vector<std::string> calls;

    SettingsMenuControl::Actions actions() {
        SettingsMenuControl::Actions a;
        a.scale = [this] { return scale; };
        // std::to_string writes a float with six decimals, so 0.75 is logged as "scale 0.750000".
        a.setScale = [this](float s) { calls.push_back("scale " + std::to_string(s)); };
        a.accent = [this] { return accent; };
        a.setAccent = [this](int i) { calls.push_back("accent " + std::to_string(i)); };
        // Adds two entries, which land at 13 and 14 in the full menu. The item brings its own
        // check mark, so 13 appears in marked() whatever the accent and scale are.
        a.addUpdateItems = [](IPopupMenu& m) {
            m.AddItem("Check for updates", -1, IPopupMenu::Item::kChecked);
            m.AddSeparator();
        };
        a.updateItemChosen = [this](int i) { calls.push_back("update " + std::to_string(i)); };
        return a;
    }
};

class SettingsMenu : public ::testing::Test {
protected:
    void SetUp() override {
        graphics = std::make_unique<IGraphics>(delegate, 542, 428);
        loadFonts(*graphics);
    }
    // AttachControl passes ownership to graphics, so the fixture keeps only a plain pointer. After
    // RemoveAllControls that pointer is dead until make is called again. The version may be null.
    SettingsMenuControl& make(SettingsMenuControl::Actions actions, const char* version = "1.0.0") {
        control = new SettingsMenuControl(std::move(actions), version);
        graphics->AttachControl(control);
        return *control;
    }
    IPopupMenu& menu() { return SettingsMenuProbe::menu(*control); }
    // Needs make first. A failed ASSERT leaves only this helper, not the calling test. The popup
    // stays open afterwards, so loops close it with Escape or a choice before they open it again.
    void open() {
        control->OpenAt(IRECT(499.0496f, 5.76f, 519.5296f, 26.24f));
        ASSERT_TRUE(graphics->IsPopupMenuOpen());
    }
    // Indices come out in ascending order. The accents take 0 to 5, the lowest places, so front()
    // is the marked accent whenever there is one.
    std::vector<int> marked() {
        std::vector<int> v;
        for (int i = 0; i < menu().NItems(); ++i)
            if (menu().GetItem(i)->GetChecked()) v.push_back(i);
        return v;
    }

    BareDelegate delegate;
    std::unique_ptr<IGraphics> graphics;
    SettingsMenuControl* control = nullptr;
};

TEST_F(SettingsMenu, IsAnInvisibleMouseBlindControl) {
    make({}, nullptr);
    EXPECT_TRUE(control->IsHidden());
    EXPECT_TRUE(control->GetIgnoreMouse());
    EXPECT_TRUE(control->GetRECT().Empty());
    EXPECT_EQ(control->GetParamIdx(), kNoParameter);
    open();
    // A null version still gives a version line: the product name with its trailing space and
    // nothing after it.
    EXPECT_STREQ(menu().GetItem(menu().NItems() - 1)->GetText(), "SorvoAuto-mixer ");
}

TEST_F(SettingsMenu, ItemsInOrderWithMarksAndTheDisabledVersionLine) {
    Recorder r;
    make(r.actions());
    open();
    const char* texts[] = {"Green",
                           "Red",
                           "Orange",
                           "Blue",
                           "Purple",
                           "DAW color",
                           "",
                           "Window 0.75x",
                           "Window 1x",
                           "Window 1.25x",
                           "Window 1.5x",
                           "Window 2x",
                           "",
                           "Check for updates",
                           "",
                           "SorvoAuto-mixer 1.0.0"};
    // Six accents, a separator, five window sizes, a separator, the two update entries and the
    // version line make 16. The count is asserted first because the loop reads the menu by fixed
    // index.
    ASSERT_EQ(menu().NItems(), 16);
    for (int i = 0; i < 16; ++i) {
        SCOPED_TRACE(i);
        const auto* item = menu().GetItem(i);
        EXPECT_STREQ(item->GetText(), texts[i]);
        EXPECT_EQ(item->GetIsSeparator(), i == 6 || i == 12 || i == 14);
        EXPECT_EQ(item->GetEnabled(), i != 15);
        EXPECT_EQ(item->GetSubmenu(), nullptr);
    }
    // Accent 5 marks its own index, scale 1.0 marks "Window 1x" at 8, and 13 is the mark set by
    // addUpdateItems.
    EXPECT_EQ(marked(), (std::vector<int>{5, 8, 13}));
    key(*graphics, kVK_ESCAPE);
}

TEST_F(SettingsMenu, ScaleMarksAreWithinTwoHundredths) {
    Recorder r;
    make(r.actions());
    struct Case {
        float scale;
        std::vector<int> windowItems;
    };
    // 1.24 is 0.01 from 1.25 and marks item 9, and 1.481 is 0.019 from 1.5 and marks 10. 1.47 and
    // 1.53 are both 0.03 away from 1.5 and mark nothing.
    const Case cases[] = {{1.24f, {9}}, {1.1f, {}},     {0.75f, {7}}, {2.0f, {11}},
                          {1.53f, {}},  {1.481f, {10}}, {1.47f, {}},  {0.5f, {}}};
    for (const auto& c : cases) {
        // The control is built once, so the marks have to be worked out again at each OpenAt.
        r.scale = c.scale;
        open();
        std::vector<int> windows;
        // The accent at 5 and the update item at 13 are marked too, so only the window sizes, 7 to
        // 11, are kept.
        for (int i : marked())
            if (i >= 7 && i <= 11) windows.push_back(i);
        EXPECT_EQ(windows, c.windowItems) << c.scale;
        key(*graphics, kVK_ESCAPE);
    }
}

TEST_F(SettingsMenu, AccentMarksAndEmptyActions) {
    Recorder r;
    make(r.actions());
    for (int accent : {0, 3, 5}) {
        r.accent = accent;
        open();
        EXPECT_EQ(marked().front(), accent);
        key(*graphics, kVK_ESCAPE);
    }
    r.accent = 6;  // out of range: no accent marked
    open();
    EXPECT_EQ(marked(), (std::vector<int>{8, 13}));
    key(*graphics, kVK_ESCAPE);

    // Without actions: "Green" and "Window 1x" marked, no update items, the version line follows the
    // second separator.
    graphics->RemoveAllControls();
    make({});
    open();
    // Without addUpdateItems its item and separator are both missing: 16 - 2 = 14, with the
    // version line last at 13.
    ASSERT_EQ(menu().NItems(), 14);
    EXPECT_EQ(marked(), (std::vector<int>{0, 8}));
    EXPECT_STREQ(menu().GetItem(13)->GetText(), "SorvoAuto-mixer 1.0.0");
    EXPECT_FALSE(menu().GetItem(13)->GetEnabled());
    // Choosing from a menu without actions does nothing.
    choose(*graphics, menu(), {3});
    EXPECT_FALSE(graphics->IsPopupMenuOpen());
}

TEST_F(SettingsMenu, EachChoiceCallsItsAction) {
    Recorder r;
    make(r.actions());
    struct Case {
        int item;
        std::string call;  // empty: nothing
    };
    // An accent passes its own index. A window item passes the scale at its place in the presets,
    // counted from item 7, so 9 gives 1.25. An update item passes its index counted from the first
    // update entry, so 13 gives 0.
    const Case cases[] = {
        {0, "accent 0"},        {3, "accent 3"},        {5, "accent 5"},
        {7, "scale 0.750000"},  {8, "scale 1.000000"},  {9, "scale 1.250000"},
        {10, "scale 1.500000"}, {11, "scale 2.000000"}, {13, "update 0"},
    };
    for (const auto& c : cases) {
        r.calls.clear();
        open();
        choose(*graphics, menu(), {c.item});
        EXPECT_FALSE(graphics->IsPopupMenuOpen());
        EXPECT_EQ(r.calls, std::vector<std::string>{c.call}) << c.item;
    }

    // Dismissed, the separators, the disabled line and indices out of range: nothing.
    r.calls.clear();
    open();
    key(*graphics, kVK_ESCAPE);
    // A null menu stands for a popup closed without a choice.
    control->OnPopupMenuSelection(nullptr, 0);
    // This menu has 20 plain items, so 16 and 19 exist in it although the settings menu ends at
    // 15. The handler has to go by the chosen index and the layout of its own menu, not by the
    // items of the menu it is given.
    IPopupMenu other;
    for (int i = 0; i < 20; ++i) other.AddItem("x");
    for (int i : {-1, 6, 12, 15, 16, 19}) {
        other.SetChosenItemIdx(i);
        control->OnPopupMenuSelection(&other, 0);
    }
    EXPECT_TRUE(r.calls.empty());
    // The update separator (14) reaches updateItemChosen with 1, which the plug-in ignores.
    other.SetChosenItemIdx(14);
    control->OnPopupMenuSelection(&other, 0);
    EXPECT_EQ(r.calls, std::vector<std::string>{"update 1"});
}

// The order matters because menu items 7 to 11 are matched to these entries by position. The
// scales can be compared exactly, since all five are exact in binary.
TEST(WindowSizes, TableInMenuOrder) {
    using sorvolith::controls::windowsize::presets;
    ASSERT_EQ(presets.size(), 5u);
    const char* labels[] = {"Window 0.75x", "Window 1x", "Window 1.25x", "Window 1.5x", "Window 2x"};
    const float scales[] = {0.75f, 1.0f, 1.25f, 1.5f, 2.0f};
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_STREQ(presets[i].label, labels[i]);
        EXPECT_EQ(presets[i].scale, scales[i]);
    }
}

}  // namespace
