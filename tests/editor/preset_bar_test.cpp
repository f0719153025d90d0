// The preset bar on its own, with hooks that keep presets in memory: layout, regions, stepping, the list
// popup, save, save as with the name entry, delete confirmation, name fitting, and what a redraw asks.
// Events go through IGraphics as the window sends them.

#include "editor/preset_bar.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "support/editor_events.h"

namespace sorvolith::controls {

// Test access to the bar's own state.
struct PresetBarProbe {
    // Worked out from the bar's rectangle at the time of the call and returned by value, so a test
    // that resizes the bar has to ask again.
    static PresetBarControl::Rects layout(const PresetBarControl& b) { return b.layout(); }
    // Regions are numbered from left to right, 1 for the previous arrow up to 7 for the menu
    // button. 0 means the point hits none of them, which can also happen inside the bar.
    static int regionAt(const PresetBarControl& b, float x, float y) { return b.regionAt(x, y); }
    // This is the bar's live menu, not a copy: tests read its items after a click has opened it,
    // and the same reference shows different items after the next opening.
    static iplug::igraphics::IPopupMenu& listMenu(PresetBarControl& b) { return b.listMenu; }
    // Cuts with the text style the bar was built with, so widths measured for comparison must use
    // that same style. The result comes back by reference, so a test that needs it after a further
    // call copies it into a string first.
    static const std::string& fitted(PresetBarControl& b, iplug::igraphics::IGraphics& g, const std::string& s,
                                     float w) {
        return b.fitted(g, b.style.text, s, w);
    }
    // The width of the last real fitting, not of the last request. This is how the cache test
    // tells a reused result from a new one.
    static float lastWidth(const PresetBarControl& b) { return b.lastWidth; }
    // Holds the name of the preset that a second click would delete, and is empty while nothing is
    // armed. Keeping the name rather than a flag lets the bar notice that the current preset has
    // changed in between.
    static const std::string& armed(const PresetBarControl& b) { return b.armedDelete; }
    // Uses the numbers of regionAt, with 0 when the mouse is over no region or has left.
    static int hovered(const PresetBarControl& b) { return b.hovered; }
};

}  // namespace sorvolith::controls

namespace {

using namespace iplug::igraphics;
using namespace editortest;
using sorvolith::controls::PresetBarControl;
using sorvolith::controls::PresetBarProbe;
using sorvolith::controls::PresetHooks;

// Presets in memory; every hook call is counted and every action written down.
struct MemoryPresets {
    // Tests may change both lists while the bar is attached. The hooks hand out copies, so the bar
    // sees a change when it next asks.
    std::vector<std::string> user;
    std::vector<std::string> factory;
    std::string current;
    // Tells which list the current name belongs to. The name alone can't say, because some tests
    // put "Podium" in both lists.
    bool currentFactory = false;
    bool modified = false;
    std::vector<std::string> actions;  // "load Alpha", "factory Alpha", "save Alpha", "remove Alpha"
    // Tests compare these with a value taken earlier or with zero, so they can tell when the bar
    // asks again without fixing how often it asks while being built.
    int namesCalls = 0, factoryCalls = 0, currentCalls = 0, modifiedCalls = 0, isFactoryCalls = 0;

