#pragma once
// REAPER's VST3 extension interface, declared from its interface ID and the order of its two methods:
// after the three of FUnknown comes a lookup of REAPER's API functions by name, then a query for the
// plug-in's parent objects (kind 1: the track the instance sits on). Only these two are ever called.

#include "pluginterfaces/base/funknown.h"

class IReaperHostApplication : public Steinberg::FUnknown {
public:
    // The named API function, or none.
    virtual void* PLUGIN_API getReaperApi(const char* name) = 0;
    // The parent object of the given kind (1 = track), or none at this moment.
    virtual void* PLUGIN_API getReaperParent(Steinberg::uint32 kind) = 0;

    static const Steinberg::FUID iid;
};

DECLARE_CLASS_IID(IReaperHostApplication, 0x79655E36, 0x77EE4267, 0xA573FEF7, 0x4912C27C)

namespace sorvoautomixer::plugin {

inline constexpr Steinberg::uint32 kReaperParentTrack = 1;

// The REAPER functions the plug-in calls, as it calls them. A track is REAPER's opaque track handle.
using GetSetMediaTrackInfoStringFn = bool (*)(void* track, const char* key, char* buffer, bool set);
using GetMediaTrackInfoValueFn = double (*)(void* track, const char* key);
using ColorFromNativeFn = void (*)(int colour, int* r, int* g, int* b);
using SetMediaTrackInfoValueFn = bool (*)(void* track, const char* key, double value);
using GetSetMediaTrackInfoFn = void* (*)(void* track, const char* key, void* value);

}  // namespace sorvoautomixer::plugin
