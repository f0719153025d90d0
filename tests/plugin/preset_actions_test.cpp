// Preset actions through the plug-in class, with the preset folder in a temporary XDG_DATA_HOME and the
// message boxes caught by a test handler that stands in for an open editor.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "framework/igraphics.h"
#include "plugin/preset_actions.h"
#include "plugin/sorvo_auto_mixer.h"
#include "pluginterfaces/vst/ivsteditcontroller.h"
#include "presets/preset_folder.h"
#include "support/open_interposer.h"
#include "support/temp_folder.h"

namespace {

namespace fs = std::filesystem;
namespace presets = sorvolith::presets;
using iplug::EMsgBoxResult;
using iplug::EMsgBoxType;
using sorvoautomixer::offline::kPresetFormat;

struct Box {
    std::string text, caption;
    EMsgBoxType type;
};

// The host's side of parameter edits; lives on the test's stack, so reference counting is moot.
class HostEdits : public Steinberg::Vst::IComponentHandler {
public:
    struct Edit {
        int kind;  // 0 begin, 1 perform, 2 end
        Steinberg::Vst::ParamID id;
        double value;
    };
    Steinberg::tresult PLUGIN_API beginEdit(Steinberg::Vst::ParamID id) override { return add(0, id, 0.0); }
    Steinberg::tresult PLUGIN_API performEdit(Steinberg::Vst::ParamID id, Steinberg::Vst::ParamValue v) override {
        return add(1, id, v);
    }
    Steinberg::tresult PLUGIN_API endEdit(Steinberg::Vst::ParamID id) override { return add(2, id, 0.0); }
    Steinberg::tresult PLUGIN_API restartComponent(Steinberg::int32) override { return Steinberg::kResultOk; }
    Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID iid, void** obj) override {
        if (Steinberg::FUnknownPrivate::iidEqual(iid, Steinberg::FUnknown::iid) ||
            Steinberg::FUnknownPrivate::iidEqual(iid, Steinberg::Vst::IComponentHandler::iid)) {
            *obj = this;
            return Steinberg::kResultOk;
        }
        *obj = nullptr;
        return Steinberg::kNoInterface;
    }
    Steinberg::uint32 PLUGIN_API addRef() override { return 1; }
    Steinberg::uint32 PLUGIN_API release() override { return 1; }
    std::vector<Edit> edits;

private:
    Steinberg::tresult add(int kind, Steinberg::Vst::ParamID id, double v) {
        edits.push_back({kind, id, v});
        return Steinberg::kResultOk;
    }
};

class RecordingBoxes : public iplug::IMessageBoxHandler {
public:
    EMsgBoxResult ShowMessageBox(const char* text, const char* caption, EMsgBoxType type) override {
        shown.push_back({text, caption, type});
        return type == EMsgBoxType::kMB_OK ? EMsgBoxResult::kOK : answer;
    }
    std::vector<Box> shown;
    EMsgBoxResult answer = EMsgBoxResult::kNO;
};

// A state chunk in the plug-in's layout: tag, version, accent, editor size, name, flags, values, bypass.
struct ChunkSpec {
    std::string name = "Inner";
    std::int32_t modified = 0;
    std::int32_t factory = 0;
    std::int32_t count = 11;
    std::vector<double> values;
    std::int32_t width = 542;
    std::int32_t height = 428;
};

std::vector<unsigned char> makeChunk(const ChunkSpec& spec) {
    std::vector<unsigned char> bytes;
    auto put = [&](const void* p, size_t n) {
        const auto* b = static_cast<const unsigned char*>(p);
        bytes.insert(bytes.end(), b, b + n);
    };
    auto putInt = [&](std::int32_t v) { put(&v, 4); };
    putInt(0x53415331);
    putInt(1);
    putInt(2);
    putInt(spec.width);
    putInt(spec.height);
    putInt(static_cast<std::int32_t>(spec.name.size()));
    put(spec.name.data(), spec.name.size());
    putInt(spec.modified);
    putInt(spec.factory);
    putInt(spec.count);
    for (double v : spec.values) put(&v, 8);
    if (spec.values.size() >= static_cast<size_t>(spec.count)) putInt(0);
    return bytes;
}

