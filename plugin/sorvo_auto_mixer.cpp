/*
 * Runs one microphone's audio from input to output and sets up what that path needs. The
 * constructor declares the parameters and claims a group slot, and OnReset sizes buffers and
 * derives the rate-dependent values that ProcessBlock relies on. Each block keeps a dry copy,
 * copies inputs to outputs, then works in place: input trim, metering, the automix engine, output
 * gain and finally the guard. Parameters are read afresh every block, while results for the user
 * interface leave through relaxed atomics.
 */
#include "plugin/sorvo_auto_mixer.h"

#include <xmmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "framework/paths.h"

using namespace sorvoautomixer;

namespace sorvoautomixer::plugin {

iplug::Config makeConfig() {
    iplug::Config c;
    c.nParams = kNumParams;
    c.nPresets = 1;
    // Mono in to mono out, or stereo in to stereo out.
    c.channelIOStr = "1-1 2-2";
    c.pluginName = kPluginName;
    c.productName = kPluginName;
    c.mfrName = kMakerName;
    c.vendorVersion = iplug::MakeVersion(1, 0, 0);
    c.uniqueID = static_cast<int>(kPluginCode);
    c.mfrID = static_cast<int>(kMakerCode);
    c.latency = 0;
    c.plugDoesMidiIn = false;
    c.plugDoesMidiOut = false;
    c.plugDoesMPE = false;
    c.plugDoesChunks = true;
    c.plugType = iplug::kEffect;
    c.plugHasUI = true;
    c.plugWidth = 542;
    c.plugHeight = 428;
    c.plugMinWidth = 407;
    // The size limits are 0.75 and 2 times the 542 x 428 default: 542 * 0.75 = 406.5, rounded up
    // to 407, and 542 * 2 = 1084.
    c.plugMaxWidth = 1084;
    c.plugMinHeight = 321;
    c.plugMaxHeight = 856;
    c.plugHostResize = true;
    c.bundleID = "com.Sorvolith.vst3.SorvoAuto-mixer";
    c.appGroupID = "group.com.Sorvolith.SorvoAuto-mixer";
    return c;
}

void outputDisplay(double value, WDL_String& text) {
    // Values that would round to zero skip the signed format, which would print -0.04 as "-0.0
    // dB".
    if (std::fabs(value) < 0.05)
        text.Set("0.0 dB");
    else
        text.SetFormatted(32, "%+.1f dB", value);
}

bool outputGuardFromEnvironment() {
    const char* value = std::getenv("SORVOLITH_OUTPUT_GUARD");
    // Unset, empty or differently cased values such as "OFF" all leave the guard on.
    return !(value && std::strcmp(value, "off") == 0);
}

}  // namespace sorvoautomixer::plugin

namespace {

// The largest finite 32-bit float, written as a double.
constexpr double kLargestFloat = 3.4028234663852886e38;
// MXCSR bits: 0x8000 is flush-to-zero and 0x0040 is denormals-are-zero.
constexpr unsigned kFtzDaz = 0x8040;

// Flush-to-zero and denormals-are-zero for the scope; the caller's state comes back on every exit.
class DenormalScope {
public:
    // The bits are OR-ed in, so the caller's rounding mode and exception masks stay in force
    // inside the scope.
    DenormalScope() : saved_(_mm_getcsr()) { _mm_setcsr(saved_ | kFtzDaz); }
    ~DenormalScope() { _mm_setcsr(saved_); }
    DenormalScope(const DenormalScope&) = delete;
    DenormalScope& operator=(const DenormalScope&) = delete;

private:
    unsigned saved_;
};

bool outOfRange(double x) {
    // The comparison is negated so that NaN counts as out of range too: every ordered comparison
    // with NaN is false.
    return !(std::fabs(x) <= kLargestFloat);
}

}  // namespace

