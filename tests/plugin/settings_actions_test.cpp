// The settings menu on the real plug-in: a real OpenAt, choices made through the popup overlay. Window
// sizes resize through the window side (a stand-in platform records the host resize) and are kept in the
// state chunk; accents ask for a rebuild; the update item switches the opt-out marker and the pill.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "editor/settings_menu.h"
#include "editor/update_pill.h"
#include "framework/igraphics.h"
#include "plugin/settings_actions.h"
#include "plugin/sorvo_auto_mixer.h"
#include "support/editor_events.h"
#include "support/temp_folder.h"
#include "updates/json.h"
#include "updates/update_check.h"

// Works the settings menu end to end, from a click in the popup overlay to the effect on a live
// plug-in. The fixture puts a plug-in, its graphics, an update pill and the menu control together
// in a temporary data folder. Each test picks items by position, checks the plug-in, the platform
// or the marker file, then opens the menu again to read its check marks. The probe hands out the
// control's own popup menu, so the tests look at the same items the overlay shows.
struct SettingsMenuProbe {
    static iplug::igraphics::IPopupMenu& menu(SettingsMenuControl& c) { return c.menu; }
};

namespace {

namespace fs = std::filesystem;
using namespace iplug::igraphics;
using namespace editortest;
using sorvolith::controls::UpdatePillControl;

// Positions count from 0: accents come first, window sizes sit at 7 to 11, and the separator
// follows this item at 14.
constexpr int kCheckForUpdates = 13;

class SettingsOnPlugin : public ::testing::Test {
protected:
    // The environment and the stored feed are in place before the plug-in is constructed, so its
    // update check can find them from the start.
    void SetUp() override {
        // Stays empty when the variable was unset, which lets TearDown tell "unset" from "set to
        // an empty string".
        if (const char* v = std::getenv("XDG_DATA_HOME")) savedData = v;
        setenv("XDG_DATA_HOME", base.path().c_str(), 1);
        setenv("SORVOLITH_UPDATES_URL", "http://127.0.0.1:9/updates.json", 1);
        // A stored feed with a newer version, stamped now: a notice at once and no fetch due.
        updates = sorvolith::updates::dataFolder(base.path());
        fs::create_directories(updates);
        const long long now =
            std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
                .count();
        // The feed is JSON carried as a string inside the outer JSON, hence the quoting when it is
        // written.
        const std::string feed = R"({"sorvoauto-mixer":{"version":"1.2.0","page":"/sorvoauto-mixer"}})";
        writeWholeFile(updates / "updates.json", "{\"version\":1,\"checked_at\":" + std::to_string(now) +
                                                     ",\"feed\":" + sorvolith::updates::json::quote(feed) + "}\n");

        plugin = std::make_unique<SorvoAutoMixer>(iplug::InstanceInfo{});
        graphics = std::make_unique<IGraphics>(*plugin, 542, 428);
        graphics->SetPlatform(&platform);
        loadFonts(*graphics);
        plugin->SetUI(graphics.get());
        // Each rectangle the pill reports is kept in order, so a test can count the reports as
        // well as read them.
        pill = new UpdatePillControl(IRECT(86, 43, 246, 73), IText(11.f, COLOR_BLACK), IColor(255, 252, 120, 92),
                                     IColor(255, 253, 146, 124), IColor(255, 10, 10, 10), *plugin->updateCheck,
                                     [this](const IRECT& r) { pillRects.push_back(r); });
        graphics->AttachControl(pill);
        menu = new SettingsMenuControl(sorvoautomixer::plugin::makeSettingsActions(*plugin, [this] { return pill; }),
                                       "1.0.0");
        graphics->AttachControl(menu);
    }
    // The order matters: the plug-in lets go of the graphics first, then the graphics go while the
    // plug-in they refer to, and the update check the pill refers to, still exist.
    void TearDown() override {
        plugin->SetUI(nullptr);
        graphics.reset();
        plugin.reset();
        if (savedData)
            setenv("XDG_DATA_HOME", savedData->c_str(), 1);
        else
            unsetenv("XDG_DATA_HOME");
    }

    IPopupMenu& items() { return SettingsMenuProbe::menu(*menu); }
    void open() {
        menu->OpenAt(IRECT(499.0496f, 5.76f, 519.5296f, 26.24f));
        ASSERT_TRUE(graphics->IsPopupMenuOpen());
    }
    // Ends with the overlay closed, so picks can follow one another.
    void pick(int item) {
        open();
        choose(*graphics, items(), {item});
        ASSERT_FALSE(graphics->IsPopupMenuOpen());
    }
    // Reads the mark while the menu is open and leaves with Escape, so looking chooses nothing.
    // The items keep the marks of this opening, which later checks read through items().
    bool markedNow(int item) {
        open();
        const bool checked = items().GetItem(item)->GetChecked();
        key(*graphics, kVK_ESCAPE);
        return checked;
    }