class PresetActions : public ::testing::Test {
protected:
    void SetUp() override {
        if (const char* v = std::getenv("XDG_DATA_HOME")) savedData_ = v;
        setenv("XDG_DATA_HOME", base_.path().c_str(), 1);
        plugin_ = makePlugin();
        editor_ = std::make_unique<iplug::igraphics::IGraphics>(*plugin_, 542, 428);
        plugin_->SetMessageBoxHandler(&boxes_);
        openEditor();
    }
    void TearDown() override {
        plugin_->SetUI(nullptr);
        plugin_->SetMessageBoxHandler(nullptr);
        editor_.reset();
        plugin_.reset();
        if (savedData_)
            setenv("XDG_DATA_HOME", savedData_->c_str(), 1);
        else
            unsetenv("XDG_DATA_HOME");
    }

    virtual std::unique_ptr<SorvoAutoMixer> makePlugin() {
        return std::make_unique<SorvoAutoMixer>(iplug::InstanceInfo{});
    }
    SorvoAutoMixer& plugin() { return *plugin_; }
    // The editor stand-in; the message-box handler stays installed, so a closed editor must keep boxes away.
    void openEditor() { plugin_->SetUI(editor_.get()); }
    void closeEditor() { plugin_->SetUI(nullptr); }
    iplug::igraphics::IGraphics& editor() { return *editor_; }
    void idleTick() { plugin_->OnIdle(); }
    fs::path dir() const { return base_.path() / "SorvoAuto-mixer" / "Presets"; }
    fs::path fileOf(const std::string& stem) const { return dir() / (stem + ".sapreset"); }
    void writeFile(const std::string& stem, const std::string& name, const std::string& state) {
        fs::create_directories(dir());
        writeWholeFile(fileOf(stem), "SorvoAuto-mixer preset 1\nname=" + name + "\nstate=" + state + "\n");
    }
    std::optional<presets::SavedPreset> listed(const std::string& name) {
        for (auto& p : plugin_->savedPresets())
            if (p.name == name) return p;
        return std::nullopt;
    }
    void set(int param, double value) { plugin_->GetParam(param)->Set(value); }
    double value(int param) { return plugin_->GetParam(param)->Value(); }
    void expectOneBox(const std::string& text, const std::string& caption, EMsgBoxType type = EMsgBoxType::kMB_OK) {
        ASSERT_EQ(boxes_.shown.size(), 1u) << (boxes_.shown.empty() ? "no box" : boxes_.shown.back().text);
        EXPECT_EQ(boxes_.shown[0].text, text);
        EXPECT_EQ(boxes_.shown[0].caption, caption);
        EXPECT_EQ(boxes_.shown[0].type, type);
        boxes_.shown.clear();
    }
    void writeChunkFile(const std::string& stem, const std::string& name, const ChunkSpec& spec) {
        writeFile(stem, name, presets::toBase64(makeChunk(spec)));
    }
    void expectNoBox() { EXPECT_TRUE(boxes_.shown.empty()) << boxes_.shown.front().text; }

    TempFolder base_;
    RecordingBoxes boxes_;
    HostEdits host_;  // outlives the plug-in, which may still hold it

private:
    std::optional<std::string> savedData_;
    std::unique_ptr<SorvoAutoMixer> plugin_;
    std::unique_ptr<iplug::igraphics::IGraphics> editor_;
};

TEST_F(PresetActions, FolderIsUnderTheUsersDataFolder) {
    EXPECT_EQ(plugin().presetDirectory(), dir());
    EXPECT_TRUE(plugin().savedPresets().empty());
    EXPECT_TRUE(sorvoautomixer::offline::factoryPresets().empty());
}

TEST_F(PresetActions, SaveTrimsTheNameAndMakesItCurrent) {
    plugin().savePreset("  Lectern\t", false);
    expectNoBox();
    EXPECT_EQ(plugin().presetName(), "Lectern");
    EXPECT_FALSE(plugin().presetIsFactory());
    const auto saved = listed("Lectern");
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->path, fileOf("Lectern"));
    iplug::IByteChunk chunk;
    ASSERT_TRUE(plugin().SerializeState(chunk));
    presets::SavedPreset file;
    std::string error;
    ASSERT_TRUE(presets::readPreset(kPresetFormat, saved->path, file, error)) << error;
    EXPECT_EQ(file.state, std::vector<unsigned char>(chunk.GetData(), chunk.GetData() + chunk.Size()));
}

