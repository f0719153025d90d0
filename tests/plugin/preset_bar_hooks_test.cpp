// The preset bar on the real plug-in: its hooks on the preset actions, with the preset folder in a
// temporary XDG_DATA_HOME, driven by mouse and key events through IGraphics (popup and name entry
// included), and the message boxes answered by a handler installed on the plug-in.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "editor/preset_bar.h"
#include "editor/settings_menu.h"
#include "framework/igraphics.h"
#include "plugin/preset_actions.h"
#include "plugin/preset_hooks.h"
#include "plugin/sorvo_auto_mixer.h"
#include "presets/base64.h"
#include "presets/preset_file.h"
#include "support/access_interposer.h"
#include "support/editor_events.h"
#include "support/temp_folder.h"
#include "updates/update_check.h"

namespace sorvolith::controls {
struct PresetBarProbe {
    static iplug::igraphics::IPopupMenu& listMenu(PresetBarControl& b) { return b.listMenu; }
};
}  // namespace sorvolith::controls

namespace {

namespace fs = std::filesystem;
namespace presets = sorvolith::presets;
using namespace iplug::igraphics;
using namespace editortest;
using iplug::EMsgBoxResult;
using iplug::EMsgBoxType;
using sorvoautomixer::offline::kPresetFormat;
using sorvolith::controls::PresetBarControl;
using sorvolith::controls::PresetBarProbe;

constexpr float kY = 16.f;
constexpr float kPrevX = 32.5f, kNameX = 142.f, kNextX = 252.9f, kSaveX = 308.f, kSaveAsX = 381.f, kDeleteX = 454.f;

struct Box {
    std::string text, caption;
    EMsgBoxType type;
};

class AnsweringBoxes : public iplug::IMessageBoxHandler {
public:
    EMsgBoxResult ShowMessageBox(const char* text, const char* caption, EMsgBoxType type) override {
        shown.push_back({text, caption, type});
        return type == EMsgBoxType::kMB_OK ? EMsgBoxResult::kOK : answer;
    }
    std::vector<Box> shown;
    EMsgBoxResult answer = EMsgBoxResult::kNO;
};

class PresetBarOnPlugin : public ::testing::Test {
protected:
    void SetUp() override {
        if (const char* v = std::getenv("XDG_DATA_HOME")) savedData = v;
        useDataFolder(base.path());
        // No update checks from these instances.
        const fs::path updates = sorvolith::updates::dataFolder(base.path());
        fs::create_directories(updates);
        writeWholeFile(updates / "updates-off", "off\n");

        plugin = std::make_unique<SorvoAutoMixer>(iplug::InstanceInfo{});
        graphics = std::make_unique<IGraphics>(*plugin, 542, 428);
        loadFonts(*graphics);
        graphics->EnableMouseOver(true);
        plugin->SetMessageBoxHandler(&boxes);
        plugin->SetUI(graphics.get());
        auto* menu = new SettingsMenuControl({}, "1.0.0");
        graphics->AttachControl(menu);
        bar = new PresetBarControl(IRECT(0, 0, 542, 32), {}, sorvoautomixer::plugin::makePresetHooks(*plugin),
                                   sorvoautomixer::plugin::makeMenuOpener(*menu));
        graphics->AttachControl(bar);
    }
    void TearDown() override {
        plugin->SetUI(nullptr);
        plugin->SetMessageBoxHandler(nullptr);
        graphics.reset();
        plugin.reset();
        if (savedData)
            setenv("XDG_DATA_HOME", savedData->c_str(), 1);
        else
            unsetenv("XDG_DATA_HOME");
    }

    static void useDataFolder(const fs::path& p) { setenv("XDG_DATA_HOME", p.c_str(), 1); }
    IGraphics& g() { return *graphics; }
    void tick() { plugin->OnIdle(); }
    fs::path dir() const { return base.path() / "SorvoAuto-mixer" / "Presets"; }
    fs::path fileOf(const std::string& stem) const { return dir() / (stem + ".sapreset"); }
    void set(int param, double v) { plugin->GetParam(param)->Set(v); }
    double value(int param) const { return plugin->GetParam(param)->Value(); }
    std::string current() { return plugin->presetName(); }