    // The hooks capture this object by address. It must stay where it is for as long as a bar may
    // call them, which is why the fixture holds it as a member.
    PresetHooks hooks() {
        PresetHooks h;
        h.names = [this] {
            ++namesCalls;
            return user;
        };
        h.current = [this] {
            ++currentCalls;
            return current;
        };
        // Does not check that the name exists. The bar has to choose a valid entry itself, and a
        // wrong choice shows up in the actions.
        h.load = [this](const std::string& n) {
            actions.push_back("load " + n);
            current = n;
            currentFactory = false;
        };
        // Saving under an existing name keeps one entry, and a new name goes to the end of the
        // list. Either way the saved preset becomes the current user preset, as after "Save as".
        h.save = [this](const std::string& n) {
            actions.push_back("save " + n);
            if (std::find(user.begin(), user.end(), n) == user.end()) user.push_back(n);
            current = n;
            currentFactory = false;
        };
        // Leaves the current name as it was, even when that preset has just been removed. The
        // delete test relies on this for its third click.
        h.remove = [this](const std::string& n) {
            actions.push_back("remove " + n);
            user.erase(std::remove(user.begin(), user.end(), n), user.end());
        };
        h.modified = [this] {
            ++modifiedCalls;
            return modified;
        };
        h.factoryNames = [this] {
            ++factoryCalls;
            return factory;
        };
        // Sets the factory mark together with the name. Stepping on from a factory preset depends
        // on it, since the bar looks for the name and the kind together.
        h.loadFactory = [this](const std::string& n) {
            actions.push_back("factory " + n);
            current = n;
            currentFactory = true;
        };
        h.isFactory = [this] {
            ++isFactoryCalls;
            return currentFactory;
        };
        return h;
    }
};

// Region centres at the editor's size (the bar at 0, 0, 542, 32).
constexpr float kY = 16.f;
// Points near the middle of each region, so small changes in the layout do not move a click to a
// neighbour. Exact edges are taken from the layout itself where they matter.
constexpr float kPrevX = 32.5f, kNameX = 142.f, kNextX = 252.9f, kSaveX = 308.f, kSaveAsX = 381.f, kDeleteX = 454.f,
                kMenuX = 509.f;

class PresetBar : public ::testing::Test {
protected:
    // Mouse-over is needed for the hover tests, and the fonts for measuring names and drawing
    // text. No bar is made here, because tests first fill in the presets or choose a style.
    void SetUp() override {
        graphics = std::make_unique<IGraphics>(delegate, 542, 428);
        graphics->EnableMouseOver(true);
        loadFonts(*graphics);
    }

    // Without a menu the opener stays an empty function, which is what makes the bar leave out its
    // menu button. A second call attaches another bar and moves the pointer to it, so later checks
    // look at the newer one.
    PresetBarControl& makeBar(bool withMenu = true, PresetBarControl::Style style = {}) {
        std::function<void(const IRECT&)> opener;
        if (withMenu) opener = [this](const IRECT& r) { menuOpenedAt.push_back(r); };
        bar = new PresetBarControl(IRECT(0, 0, 542, 32), std::move(style), presets.hooks(), opener);
        // The graphics object takes the control over, so the fixture keeps a plain pointer and
        // does not delete it.
        graphics->AttachControl(bar);
        return *bar;
    }
    IGraphics& g() { return *graphics; }
    IPopupMenu& list() { return PresetBarProbe::listMenu(*bar); }

