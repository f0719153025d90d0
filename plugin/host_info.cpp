// Which track the instance sits on: REAPER's extension interface where the host offers it, else the
// VST3 channel context the host handed over. Label and colour go into the instance's group-table slot.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "plugin/sorvo_auto_mixer.h"

DEF_CLASS_IID(IReaperHostApplication)

using namespace sorvoautomixer;

namespace {

// The integer part of a value the host returns; 0 when it is not a number or does not fit.
long long integerPart(double value) {
    if (!(std::fabs(value) < 9.0e18)) return 0;
    return static_cast<long long>(value);
}

}  // namespace

Steinberg::tresult PLUGIN_API SorvoAutoMixer::initialize(Steinberg::FUnknown* context) {
    // The host may initialise the component and the controller, which are this one object: one query only.
    if (context && !reaperHost.load(std::memory_order_acquire)) {
        void* found = nullptr;
        if (context->queryInterface(IReaperHostApplication::iid, &found) == Steinberg::kResultOk && found) {
            auto* host = static_cast<IReaperHostApplication*>(found);
            reaperGetSetTrackString = reinterpret_cast<plugin::GetSetMediaTrackInfoStringFn>(
                host->getReaperApi("GetSetMediaTrackInfo_String"));
            reaperGetTrackValue =
                reinterpret_cast<plugin::GetMediaTrackInfoValueFn>(host->getReaperApi("GetMediaTrackInfo_Value"));
            reaperColorFromNative = reinterpret_cast<plugin::ColorFromNativeFn>(host->getReaperApi("ColorFromNative"));
            reaperSetTrackValue =
                reinterpret_cast<plugin::SetMediaTrackInfoValueFn>(host->getReaperApi("SetMediaTrackInfo_Value"));
            reaperGetSetTrackInfo =
                reinterpret_cast<plugin::GetSetMediaTrackInfoFn>(host->getReaperApi("GetSetMediaTrackInfo"));
            reaperHost.store(host, std::memory_order_release);  // the idle tick may already be running
        }
    }
    return iplug::IPlugVST3::initialize(context);
}

void* SorvoAutoMixer::reaperTrack() const {
    // REAPER's functions are called from the host's UI thread only; from the framework's idle thread (a host
    // without a run loop) the track is unknown and the channel context serves instead.
    if (!MayCallHost()) return nullptr;
    IReaperHostApplication* host = reaperHost.load(std::memory_order_acquire);
    return host ? host->getReaperParent(plugin::kReaperParentTrack) : nullptr;
}

void SorvoAutoMixer::trackLabel(WDL_String& text) const {
    text.Set("");
    const bool reaper = reaperHost.load(std::memory_order_acquire) != nullptr;
    if (reaper && reaperGetSetTrackString && reaperGetTrackValue) {
        if (void* track = reaperTrack()) {
            char name[512] = {};
            if (reaperGetSetTrackString(track, "P_NAME", name, false)) {
                name[sizeof(name) - 1] = '\0';  // whatever the host wrote, the name ends inside the buffer
                const int number = static_cast<int>(
                    std::clamp<long long>(integerPart(reaperGetTrackValue(track, "IP_TRACKNUMBER")),
                                          std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
                if (name[0] == '\0')
                    text.SetFormatted(32, "#%d", number);
                else
                    text.SetFormatted(560, "#%d: %s", number, name);
                return;
            }
        }
    }
    const iplug::ChannelContextInfo context = GetChannelContext();
    if (!context.name.empty()) text.SetFormatted(560, "#%d: %s", static_cast<int>(context.index), context.name.c_str());
}

bool SorvoAutoMixer::trackColour(int& r, int& g, int& b) const {
    const bool reaper = reaperHost.load(std::memory_order_acquire) != nullptr;
    if (reaper && reaperGetTrackValue && reaperColorFromNative) {
        if (void* track = reaperTrack()) {
            const long long colour = integerPart(reaperGetTrackValue(track, "I_CUSTOMCOLOR"));
            if (colour & 0x1000000) {
                reaperColorFromNative(static_cast<int>(colour & 0xFFFFFF), &r, &g, &b);
                return true;
            }
        }
    }
    const std::uint32_t colour = GetChannelContext().colour;
    if (colour < 0x1000000u) return false;  // alpha 0: no colour
    r = static_cast<int>((colour >> 16) & 0xFF);
    g = static_cast<int>((colour >> 8) & 0xFF);
    b = static_cast<int>(colour & 0xFF);
    return true;
}

void SorvoAutoMixer::preventAnticipative() {
    if (anticipativeState != 0) return;
    if (!reaperHost.load(std::memory_order_acquire) || !reaperGetTrackValue || !reaperSetTrackValue) {
        anticipativeState = 3;
        return;
    }
    void* track = reaperTrack();
    if (!track) return;  // no track yet: the next tick tries again
    const long long flags = integerPart(reaperGetTrackValue(track, "I_PERFFLAGS"));
    if (flags & 2) {
        anticipativeState = 2;
        return;
    }
    reaperSetTrackValue(track, "I_PERFFLAGS", static_cast<double>(flags | 2));
    anticipativeState = 1;
}

void SorvoAutoMixer::refreshProjectId() {
    if (!reaperHost.load(std::memory_order_acquire) || !reaperGetSetTrackInfo) return;
    void* track = reaperTrack();
    if (!track) return;
    void* project = reaperGetSetTrackInfo(track, "P_PROJECT", nullptr);
    projectId.store(static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(project)), std::memory_order_relaxed);
}

void SorvoAutoMixer::publishLabel() {
    if (slot < 0) return;
    GroupTable::Label label;
    WDL_String text;
    trackLabel(text);
    int n = text.GetLength();
    constexpr int kMaxText = GroupTable::kLabelBytes - 1;
    if (n > kMaxText) {
        // Cut before byte 47, moving back while the first byte left out continues a UTF-8 character.
        const auto* bytes = reinterpret_cast<const unsigned char*>(text.Get());
        n = kMaxText;
        while (n > 0 && (bytes[n] & 0xC0) == 0x80) --n;
    }
    std::memcpy(label.text, text.Get(), static_cast<size_t>(n));

    int r = 0, g = 0, b = 0;
    const bool hasColour = trackColour(r, g, b);
    if (!hasColour) r = g = b = 0;
    label.hasColour = hasColour ? 1 : 0;
    label.r = static_cast<std::uint8_t>(r);
    label.g = static_cast<std::uint8_t>(g);
    label.b = static_cast<std::uint8_t>(b);

    WDL_String key;
    key.SetFormatted(96, "%s|%d|%d|%d|%d", label.text, hasColour ? 1 : 0, label.r, label.g, label.b);
    if (lastLabelKey == key.Get()) return;
    lastLabelKey = key.Get();
    if (slot <= 63) GroupTable::instance().writeLabel(slot, label);
}