    // Save as through the bar: click, replace the entry's text, Return.
    void saveAs(const std::string& name) {
        click(g(), kSaveAsX, kY);
        ASSERT_TRUE(g().IsTextEntryOpen());
        clearEntry(g());
        typeText(g(), name);
        key(g(), kVK_RETURN);
        ASSERT_FALSE(g().IsTextEntryOpen());
    }
    // Opens the list and chooses the user entry with this name.
    void chooseFromList(const std::string& name) {
        click(g(), kNameX, kY);
        ASSERT_TRUE(g().IsPopupMenuOpen());
        IPopupMenu& menu = PresetBarProbe::listMenu(*bar);
        for (int i = 0; i < menu.NItems(); ++i)
            if (menu.GetItem(i)->GetText() == name) {
                choose(g(), menu, {i});
                return;
            }
        FAIL() << name << " is not listed";
    }
    std::vector<std::string> listedNames() {
        std::vector<std::string> names;
        for (const auto& p : plugin->savedPresets()) names.push_back(p.name);
        return names;
    }
    std::set<std::string> filesInFolder() const {
        std::set<std::string> names;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(dir(), ec)) names.insert(e.path().filename().string());
        return names;
    }
    // The state the plug-in would save now, as a preset file's state bytes.
    std::vector<unsigned char> stateNow() const {
        iplug::IByteChunk chunk;
        EXPECT_TRUE(plugin->SerializeState(chunk));
        return std::vector<unsigned char>(chunk.GetData(), chunk.GetData() + chunk.Size());
    }
    presets::SavedPreset readBack(const std::string& stem) {
        presets::SavedPreset p;
        std::string error;
        EXPECT_TRUE(presets::readPreset(kPresetFormat, fileOf(stem), p, error)) << error;
        return p;
    }
    void expectBox(const std::string& text, const std::string& caption, EMsgBoxType type = EMsgBoxType::kMB_OK) {
        ASSERT_EQ(boxes.shown.size(), 1u) << (boxes.shown.empty() ? "no box" : boxes.shown.back().text);
        EXPECT_EQ(boxes.shown[0].text, text);
        EXPECT_EQ(boxes.shown[0].caption, caption);
        EXPECT_EQ(boxes.shown[0].type, type);
        boxes.shown.clear();
    }
    void expectNoBox() { EXPECT_TRUE(boxes.shown.empty()) << boxes.shown.front().text; }

    TempFolder base;
    AnsweringBoxes boxes;
    std::optional<std::string> savedData;
    std::unique_ptr<SorvoAutoMixer> plugin;
    std::unique_ptr<IGraphics> graphics;
    PresetBarControl* bar = nullptr;
};

TEST_F(PresetBarOnPlugin, SaveListStepLoadRenameReplaceAndDelete) {
    // Nothing yet: the list does not open.
    click(g(), kNameX, kY);
    EXPECT_FALSE(g().IsPopupMenuOpen());

    // Save as "Lectern" writes the file and makes it current.
    set(kWeight, 5.0);
    set(kGroup, 2.0);
    saveAs("Lectern");
    expectNoBox();
    ASSERT_TRUE(fs::exists(fileOf("Lectern")));
    EXPECT_EQ(current(), "Lectern");
    EXPECT_EQ(readBack("Lectern").name, "Lectern");
    EXPECT_EQ(readBack("Lectern").state, stateNow());

    // A change marks it modified on the next tick; "Save" replaces the file without asking.
    tick();
    set(kWeight, 2.0);
    tick();
    EXPECT_TRUE(plugin->presetModified());
    EXPECT_TRUE(bar->IsDirty());
    click(g(), kSaveX, kY);
    expectNoBox();
    EXPECT_EQ(filesInFolder(), std::set<std::string>{"Lectern.sapreset"});
    EXPECT_EQ(readBack("Lectern").state, stateNow());
    tick();
    tick();
    EXPECT_FALSE(plugin->presetModified());

    // A second preset with other values.
    set(kWeight, 8.0);
    set(kOutput, -6.0);
    saveAs("Choir");
    EXPECT_EQ(current(), "Choir");
    EXPECT_EQ(listedNames(), (std::vector<std::string>{"Choir", "Lectern"}));

    // Stepping loads Lectern's sound and keeps the group-wide values.
    set(kRange, 20.0);
    set(kRide, 3.0);
    set(kTarget, -25.0);
    click(g(), kNextX, kY);
    expectNoBox();
    EXPECT_EQ(current(), "Lectern");
    EXPECT_DOUBLE_EQ(value(kWeight), 2.0);
    EXPECT_DOUBLE_EQ(value(kGroup), 2.0);
    EXPECT_DOUBLE_EQ(value(kOutput), 0.0);
    EXPECT_DOUBLE_EQ(value(kRange), 20.0);
    EXPECT_DOUBLE_EQ(value(kRide), 3.0);
    EXPECT_DOUBLE_EQ(value(kTarget), -25.0);
    EXPECT_FALSE(plugin->presetModified());
    click(g(), kNextX, kY);  // wraps around to the first
    EXPECT_EQ(current(), "Choir");
    click(g(), kPrevX, kY);
    EXPECT_EQ(current(), "Lectern");

    // The list carries the mark on the current preset and loads what is chosen.
    click(g(), kNameX, kY);
    ASSERT_TRUE(g().IsPopupMenuOpen());
    EXPECT_FALSE(PresetBarProbe::listMenu(*bar).GetItem(0)->GetChecked());
    EXPECT_TRUE(PresetBarProbe::listMenu(*bar).GetItem(1)->GetChecked());
    key(g(), kVK_ESCAPE);
    chooseFromList("Choir");
    EXPECT_EQ(current(), "Choir");
    EXPECT_DOUBLE_EQ(value(kWeight), 8.0);
    EXPECT_DOUBLE_EQ(value(kOutput), -6.0);
    EXPECT_DOUBLE_EQ(value(kRange), 20.0);

    // Save as under a new name: the current preset is now "Stage"; Choir's file stays as it was.
    const auto choirBefore = readWholeFile(fileOf("Choir"));
    set(kInput, 4.0);
    saveAs("Stage");
    expectNoBox();
    EXPECT_EQ(current(), "Stage");
    EXPECT_EQ(readWholeFile(fileOf("Choir")), choirBefore);
    EXPECT_EQ(readBack("Stage").state, stateNow());

    // Save as an existing name asks on the next tick; No keeps both files and the current name.
    const auto lecternBefore = readWholeFile(fileOf("Lectern"));
    saveAs("Lectern");
    expectNoBox();  // not inside the click
    EXPECT_EQ(plugin->pendingSaveName, std::optional<std::string>("Lectern"));
    boxes.answer = EMsgBoxResult::kNO;
    tick();
    expectBox("A preset named \"Lectern\" already exists. Replace it?", "Save preset", EMsgBoxType::kMB_YESNO);
    EXPECT_FALSE(plugin->pendingSaveName);
    EXPECT_EQ(readWholeFile(fileOf("Lectern")), lecternBefore);
    EXPECT_EQ(current(), "Stage");

    // Yes replaces Lectern's file with the present sound and makes it current.
    saveAs("Lectern");
    boxes.answer = EMsgBoxResult::kYES;
    tick();
    expectBox("A preset named \"Lectern\" already exists. Replace it?", "Save preset", EMsgBoxType::kMB_YESNO);
    EXPECT_EQ(current(), "Lectern");
    EXPECT_EQ(readBack("Lectern").state, stateNow());
    EXPECT_DOUBLE_EQ(value(kInput), 4.0);
    EXPECT_EQ(filesInFolder(), (std::set<std::string>{"Choir.sapreset", "Lectern.sapreset", "Stage.sapreset"}));

    // Delete needs two clicks; the name stays shown as current afterwards.
    click(g(), kDeleteX, kY);
    EXPECT_TRUE(fs::exists(fileOf("Lectern")));
    click(g(), kDeleteX, kY);
    expectNoBox();
    EXPECT_FALSE(fs::exists(fileOf("Lectern")));
    EXPECT_EQ(current(), "Lectern");
    EXPECT_EQ(listedNames(), (std::vector<std::string>{"Choir", "Stage"}));
}

