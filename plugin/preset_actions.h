#pragma once
// The plug-in's preset format and its factory presets.

#include <string>
#include <vector>

#include "presets/preset_file.h"

namespace sorvoautomixer::offline {

inline constexpr sorvolith::presets::Format kPresetFormat{".sapreset", "SorvoAuto-mixer preset 1", "SorvoAuto-mixer",
                                                          "SorvoAuto-mixer"};

// The name a save writes for what the user typed: line breaks as spaces (a name line holds none), no spaces or
// tabs at either end, at most 80 characters. Empty: nothing is saved. The save and the question whether it
// replaces a file both go by this name.
std::string presetNameAsSaved(const std::string& typed);

// Built once on first use and kept for the life of the process. There are none yet.
const std::vector<sorvolith::presets::SavedPreset>& factoryPresets();

}  // namespace sorvoautomixer::offline