TEST_F(PresetActions, NamesOfOnlySpacesAndTabsSaveNothing) {
    plugin().savePreset(" \t  ", false);
    plugin().savePreset("", true);
    expectNoBox();
    EXPECT_FALSE(fs::exists(dir()));
    EXPECT_EQ(plugin().presetName(), "");
}

TEST_F(PresetActions, SavingTheCurrentNameAgainReplacesItsFile) {
    plugin().savePreset("Lectern", false);
    set(kWeight, 6.0);
    plugin().savePreset("Lectern", false);
    expectNoBox();
    EXPECT_EQ(plugin().savedPresets().size(), 1u);
    EXPECT_FALSE(fs::exists(fileOf("Lectern-1")));
}

TEST_F(PresetActions, ReplaceQuestionComesOnTheNextIdleTick) {
    writeFile("Choir", "Choir", "AQID");
    plugin().savePreset("Lectern", false);
    const std::string question = "A preset named \"Choir\" already exists. Replace it?";

    // No: both files and the current name stay.
    plugin().pendingSaveName = "Choir";
    idleTick();
    expectOneBox(question, "Save preset", EMsgBoxType::kMB_YESNO);
    EXPECT_FALSE(plugin().pendingSaveName);
    EXPECT_EQ(readWholeFile(fileOf("Choir")), "SorvoAuto-mixer preset 1\nname=Choir\nstate=AQID\n");
    EXPECT_EQ(plugin().presetName(), "Lectern");

    // Editor closed: nobody is asked and nothing is saved.
    closeEditor();
    plugin().pendingSaveName = "Choir";
    idleTick();
    openEditor();
    expectNoBox();
    EXPECT_EQ(readWholeFile(fileOf("Choir")), "SorvoAuto-mixer preset 1\nname=Choir\nstate=AQID\n");
    EXPECT_EQ(plugin().presetName(), "Lectern");

    // Only the last waiting name is asked about; Yes replaces the file.
    boxes_.answer = EMsgBoxResult::kYES;
    plugin().pendingSaveName = "Lectern";
    plugin().pendingSaveName = "  Choir ";
    idleTick();
    expectOneBox(question, "Save preset", EMsgBoxType::kMB_YESNO);
    EXPECT_EQ(plugin().presetName(), "Choir");
    EXPECT_NE(readWholeFile(fileOf("Choir")), "SorvoAuto-mixer preset 1\nname=Choir\nstate=AQID\n");
    EXPECT_FALSE(fs::exists(fileOf("Choir-1")));
}

TEST_F(PresetActions, ConfirmedSaveOfANewNameAsksNothing) {
    plugin().savePreset("Fresh", true);
    expectNoBox();
    EXPECT_TRUE(fs::exists(fileOf("Fresh")));
    EXPECT_EQ(plugin().presetName(), "Fresh");
}

TEST_F(PresetActions, FailedSaveKeepsThePreviousPresetAndItsMark) {
    plugin().savePreset("Old", false);
    idleTick();
    set(kGroup, 1.0);
    idleTick();
    ASSERT_TRUE(plugin().presetModified());

    fs::rename(dir(), base_.path() / "moved");
    fs::remove_all(base_.path() / "SorvoAuto-mixer");
    writeWholeFile(base_.path() / "SorvoAuto-mixer", "a file where the folder belongs");
    plugin().savePreset("New", false);
    expectOneBox("Could not save the preset: could not write " + fileOf("New").string(), "Save preset");
    EXPECT_EQ(plugin().presetName(), "Old");
    EXPECT_FALSE(plugin().presetIsFactory());
    EXPECT_TRUE(plugin().presetModified());
    idleTick();
    EXPECT_TRUE(plugin().presetModified());
}

TEST_F(PresetActions, DeleteReportsAMissingFileAndKeepsTheCurrentName) {
    plugin().savePreset("Lectern", false);
    const auto entry = listed("Lectern");
    ASSERT_TRUE(entry);
    plugin().removePreset(*entry);
    expectNoBox();
    EXPECT_FALSE(fs::exists(fileOf("Lectern")));
    EXPECT_EQ(plugin().presetName(), "Lectern");
    plugin().removePreset(*entry);
    expectOneBox("Could not delete the preset: could not delete Lectern.sapreset", "Delete preset");
}

