// The preset bar, the settings menu and the update pill drawn through the real GL stack (EGL surfaceless,
// llvmpipe): colours of the states checked by pixel, what a redraw asks of the hooks, and each picture
// written as a PNG under the build's test-artifacts folder.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "editor/preset_bar.h"
#include "editor/settings_menu.h"
#include "editor/update_pill.h"
#include "framework/offscreen.h"
#include "support/editor_events.h"
#include "support/temp_folder.h"
#include "updates/json.h"
#include "updates/update_check.h"

namespace {

using namespace iplug::igraphics;
using namespace editortest;
using sorvolith::controls::PresetBarControl;
using sorvolith::controls::PresetHooks;
using sorvolith::controls::UpdatePillControl;

constexpr float kY = 16.f;
constexpr float kNameX = 142.f, kNextX = 252.9f, kSaveX = 308.f, kSaveAsX = 381.f, kDeleteX = 454.f, kMenuX = 509.f;

std::string artifact(const std::string& name) {
    const std::filesystem::path dir(SORVO_TEST_ARTIFACTS_DIR);
    std::filesystem::create_directories(dir);
    return (dir / name).string();
}

// A colour laid over another with the top colour's alpha, channel by channel.
IColor over(const IColor& top, const IColor& below) {
    auto mix = [&](int t, int b) { return b + (t - b) * top.A / 255; };
    return IColor(255, mix(top.R, below.R), mix(top.G, below.G), mix(top.B, below.B));
}

::testing::AssertionResult near(const IColor& got, const IColor& want, int tolerance = 6) {
    const int d = std::max({std::abs(got.R - want.R), std::abs(got.G - want.G), std::abs(got.B - want.B)});
    if (d <= tolerance) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "got (" << got.R << ", " << got.G << ", " << got.B << "), want (" << want.R
                                         << ", " << want.G << ", " << want.B << ")";
}

// Small antialiased text never reaches its full colour: lit text peaks near white, dim text well below.
bool litInk(const IColor& c) {
    return c.R > 180 && c.G > 180 && c.B > 180;
}
bool dimInk(const IColor& c) {
    return c.R > 80 && c.R < 150 && std::abs(c.R - c.B) < 10;
}

// The brightest pixel inside a design rectangle, by its largest channel.
IColor brightest(const OffscreenRenderer& r, const IRECT& area) {
    IColor best(255, 0, 0, 0);
    for (float y = area.T; y < area.B; y += 0.5f)
        for (float x = area.L; x < area.R; x += 0.5f) {
            const IColor c = r.Pixel(x, y);
            if (std::max({c.R, c.G, c.B}) > std::max({best.R, best.G, best.B})) best = c;
        }
    return best;
}

struct Counting {
    std::vector<std::string> user;
    std::vector<std::string> factoryList;
    std::string current;
    bool factory = false;
    bool modified = false;
    int names = 0, currents = 0, modifieds = 0, isFactories = 0, factoryNames = 0;
    PresetHooks hooks() {
        PresetHooks h;
        h.names = [this] {
            ++names;
            return user;
        };
        h.current = [this] {
            ++currents;
            return current;
        };
        h.load = [this](const std::string& n) { current = n; };
        h.save = [](const std::string&) {};
        h.remove = [](const std::string&) {};
        h.modified = [this] {
            ++modifieds;
            return modified;
        };
        h.factoryNames = [this] {
            ++factoryNames;
            return factoryList;
        };
        h.loadFactory = [](const std::string&) {};
        h.isFactory = [this] {
            ++isFactories;
            return factory;
        };
        return h;
    }
};

class Drawing : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(renderer.IsValid()) << renderer.Error();
        graphics = std::make_unique<IGraphics>(delegate, 542, 428);
        graphics->EnableMouseOver(true);
        loadFonts(*graphics);
        graphics->AttachPanelBackground(IColor(255, 40, 40, 40));
    }
    void TearDown() override {
        if (graphics) renderer.Detach(*graphics);
    }
    PresetBarControl& makeBar() {
        menu = new SettingsMenuControl({}, "1.0.0");
        graphics->AttachControl(menu);
        bar = new PresetBarControl(IRECT(0, 0, 542, 32), style, hooks.hooks(),
                                   [this](const IRECT& r) { menu->OpenAt(r); });
        graphics->AttachControl(bar);
        return *bar;
    }
    void draw(const std::string& png) {
        ASSERT_GE(renderer.DrawFrame(*graphics), 1);
        EXPECT_TRUE(renderer.WritePNG(artifact(png)));
    }
    IColor at(float x, float y) const { return renderer.Pixel(x, y); }

    OffscreenRenderer renderer;
    BareDelegate delegate;
    std::unique_ptr<IGraphics> graphics;
    PresetBarControl::Style style;
    Counting hooks;
    SettingsMenuControl* menu = nullptr;
    PresetBarControl* bar = nullptr;
};