TEST_F(PresetBarOnPlugin, TwoSavesOverExistingNamesBeforeATickAskOnlyAboutTheSecond) {
    saveAs("A");
    saveAs("B");
    saveAs("C");
    saveAs("A");
    saveAs("B");
    tick();
    expectBox("A preset named \"B\" already exists. Replace it?", "Save preset", EMsgBoxType::kMB_YESNO);
    tick();
    expectNoBox();
}

TEST_F(PresetBarOnPlugin, SavingOverAFactoryNamesFileAsksFirst) {
    // The current preset is a factory preset named "House" (as a restored state can say) and a user file
    // of that name exists: "Save as" with the same name must ask.
    saveAs("House");
    {
        std::lock_guard lock(plugin->presetMutex);
        plugin->currentIsFactory = true;
    }
    saveAs("House");
    EXPECT_EQ(plugin->pendingSaveName, std::optional<std::string>("House"));
    click(g(), kSaveX, kY);  // "Save" does nothing for a factory preset
    EXPECT_EQ(plugin->pendingSaveName, std::optional<std::string>("House"));
}

// Names that cannot be file names as they are: each is saved under a safe file name inside the preset
// folder and keeps its display name; blanks save nothing.
TEST_F(PresetBarOnPlugin, UnsafeNamesGiveSafeFileNamesInsideTheFolder) {
    struct Case {
        std::string typed;
        std::string shownName;  // "" when nothing is saved
        std::string file;
    };
    const Case cases[] = {
        {"a/b", "a/b", "a-b.sapreset"},
        {"..", "..", "Preset.sapreset"},
        {"../../outside", "../../outside", "-..-outside.sapreset"},
        {std::string(200, 'x'), std::string(80, 'x'), std::string(80, 'x') + ".sapreset"},  // the entry stops at 80
        {"   ", "", ""},
        {" \t ", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        const auto before = filesInFolder();
        const std::string previous = current();
        saveAs(c.typed);
        expectNoBox();
        auto after = filesInFolder();
        if (c.shownName.empty()) {
            EXPECT_EQ(after, before);
            EXPECT_EQ(current(), previous);
            continue;
        }
        EXPECT_EQ(current(), c.shownName);
        EXPECT_TRUE(after.count(c.file)) << "missing " << c.file;
        EXPECT_EQ(readBack(fs::path(c.file).stem().string()).name, c.shownName);
    }
    // Nothing was written beside the preset folder.
    std::set<std::string> top;
    for (const auto& e : fs::directory_iterator(base.path())) top.insert(e.path().filename().string());
    EXPECT_EQ(top, (std::set<std::string>{"SorvoAuto-mixer", "Sorvolith"}));
    EXPECT_EQ(std::distance(fs::directory_iterator(base.path() / "SorvoAuto-mixer"), fs::directory_iterator()), 1);
}

TEST_F(PresetBarOnPlugin, LineBreaksAndOverlongNamesThatReachTheHook) {
    // A pasted name can hold line breaks. The file's name line cannot, so the preset is saved under the
    // name its file keeps: saving it again replaces that file instead of adding "-1", "-2" ...
    bar->OnTextEntryCompletion("Two\nlines\r\n", 0);
    expectNoBox();
    EXPECT_EQ(current(), "Two lines");
    EXPECT_EQ(filesInFolder(), std::set<std::string>{"Two lines.sapreset"});
    EXPECT_EQ(readBack("Two lines").name, "Two lines");
    set(kWeight, 6.0);
    click(g(), kSaveX, kY);
    expectNoBox();
    EXPECT_EQ(filesInFolder(), std::set<std::string>{"Two lines.sapreset"});
    EXPECT_EQ(readBack("Two lines").state, stateNow());
    click(g(), kNameX, kY);
    EXPECT_TRUE(PresetBarProbe::listMenu(*bar).GetItem(0)->GetChecked());
    key(g(), kVK_ESCAPE);

    // The hook itself takes names of any length; the name is kept to the bar's 80 characters, like the file's.
    const std::string longName(200, 'y');
    sorvoautomixer::plugin::makePresetHooks(*plugin).save(longName);
    expectNoBox();
    EXPECT_EQ(current(), std::string(80, 'y'));
    EXPECT_TRUE(fs::exists(fileOf(std::string(80, 'y'))));
    EXPECT_EQ(readBack(std::string(80, 'y')).name, std::string(80, 'y'));
}

// The hook decides whether to ask on the name the save writes: trimmed and cut to 80 characters. A name that
// comes out as an existing preset's is asked about, never replaced silently.
TEST_F(PresetBarOnPlugin, NamesThatSaveOverAnExistingPresetAreAskedAbout) {
    const std::string eighty(80, 'L');
    saveAs("B");
    bar->OnTextEntryCompletion(eighty.c_str(), 0);
    saveAs("Other");
    expectNoBox();
    const auto before = filesInFolder();
    const struct {
        std::string typed, saved;
    } cases[] = {{" B ", "B"}, {"B\t", "B"}, {"\nB", "B"}, {eighty + "x", eighty}, {eighty + " ", eighty}};
    boxes.answer = EMsgBoxResult::kNO;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        const std::string file = readWholeFile(fileOf(c.saved));
        sorvoautomixer::plugin::makePresetHooks(*plugin).save(c.typed);
        expectNoBox();
        EXPECT_EQ(plugin->pendingSaveName, std::optional<std::string>(c.saved));
        tick();
        expectBox("A preset named \"" + c.saved + "\" already exists. Replace it?", "Save preset",
                  EMsgBoxType::kMB_YESNO);
        EXPECT_EQ(readWholeFile(fileOf(c.saved)), file);
        EXPECT_EQ(filesInFolder(), before);
        EXPECT_EQ(current(), "Other");
    }
    // The current preset's own name, however typed, is replaced without a question.
    set(kWeight, 4.0);
    sorvoautomixer::plugin::makePresetHooks(*plugin).save(" Other\t");
    expectNoBox();
    EXPECT_FALSE(plugin->pendingSaveName);
    EXPECT_EQ(readBack("Other").state, stateNow());
    EXPECT_EQ(filesInFolder(), before);
}

