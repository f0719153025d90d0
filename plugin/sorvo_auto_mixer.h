#pragma once
// The plug-in: one instance per microphone track. Owns the microphone's engine and one slot of the
// process-wide group table, through which its instances automix each other.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "engine/group_table.h"
#include "engine/input_trim.h"
#include "engine/mic.h"
#include "framework/igraphics.h"
#include "framework/ipeak_avg_sender.h"
#include "framework/iplug_vst3.h"
#include "framework/wdl_string.h"
#include "plugin/reaper_host.h"
#include "presets/preset_file.h"
#include "presets/preset_folder.h"
#include "updates/update_check.h"
#include "updates/update_worker.h"

// Parameter indices; each is also the VST3 parameter ID.
enum EParams {
    kBypass = 0,
    kRange,
    kGroup,
    kWeight,
    kPriority,
    kRide,
    kTarget,
    kInput,
    kVoiceFloor,
    kOutput,
    kAutoNoiseFloor,
    kNumParams
};

// Control tags of the editor that the audio path addresses.
enum ECtrlTags {
    kTitleTag = 0,
    kStatusTag,
    kInputMeterTag,
    kRideMeterTag,
    kGainMeterTag,
    kGainTextTag,
    kLightTag,
    kGroupLabelTag,
    kGroupStripsTag,
    kVoiceFloorTag
};

namespace sorvoautomixer::plugin {

inline constexpr const char* kPluginName = "SorvoAuto-mixer";
inline constexpr const char* kMakerName = "Sorvolith";
inline constexpr const char* kMakerUrl = "https://www.sorvolith.com";
inline constexpr const char* kVersionText = "1.0.0";
inline constexpr int kMeterChunk = 256;
// Delegate message to the input meter: one f32, the leveller's level in dB (-200 when it has none).
inline constexpr int kRideLevelMessage = 8001;

// The Range, Ride and Target columns' colour: the accent lightened toward white.
iplug::igraphics::IColor mixedAccent(const iplug::igraphics::IColor& accent);

// Four-character codes, first character in the most significant byte.
constexpr std::uint32_t fourCC(const char (&code)[5]) {
    return (static_cast<std::uint32_t>(static_cast<unsigned char>(code[0])) << 24) |
           (static_cast<std::uint32_t>(static_cast<unsigned char>(code[1])) << 16) |
           (static_cast<std::uint32_t>(static_cast<unsigned char>(code[2])) << 8) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(code[3]));
}
inline constexpr std::uint32_t kPluginCode = fourCC("SvAm");
inline constexpr std::uint32_t kMakerCode = fourCC("Svlt");

// Framework configuration of the plug-in.
iplug::Config makeConfig();

// Display function of "Output": "0.0 dB" near zero, else "%+.1f dB".
void outputDisplay(double value, WDL_String& text);

// True unless SORVOLITH_OUTPUT_GUARD is exactly "off".
bool outputGuardFromEnvironment();

}  // namespace sorvoautomixer::plugin

class SorvoAutoMixer : public iplug::IPlugVST3 {
public:
    using Mic = sorvoautomixer::automix::Mic;
    using GroupTable = sorvoautomixer::automix::GroupTable;

    explicit SorvoAutoMixer(const iplug::InstanceInfo& info);
    ~SorvoAutoMixer() override;

    Steinberg::tresult PLUGIN_API process(Steinberg::Vst::ProcessData& data) override;
    void OnReset() override;
    void ProcessBlock(double** inputs, double** outputs, int frames) override;

    // Chunked RMS of the channels into the input meter's queue (audio thread).
    void meterInput(double** channels, int channelCount, int frames);

    // The periodic step on the user-interface side, every 20 ms for the instance's whole life (idle_tick.cpp).
    void OnIdle() override;

    // ---- host and track information (host_info.cpp) ----
    // Takes REAPER's extension interface and functions when the host offers them.
    Steinberg::tresult PLUGIN_API initialize(Steinberg::FUnknown* context) override;
    void trackLabel(WDL_String& text) const;
    bool trackColour(int& r, int& g, int& b) const;
    void preventAnticipative();
    void refreshProjectId();
    void publishLabel();

