// Range, Ride and Target are group-wide: the mic with the highest settings version is the group's
// authority. A user change that departs from the group's values raises the own version, so this mic
// becomes the authority; a newer authority's values are adopted on the idle tick, told to the host as
// a user gesture would be.

#include <algorithm>
#include <array>
#include <cmath>

#include "plugin/sorvo_auto_mixer.h"

namespace {

constexpr std::array<int, 3> kGroupWide{kRange, kRide, kTarget};

bool isGroupWide(int paramIdx) {
    return paramIdx == kRange || paramIdx == kRide || paramIdx == kTarget;
}

}  // namespace

double SorvoAutoMixer::groupValue(int paramIdx) const {
    constexpr auto relaxed = std::memory_order_relaxed;
    if (paramIdx == kRide) return groupRideDb.load(relaxed);
    if (paramIdx == kTarget) return groupTargetDb.load(relaxed);
    return groupRangeDb.load(relaxed);
}

void SorvoAutoMixer::OnParamChange(int paramIdx, iplug::EParamSource, int) {
    if (!isGroupWide(paramIdx) || applyingPreset.load(std::memory_order_relaxed)) return;
    // Host automation calls this on the audio thread: atomics only.
    if (std::fabs(GetParam(paramIdx)->Value() - groupValue(paramIdx)) > 0.05) {
        const std::uint64_t known = std::max(groupSettingsVersion.load(std::memory_order_relaxed),
                                             settingsVersion.load(std::memory_order_relaxed));
        settingsVersion.store(known + 1, std::memory_order_relaxed);
    }
}

void SorvoAutoMixer::followGroupSettings() {
    const std::uint64_t groupVersion = groupSettingsVersion.load(std::memory_order_relaxed);
    if (groupVersion <= settingsVersion.load(std::memory_order_relaxed)) return;
    settingsVersion.store(groupVersion, std::memory_order_relaxed);
    for (int index : kGroupWide) {
        iplug::IParam* param = GetParam(index);
        const double g = groupValue(index);
        if (std::fabs(param->Value() - g) < 0.001) continue;
        const double n = std::clamp(param->ToNormalized(std::clamp(g, param->GetMin(), param->GetMax())), 0.0, 1.0);
        BeginInformHostOfParamChangeFromUI(index);
        SendParameterValueFromUI(index, n);
        EndInformHostOfParamChangeFromUI(index);
        SendParameterValueFromDelegate(index, n, true);
    }
}