TEST_F(PresetActions, LoadReportsFilesItCannotUse) {
    plugin().savePreset("Current", false);
    set(kWeight, 3.0);
    struct Case {
        std::string state;
        std::string message;
    };
    const Case cases[] = {
        {"AQID", "Could not load the preset: it does not hold an SorvoAuto-mixer state."},  // 3 bytes
        {"AAAAAAAAAAA=", "Could not load the preset: it does not hold an SorvoAuto-mixer state."},
        {"U0FTMQ==", "Could not load the preset: it does not hold an SorvoAuto-mixer state."},  // tag bytes reversed
        {"MVNBUw==", "Could not load the preset: its state is damaged."},      // the tag and nothing more
        {"MVNBUwEAAAA=", "Could not load the preset: its state is damaged."},  // the tag and a version
        // The tag and a head whose name length is negative.
        {"MVNBUwEAAAAAAAAAHgIAAKwBAAD/////AAAAAAAAAAAAAAAA", "Could not load the preset: its state is damaged."},
        {"AQI", "Could not load the preset: the preset has no readable state: Bad.sapreset"},
    };
    for (const auto& c : cases) {
        writeFile("Bad", "Bad", c.state);
        presets::SavedPreset entry{"Bad", {}, fileOf("Bad")};
        plugin().loadPreset(entry);
        expectOneBox(c.message, "Load preset");
        EXPECT_EQ(plugin().presetName(), "Current") << c.state;
        EXPECT_EQ(value(kWeight), 3.0) << c.state;
    }
    // A file deleted after the list was made, and one its user may not read.
    plugin().loadPreset(presets::SavedPreset{"Gone", {}, fileOf("Gone")});
    expectOneBox("Could not load the preset: Gone.sapreset is gone", "Load preset");
    writeFile("Locked", "Locked", "MVNBUw==");
    ASSERT_EQ(::chmod(fileOf("Locked").c_str(), 0), 0);
    openhook::failOpen = [&](const std::string& path, int) { return path == fileOf("Locked") ? EACCES : 0; };
    plugin().loadPreset(presets::SavedPreset{"Locked", {}, fileOf("Locked")});
    openhook::failOpen = nullptr;
    expectOneBox("Could not load the preset: could not read Locked.sapreset: Permission denied", "Load preset");
    fs::remove(fileOf("Locked"));
    // A file replaced by a FIFO since: refused at once instead of waiting for a writer.
    ASSERT_EQ(::mkfifo(fileOf("Pipe").c_str(), 0600), 0);
    plugin().loadPreset(presets::SavedPreset{"Pipe", {}, fileOf("Pipe")});
    expectOneBox("Could not load the preset: not a SorvoAuto-mixer preset: Pipe.sapreset", "Load preset");
    // A file grown far beyond any preset (sparse, so it costs no disk space).
    writeFile("Huge", "Huge", "AQID");
    fs::resize_file(fileOf("Huge"), std::uintmax_t{512} << 20);
    plugin().loadPreset(presets::SavedPreset{"Huge", {}, fileOf("Huge")});
    expectOneBox("Could not load the preset: the preset file is too large: Huge.sapreset", "Load preset");
    EXPECT_EQ(plugin().presetName(), "Current");
    EXPECT_EQ(value(kWeight), 3.0);
    // Current, and Bad, whose damaged state only shows when it is loaded (a listing reads names only); the
    // FIFO and the huge file are left out.
    EXPECT_EQ(plugin().savedPresets().size(), 2u);
}

TEST_F(PresetActions, EditorClosedShowsNothing) {
    closeEditor();
    plugin().removePreset(presets::SavedPreset{"Gone", {}, fileOf("Gone")});
    plugin().loadPreset(presets::SavedPreset{"Gone", {}, fileOf("Gone")});
    openEditor();
    expectNoBox();
}

