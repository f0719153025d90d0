// Preset actions of the plug-in: list, load, save, replace and delete user presets, load factory presets,
// and track whether the current preset's sound was changed since it was loaded or saved.
// User-interface thread; every failure ends in a message box (shown only while an editor is open).

#include "plugin/preset_actions.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <exception>
#include <system_error>

#include "framework/igraphics.h"
#include "framework/paths.h"
#include "plugin/editor_size.h"
#include "plugin/sorvo_auto_mixer.h"
#include "presets/file_replace.h"
#include "presets/preset_folder.h"

namespace presets = sorvolith::presets;
using sorvoautomixer::offline::kPresetFormat;
using SavedPreset = sorvolith::presets::SavedPreset;

namespace {

// The parameters whose change marks a preset modified, in snapshot order. Bypass and the group-wide
// Range, Ride and Target are left out; they are also the ones a loaded preset leaves alone.
constexpr std::array<int, 7> kSoundParams{kGroup, kWeight, kPriority, kInput, kVoiceFloor, kOutput, kAutoNoiseFloor};
constexpr std::array<int, 4> kKeptParams{kRange, kRide, kTarget, kBypass};

constexpr std::uint32_t kStateTag = 0x53415331;  // 'SAS1', stored little-endian

bool hasStateTag(const std::vector<unsigned char>& state) {
    if (state.size() < 4) return false;
    const std::uint32_t tag = std::uint32_t(state[0]) | (std::uint32_t(state[1]) << 8) |
                              (std::uint32_t(state[2]) << 16) | (std::uint32_t(state[3]) << 24);
    return tag == kStateTag;
}

// The store's way of saying that a listed preset's file now holds another preset, or none.
std::string noLongerHeld(const std::filesystem::path& path) {
    return "the file no longer holds this preset: " + path.filename().string();
}

}  // namespace

namespace sorvoautomixer::offline {

const std::vector<presets::SavedPreset>& factoryPresets() {
    static const std::vector<presets::SavedPreset> list;
    return list;
}

}  // namespace sorvoautomixer::offline

bool SorvoAutoMixer::presetModified() const {
    return modifiedDetected.load(std::memory_order_relaxed) || modifiedCarried.load(std::memory_order_relaxed);
}

void SorvoAutoMixer::retakePresetSnapshot(bool carried) {
    // The snapshot itself belongs to the idle tick, which replaces it when it sees the request; this may be
    // called from the host's thread while a state is restored.
    modifiedCarried.store(carried, std::memory_order_relaxed);
    modifiedDetected.store(false, std::memory_order_relaxed);
    retakeRequested.store(true);
}

std::filesystem::path SorvoAutoMixer::presetDirectory() const {
    WDL_String base;
    iplug::AppSupportPath(base, false);
    return presets::userPresetDirectory(kPresetFormat, base.Get());
}

const presets::PresetListing* SorvoAutoMixer::presetFolder() const {
    const std::filesystem::path dir = presetDirectory();
    auto& kept = presetListing;
    if (dir.empty()) {
        kept.reset();
        return nullptr;
    }
    // Reused only while the folder and every file in it are as they were: a file rewritten in place, or a
    // folder whose time a tool set back, is read again.
    if (kept && kept->dir == dir && presets::listingUnchanged(*kept)) return &*kept;
    kept.reset();
    try {
        kept = presets::listPresetFolder(kPresetFormat, dir);
    } catch (const std::exception&) {
        return nullptr;
    }
    return &*kept;
}

std::vector<SavedPreset> SorvoAutoMixer::savedPresets() const {
    const presets::PresetListing* listing = presetFolder();
    return listing ? listing->presets : std::vector<SavedPreset>{};
}

std::string SorvoAutoMixer::presetName() {
    std::lock_guard lock(presetMutex);
    return currentName;
}

bool SorvoAutoMixer::presetIsFactory() const {
    std::lock_guard lock(presetMutex);
    return currentIsFactory;
}

std::vector<double> SorvoAutoMixer::soundSnapshot() const {
    std::vector<double> values;
    values.reserve(kSoundParams.size());
    for (int p : kSoundParams) values.push_back(GetParam(p)->Value());
    return values;
}