// A preset kept in a folder of its own and linked into the preset folder stays one preset: saving writes
// through the link into the file it leads to, and Delete removes only the link.
TEST_F(PresetBarOnPlugin, APresetKeptAsALinkIsSavedThroughTheLink) {
    TempFolder kept;
    const fs::path target = kept / "Dang.sapreset";
    set(kWeight, 2.0);
    std::string error;
    ASSERT_TRUE(presets::writePreset(kPresetFormat, kept.path(), "Dang", stateNow(), error)) << error;
    fs::create_directories(dir());
    fs::create_symlink(target, fileOf("Dang"));
    const auto expectLinked = [&] {
        EXPECT_EQ(filesInFolder(), std::set<std::string>{"Dang.sapreset"});
        EXPECT_TRUE(fs::is_symlink(fileOf("Dang")));
        EXPECT_EQ(fs::read_symlink(fileOf("Dang")), target);
        EXPECT_EQ(listedNames(), std::vector<std::string>{"Dang"});
        presets::SavedPreset held;
        EXPECT_TRUE(presets::readPreset(kPresetFormat, target, held, error)) << error;
        EXPECT_EQ(held.name, "Dang");
        EXPECT_EQ(held.state, stateNow());
    };

    set(kWeight, 9.0);
    chooseFromList("Dang");
    expectNoBox();
    EXPECT_EQ(current(), "Dang");
    EXPECT_DOUBLE_EQ(value(kWeight), 2.0);

    // "Save" of the loaded preset.
    set(kWeight, 5.0);
    click(g(), kSaveX, kY);
    expectNoBox();
    expectLinked();
    set(kWeight, 1.0);
    chooseFromList("Dang");
    EXPECT_DOUBLE_EQ(value(kWeight), 5.0);

    // "Save as" the linked name from another preset, answered Replace.
    saveAs("Other");
    set(kWeight, 6.0);
    saveAs("Dang");
    boxes.answer = EMsgBoxResult::kYES;
    tick();
    expectBox("A preset named \"Dang\" already exists. Replace it?", "Save preset", EMsgBoxType::kMB_YESNO);
    fs::remove(fileOf("Other"));
    expectLinked();

    // Delete takes the link away and leaves the file it led to.
    click(g(), kDeleteX, kY);
    click(g(), kDeleteX, kY);
    expectNoBox();
    EXPECT_TRUE(filesInFolder().empty());
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(target)));
}