TEST_F(PresetActions, FactoryListIsEmptySoLoadingOneDoesNothing) {
    plugin().savePreset("Current", false);
    plugin().loadFactoryPreset("");
    plugin().loadFactoryPreset("Lectern");
    expectNoBox();
    EXPECT_EQ(plugin().presetName(), "Current");
    EXPECT_FALSE(plugin().presetIsFactory());
}

TEST_F(PresetActions, SoundValuesMarkThePresetModifiedUntilTheNextSnapshot) {
    // With no current preset nothing is ever marked.
    idleTick();
    set(kGroup, 1.0);
    idleTick();
    idleTick();
    EXPECT_FALSE(plugin().presetModified());

    plugin().savePreset("Live", false);
    EXPECT_FALSE(plugin().presetModified());
    idleTick();  // takes the snapshot
    // Bypass and the group-wide values never mark it; neither does a change below the tolerance.
    set(kBypass, 1.0);
    set(kRange, 20.0);
    set(kRide, 6.0);
    set(kTarget, -30.0);
    plugin().GetParam(kVoiceFloor)->Set(value(kVoiceFloor) * (1.0 + 1e-7));
    idleTick();
    EXPECT_FALSE(plugin().presetModified());

    struct Case {
        int param;
        double changed;
    };
    const Case cases[] = {{kGroup, 2.0},        {kWeight, 0.1},  {kPriority, 1.0},      {kInput, -0.1},
                          {kVoiceFloor, -49.5}, {kOutput, 24.0}, {kAutoNoiseFloor, 1.0}};
    for (const auto& c : cases) {
        plugin().savePreset("Live", false);
        idleTick();
        const double before = value(c.param);
        set(c.param, c.changed);
        EXPECT_FALSE(plugin().presetModified()) << c.param << ": not before the tick";
        idleTick();
        EXPECT_TRUE(plugin().presetModified()) << c.param;
        set(c.param, before);
        idleTick();
        EXPECT_TRUE(plugin().presetModified()) << c.param << ": setting the value back keeps the mark";
    }
    // A save takes a new snapshot.
    plugin().savePreset("Live", false);
    EXPECT_FALSE(plugin().presetModified());
    idleTick();
    idleTick();
    EXPECT_FALSE(plugin().presetModified());
}

// A plug-in whose state cannot be taken or read, for the failure messages of the actions.
class FaultyState : public SorvoAutoMixer {
public:
    enum class Fault { kRefuse, kThrow };
    FaultyState() : SorvoAutoMixer(iplug::InstanceInfo{}) {}
    bool SerializeState(iplug::IByteChunk& chunk) const override {
        if (fault == Fault::kThrow) throw std::runtime_error("out of chunk memory");
        return fault == Fault::kRefuse ? false : SorvoAutoMixer::SerializeState(chunk);
    }
    int UnserializeState(const iplug::IByteChunk&, int) override { throw std::runtime_error("bad chunk read"); }
    Fault fault = Fault::kRefuse;
};

class FaultyPresetActions : public PresetActions {
protected:
    std::unique_ptr<SorvoAutoMixer> makePlugin() override { return std::make_unique<FaultyState>(); }
    FaultyState& faulty() { return static_cast<FaultyState&>(plugin()); }
};

TEST_F(FaultyPresetActions, FailuresInsideTheStateAreReported) {
    plugin().savePreset("Refused", false);
    expectOneBox("Could not save the preset: the state could not be taken", "Save preset");
    EXPECT_FALSE(fs::exists(fileOf("Refused")));
    EXPECT_EQ(plugin().presetName(), "");

    faulty().fault = FaultyState::Fault::kThrow;
    plugin().savePreset("Thrown", false);
    expectOneBox("Could not save the preset: out of chunk memory", "Save preset");
    EXPECT_FALSE(fs::exists(fileOf("Thrown")));
    EXPECT_EQ(plugin().presetName(), "");

    set(kRange, 20.0);
    writeFile("Tagged", "Tagged", "MVNBUwEAAAA=");
    plugin().loadPreset(presets::SavedPreset{"Tagged", {}, fileOf("Tagged")});
    expectOneBox("Could not load the preset: bad chunk read", "Load preset");
    EXPECT_EQ(value(kRange), 20.0);
    EXPECT_FALSE(plugin().applyingPreset.load());
    EXPECT_FALSE(plugin().applyingFactory);
}

