#pragma once
// The module's factory: vendor Sorvolith, one audio-effect class "SorvoAuto-mixer".

#include <cstring>

#include "framework/vst3_factory.h"

namespace sorvoautomixer::plugin {

// The process-wide factory; the first call makes it, every later call adds a reference.
Steinberg::IPluginFactory* pluginFactory();

}  // namespace sorvoautomixer::plugin