// Presets whose file is not called by their name, as people leave them in a file manager: renamed, the name
// line edited, or linked in under another file name. Load, change, Save: that file takes the new values, the
// name is listed once and no file appears beside it. "Save as" the name from another preset asks first, and
// Replace writes the same file.
TEST_F(PresetBarOnPlugin, APresetIsSavedIntoTheFileThatHoldsItsName) {
    const fs::path library = base.path() / "SorvoAuto-mixer" / "library";
    const struct {
        const char* what;
        std::string name;
        fs::path heldIn;
    } cases[] = {
        {"renamed", "Dang", fileOf("Dang old")},
        {"name line edited", "Zed", fileOf("Dang")},
        {"linked in under another name", "Dang", library / "Dang.sapreset"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(dir());
        fs::remove_all(library);
        fs::create_directories(dir());
        fs::create_directories(library);
        set(kWeight, 3.5);
        writeWholeFile(c.heldIn, presets::presetText(kPresetFormat, c.name, stateNow()));
        if (c.heldIn.parent_path() == library) fs::create_symlink("../library/Dang.sapreset", fileOf("Mine"));
        const std::set<std::string> files = filesInFolder();
        const auto expectOnePreset = [&](double weight) {
            EXPECT_EQ(filesInFolder(), files);
            EXPECT_EQ(listedNames(), std::vector<std::string>{c.name});
            set(kWeight, 1.0);
            chooseFromList(c.name);
            expectNoBox();
            EXPECT_DOUBLE_EQ(value(kWeight), weight);
            presets::SavedPreset held;
            std::string error;
            EXPECT_TRUE(presets::readPreset(kPresetFormat, c.heldIn, held, error)) << error;
            EXPECT_EQ(held.name, c.name);
            EXPECT_EQ(held.state, stateNow());
        };

        set(kWeight, 1.0);
        chooseFromList(c.name);
        expectNoBox();
        ASSERT_EQ(current(), c.name);
        EXPECT_DOUBLE_EQ(value(kWeight), 3.5);
        set(kWeight, 8.0);
        click(g(), kSaveX, kY);
        expectNoBox();
        expectOnePreset(8.0);

        saveAs("Other");
        set(kWeight, 6.0);
        saveAs(c.name);
        expectNoBox();
        boxes.answer = EMsgBoxResult::kYES;
        tick();
        boxes.answer = EMsgBoxResult::kNO;
        expectBox("A preset named \"" + c.name + "\" already exists. Replace it?", "Save preset",
                  EMsgBoxType::kMB_YESNO);
        fs::remove(fileOf("Other"));
        expectOnePreset(6.0);
        EXPECT_EQ(fs::is_symlink(fileOf("Mine")), c.heldIn.parent_path() == library);
    }
}

// A copy that keeps the name line (a file manager's copy): the name is listed once, the arrows step past it,
// and Load, Save and Delete all use the name's own file. The copy stays untouched until that file is gone;
// then it is the name's file, and a second Delete removes it too.
TEST_F(PresetBarOnPlugin, ACopyThatHoldsTheSameNameIsOnePreset) {
    fs::create_directories(dir());
    const auto put = [&](const std::string& stem, const std::string& name, double weight) {
        set(kWeight, weight);
        writeWholeFile(fileOf(stem), presets::presetText(kPresetFormat, name, stateNow()));
    };
    put("Dang (copy)", "Dang", 4.0);
    put("Dang", "Dang", 2.0);
    put("Other", "Other", 6.0);
    const std::string copy = readWholeFile(fileOf("Dang (copy)"));
    EXPECT_EQ(listedNames(), (std::vector<std::string>{"Dang", "Other"}));

    set(kWeight, 1.0);
    chooseFromList("Dang");
    EXPECT_DOUBLE_EQ(value(kWeight), 2.0);
    const struct {
        float x;
        const char* name;
        double weight;
    } steps[] = {{kNextX, "Other", 6.0}, {kNextX, "Dang", 2.0}, {kPrevX, "Other", 6.0}, {kPrevX, "Dang", 2.0}};
    for (const auto& s : steps) {
        click(g(), s.x, kY);
        EXPECT_EQ(current(), s.name);
        EXPECT_DOUBLE_EQ(value(kWeight), s.weight);
    }

    set(kWeight, 5.0);
    click(g(), kSaveX, kY);
    expectNoBox();
    EXPECT_EQ(readBack("Dang").state, stateNow());
    EXPECT_EQ(readWholeFile(fileOf("Dang (copy)")), copy);
    EXPECT_EQ(filesInFolder(), (std::set<std::string>{"Dang (copy).sapreset", "Dang.sapreset", "Other.sapreset"}));
    set(kWeight, 1.0);
    chooseFromList("Dang");
    EXPECT_DOUBLE_EQ(value(kWeight), 5.0);

    click(g(), kDeleteX, kY);
    click(g(), kDeleteX, kY);
    expectNoBox();
    EXPECT_EQ(filesInFolder(), (std::set<std::string>{"Dang (copy).sapreset", "Other.sapreset"}));
    EXPECT_EQ(listedNames(), (std::vector<std::string>{"Dang", "Other"}));
    EXPECT_EQ(readWholeFile(fileOf("Dang (copy)")), copy);
    chooseFromList("Dang");
    EXPECT_DOUBLE_EQ(value(kWeight), 4.0);

    click(g(), kDeleteX, kY);
    click(g(), kDeleteX, kY);
    expectNoBox();
    EXPECT_EQ(filesInFolder(), std::set<std::string>{"Other.sapreset"});
    EXPECT_EQ(listedNames(), std::vector<std::string>{"Other"});
}

// A save keeps who may read the preset (a private one stays private), and a preset its user may not write
// is not replaced: the save fails with the usual message and the file keeps its values.
TEST_F(PresetBarOnPlugin, ASaveKeepsTheFilesPermissionsAndLeavesAProtectedFile) {
    const auto modeOf = [](const fs::path& path) {
        struct stat st {};
        EXPECT_EQ(stat(path.c_str(), &st), 0);
        return st.st_mode & 07777;
    };
    set(kWeight, 2.0);
    saveAs("Private");
    saveAs("Locked");
    ASSERT_EQ(chmod(fileOf("Private").c_str(), 0600), 0);
    ASSERT_EQ(chmod(fileOf("Locked").c_str(), 0444), 0);

    chooseFromList("Private");
    set(kWeight, 3.0);
    click(g(), kSaveX, kY);
    expectNoBox();
    EXPECT_EQ(modeOf(fileOf("Private")), 0600u);
    EXPECT_EQ(readBack("Private").state, stateNow());

    chooseFromList("Locked");
    tick();  // the loaded preset's snapshot
    set(kWeight, 7.0);
    tick();
    ASSERT_TRUE(plugin->presetModified());
    const std::string before = readWholeFile(fileOf("Locked"));
    click(g(), kSaveX, kY);
    expectBox("Could not save the preset: could not write " + fileOf("Locked").string(), "Save preset");
    EXPECT_EQ(readWholeFile(fileOf("Locked")), before);
    EXPECT_EQ(modeOf(fileOf("Locked")), 0444u);
    EXPECT_EQ(filesInFolder(), (std::set<std::string>{"Locked.sapreset", "Private.sapreset"}));
    EXPECT_EQ(current(), "Locked");
    tick();
    EXPECT_TRUE(plugin->presetModified());
    set(kWeight, 1.0);
    chooseFromList("Locked");
    EXPECT_DOUBLE_EQ(value(kWeight), 2.0);
}

// A file edited to hold a second name line is listed under the name a load accepts, and loads.
TEST_F(PresetBarOnPlugin, AFileWithTwoNameLinesIsListedUnderTheNameThatLoads) {
    set(kWeight, 3.0);
    fs::create_directories(dir());
    writeWholeFile(fileOf("Twice"),
                   "SorvoAuto-mixer preset 1\nname=First\nstate=" + presets::toBase64(stateNow()) + "\nname=Second\n");
    set(kWeight, 8.0);
    EXPECT_EQ(listedNames(), std::vector<std::string>{"Second"});
    chooseFromList("Second");
    expectNoBox();
    EXPECT_EQ(current(), "Second");
    EXPECT_DOUBLE_EQ(value(kWeight), 3.0);
}

TEST_F(PresetBarOnPlugin, AFolderThatCannotBeWrittenLosesNothing) {
    saveAs("Kept");
    tick();
    set(kWeight, 7.0);
    tick();
    ASSERT_TRUE(plugin->presetModified());

    // The data folder's path runs through a regular file, so no folder can be made there, not even by root.
    const fs::path blocker = base.path() / "blocker";
    writeWholeFile(blocker, "a file, not a folder\n");
    useDataFolder(blocker);
    const fs::path blockedFile = blocker / "SorvoAuto-mixer" / "Presets" / "New.sapreset";

    saveAs("New");
    expectBox("Could not save the preset: could not write " + blockedFile.string(), "Save preset");
    EXPECT_EQ(current(), "Kept");
    EXPECT_FALSE(plugin->presetIsFactory());
    tick();
    tick();
    EXPECT_TRUE(plugin->presetModified());  // the mark comes back with the previous preset
    EXPECT_DOUBLE_EQ(value(kWeight), 7.0);

    // "Save" of the current preset fails the same way and keeps it too.
    click(g(), kSaveX, kY);
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0].caption, "Save preset");
    boxes.shown.clear();
    EXPECT_EQ(current(), "Kept");

    useDataFolder(base.path());
    EXPECT_TRUE(fs::exists(fileOf("Kept")));
    EXPECT_EQ(listedNames(), std::vector<std::string>{"Kept"});
}