// Values of all eleven parameters, in index order, for a loaded preset.
const std::vector<double> kPresetValues{0.0, 5.0, 3.0, -6.0, 1.0, 0.0, -50.0, 4.0, -40.0, -3.0, 1.0};

TEST_F(PresetActions, LoadKeepsGroupWideValuesAndBypassAndTellsTheHost) {
    plugin().savePreset("Current", false);
    set(kBypass, 1.0);
    set(kRange, 20.0);
    set(kRide, 6.0);
    set(kTarget, -30.0);
    writeChunkFile("Outer", "Outer", ChunkSpec{"Inner", 1, 0, 11, kPresetValues});
    plugin().setComponentHandler(&host_);

    const auto entry = listed("Outer");
    ASSERT_TRUE(entry);
    plugin().loadPreset(*entry);
    expectNoBox();
    EXPECT_EQ(value(kBypass), 1.0);
    EXPECT_EQ(value(kRange), 20.0);
    EXPECT_EQ(value(kRide), 6.0);
    EXPECT_EQ(value(kTarget), -30.0);
    for (int p : {kGroup, kWeight, kPriority, kInput, kVoiceFloor, kOutput, kAutoNoiseFloor})
        EXPECT_NEAR(value(p), kPresetValues[static_cast<size_t>(p)], 1e-9) << p;
    // The store's name counts, not the one inside the chunk; the chunk's modified flag does not.
    EXPECT_EQ(plugin().presetName(), "Outer");
    EXPECT_FALSE(plugin().presetIsFactory());
    EXPECT_FALSE(plugin().presetModified());
    idleTick();
    idleTick();
    EXPECT_FALSE(plugin().presetModified());

    // The host hears every parameter: all begins, then all values, then all ends, in index order.
    const auto& edits = host_.edits;
    ASSERT_EQ(edits.size(), 3u * kNumParams);
    for (int pass = 0; pass < 3; ++pass) {
        for (int i = 0; i < kNumParams; ++i) {
            const auto& e = edits[static_cast<size_t>(pass * kNumParams + i)];
            EXPECT_EQ(e.kind, pass) << pass << "/" << i;
            EXPECT_EQ(e.id, static_cast<Steinberg::Vst::ParamID>(i));
            if (pass == 1) {
                EXPECT_NEAR(e.value, plugin().GetParam(i)->GetNormalized(), 1e-12) << i;
            }
        }
    }
    plugin().setComponentHandler(nullptr);
}

TEST_F(PresetActions, SavedPresetLoadsBackItsSoundButNotTheGroupWideValues) {
    set(kWeight, 5.0);
    set(kGroup, 2.0);
    set(kRange, 12.0);
    plugin().savePreset("Stage", false);
    set(kWeight, 0.0);
    set(kGroup, 0.0);
    set(kRange, 25.0);
    plugin().savePreset("Other", false);
    plugin().loadPreset(*listed("Stage"));
    expectNoBox();
    EXPECT_NEAR(value(kWeight), 5.0, 1e-9);
    EXPECT_EQ(value(kGroup), 2.0);
    EXPECT_EQ(value(kRange), 25.0);
    EXPECT_EQ(plugin().presetName(), "Stage");
}

TEST_F(PresetActions, LoadingResizesAnOpenEditorToThePresetsScale) {
    ChunkSpec wide{"Wide", 0, 0, 11, kPresetValues};
    wide.width = 813;
    wide.height = 642;
    writeChunkFile("Wide", "Wide", wide);
    plugin().loadPreset(*listed("Wide"));
    expectNoBox();
    EXPECT_FLOAT_EQ(editor().GetDrawScale(), 1.5f);

    // Within 0.01 of the preset's scale: left alone.
    editor().Resize(542, 428, 1.505f);
    plugin().loadPreset(*listed("Wide"));
    EXPECT_FLOAT_EQ(editor().GetDrawScale(), 1.505f);

    // A preset without a stored width leaves the editor alone.
    wide.width = 0;
    writeChunkFile("Wide", "Wide", wide);
    editor().Resize(542, 428, 1.0f);
    plugin().loadPreset(*listed("Wide"));
    EXPECT_FLOAT_EQ(editor().GetDrawScale(), 1.0f);
}