    // Declared before the graphics object that is built on it, so it is destroyed after it.
    BareDelegate delegate;
    std::unique_ptr<IGraphics> graphics;
    MemoryPresets presets;
    PresetBarControl* bar = nullptr;
    std::vector<IRECT> menuOpenedAt;
};

// The tolerance leaves room for float rounding, since the edges come from fractions of the bar's
// height: 5.76 is 0.18 of 32, which leaves regions 20.48 high.
void expectRect(const IRECT& r, float l, float t, float rr, float b, const char* what) {
    SCOPED_TRACE(what);
    EXPECT_NEAR(r.L, l, 1e-3);
    EXPECT_NEAR(r.T, t, 1e-3);
    EXPECT_NEAR(r.R, rr, 1e-3);
    EXPECT_NEAR(r.B, b, 1e-3);
}

// The figures follow from that region height. Arrows and the menu button are square, the three
// text buttons are 3.4 heights wide (69.632), the gap between buttons is 0.16 of a height (3.2768)
// and the gap between groups is half a height (10.24). The name field takes the rest, 199.8944.
TEST_F(PresetBar, LayoutAtTheEditorsSize) {
    makeBar();
    const auto r = PresetBarProbe::layout(*bar);
    expectRect(r.prevArrow, 22.2656f, 5.76f, 42.7456f, 26.24f, "previous");
    expectRect(r.nameField, 42.7456f, 5.76f, 242.64f, 26.24f, "name");
    expectRect(r.nextArrow, 242.64f, 5.76f, 263.12f, 26.24f, "next");
    expectRect(r.saveButton, 273.36f, 5.76f, 342.992f, 26.24f, "save");
    expectRect(r.saveAsButton, 346.2688f, 5.76f, 415.9008f, 26.24f, "save as");
    expectRect(r.deleteButton, 419.1776f, 5.76f, 488.8096f, 26.24f, "delete");
    expectRect(r.menuButton, 499.0496f, 5.76f, 519.5296f, 26.24f, "menu");
}

TEST_F(PresetBar, LayoutWithoutMenuWithLabelAndWhenShortOfRoom) {
    // Without a menu the buttons move right by the menu's room; the name field stays at its 210 cap less
    // nothing (there is room enough now).
    makeBar(false);
    auto r = PresetBarProbe::layout(*bar);
    EXPECT_TRUE(r.menuButton.Empty());
    // The menu button and its gap free 20.48 + 10.24 = 30.72. The name field could then grow from
    // 199.89 to about 230.6, so the cap decides.
    EXPECT_NEAR(r.nameField.W(), 210.f, 1e-3);
    EXPECT_EQ(PresetBarProbe::regionAt(*bar, 509.f, kY), 0);

    // A label moves everything right by 120 and the name field shrinks to what is left.
    PresetBarControl::Style labelled;
    labelled.label = "Preset";
    makeBar(true, labelled);
    r = PresetBarProbe::layout(*bar);
    EXPECT_NEAR(r.prevArrow.L, 142.2656f, 1e-3);
    // 266.6496 is what the other parts take: two arrows (40.96), the gap before "Save" (10.24),
    // three buttons (208.896) and the two gaps between them (6.5536). That leaves 79.8944, exactly
    // 120 less than without the label.
    EXPECT_NEAR(r.nameField.W(), 488.8096f - 142.2656f - 266.6496f, 1e-3);
    EXPECT_NEAR(r.deleteButton.R, 488.8096f, 1e-3);

    // Never narrower than a region's height.
    bar->SetTargetAndDrawRECTs(IRECT(0, 0, 300, 32));
    r = PresetBarProbe::layout(*bar);
    // The label still applies here. The arrows start at 142.27 and the fixed parts need another
    // 266.65, more than the 300 available, so the minimum decides and the field becomes a square
    // of 20.48.
    EXPECT_NEAR(r.nameField.W(), 20.48f, 1e-3);

    // A low bar keeps a margin of at least 2.
    bar->SetTargetAndDrawRECTs(IRECT(0, 100, 542, 108));
    r = PresetBarProbe::layout(*bar);
    // In proportion, a bar 8 high would get a margin of 1.44. The minimum of 2 replaces it, which
    // leaves 102 to 106.
    EXPECT_NEAR(r.nameField.T, 102.f, 1e-4);
    EXPECT_NEAR(r.nameField.B, 106.f, 1e-4);
}

TEST_F(PresetBar, RegionsAreHalfOpenAndTestedInOrder) {
    makeBar();
    const auto r = PresetBarProbe::layout(*bar);
    struct Case {
        float x, y;
        int region;
    };
    // Left and top edges belong to a region, right and bottom edges do not. nextafter gives the
    // closest float outside an edge, so a comparison of the wrong kind fails here. The right edge
    // of "Save" gives 0 because a gap follows, while the right edge of the name gives 3 because
    // the next arrow touches it.
    const Case cases[] = {
        {kPrevX, kY, 1},
        {kNameX, kY, 2},
        {kNextX, kY, 3},
        {kSaveX, kY, 4},
        {kSaveAsX, kY, 5},
        {kDeleteX, kY, 6},
        {kMenuX, kY, 7},
        {r.prevArrow.L, kY, 1},
        {std::nextafter(r.prevArrow.L, 0.f), kY, 0},
        {r.prevArrow.R, kY, 2},  // a shared edge belongs to the region on its right
        {r.nameField.R, kY, 3},
        {kNameX, r.nameField.T, 2},
        {kNameX, std::nextafter(r.nameField.T, 0.f), 0},
        {kNameX, r.nameField.B, 0},
        {std::nextafter(r.saveButton.L, 0.f), kY, 0},
        {r.saveButton.R, kY, 0},
        {r.menuButton.R, kY, 0},
        {530.f, kY, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(PresetBarProbe::regionAt(*bar, c.x, c.y), c.region) << c.x << "," << c.y;
}

TEST_F(PresetBar, StepsWrapAroundAndStartFromTheEnds) {
    presets.user = {"Alpha", "Beta", "Gamma"};
    makeBar();
    struct Case {
        std::string current;
        float x;
        std::string loaded;
    };
    // An empty name and a name missing from the list are treated alike: next goes to the first
    // entry and previous to the last.
    const Case cases[] = {
        {"Gamma", kNextX, "load Alpha"}, {"Gamma", kPrevX, "load Beta"}, {"Alpha", kPrevX, "load Gamma"},
        {"Beta", kNextX, "load Gamma"},  {"", kNextX, "load Alpha"},     {"", kPrevX, "load Gamma"},
        {"Gone", kNextX, "load Alpha"},  {"Gone", kPrevX, "load Gamma"},
    };
    for (const auto& c : cases) {
        // Set directly, without telling the bar. The click has to ask the hook for the current
        // name, as the host may have changed it since the last event.
        presets.current = c.current;
        presets.actions.clear();
        click(g(), c.x, kY);
        EXPECT_EQ(presets.actions, std::vector<std::string>{c.loaded}) << c.current << " at " << c.x;
    }
}

TEST_F(PresetBar, StepsMatchTheKindOfTheCurrentPreset) {
    presets.factory = {"Podium", "Room"};
    presets.user = {"Podium", "Zed"};
    makeBar();
    // Entries: factory Podium, factory Room, user Podium, user Zed.
    presets.current = "Podium";
    presets.currentFactory = false;
    // The user "Podium" is the third entry, so next is "Zed". A search by name alone would stop at
    // the factory "Podium" and load "Room".
    click(g(), kNextX, kY);
    EXPECT_EQ(presets.actions.back(), "load Zed");
    presets.current = "Podium";
    presets.currentFactory = true;
    click(g(), kNextX, kY);
    EXPECT_EQ(presets.actions.back(), "factory Room");
    click(g(), kPrevX, kY);
    EXPECT_EQ(presets.actions.back(), "factory Podium");
    // The hook has made the factory "Podium" current, which is the first entry, so this step back
    // wraps from the factory presets to the last user preset.
    click(g(), kPrevX, kY);
    EXPECT_EQ(presets.actions.back(), "load Zed");
}

TEST_F(PresetBar, FactoryEntriesNeedBothHooks) {
    presets.factory = {"Podium"};
    presets.user = {"Alpha"};
    PresetHooks hooks = presets.hooks();
    // A factory preset that can't be loaded must not be offered. With this hook empty the bar
    // leaves the factory names out and does not even ask for them.
    hooks.loadFactory = nullptr;
    bar = new PresetBarControl(IRECT(0, 0, 542, 32), {}, std::move(hooks), nullptr);
    g().AttachControl(bar);
    click(g(), kNextX, kY);
    click(g(), kNextX, kY);
    // One entry is left. The first click starts at it, and the second wraps from it back to itself
    // and loads it again.
    EXPECT_EQ(presets.actions, (std::vector<std::string>{"load Alpha", "load Alpha"}));
    EXPECT_EQ(presets.factoryCalls, 0);
}

TEST_F(PresetBar, WithNoPresetsTheArrowsAndTheListDoNothing) {
    makeBar();
    hover(g(), kPrevX, kY);
    // An arrow with nothing to step to still counts as hovered, so the region number says nothing
    // about whether a click will act.
    EXPECT_EQ(PresetBarProbe::hovered(*bar), 1);
    click(g(), kPrevX, kY);
    click(g(), kNextX, kY);
    click(g(), kNameX, kY);
    EXPECT_FALSE(g().IsPopupMenuOpen());
    EXPECT_TRUE(presets.actions.empty());
}

TEST_F(PresetBar, ListHasAFactorySubmenuASeparatorAndTheUserPresets) {
    presets.factory = {"Podium", "Room"};
    presets.user = {"Alpha", "Podium"};
    presets.current = "Podium";
    presets.currentFactory = false;
    makeBar();
    click(g(), kNameX, kY);
    ASSERT_TRUE(g().IsPopupMenuOpen());

    IPopupMenu& menu = list();
    // The submenu, the separator and two user presets. A tag is the entry's index in the joined
    // list, factory presets first, so the user presets carry 2 and 3. The submenu's title and the
    // separator carry -1 because they stand for no preset.
    ASSERT_EQ(menu.NItems(), 4);
    EXPECT_STREQ(menu.GetItem(0)->GetText(), "Factory presets");
    EXPECT_EQ(menu.GetItem(0)->GetTag(), -1);
    IPopupMenu* sub = menu.GetItem(0)->GetSubmenu();
    ASSERT_NE(sub, nullptr);
    EXPECT_STREQ(sub->GetRootTitle(), "");
    ASSERT_EQ(sub->NItems(), 2);
    EXPECT_STREQ(sub->GetItem(0)->GetText(), "Podium");
    EXPECT_EQ(sub->GetItem(0)->GetTag(), 0);
    EXPECT_FALSE(sub->GetItem(0)->GetChecked());  // same name, other kind
    EXPECT_STREQ(sub->GetItem(1)->GetText(), "Room");
    EXPECT_EQ(sub->GetItem(1)->GetTag(), 1);
    EXPECT_TRUE(menu.GetItem(1)->GetIsSeparator());
    EXPECT_EQ(menu.GetItem(1)->GetTag(), -1);
    EXPECT_STREQ(menu.GetItem(2)->GetText(), "Alpha");
    EXPECT_EQ(menu.GetItem(2)->GetTag(), 2);
    EXPECT_FALSE(menu.GetItem(2)->GetChecked());
    EXPECT_STREQ(menu.GetItem(3)->GetText(), "Podium");
    EXPECT_EQ(menu.GetItem(3)->GetTag(), 3);
    EXPECT_TRUE(menu.GetItem(3)->GetChecked());
    for (int i = 0; i < 4; ++i) EXPECT_TRUE(menu.GetItem(i)->GetEnabled());

    // Choosing the factory Podium in the submenu loads it as a factory preset.
    choose(g(), menu, {0, 0});
    EXPECT_FALSE(g().IsPopupMenuOpen());
    EXPECT_EQ(presets.actions, std::vector<std::string>{"factory Podium"});

    // Next opening: the factory Podium carries the mark now, the user one does not; choose Alpha.
    click(g(), kNameX, kY);
    EXPECT_TRUE(list().GetItem(0)->GetSubmenu()->GetItem(0)->GetChecked());
    EXPECT_FALSE(list().GetItem(3)->GetChecked());
    choose(g(), list(), {2});
    EXPECT_EQ(presets.actions.back(), "load Alpha");
}

TEST_F(PresetBar, ListWithOnlyOneKindHasNoSubmenuOrNoSeparator) {
    presets.user = {"Alpha", "Beta"};
    makeBar();
    click(g(), kNameX, kY);
    ASSERT_EQ(list().NItems(), 2);
    EXPECT_EQ(list().GetItem(0)->GetSubmenu(), nullptr);
    key(g(), kVK_ESCAPE);
    EXPECT_FALSE(g().IsPopupMenuOpen());
    EXPECT_TRUE(presets.actions.empty());

    // The lists change while the popup is closed. The next opening must build its items from what
    // the hooks return then, not from the earlier list.
    presets.user.clear();
    presets.factory = {"Podium"};
    click(g(), kNameX, kY);
    ASSERT_EQ(list().NItems(), 1);
    EXPECT_NE(list().GetItem(0)->GetSubmenu(), nullptr);
    choose(g(), list(), {0, 0});
    EXPECT_EQ(presets.actions, std::vector<std::string>{"factory Podium"});
}

TEST_F(PresetBar, SelectionsWithoutAValidTagDoNothing) {
    presets.user = {"Alpha"};
    makeBar();
    // Opening the list once gives the bar its entries, here just "Alpha" with index 0. Without
    // them the last selection below would have nothing to refer to.
    click(g(), kNameX, kY);
    key(g(), kVK_ESCAPE);
    IPopupMenu other;
    other.AddItem(new IPopupMenu::Item("Tagless", 0, -1));
    other.AddItem(new IPopupMenu::Item("Beyond", 0, 1));
    other.AddItem(new IPopupMenu::Item("Alpha", 0, 0));
    // In turn: nothing chosen, a tag of -1, a tag of 1 that is one past the single entry, and an
    // index beyond the menu's own items.
    for (int chosen : {-1, 0, 1, 7}) {
        other.SetChosenItemIdx(chosen);
        bar->OnPopupMenuSelection(&other, 0);
    }
    bar->OnPopupMenuSelection(nullptr, 0);
    EXPECT_TRUE(presets.actions.empty());
    // The third item has tag 0 and loads "Alpha", so the tag decides and not the item's position
    // or which menu it came from.
    other.SetChosenItemIdx(2);
    bar->OnPopupMenuSelection(&other, 0);
    EXPECT_EQ(presets.actions, std::vector<std::string>{"load Alpha"});
}

TEST_F(PresetBar, SaveActsOnlyOnTheCurrentUserPreset) {
    presets.user = {"Lectern"};
    makeBar();
    struct Case {
        std::string current;
        bool factory;
        std::vector<std::string> actions;
    };
    // The same name is saved as a user preset but not as a factory one, so the kind has to be
    // asked as well as the name.
    const Case cases[] = {
        {"Lectern", false, {"save Lectern"}},
        {"Lectern", true, {}},
        {"", false, {}},
    };
    for (const auto& c : cases) {
        presets.current = c.current;
        presets.currentFactory = c.factory;
        presets.actions.clear();
        click(g(), kSaveX, kY);
        EXPECT_EQ(presets.actions, c.actions) << c.current << c.factory;
    }
}

TEST_F(PresetBar, SaveAsOpensTheEntryOverTheNameAndSavesTheTrimmedName) {
    presets.current = "Lectern";
    makeBar();
    // Taken before the click, so that the check after Return can show that the names have been
    // asked for again.
    const int namesBefore = presets.namesCalls;
    click(g(), kSaveAsX, kY);
    ASSERT_TRUE(g().IsTextEntryOpen());
    EXPECT_EQ(bar->GetTextEntryLength(), 80);
    // The initial text is the current name: Return saves it as it is.
    key(g(), kVK_RETURN);
    EXPECT_FALSE(g().IsTextEntryOpen());
    EXPECT_EQ(presets.actions, std::vector<std::string>{"save Lectern"});
    EXPECT_GT(presets.namesCalls, namesBefore);  // the list follows the save

    struct Case {
        std::string typed;
        std::vector<std::string> actions;
    };
    // Spaces and tabs go from both ends but stay inside the name. A name with nothing left after
    // trimming is not saved, and the entry closes without an action.
    const Case cases[] = {
        {"  Choir\t", {"save Choir"}},
        {" \t \t", {}},
        {"", {}},
        {"a b", {"save a b"}},
    };
    for (const auto& c : cases) {
        presets.actions.clear();
        click(g(), kSaveAsX, kY);
        ASSERT_TRUE(g().IsTextEntryOpen());
        // The entry opens with the current name in it, which the earlier saves have changed.
        // Without clearing, the typed text would not be the whole name.
        clearEntry(g());
        typeText(g(), c.typed);
        key(g(), kVK_RETURN);
        EXPECT_EQ(presets.actions, c.actions) << "'" << c.typed << "'";
    }

    // Escape cancels.
    presets.actions.clear();
    click(g(), kSaveAsX, kY);
    typeText(g(), "X");
    key(g(), kVK_ESCAPE);
    EXPECT_FALSE(g().IsTextEntryOpen());
    EXPECT_TRUE(presets.actions.empty());

    // A null text saves nothing.
    bar->OnTextEntryCompletion(nullptr, 0);
    EXPECT_TRUE(presets.actions.empty());
}

TEST_F(PresetBar, SaveAsEntryIsLimitedTo80Characters) {
    // No preset is current, so the entry starts empty and the 80 characters kept are all typed
    // ones.
    makeBar();
    click(g(), kSaveAsX, kY);
    typeText(g(), std::string(200, 'x'));
    key(g(), kVK_RETURN);
    ASSERT_EQ(presets.actions.size(), 1u);
    EXPECT_EQ(presets.actions[0], "save " + std::string(80, 'x'));
}

TEST_F(PresetBar, DeleteAsksForASecondClick) {
    presets.user = {"Alpha", "Beta"};
    presets.current = "Alpha";
    makeBar();

    click(g(), kDeleteX, kY);
    EXPECT_EQ(PresetBarProbe::armed(*bar), "Alpha");
    EXPECT_TRUE(presets.actions.empty());
    click(g(), kDeleteX, kY);
    EXPECT_EQ(presets.actions, std::vector<std::string>{"remove Alpha"});
    EXPECT_EQ(PresetBarProbe::armed(*bar), "");

    // The current name stays (the hook does not change it), so a third click arms again.
    click(g(), kDeleteX, kY);
    EXPECT_EQ(PresetBarProbe::armed(*bar), "Alpha");

    // Armed for another name than the current one: the click re-arms instead of deleting.
    presets.current = "Beta";
    click(g(), kDeleteX, kY);
    EXPECT_EQ(PresetBarProbe::armed(*bar), "Beta");
    // Still just the removal of "Alpha": a confirmation given for one preset must not delete
    // another that has become current since.
    EXPECT_EQ(presets.actions.size(), 1u);
}

TEST_F(PresetBar, DeleteDisarmsWhenTheMouseMovesAwayClicksElsewhereOrLeaves) {
    presets.user = {"Alpha"};
    presets.current = "Alpha";
    makeBar();

    hover(g(), kDeleteX, kY);
    click(g(), kDeleteX, kY);
    ASSERT_EQ(PresetBarProbe::armed(*bar), "Alpha");
    hover(g(), kSaveAsX, kY);  // moving to "Save as" and back shows "Delete" again
    EXPECT_EQ(PresetBarProbe::armed(*bar), "");
    hover(g(), kDeleteX, kY);
    click(g(), kDeleteX, kY);
    EXPECT_TRUE(presets.actions.empty());  // armed again, not deleted

    // 268 lies in the gap between the next arrow, which ends at 263.12, and "Save", which starts
    // at 273.36.
    hover(g(), 268.f, kY);  // between regions, still inside the bar
    EXPECT_EQ(PresetBarProbe::armed(*bar), "");

    click(g(), kDeleteX, kY);
    click(g(), 268.f, kY);  // a click between regions disarms too
    EXPECT_EQ(PresetBarProbe::armed(*bar), "");

    hover(g(), kDeleteX, kY);
    click(g(), kDeleteX, kY);
    // Leaving the window brings no further move inside the bar, so this event has to clear both
    // the armed name and the hovered region.
    g().OnMouseOut();
    EXPECT_EQ(PresetBarProbe::armed(*bar), "");
    EXPECT_EQ(PresetBarProbe::hovered(*bar), 0);
    EXPECT_TRUE(presets.actions.empty());
}

TEST_F(PresetBar, DeleteWithoutAUserPresetDoesNothing) {
    presets.factory = {"Podium"};
    presets.current = "Podium";
    presets.currentFactory = true;
    makeBar();
    // Two clicks, because the second is the one that would delete if the first had armed.
    for (int i = 0; i < 2; ++i) click(g(), kDeleteX, kY);
    EXPECT_EQ(PresetBarProbe::armed(*bar), "");
    presets.current.clear();
    presets.currentFactory = false;
    for (int i = 0; i < 2; ++i) click(g(), kDeleteX, kY);
    EXPECT_EQ(PresetBarProbe::armed(*bar), "");
    EXPECT_TRUE(presets.actions.empty());
}

TEST_F(PresetBar, TheSecondClickOfADoubleClickDoesNothing) {
    presets.user = {"Alpha", "Beta", "Gamma"};
    presets.current = "Alpha";
    makeBar();
    // The order in which a window reports a double click: the second press arrives as a double
    // click in place of a mouse down. Both halves need their mouse up.
    const IMouseMod left(true);
    g().OnMouseDown(kNextX, kY, left);
    g().OnMouseUp(kNextX, kY, left);
    g().OnMouseDblClick(kNextX, kY, left);
    g().OnMouseUp(kNextX, kY, left);
    EXPECT_EQ(presets.actions, std::vector<std::string>{"load Beta"});

    g().OnMouseDown(kDeleteX, kY, left);
    g().OnMouseUp(kDeleteX, kY, left);
    g().OnMouseDblClick(kDeleteX, kY, left);
    g().OnMouseUp(kDeleteX, kY, left);
    // The count still stands for "load Beta" from above. That load also made "Beta" current, which
    // is why it is the armed name.
    EXPECT_EQ(presets.actions.size(), 1u);  // armed, not deleted
    EXPECT_EQ(PresetBarProbe::armed(*bar), "Beta");
}

TEST_F(PresetBar, MenuButtonOpensTheMenuAtItsRectangle) {
    makeBar();
    click(g(), kMenuX, kY);
    ASSERT_EQ(menuOpenedAt.size(), 1u);
    // The same rectangle as in the layout test, so the menu can be placed against the button as it
    // is drawn.
    expectRect(menuOpenedAt[0], 499.0496f, 5.76f, 519.5296f, 26.24f, "menu button");
}

TEST_F(PresetBar, NamesAreRefreshedWhenTheMouseComesOntoTheBarNotWhileItMovesOnIt) {
    presets.user = {"Alpha"};
    makeBar();
    const int before = presets.namesCalls;
    hover(g(), kPrevX, kY);
    // The names are asked for when the hovered region changes from 0 to another. Moving between
    // regions that touch does not pass through 0, so it costs no further call.
    EXPECT_EQ(presets.namesCalls, before + 1);
    hover(g(), kNameX, kY);
    hover(g(), kNextX, kY);
    EXPECT_EQ(presets.namesCalls, before + 1);
    hover(g(), 268.f, kY);  // region 0
    hover(g(), kNextX, kY);
    // The gap counts as being off the regions even though it is inside the bar, so coming back
    // from it asks once more.
    EXPECT_EQ(presets.namesCalls, before + 2);
}

TEST_F(PresetBar, FittedNamesAreCutAtWholeCharactersWithAnEllipsis) {
    makeBar();
    // Binding to a member of the temporary style keeps the whole style alive until the test ends.
    // It is the default style, the one makeBar gives the bar, so widths measured here match the
    // bar's own.
    const IText& text = PresetBarControl::Style{}.text;
    auto width = [&](const std::string& s) {
        IRECT r;
        g().MeasureText(text, s.c_str(), r);
        return r.R - r.L;
    };
    const std::string ellipsis = "\xE2\x80\xA6";

    const std::string fits = "Lectern";
    // The room is exactly the measured width, so a name that just fits must be left whole.
    EXPECT_EQ(PresetBarProbe::fitted(*bar, g(), fits, width(fits)), fits);

    const std::string longName = "A rather long preset name for the main lectern microphone";
    const float room = 100.f;
    const std::string cut = PresetBarProbe::fitted(*bar, g(), longName, room);
    ASSERT_GE(cut.size(), ellipsis.size());
    // The ellipsis is one character but three bytes in UTF-8, hence the 3 here and in the cuts
    // below.
    EXPECT_EQ(cut.substr(cut.size() - 3), ellipsis);
    const std::string kept = cut.substr(0, cut.size() - 3);
    EXPECT_EQ(longName.compare(0, kept.size(), kept), 0);
    EXPECT_LE(width(cut), room);
    // One byte more is one character more here, as the name is plain ASCII. If that also fitted,
    // the bar would have cut too early.
    EXPECT_GT(width(longName.substr(0, kept.size() + 1) + ellipsis), room);  // the longest that fits

    // Two-byte characters: never a lone first byte.
    std::string umlauts;
    for (int i = 0; i < 40; ++i) umlauts += "\xC3\xBC";  // u with diaeresis
    const std::string cutUmlauts = PresetBarProbe::fitted(*bar, g(), umlauts, 60.f);
    const std::string keptUmlauts = cutUmlauts.substr(0, cutUmlauts.size() - 3);
    // Each character takes two bytes, so an odd count would mean that one was split and the text
    // was no longer valid UTF-8.
    EXPECT_EQ(keptUmlauts.size() % 2, 0u);
    EXPECT_EQ(umlauts.compare(0, keptUmlauts.size(), keptUmlauts), 0);

    // Nothing fits: the ellipsis alone.
    EXPECT_EQ(PresetBarProbe::fitted(*bar, g(), longName, 1.f), ellipsis);

    // Cached while the name and the width (within half a unit) stay; a new width or name fits again.
    PresetBarProbe::fitted(*bar, g(), longName, room);
    PresetBarProbe::fitted(*bar, g(), longName, room + 0.49f);
    EXPECT_EQ(PresetBarProbe::lastWidth(*bar), room);
    EXPECT_EQ(PresetBarProbe::fitted(*bar, g(), longName, room + 0.49f), cut);
    // 100.5 is compared with the stored 100, not with the 100.49 asked for in between. The
    // difference is exactly half a unit, which is no longer within the limit, so the name is
    // fitted anew.
    PresetBarProbe::fitted(*bar, g(), longName, room + 0.5f);
    EXPECT_EQ(PresetBarProbe::lastWidth(*bar), room + 0.5f);
    // The width is unchanged here, so the new name alone has to cause the fitting; otherwise the
    // cut text of the long name would come back.
    EXPECT_EQ(PresetBarProbe::fitted(*bar, g(), fits, room + 0.5f), fits);
}

}  // namespace