SorvoAutoMixer::SorvoAutoMixer(const iplug::InstanceInfo& info) : iplug::IPlugVST3(info, plugin::makeConfig()) {
    outputGuardEnabled = plugin::outputGuardFromEnvironment();

    using iplug::IParam;
    GetParam(kBypass)->InitBool("Bypass", false, "", 0, "", "off", "on");
    GetParam(kRange)->InitDouble("Range", 10.0, 0.0, 30.0, 0.1, "dB", 0, "", IParam::ShapeLinear(), iplug::kUnitCustom);
    GetParam(kGroup)->InitEnum("Group", 0, {"A", "B", "C", "D"}, "", 0, "");
    GetParam(kWeight)->InitDouble("Weight", 0.0, -12.0, 12.0, 0.1, "dB", 0, "", IParam::ShapeLinear(),
                                  iplug::kUnitCustom);
    GetParam(kPriority)->InitBool("Priority", false, "", 0, "", "off", "on");
    GetParam(kRide)->InitDouble("Ride", 0.0, 0.0, 12.0, 0.1, "dB", 0, "", IParam::ShapeLinear(), iplug::kUnitCustom);
    GetParam(kTarget)->InitDouble("Target", -20.0, -60.0, -6.0, 0.1, "dB", 0, "", IParam::ShapeLinear(),
                                  iplug::kUnitCustom);
    GetParam(kInput)->InitDouble("Input", 0.0, -24.0, 24.0, 0.1, "dB", 0, "", IParam::ShapeLinear(),
                                 iplug::kUnitCustom);
    GetParam(kVoiceFloor)
        ->InitDouble("Voice Floor", -50.0, -80.0, 0.0, 0.5, "dB", 0, "", IParam::ShapeLinear(), iplug::kUnitCustom);
    // The unit is left empty because outputDisplay writes "dB" into the text itself.
    GetParam(kOutput)->InitDouble("Output", 0.0, -24.0, 24.0, 0.1, "", 0, "", IParam::ShapeLinear(), iplug::kUnitCustom,
                                  plugin::outputDisplay);
    GetParam(kAutoNoiseFloor)->InitBool("Auto Noise Floor", false, "", 0, "", "off", "on");

    // Held until the destructor. With a negative slot the engine is never prepared, and audio
    // passes with only trim and output gain.
    slot = GroupTable::instance().claimSlot();
    accentIndex.store(5);

    // The update check (SORVOLITH_UPDATES_URL may replace the feed address) and its background worker.
    sorvolith::updates::Config updates;
    updates.product = "sorvoauto-mixer";
    updates.version = plugin::kVersionText;
    WDL_String base;
    iplug::AppSupportPath(base);
    updates.folder = sorvolith::updates::dataFolder(base.Get());
    updates.feedUrl = sorvolith::updates::kFeedAddress;
    updateCheck = std::make_shared<sorvolith::updates::UpdateCheck>(std::move(updates));
    // The hook captures the shared check and not this, so the worker's job does not touch the
    // plug-in object.
    updateWorker.start([check = updateCheck] {
        check->checkIfDue();
        check->reload();
    });
    installEditor();
}

SorvoAutoMixer::~SorvoAutoMixer() {
    // Stopped first, so that no idle tick runs while the slot, the worker and the host interface
    // are being given up.
    StopIdleTimer();
    if (slot >= 0 && slot < GroupTable::kSlots) GroupTable::instance().releaseSlot(slot);
    updateWorker.stop();  // waits for a check in progress
    if (IReaperHostApplication* host = reaperHost.exchange(nullptr)) host->release();
}

Steinberg::tresult PLUGIN_API SorvoAutoMixer::process(Steinberg::Vst::ProcessData& data) {
    // Must be set before the base class runs the block, since ProcessBlock reads it to choose
    // between the engine and the held gain.
    prefetching = data.processMode == Steinberg::Vst::kPrefetch;
    return iplug::IPlugVST3::process(data);
}

void SorvoAutoMixer::OnReset() {
    const double rate = GetSampleRate();

    const int frames = std::max(1, GetBlockSize());
    const int channels = MaxNChannels(iplug::kInput);
    // Reallocates only on a changed size, and here rather than in ProcessBlock, which must not
    // allocate. Channels lie one after another: 512 frames and 2 channels give 1024 values, with
    // channel 1 starting at 512.
    if (frames != guardFrames || channels != guardChannels) {
        guardFrames = frames;
        guardChannels = channels;
        guardBuffer.assign(static_cast<size_t>(frames) * static_cast<size_t>(channels), 0.0);
        savedChannels = 0;
    }

    inputTrim.coef = dsp::InputTrim::coefficientFor(rate);

    // Current and target start equal, so playback after a reset begins at the set gain instead of
    // ramping to it.
    outputCurrentDb = outputTargetDb = std::clamp(GetParam(kOutput)->Value(), -24.0, 24.0);
    // One-pole step that leaves e^-3, about 5%, of a change after 20 ms (960 samples at 48 kHz).
    // The fallback for an unknown rate is the 48 kHz result.
    outputSmoothing = rate > 0.0 ? 1.0 - std::exp(-3.0 / (0.02 * rate)) : 0.0031201222697918585;

    if (rate > 0.0 && rate != meterRate) {
        inputMeterSender.Reset(rate);
        meterRate = rate;
    }

    // A reset at an unchanged rate leaves the engine and the group reader as they are.
    if (slot >= 0 && rate > 0.0 && rate != preparedRate) {
        mic.prepare(rate, slot, automix::MicTiming{});
        groupReader.table = &GroupTable::instance();
        const double hopSeconds = static_cast<double>(mic.hop) / rate;
        // 0.1 s expressed in engine hops, rounded to nearest: a hop of 480 at 48 kHz lasts 0.01 s
        // and gives 10. The reader's counts restart below because the length of a hop may have
        // changed.
        groupReader.staleLimit = static_cast<std::uint64_t>(0.1 / hopSeconds + 0.5);
        groupReader.ownCounter = 0;
        groupReader.seen.fill(GroupTable::Reader::Seen{});
        preparedRate = rate;
    }
}