TEST_F(PresetActions, DamagedStateChangesNothing) {
    plugin().savePreset("Current", false);
    idleTick();
    set(kWeight, 5.0);
    idleTick();
    ASSERT_TRUE(plugin().presetModified());
    set(kRange, 20.0);
    set(kBypass, 1.0);
    const int accent = plugin().accentIndex.load();
    const int storedWidth = plugin().storedEditorWidth;
    std::vector<double> before;
    for (int i = 0; i < kNumParams; ++i) before.push_back(value(i));

    std::vector<double> ten(kPresetValues.begin(), kPresetValues.end() - 1);
    writeChunkFile("Short", "Short", ChunkSpec{"Short", 0, 0, 11, ten, 813, 642});
    plugin().loadPreset(*listed("Short"));
    expectOneBox("Could not load the preset: its state is damaged.", "Load preset");
    idleTick();
    EXPECT_EQ(plugin().presetName(), "Current");
    EXPECT_TRUE(plugin().presetModified());
    EXPECT_EQ(plugin().accentIndex.load(), accent);
    EXPECT_EQ(plugin().storedEditorWidth, storedWidth);
    for (int i = 0; i < kNumParams; ++i) EXPECT_EQ(value(i), before[static_cast<size_t>(i)]) << i;
}

// A name of any length, typed or from the host's state, is kept to the preset bar's 80 characters, so the
// saved preset lists and a second save replaces its own file instead of adding copies.
TEST_F(PresetActions, LongNamesAreCutAndSaveIntoOneFile) {
    const std::string typed(120, 'T');
    plugin().savePreset(typed, false);
    expectNoBox();
    EXPECT_EQ(plugin().presetName(), std::string(80, 'T'));

    std::vector<double> values(kPresetValues);
    const std::string hostName(450000, 'H');
    iplug::IByteChunk chunk;
    const auto bytes = makeChunk(ChunkSpec{hostName, 0, 0, 11, values});
    chunk.PutBytes(bytes.data(), static_cast<int>(bytes.size()));
    ASSERT_GT(plugin().UnserializeState(chunk, 0), 0);
    EXPECT_EQ(plugin().presetName(), std::string(80, 'H'));

    plugin().savePreset(plugin().presetName(), false);
    plugin().savePreset(plugin().presetName(), false);
    expectNoBox();
    EXPECT_TRUE(listed(std::string(80, 'H')));
    EXPECT_EQ(plugin().savedPresets().size(), 2u);
}

// The listing is kept only while the folder and every file in it are as they were. A file rewritten in
// place, even with its old size and modification time put back, and a folder whose time a tool set back
// (tar x, cp -a, touch -r) are both seen, since no tool can set a change time back.
TEST_F(PresetActions, ListingIsKeptOnlyWhileTheFolderAndItsFilesAreUnchanged) {
    writeFile("One", "One", "AQID");
    writeFile("Two", "Two", "AQID");
    auto names = [&] {
        std::vector<std::string> out;
        for (const auto& p : plugin().savedPresets()) out.push_back(p.name);
        return out;
    };
    // Makes the kept listing look read long after the last change, so that it is trusted, and marks it: a
    // listing that is reused shows the mark.
    auto ageAndMark = [&] {
        ASSERT_TRUE(plugin().presetListing);
        plugin().presetListing->readNs += 10'000'000'000;
        ASSERT_FALSE(plugin().presetListing->presets.empty());
        plugin().presetListing->presets[0].name = "(kept)";
    };
    auto setTimes = [&](const fs::path& path, const struct stat& from) {
        const timespec times[2] = {from.st_atim, from.st_mtim};
        ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    };
    struct stat folder {
    }, two{};
    ASSERT_EQ(stat(dir().c_str(), &folder), 0);
    ASSERT_EQ(stat(fileOf("Two").c_str(), &two), 0);

    EXPECT_EQ(names(), (std::vector<std::string>{"One", "Two"}));
    ageAndMark();
    EXPECT_EQ(names(), (std::vector<std::string>{"(kept)", "Two"}));  // nothing changed: not read again

    // In place, same size, the file's and the folder's times set back.
    writeWholeFile(fileOf("Two"), "SorvoAuto-mixer preset 1\nname=Owt\nstate=AQID\n");
    setTimes(fileOf("Two"), two);
    setTimes(dir(), folder);
    EXPECT_EQ(names(), (std::vector<std::string>{"One", "Owt"}));

    // A new file with the folder's time set back.
    ageAndMark();
    writeFile("Three", "Three", "AQID");
    setTimes(dir(), folder);
    EXPECT_EQ(names(), (std::vector<std::string>{"One", "Owt", "Three"}));

    // A file removed, the folder's time set back.
    ageAndMark();
    fs::remove(fileOf("One"));
    setTimes(dir(), folder);
    EXPECT_EQ(names(), (std::vector<std::string>{"Owt", "Three"}));

    // A file that is no preset turned into one in place.
    writeWholeFile(fileOf("Four"), "");
    EXPECT_EQ(names(), (std::vector<std::string>{"Owt", "Three"}));
    ageAndMark();
    writeWholeFile(fileOf("Four"), "SorvoAuto-mixer preset 1\nname=Four\nstate=AQID\n");
    EXPECT_EQ(names(), (std::vector<std::string>{"Four", "Owt", "Three"}));

    // A listing read moments after the last change is not trusted: the next look reads it again.
    plugin().presetListing->presets[0].name = "(kept)";
    EXPECT_EQ(names(), (std::vector<std::string>{"Four", "Owt", "Three"}));
}