// A preset deleted by someone else after the list was shown: choosing it says it is gone, deleting it says
// nothing (it is deleted already).
TEST_F(PresetBarOnPlugin, AFileRemovedBehindTheBarsBackIsNamedAsGone) {
    set(kWeight, 1.0);
    saveAs("Alpha");
    set(kWeight, 9.0);
    saveAs("Beta");

    // The list was shown with Beta; the file goes before the choice.
    click(g(), kNameX, kY);
    ASSERT_TRUE(g().IsPopupMenuOpen());
    fs::remove(fileOf("Alpha"));
    choose(g(), PresetBarProbe::listMenu(*bar), {0});
    expectBox("Could not load the preset: Alpha.sapreset is gone", "Load preset");
    EXPECT_EQ(current(), "Beta");
    EXPECT_DOUBLE_EQ(value(kWeight), 9.0);

    // Stepping lists again, so only Beta is left to step to.
    click(g(), kNextX, kY);
    EXPECT_EQ(current(), "Beta");

    // Deleting a preset whose file is already gone does nothing and says nothing.
    fs::remove(fileOf("Beta"));
    click(g(), kDeleteX, kY);
    click(g(), kDeleteX, kY);
    expectNoBox();
    EXPECT_EQ(current(), "Beta");
}

// A name line edited by hand with spaces or tabs at its ends, or a file without one whose file name has them,
// holds the name a save writes: listed once under the trimmed name, and saved in place, so that a Load gives
// the saved values.
TEST_F(PresetBarOnPlugin, ANameWithSpacesAtItsEndsIsTheNameASaveWrites) {
    struct Case {
        const char* fileStem;
        const char* nameLine;  // nullptr: none
        const char* name;
    };
    const Case cases[] = {
        {"Dang", "Dang ", "Dang"},    {"Lead", "  Lead", "Lead"},
        {"Keys", "\tKeys\t", "Keys"}, {"Both ends", " \t Both ends \t ", "Both ends"},
        {" Stem\t", nullptr, "Stem"},
    };
    set(kWeight, 2.0);
    fs::create_directories(dir());
    for (const Case& c : cases) {
        const std::string nameLine = c.nameLine ? std::string("name=") + c.nameLine + "\n" : "";
        writeWholeFile(fileOf(c.fileStem),
                       "SorvoAuto-mixer preset 1\n" + nameLine + "state=" + presets::toBase64(stateNow()) + "\n");
    }
    const std::set<std::string> files = filesInFolder();
    EXPECT_EQ(listedNames(), (std::vector<std::string>{"Both ends", "Dang", "Keys", "Lead", "Stem"}));

    double weight = 3.0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        chooseFromList(c.name);
        expectNoBox();
        EXPECT_EQ(current(), c.name);
        set(kWeight, weight);
        click(g(), kSaveX, kY);
        expectNoBox();
        EXPECT_EQ(filesInFolder(), files);
        EXPECT_EQ(readBack(c.fileStem).name, c.name);
        set(kWeight, 1.0);
        chooseFromList(c.name);
        EXPECT_DOUBLE_EQ(value(kWeight), weight);
        weight += 1.0;
    }
    EXPECT_EQ(listedNames(), (std::vector<std::string>{"Both ends", "Dang", "Keys", "Lead", "Stem"}));
}