// Folds the channels into one signal, sample by sample: 0.6 and 0.8 give sqrt((0.36 + 0.64) / 2),
// about 0.707. The chunks keep within meterScratch, so 600 frames go out as 256, 256 and 88.
void SorvoAutoMixer::meterInput(double** channels, int channelCount, int frames) {
    if (channelCount < 1 || meterRate <= 0.0 || frames < 1 || !channels) return;
    double* scratch[1] = {meterScratch};
    for (int start = 0; start < frames; start += plugin::kMeterChunk) {
        const int n = std::min(plugin::kMeterChunk, frames - start);
        for (int i = 0; i < n; ++i) {
            double sum = 0.0;
            for (int c = 0; c < channelCount; ++c) {
                const double x = channels[c][start + i];
                sum += x * x;
            }
            meterScratch[i] = std::sqrt(sum / channelCount);
        }
        inputMeterSender.ProcessBlock(scratch, n, kInputMeterTag, 1, 0);
    }
}

void SorvoAutoMixer::ProcessBlock(double** inputs, double** outputs, int frames) {
    DenormalScope denormals;
    // A null buffer array counts as no channels, so the loops below never index it.
    const int nIn = inputs ? std::max(0, NInChansConnected()) : 0;
    const int nOut = outputs ? std::max(0, NOutChansConnected()) : 0;

    // Keep the dry input for the output guard.
    savedChannels = 0;
    // Taken before anything is written, because the host may pass the same buffers for input and
    // output. A block longer than the buffer is not saved, and a tripped guard then gives silence.
    if (outputGuardEnabled && frames <= guardFrames) {
        savedChannels = std::min(guardChannels, nIn);
        if (savedChannels > 0 && frames > 0) {
            for (int c = 0; c < savedChannels; ++c)
                std::memcpy(guardBuffer.data() + static_cast<size_t>(c) * static_cast<size_t>(guardFrames), inputs[c],
                            sizeof(double) * static_cast<size_t>(frames));
        }
    }

    // Inputs to outputs; one input feeds every output.
    if (frames > 0 && nOut > 0) {
        const int copied = std::min(nIn, nOut);
        // Buffers shared by the host need no copy, and memmove tolerates partly overlapping ones.
        for (int c = 0; c < copied; ++c)
            if (outputs[c] != inputs[c])
                std::memmove(outputs[c], inputs[c], sizeof(double) * static_cast<size_t>(frames));
        for (int c = copied; c < nOut; ++c) {
            if (copied > 0)
                std::memcpy(outputs[c], outputs[0], sizeof(double) * static_cast<size_t>(frames));
            else
                std::fill(outputs[c], outputs[c] + frames, 0.0);
        }
    }

    // Bypass does not skip the engine: it still runs with active false, while the trim is asked
    // for 0 dB and the output gain is left out.
    const bool active = GetParam(kBypass)->Value() < 0.5;
    const double trimDb = active ? GetParam(kInput)->Value() : 0.0;
    inputTrim.process(outputs, nOut, frames, trimDb);

    // Measured after the trim and before the engine, so the meter shows the level the engine
    // receives.
    if (!prefetching && nOut > 0 && meterRate > 0.0 && frames > 0) meterInput(outputs, nOut, frames);

    const bool engineReady = slot >= 0 && preparedRate > 0.0;
    if (engineReady) {
        // Prefetched blocks get the engine's last gain, held for the whole block. The engine does
        // not advance, and neither the group nor the display values are touched.
        if (prefetching) {
            const double gain = mic.linearGain;
            for (int c = 0; c < nOut; ++c)
                for (int i = 0; i < frames; ++i) outputs[c][i] *= gain;
        } else {
            mic.rangeDb = static_cast<float>(GetParam(kRange)->Value());
            mic.rideDb = static_cast<float>(GetParam(kRide)->Value());
            mic.targetDb = static_cast<float>(GetParam(kTarget)->Value());
            mic.voiceFloorDb = static_cast<float>(GetParam(kVoiceFloor)->Value());
            mic.autoNoiseFloor = GetParam(kAutoNoiseFloor)->Value() >= 0.5;
            mic.settingsVersion = settingsVersion.load(std::memory_order_relaxed);
            mic.weightDb = static_cast<float>(GetParam(kWeight)->Value());
            mic.priority = GetParam(kPriority)->Value() >= 0.5;
            mic.active = active;
            mic.group = static_cast<std::int32_t>(GetParam(kGroup)->Value());
            mic.projectId = projectId.load(std::memory_order_relaxed);
            mic.process(outputs, outputs, nOut, frames, groupReader);

            // Relaxed order is enough for separate display values, but a reader may see a mix from
            // two neighbouring blocks.
            constexpr auto relaxed = std::memory_order_relaxed;
            displayRideDb.store(mic.rideContributionDb, relaxed);
            displayGainDb.store(mic.gainDb, relaxed);
            displayHoldsFloor.store(active && mic.lastView.winner == slot, relaxed);
            displayRideLevelValid.store(mic.levellerMeter.valid(), relaxed);
            displayRideLevelDb.store(mic.levellerMeter.level(), relaxed);
            displayAutoVoiceFloorDb.store(mic.inputRoomTone.floor + 6.0f, relaxed);
            // While bypassed, the group values keep what the last active block stored.
            if (active) {
                groupRangeDb.store(mic.lastView.rangeDb, relaxed);
                groupRideDb.store(mic.lastView.rideDb, relaxed);
                groupTargetDb.store(mic.lastView.targetDb, relaxed);
                groupSettingsVersion.store(mic.lastView.settingsVersion, relaxed);
            }
        }
    } else if (!prefetching) {
        displayRideDb.store(0.0f, std::memory_order_relaxed);
        displayGainDb.store(0.0f, std::memory_order_relaxed);
        displayHoldsFloor.store(false, std::memory_order_relaxed);
    }

    // The ramp stands still during bypass and resumes from the gain it had reached.
    if (active) applyOutputGain(outputs, nOut, frames);
    if (outputGuardEnabled && nOut > 0 && frames > 0) guardOutput(outputs, nOut, frames);
}