// Load and Delete act on the file of a listed preset only while its name line still names that preset: a
// file given another preset since the list was read (cp other.sapreset Alpha.sapreset) is neither loaded
// nor deleted, the listing is read again and the user is told.
TEST_F(PresetActions, LoadAndDeleteCheckThatTheFileStillHoldsThePreset) {
    set(kWeight, 1.0);
    plugin().savePreset("Alpha", false);
    set(kWeight, 9.0);
    plugin().savePreset("Beta", false);
    const auto alpha = listed("Alpha");
    ASSERT_TRUE(alpha);
    writeWholeFile(fileOf("Alpha"), readWholeFile(fileOf("Beta")));  // in place
    set(kWeight, 5.0);

    plugin().loadPreset(*alpha);
    expectOneBox("Could not load the preset: the file no longer holds this preset: Alpha.sapreset", "Load preset");
    EXPECT_EQ(value(kWeight), 5.0);
    EXPECT_EQ(plugin().presetName(), "Beta");
    EXPECT_FALSE(plugin().presetListing) << "the listing is read again";

    plugin().removePreset(*alpha);
    expectOneBox("Could not delete the preset: the file no longer holds this preset: Alpha.sapreset", "Delete preset");
    EXPECT_TRUE(fs::exists(fileOf("Alpha")));
    EXPECT_FALSE(listed("Alpha"));

    // A file that holds no preset any more is not deleted either.
    const presets::SavedPreset beta{"Beta", {}, fileOf("Beta")};
    writeWholeFile(fileOf("Beta"), "notes");
    plugin().removePreset(beta);
    expectOneBox("Could not delete the preset: the file no longer holds this preset: Beta.sapreset", "Delete preset");
    EXPECT_EQ(readWholeFile(fileOf("Beta")), "notes");
}

// A name of 80 letters and 400,000 stray continuation bytes, typed or from a host's state, saves as a file
// of a few hundred bytes and lists under its 80 letters.
TEST_F(PresetActions, NamesOfStrayBytesAreCutLikeAnyOther) {
    const std::string stray = std::string(80, 'N') + std::string(400000, '\x80');
    plugin().savePreset(stray, false);
    expectNoBox();
    EXPECT_EQ(plugin().presetName(), std::string(80, 'N'));
    EXPECT_LT(fs::file_size(fileOf(std::string(80, 'N'))), 1000u);

    std::vector<double> values(kPresetValues);
    iplug::IByteChunk chunk;
    const auto bytes = makeChunk(ChunkSpec{std::string(2000080, '\x80'), 0, 0, 11, values});
    chunk.PutBytes(bytes.data(), static_cast<int>(bytes.size()));
    ASSERT_GT(plugin().UnserializeState(chunk, 0), 0);
    EXPECT_EQ(plugin().presetName(), std::string(80, '\x80'));
}

}  // namespace