// A preset file rewritten in place (cp other.sapreset Alpha.sapreset, or an editor that writes in place)
// changes no folder time, here even a minute back. Delete of the shown "Alpha" must not remove the file
// that now holds Beta; the user is told instead, and the list shows what the folder holds.
TEST_F(PresetBarOnPlugin, AFileRewrittenInPlaceIsNotDeletedUnderItsOldName) {
    set(kWeight, 1.0);
    saveAs("Alpha");
    set(kWeight, 9.0);
    saveAs("Beta");
    const timespec minuteAgo[2] = {{time(nullptr) - 60, 0}, {time(nullptr) - 60, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, dir().c_str(), minuteAgo, 0), 0);
    chooseFromList("Alpha");
    ASSERT_EQ(current(), "Alpha");
    EXPECT_DOUBLE_EQ(value(kWeight), 1.0);

    writeWholeFile(fileOf("Alpha"), readWholeFile(fileOf("Beta")));
    ASSERT_EQ(utimensat(AT_FDCWD, dir().c_str(), minuteAgo, 0), 0);
    click(g(), kDeleteX, kY);
    click(g(), kDeleteX, kY);
    expectBox("Could not delete the preset: the file no longer holds this preset: Alpha.sapreset", "Delete preset");
    EXPECT_EQ(filesInFolder(), (std::set<std::string>{"Alpha.sapreset", "Beta.sapreset"}));
    EXPECT_EQ(readBack("Alpha").name, "Beta");
    EXPECT_EQ(listedNames(), (std::vector<std::string>{"Beta"}));  // both files hold it: listed once
}