void SorvoAutoMixer::applyOutputGain(double** outputs, int channels, int frames) {
    const double target = std::clamp(GetParam(kOutput)->Value(), -24.0, 24.0);
    outputTargetDb = target;
    // Exact equality marks a finished ramp, which allows one gain for the whole block, or no work
    // at all at 0 dB.
    if (outputCurrentDb == target) {
        if (target == 0.0) return;
        const double gain = std::pow(10.0, target / 20.0);
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < frames; ++i) outputs[c][i] *= gain;
        return;
    }
    double current = outputCurrentDb;
    for (int i = 0; i < frames; ++i) {
        // The ramp moves in dB, not in linear gain: from 0 to 6 dB at 48 kHz, the first step is
        // about 0.019 dB.
        current += (target - current) * outputSmoothing;
        // Snaps to the target when closer than 0.001 dB, so that the equality test above succeeds
        // on the next block.
        if (std::fabs(target - current) < 0.001) current = target;
        const double gain = std::pow(10.0, current / 20.0);
        for (int c = 0; c < channels; ++c) outputs[c][i] *= gain;
    }
    outputCurrentDb = current;
}

// One bad sample in any channel replaces the whole block in all channels with the dry input,
// without trim or gain.
void SorvoAutoMixer::guardOutput(double** outputs, int channels, int frames) {
    bool tripped = false;
    for (int c = 0; c < channels && !tripped; ++c)
        for (int i = 0; i < frames; ++i)
            if (outOfRange(outputs[c][i])) {
                tripped = true;
                break;
            }
    if (!tripped) return;
    for (int c = 0; c < channels; ++c) {
        if (savedChannels > 0) {
            // Outputs beyond the saved channels take channel 0, just as one input feeds every
            // output in ProcessBlock.
            const int source = c < savedChannels ? c : 0;
            const double* saved = guardBuffer.data() + static_cast<size_t>(source) * static_cast<size_t>(guardFrames);
            // The dry input may itself hold bad samples; those become silence one by one.
            for (int i = 0; i < frames; ++i) outputs[c][i] = outOfRange(saved[i]) ? 0.0 : saved[i];
        } else {
            std::fill(outputs[c], outputs[c] + frames, 0.0);
        }
    }
    // Clears the engine, so that a NaN or infinity kept in its state does not spoil the following
    // blocks.
    if (slot >= 0 && preparedRate > 0.0) mic.reset();
}

namespace sorvoautomixer::plugin {

Steinberg::FUnknown* createInstance() {
    auto* instance = new SorvoAutoMixer(iplug::InstanceInfo{});
    // Started only after construction, so that a tick finds the complete object.
    instance->StartIdleTimer();
    // FUnknown is reached through several base interfaces, so the cast names one to make the
    // conversion unambiguous.
    return static_cast<Steinberg::Vst::IAudioProcessor*>(instance);
}

}  // namespace sorvoautomixer::plugin