    // ---- group-wide Range, Ride and Target (group_settings.cpp) ----
    double groupValue(int paramIdx) const;
    void OnParamChange(int paramIdx, iplug::EParamSource source, int sampleOffset) override;
    void followGroupSettings();

    // ---- accent colour (accents.cpp) ----
    iplug::igraphics::IColor resolvedAccent(int alpha) const;
    void setAccentIndex(int index);
    void pollDawColour();

    // ---- state chunk (state_chunk.cpp) ----
    bool SerializeState(iplug::IByteChunk& chunk) const override;
    int UnserializeState(const iplug::IByteChunk& chunk, int startPos) override;

    // ---- editor size and scale (editor_size.cpp) ----
    float platformScale() const;
    float editorScale() const;
    void applyEditorScale(float scale);
    bool ConstrainEditorResize(int& width, int& height) const override;
    void OnParentWindowResize(int width, int height) override;

    // ---- the editor (editor_layout.cpp, idle_tick.cpp), user-interface thread ----
    // The framework's editor factory: 542 x 428 at the scale of the kept editor size.
    iplug::igraphics::IGraphics* graphicsFactory();
    // Builds every control of the editor on graphics, which has none.
    void layout(iplug::igraphics::IGraphics* graphics);
    // Both views inside the card, their vertical origin at top (the card's top edge is top + 32).
    void layoutField(iplug::igraphics::IGraphics* graphics, const iplug::igraphics::IColor& accent, float top);
    // Shows the meters view (true) or the controls view; remembered while no editor exists.
    void showView(bool meters);
    // Carries the display values, the meter queue and the group into the open editor.
    void updatePanel();

    // ---- preset actions (preset_actions.cpp), user-interface thread ----
    bool presetModified() const;
    void retakePresetSnapshot(bool carried);
    std::filesystem::path presetDirectory() const;
    // The listing of the preset folder: kept and handed out again while the folder is unchanged, so the
    // preset bar's many look-ups do not read the folder each time. Null when there is no folder (no home
    // known) or walking it failed. Valid until the next call.
    const sorvolith::presets::PresetListing* presetFolder() const;
    // The user presets of presetFolder(), each name once with the path of the name's file; empty without one.
    std::vector<sorvolith::presets::SavedPreset> savedPresets() const;
    std::string presetName();
    bool presetIsFactory() const;
    std::vector<double> soundSnapshot() const;
    void tell(const std::string& text, const std::string& caption);
    void loadPreset(const sorvolith::presets::SavedPreset& preset);
    void loadFactoryPreset(const std::string& name);
    // listing: a presetFolder() the caller has just looked the name up in, so the save does not list again.
    void savePreset(const std::string& name, bool confirm, const sorvolith::presets::PresetListing* listing = nullptr);
    void removePreset(const sorvolith::presets::SavedPreset& preset);
    void applyPreset(const sorvolith::presets::SavedPreset& preset, bool factory);
    // Idle-tick steps, in this order: the deferred save that asks before replacing, then the modified check.
    void runPendingPresetSave();
    void checkPresetModified();

