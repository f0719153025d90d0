#pragma once
// The plug-in's preset format and its factory presets.

#include <string>
#include <vector>

#include "presets/preset_file.h"

namespace sorvoautomixer::offline {

inline constexpr sorvolith::presets::Format kPresetFormat{".sapreset", "SorvoAuto-mixer preset 1", "SorvoAuto-mixer",
                                                          "SorvoAuto-mixer"};

// Built once on first use and kept for the life of the process. There are none yet.
const std::vector<sorvolith::presets::SavedPreset>& factoryPresets();

}  // namespace sorvoautomixer::offline