void SorvoAutoMixer::tell(const std::string& text, const std::string& caption) {
    if (GetUI()) ShowMessageBox(text.c_str(), caption.c_str(), iplug::EMsgBoxType::kMB_OK);
}

void SorvoAutoMixer::loadPreset(const SavedPreset& preset) {
    try {
        loadPresetFile(preset);
    } catch (const std::exception& e) {
        tell(std::string("Could not load the preset: ") + e.what(), "Load preset");
    }
}

void SorvoAutoMixer::loadFactoryPreset(const std::string& name) {
    const auto& list = sorvoautomixer::offline::factoryPresets();
    const auto entry = std::find_if(list.begin(), list.end(), [&](const SavedPreset& p) { return p.name == name; });
    if (entry == list.end()) return;
    try {
        applyPreset(*entry, true);
    } catch (const std::exception& e) {
        tell(std::string("Could not load the preset: ") + e.what(), "Load preset");
    }
}

void SorvoAutoMixer::savePreset(const std::string& name, bool confirm, const presets::PresetListing* listing) {
    try {
        savePresetFile(name, confirm, listing);
    } catch (const std::exception& e) {
        tell(std::string("Could not save the preset: ") + e.what(), "Save preset");
    }
}

void SorvoAutoMixer::removePreset(const SavedPreset& preset) {
    try {
        removePresetFile(preset);
    } catch (const std::exception& e) {
        tell(std::string("Could not delete the preset: ") + e.what(), "Delete preset");
    }
}

void SorvoAutoMixer::loadPresetFile(const SavedPreset& preset) {
    // Read the file again, so that a file changed since the list was made loads as it is now.
    SavedPreset fresh;
    std::string error;
    if (!presets::readPreset(kPresetFormat, preset.path, fresh, error)) {
        tell("Could not load the preset: " + error, "Load preset");
        return;
    }
    if (fresh.name != preset.name) {
        // The file was given another preset since the list was read: not the one the user chose.
        presetListing.reset();
        tell("Could not load the preset: " + noLongerHeld(preset.path), "Load preset");
        return;
    }
    applyPreset(fresh, false);
}

void SorvoAutoMixer::applyPreset(const SavedPreset& preset, bool factory) {
    if (!hasStateTag(preset.state)) {
        tell("Could not load the preset: it does not hold an SorvoAuto-mixer state.", "Load preset");
        return;
    }
    iplug::IByteChunk chunk;
    chunk.PutBytes(preset.state.data(), static_cast<int>(preset.state.size()));
    std::array<double, kKeptParams.size()> kept{};
    for (size_t i = 0; i < kKeptParams.size(); ++i) kept[i] = GetParam(kKeptParams[i])->Value();

    auto putBackKept = [&] {
        applyingFactory = false;
        for (size_t i = 0; i < kKeptParams.size(); ++i) GetParam(kKeptParams[i])->Set(kept[i]);
        applyingPreset.store(false, std::memory_order_relaxed);
    };
    applyingPreset.store(true, std::memory_order_relaxed);
    applyingFactory = factory;
    int read = -1;
    try {
        read = UnserializeState(chunk, 0);
    } catch (...) {
        putBackKept();  // the action reports the exception
        throw;
    }
    putBackKept();

    if (read < 0) {
        tell("Could not load the preset: its state is damaged.", "Load preset");
        return;
    }

    const int n = NParams();
    auto normalized = [this](int i) { return std::clamp(GetParam(i)->GetNormalized(), 0.0, 1.0); };
    for (int i = 0; i < n; ++i) BeginInformHostOfParamChange(i);
    for (int i = 0; i < n; ++i) SendParameterValueFromUI(i, normalized(i));
    for (int i = 0; i < n; ++i) EndInformHostOfParamChange(i);
    for (int i = 0; i < n; ++i) SendParameterValueFromDelegate(i, normalized(i), true);

    if (!factory && storedEditorWidth > 0) {
        // An open editor takes the size the preset was saved with.
        const float scale =
            static_cast<float>(storedEditorWidth) / static_cast<float>(sorvoautomixer::plugin::kDesignWidth);
        if (std::fabs(scale - editorScale()) > 0.01f) applyEditorScale(scale);
    }

    {
        std::lock_guard lock(presetMutex);
        currentName = preset.name;
        currentIsFactory = factory;
    }
    retakePresetSnapshot(false);  // a loaded preset starts unmodified, whatever its chunk says
}