TEST_F(Drawing, BarWithoutPresetsIsDimAndAsksOnlyWhatItShows) {
    makeBar();
    draw("preset-bar-empty.png");
    EXPECT_EQ(hooks.names, 1);  // the first redraw loads the list
    const IColor field = style.fieldFill;
    EXPECT_TRUE(near(at(5, kY), style.background));
    EXPECT_TRUE(near(at(270, 31.5f), over(style.bottomLine, style.background)));
    EXPECT_TRUE(near(at(45, 8), field));
    // Dim arrows, dim "Save", "Delete"; lit "Save as"; "no preset" dim; the hamburger dim.
    EXPECT_TRUE(near(brightest(renderer, IRECT(28, 12, 38, 20)), over(style.dimTextColour, style.background), 12));
    EXPECT_TRUE(dimInk(brightest(renderer, IRECT(290, 10, 330, 22))));
    EXPECT_TRUE(litInk(brightest(renderer, IRECT(360, 10, 400, 22))));
    EXPECT_TRUE(dimInk(brightest(renderer, IRECT(430, 10, 478, 22))));
    EXPECT_TRUE(dimInk(brightest(renderer, IRECT(110, 10, 175, 22))));
    EXPECT_TRUE(near(at(510, 11.5f), over(style.dimTextColour, style.background)));
    EXPECT_TRUE(near(at(510, 20.5f), over(style.dimTextColour, style.background)));

    // A redraw asks for the current name once, and nothing else without a name.
    hooks.names = hooks.currents = hooks.modifieds = hooks.isFactories = hooks.factoryNames = 0;
    bar->SetDirty(false);
    ASSERT_GE(renderer.DrawFrame(*graphics), 1);
    EXPECT_EQ(hooks.currents, 1);
    EXPECT_EQ(hooks.names + hooks.factoryNames + hooks.modifieds + hooks.isFactories, 0);
}

TEST_F(Drawing, BarWithAUserPresetLightsItsButtonsAndHoversShowAFill) {
    hooks.user = {"Alpha", "Lectern"};
    hooks.current = "Lectern";
    hooks.modified = true;
    makeBar();
    draw("preset-bar-normal.png");
    const IColor field = style.fieldFill;
    EXPECT_TRUE(near(brightest(renderer, IRECT(28, 12, 38, 20)), over(style.textColour, style.background), 12));
    EXPECT_TRUE(litInk(brightest(renderer, IRECT(290, 10, 330, 22))));
    EXPECT_TRUE(litInk(brightest(renderer, IRECT(430, 10, 478, 22))));
    EXPECT_TRUE(litInk(brightest(renderer, IRECT(110, 10, 175, 22))));

    // A redraw with a name: current, modified and isFactory once each, never the lists.
    hooks.names = hooks.currents = hooks.modifieds = hooks.isFactories = hooks.factoryNames = 0;
    bar->SetDirty(false);
    ASSERT_GE(renderer.DrawFrame(*graphics), 1);
    EXPECT_EQ(hooks.currents, 1);
    EXPECT_EQ(hooks.modifieds, 1);
    EXPECT_EQ(hooks.isFactories, 1);
    EXPECT_EQ(hooks.names + hooks.factoryNames, 0);

    // Hover over "Save": the button's fill brightens; elsewhere it does not.
    const IColor plain = at(278, 8);
    hover(*graphics, kSaveX, kY);
    draw("preset-bar-hover-save.png");
    EXPECT_TRUE(near(at(278, 8), over(style.hoverFill, field)));
    EXPECT_GT(at(278, 8).R, plain.R);
    EXPECT_TRUE(near(at(351, 8), field));

    // Hover over the menu button lights the bars on a fill.
    hover(*graphics, kMenuX, kY);
    draw("preset-bar-hover-menu.png");
    EXPECT_TRUE(near(at(510, 8), over(style.hoverFill, style.background)));
    EXPECT_TRUE(near(at(510, 11.5f), style.textColour));
}

TEST_F(Drawing, FactoryPresetDimsSaveAndDeleteAndShowsNoHover) {
    hooks.factoryList = {"Podium"};
    hooks.current = "Podium";
    hooks.factory = true;
    makeBar();
    hover(*graphics, kSaveX, kY);
    draw("preset-bar-factory.png");
    EXPECT_TRUE(near(at(278, 8), style.fieldFill));
    EXPECT_TRUE(dimInk(brightest(renderer, IRECT(290, 10, 330, 22))));
    EXPECT_TRUE(dimInk(brightest(renderer, IRECT(430, 10, 478, 22))));
    EXPECT_TRUE(litInk(brightest(renderer, IRECT(360, 10, 400, 22))));
}

TEST_F(Drawing, ArmedDeleteIsDrawnInTheDangerColour) {
    hooks.user = {"Lectern"};
    hooks.current = "Lectern";
    makeBar();
    hover(*graphics, kDeleteX, kY);
    click(*graphics, kDeleteX, kY);
    draw("preset-bar-danger.png");
    // The outline on the button's left edge and the text are orange.
    const IColor edge = brightest(renderer, IRECT(419, 14, 420.5f, 18));
    EXPECT_GT(edge.R, edge.B + 100);
    const IColor ink = brightest(renderer, IRECT(430, 10, 478, 22));
    EXPECT_GT(ink.R, 200);
    EXPECT_GT(ink.R, ink.B + 100);
    EXPECT_GT(ink.G, ink.B + 40);
    // "Save" keeps its white outline.
    const IColor saveEdge = brightest(renderer, IRECT(273, 14, 274.5f, 18));
    EXPECT_LT(std::abs(saveEdge.R - saveEdge.B), 12);
}