    // ---- members shared with the rest of the plug-in (declaration order matters to nobody but readers) ----
    Mic mic;
    GroupTable::Reader groupReader;
    int slot = -1;
    double preparedRate = 0.0;
    bool prefetching = false;
    std::atomic<std::uint64_t> projectId{0};
    std::atomic<std::uint64_t> settingsVersion{0};
    std::atomic<std::uint64_t> groupSettingsVersion{0};
    std::atomic<float> groupRangeDb{10.0f};
    std::atomic<float> groupRideDb{0.0f};
    std::atomic<float> groupTargetDb{-20.0f};
    std::atomic<bool> applyingPreset{false};
    int anticipativeState = 0;
    std::string lastLabelKey;
    sorvoautomixer::dsp::InputTrim inputTrim;
    double outputCurrentDb = 0.0;
    double outputTargetDb = 0.0;
    double outputSmoothing = 0.1;
    iplug::IPeakAvgSender<1, 64> inputMeterSender{-90.0, true, 5.0f, 1.0f, 100.0f, 500.0f};
    double meterScratch[sorvoautomixer::plugin::kMeterChunk] = {};
    double meterRate = 0.0;
    std::atomic<float> displayGainDb{0.0f};
    std::atomic<float> displayRideDb{0.0f};
    std::atomic<float> displayRideLevelDb{-96.0f};
    std::atomic<float> displayAutoVoiceFloorDb{-60.0f};
    std::atomic<bool> displayHoldsFloor{false};
    std::atomic<bool> displayRideLevelValid{false};
    GroupTable::Reader editorReader;
    bool editorReaderReady = false;
    bool metersShown = false;
    std::string lastGroupLabel;
    std::atomic<float> lastPlatformScale{1.0f};  // read by the host's state calls too
    // Preset state: presetMutex guards currentName and currentIsFactory only; the modified flags are shared
    // with the host's state calls; snapshot, pendingSaveName and applyingFactory stay on the UI thread.
    mutable std::mutex presetMutex;
    std::string currentName;
    bool currentIsFactory = false;
    bool applyingFactory = false;
    std::vector<double> snapshot;
    std::atomic<bool> modifiedDetected{false};
    std::atomic<bool> modifiedCarried{false};
    std::atomic<bool> retakeRequested{false};
    std::optional<std::string> pendingSaveName;
    // The last listing of the preset folder, with what it saw of the folder and its files (user-interface
    // thread only, like the preset actions that read it).
    mutable std::optional<sorvolith::presets::PresetListing> presetListing;
    std::int32_t storedEditorWidth = 0;
    bool outputGuardEnabled = true;
    std::vector<double> guardBuffer;
    int guardFrames = 0;
    int guardChannels = 0;
    int savedChannels = 0;
    // The update notice: this instance's check, shared with the worker's hook so a running check stays alive.
    std::shared_ptr<sorvolith::updates::UpdateCheck> updateCheck;
    sorvolith::updates::UpdateWorker updateWorker;
    std::atomic<int> accentIndex{5};
    std::atomic<bool> accentChanged{false};
    int lastDawColour = -1;
    WDL_FastString lastTrackLabel;
    std::string lastStatusText;
    // REAPER's interface (stored last, with release, once the functions are in place) and its functions.
    std::atomic<IReaperHostApplication*> reaperHost{nullptr};
    sorvoautomixer::plugin::GetSetMediaTrackInfoStringFn reaperGetSetTrackString = nullptr;
    sorvoautomixer::plugin::GetMediaTrackInfoValueFn reaperGetTrackValue = nullptr;
    sorvoautomixer::plugin::ColorFromNativeFn reaperColorFromNative = nullptr;
    sorvoautomixer::plugin::SetMediaTrackInfoValueFn reaperSetTrackValue = nullptr;
    sorvoautomixer::plugin::GetSetMediaTrackInfoFn reaperGetSetTrackInfo = nullptr;

private:
    void installEditor();
    void rebuildEditor();
    // The title ends 10 units left of a shown update pill, at 246 without one.
    void moveTitleEdge(const iplug::igraphics::IRECT& pill);
    // REAPER's track at this moment, none outside REAPER; never cached.
    void* reaperTrack() const;
    void loadPresetFile(const sorvolith::presets::SavedPreset& preset);
    void savePresetFile(const std::string& name, bool confirm, const sorvolith::presets::PresetListing* listing);
    void removePresetFile(const sorvolith::presets::SavedPreset& preset);
    void applyOutputGain(double** outputs, int channels, int frames);
    void guardOutput(double** outputs, int channels, int frames);
};

namespace sorvoautomixer::plugin {

// Makes one instance through the framework (one at a time, idle timer running) with one reference
// held by the caller; the factory's create function.
Steinberg::FUnknown* createInstance();

}  // namespace sorvoautomixer::plugin