void SorvoAutoMixer::savePresetFile(const std::string& rawName, bool confirm, const presets::PresetListing* listing) {
    // Cut to the length the preset bar allows, whoever passed the name.
    const std::string name = presets::presetNameAsSaved(rawName);
    if (name.empty()) return;
    const std::filesystem::path dir = presetDirectory();
    // One look at the folder for the question and the write: the file that holds the name is replaced,
    // whatever its file name.
    if (!listing) listing = presetFolder();

    if (confirm) {
        bool free = false;
        const std::filesystem::path path =
            listing ? presets::presetPathForName(kPresetFormat, *listing, name, &free) : std::filesystem::path();
        if (!path.empty() && !free) {
            // Without an open editor nobody can answer, so nothing is saved.
            if (!GetUI()) return;
            const std::string question = "A preset named \"" + name + "\" already exists. Replace it?";
            if (ShowMessageBox(question.c_str(), "Save preset", iplug::EMsgBoxType::kMB_YESNO) !=
                iplug::EMsgBoxResult::kYES)
                return;
        }
    }

    std::string oldName;
    bool oldFactory;
    {
        std::lock_guard lock(presetMutex);
        oldName = currentName;
        oldFactory = currentIsFactory;
        currentName = name;
        currentIsFactory = false;
    }
    const bool oldModified = presetModified();
    retakePresetSnapshot(false);  // the saved chunk carries the new name, not modified, not factory

    auto putBackOld = [&] {
        {
            std::lock_guard lock(presetMutex);
            currentName = oldName;
            currentIsFactory = oldFactory;
        }
        retakePresetSnapshot(oldModified);
    };
    std::string error;
    bool saved = false;
    try {
        iplug::IByteChunk chunk;
        if (SerializeState(chunk)) {
            const auto* data = chunk.GetData();
            const std::vector<unsigned char> bytes(data, data + chunk.Size());
            saved = presets::writePreset(kPresetFormat, dir, name, bytes, error, listing);
        }
    } catch (...) {
        putBackOld();  // the action reports the exception
        throw;
    }
    if (saved) return;

    putBackOld();
    tell("Could not save the preset: " + (error.empty() ? std::string("the state could not be taken") : error),
         "Save preset");
}

void SorvoAutoMixer::removePresetFile(const SavedPreset& preset) {
    std::string error;
    std::error_code ec;
    if (std::filesystem::exists(std::filesystem::symlink_status(preset.path, ec))) {
        // Only the file that still holds this preset is deleted, never one given another preset meanwhile.
        SavedPreset held;
        if (!presets::readPresetName(kPresetFormat, preset.path, held, error) || held.name != preset.name) {
            presetListing.reset();
            tell("Could not delete the preset: " + noLongerHeld(preset.path), "Delete preset");
            return;
        }
    }
    if (!sorvolith::files::deleteNamedFile(preset.path, error))
        tell("Could not delete the preset: " + error, "Delete preset");
}

void SorvoAutoMixer::runPendingPresetSave() {
    if (!pendingSaveName) return;
    const std::string name = std::move(*pendingSaveName);
    pendingSaveName.reset();
    savePreset(name, true);
}

void SorvoAutoMixer::checkPresetModified() {
    if (retakeRequested.exchange(false)) {
        snapshot = soundSnapshot();
        modifiedDetected.store(modifiedCarried.load(std::memory_order_relaxed), std::memory_order_relaxed);
        modifiedCarried.store(false, std::memory_order_relaxed);
        return;
    }
    if (modifiedDetected.load(std::memory_order_relaxed)) return;
    if (presetName().empty() || snapshot.size() != kSoundParams.size()) return;
    const std::vector<double> now = soundSnapshot();
    for (size_t i = 0; i < now.size(); ++i) {
        const double v = now[i], s = snapshot[i];
        if (std::fabs(v - s) > std::max(std::fabs(v), 1.0) * 1e-6) {
            modifiedDetected.store(true, std::memory_order_relaxed);
            return;
        }
    }
}