// Tools that copy or unpack files set the folder's time back (tar x, cp -a, touch -r): a preset that
// arrives that way is listed and loads all the same.
TEST_F(PresetBarOnPlugin, APresetAddedWithTheFolderTimeSetBackIsListedAndLoads) {
    set(kWeight, 1.0);
    saveAs("Alpha");
    struct stat before {};
    ASSERT_EQ(stat(dir().c_str(), &before), 0);
    const timespec minuteAgo[2] = {{time(nullptr) - 60, 0}, {time(nullptr) - 60, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, dir().c_str(), minuteAgo, 0), 0);
    EXPECT_EQ(listedNames(), (std::vector<std::string>{"Alpha"}));

    set(kWeight, 7.0);
    const auto state = stateNow();
    set(kWeight, 1.0);
    writeWholeFile(fileOf("Gamma"), "SorvoAuto-mixer preset 1\nname=Gamma\nstate=" + presets::toBase64(state) + "\n");
    ASSERT_EQ(utimensat(AT_FDCWD, dir().c_str(), minuteAgo, 0), 0);  // touch -r
    EXPECT_EQ(listedNames(), (std::vector<std::string>{"Alpha", "Gamma"}));
    chooseFromList("Gamma");
    expectNoBox();
    EXPECT_EQ(current(), "Gamma");
    EXPECT_DOUBLE_EQ(value(kWeight), 7.0);
}

TEST_F(PresetBarOnPlugin, CorruptFilesInTheListTellTheUserAndChangeNothing) {
    set(kWeight, 3.0);
    saveAs("Good");
    fs::create_directories(dir());
    auto writePresetFile = [&](const std::string& stem, const std::string& state) {
        writeWholeFile(fileOf(stem), "SorvoAuto-mixer preset 1\nname=" + stem + "\nstate=" + state + "\n");
    };
    writePresetFile("NoTag", presets::toBase64({1, 2, 3, 4, 5, 6, 7, 8}));
    writePresetFile("Short", presets::toBase64({0x31, 0x53}));
    writePresetFile("Cut", "MVNBUw==");  // the tag, then the state ends
    writeWholeFile(fileOf("Garbage"), "not a preset at all\n");
    EXPECT_EQ(listedNames(), (std::vector<std::string>{"Cut", "Good", "NoTag", "Short"}));

    struct Case {
        std::string name;
        std::string message;
    };
    const Case cases[] = {
        {"NoTag", "Could not load the preset: it does not hold an SorvoAuto-mixer state."},
        {"Short", "Could not load the preset: it does not hold an SorvoAuto-mixer state."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        chooseFromList(c.name);
        expectBox(c.message, "Load preset");
        EXPECT_EQ(current(), "Good");
        EXPECT_DOUBLE_EQ(value(kWeight), 3.0);
    }

    // A damaged state is reported; the current name stays.
    chooseFromList("Cut");
    expectBox("Could not load the preset: its state is damaged.", "Load preset");
    EXPECT_EQ(current(), "Good");

    // All files are still there.
    EXPECT_EQ(filesInFolder(), (std::set<std::string>{"Cut.sapreset", "Garbage.sapreset", "Good.sapreset",
                                                      "NoTag.sapreset", "Short.sapreset"}));
}

}  // namespace