TEST_F(Drawing, NameEntryAndTheListAreDrawnOverTheBar) {
    hooks.user = {"Alpha", "Beta", "Lectern"};
    hooks.current = "Lectern";
    makeBar();
    click(*graphics, kSaveAsX, kY);
    ASSERT_TRUE(graphics->IsTextEntryOpen());
    draw("preset-bar-name-entry.png");
    // The entry is 220 wide around the name field's centre, in the style's entry background.
    EXPECT_TRUE(near(at(34, 8), style.text.mTextEntryBGColor, 10));
    EXPECT_TRUE(near(at(251.5f, 8), style.text.mTextEntryBGColor, 10));
    EXPECT_TRUE(near(at(31, 8), style.background, 10));
    key(*graphics, kVK_ESCAPE);

    click(*graphics, kNameX, kY);
    ASSERT_TRUE(graphics->IsPopupMenuOpen());
    const IColor below = at(100, 60);
    draw("preset-bar-list.png");
    EXPECT_FALSE(near(at(100, 45), IColor(255, 40, 40, 40), 2));  // the list covers the panel under the field
    (void)below;
    key(*graphics, kVK_ESCAPE);

    // With factory presets the list starts with their submenu, then a separator.
    hooks.factoryList = {"Podium", "Room"};
    click(*graphics, kNameX, kY);
    key(*graphics, kVK_DOWN);
    key(*graphics, kVK_RIGHT);
    draw("preset-bar-list-factory.png");
    key(*graphics, kVK_ESCAPE);

    click(*graphics, kMenuX, kY);
    ASSERT_TRUE(graphics->IsPopupMenuOpen());
    draw("settings-menu.png");
}

TEST_F(Drawing, LongModifiedNamesAreCutAndKeepTheirMark) {
    hooks.user = {"x"};
    hooks.current = "An uncommonly long preset name for the lectern microphone in the big hall";
    hooks.modified = true;
    makeBar();
    draw("preset-bar-long-name.png");
    // Nothing of the name spills over the field's text room (inset by the margin).
    const IColor outside = brightest(renderer, IRECT(237.5f, 10, 242, 22));
    EXPECT_LT(std::max({outside.R, outside.G, outside.B}), 60);
}

// The pill with a stored notice (no network needed here: the record is stamped now).
TEST_F(Drawing, UpdatePillAndItsHover) {
    TempFolder folder;
    const auto data = sorvolith::updates::dataFolder(folder.path());
    std::filesystem::create_directories(data);
    const std::string feed = R"({"sorvoauto-mixer":{"version":"1.2.0","page":"/sorvoauto-mixer"}})";
    writeWholeFile(data / "updates.json", "{\"version\":1,\"checked_at\":1765000000,\"feed\":" +
                                              sorvolith::updates::json::quote(feed) + "}\n");
    sorvolith::updates::Config c;
    c.product = "sorvoauto-mixer";
    c.version = "1.0.0";
    c.folder = data;
    c.clock = [] { return 1765000000LL; };
    c.networkAllowed = [] { return false; };
    sorvolith::updates::UpdateCheck check(std::move(c));

    const IColor fill(255, 252, 120, 92), hoverFill(255, 253, 146, 124);
    auto* pill = new UpdatePillControl(IRECT(86, 43, 246, 73), IText(11.f, COLOR_BLACK, "Roboto-Regular"), fill,
                                       hoverFill, IColor(255, 10, 10, 10), check, nullptr);
    graphics->AttachControl(pill);
    draw("update-pill.png");
    const IRECT r = pill->pillRect();
    ASSERT_FALSE(r.Empty());
    EXPECT_NEAR(r.R, 246.f, 1e-4);
    EXPECT_TRUE(near(at(r.L + 3.f, r.MH()), fill));
    EXPECT_TRUE(near(at(r.L - 3.f, r.MH()), IColor(255, 40, 40, 40)));
    // The top and bottom tenth stay clear.
    EXPECT_TRUE(near(at(r.MW(), r.T + 1.f), IColor(255, 40, 40, 40)));
    EXPECT_TRUE(near(at(r.MW(), r.B - 1.f), IColor(255, 40, 40, 40)));
    // Dark text inside.
    IColor darkest(255, 255, 255, 255);
    for (float x = r.L + 8.f; x < r.R - 8.f; x += 0.5f) {
        const IColor p = at(x, r.MH());
        if (p.R < darkest.R) darkest = p;
    }
    EXPECT_LT(darkest.R, 80);

    hover(*graphics, r.MW(), r.MH());
    draw("update-pill-hover.png");
    EXPECT_TRUE(near(at(r.L + 3.f, r.MH()), hoverFill));
}

}  // namespace