    TempFolder base;
    fs::path updates;
    std::optional<std::string> savedData;
    // The graphics hold a plain pointer to this, so it is declared before them and outlives them.
    StandInPlatform platform;
    std::unique_ptr<SorvoAutoMixer> plugin;
    std::unique_ptr<IGraphics> graphics;
    UpdatePillControl* pill = nullptr;
    SettingsMenuControl* menu = nullptr;
    std::vector<IRECT> pillRects;
};

TEST_F(SettingsOnPlugin, WindowSizesResizeThroughTheHostAndAreKeptInTheState) {
    EXPECT_TRUE(markedNow(8));  // "Window 1x"
    struct Case {
        int item;
        float scale;
        int w, h;
    };
    // Sizes are 542 x 428 times the scale with halves rounded up: 0.75 gives 406.5 x 321, so 407 x
    // 321. Each case differs from the one before, starting from 1x, so each pick must cause
    // exactly one resize; 1x comes last for that reason.
    const Case cases[] = {
        {11, 2.0f, 1084, 856}, {7, 0.75f, 407, 321}, {9, 1.25f, 678, 535}, {10, 1.5f, 813, 642}, {8, 1.0f, 542, 428},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.item);
        platform.resizes.clear();
        pick(c.item);
        ASSERT_EQ(platform.resizes.size(), 1u);
        EXPECT_EQ(platform.resizes[0].w, c.w);
        EXPECT_EQ(platform.resizes[0].h, c.h);
        EXPECT_FLOAT_EQ(graphics->GetDrawScale(), c.scale);
        EXPECT_EQ(plugin->GetEditorWidth(), c.w);
        EXPECT_EQ(plugin->GetEditorHeight(), c.h);
        EXPECT_TRUE(markedNow(c.item));
        // The five sizes exclude each other, so a pick must also clear the previous mark.
        for (int other = 7; other <= 11; ++other) {
            if (other != c.item) {
                EXPECT_FALSE(items().GetItem(other)->GetChecked()) << other;
            }
        }
    }

    // The size goes into the state chunk: another instance reading it comes up at 2x.
    pick(11);
    iplug::IByteChunk chunk;
    ASSERT_TRUE(plugin->SerializeState(chunk));
    // Has no graphics attached, so the size it reports comes from the chunk: 1084 / 542 gives the
    // scale of 2.
    SorvoAutoMixer other(iplug::InstanceInfo{});
    ASSERT_GE(other.UnserializeState(chunk, 0), 0);
    EXPECT_EQ(other.GetEditorWidth(), 1084);
    EXPECT_EQ(other.GetEditorHeight(), 856);
    EXPECT_FLOAT_EQ(other.editorScale(), 2.0f);
}

TEST_F(SettingsOnPlugin, AccentChoiceIsStoredAndAsksForARebuildOnlyWhenItChanges) {
    EXPECT_TRUE(markedNow(5));  // a new instance starts with "DAW color"
    // Cleared so that a set flag below can come from the pick alone.
    plugin->accentChanged.store(false);
    pick(3);  // "Blue"
    EXPECT_EQ(plugin->accentIndex.load(), 3);
    // Reads and clears in one step; otherwise the repeated pick below would find the flag still
    // set.
    EXPECT_TRUE(plugin->accentChanged.exchange(false));
    EXPECT_TRUE(markedNow(3));
    EXPECT_FALSE(items().GetItem(5)->GetChecked());
    pick(3);  // the same again: no rebuild
    EXPECT_FALSE(plugin->accentChanged.load());
    pick(0);
    EXPECT_EQ(plugin->accentIndex.load(), 0);
    EXPECT_TRUE(plugin->accentChanged.load());
}

TEST_F(SettingsOnPlugin, UpdateItemSwitchesTheMarkerAndThePill) {
    const fs::path marker = updates / "updates-off";
    // The pill picks up changes when polled here, so each check of its rectangle comes after such
    // a call.
    ASSERT_TRUE(pill->IsDirty());  // takes over the notice
    ASSERT_FALSE(pill->pillRect().Empty());
    ASSERT_EQ(pillRects.size(), 1u);
    EXPECT_TRUE(markedNow(kCheckForUpdates));
    EXPECT_STREQ(items().GetItem(kCheckForUpdates)->GetText(), "Check for updates");

    pick(kCheckForUpdates);
    EXPECT_TRUE(fs::exists(marker));
    EXPECT_TRUE(pill->IsDirty());
    EXPECT_TRUE(pill->pillRect().Empty());
    ASSERT_EQ(pillRects.size(), 2u);
    // An empty rectangle reports that the pill is gone.
    EXPECT_TRUE(pillRects[1].Empty());
    EXPECT_FALSE(markedNow(kCheckForUpdates));

    pick(kCheckForUpdates);
    EXPECT_FALSE(fs::exists(marker));
    EXPECT_TRUE(pill->IsDirty());
    EXPECT_FALSE(pill->pillRect().Empty());
    EXPECT_EQ(pillRects.size(), 3u);
    EXPECT_TRUE(markedNow(kCheckForUpdates));

    // The separator after it does nothing.
    items().SetChosenItemIdx(kCheckForUpdates + 1);
    // Called directly with the chosen index set by hand, without going through the overlay. Had it
    // acted as the update item, the marker would exist again.
    menu->OnPopupMenuSelection(&items(), 0);
    EXPECT_FALSE(fs::exists(marker));
    EXPECT_TRUE(markedNow(kCheckForUpdates));
}

}  // namespace
