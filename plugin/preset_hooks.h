#pragma once
// What the editor's layout hands the preset bar: the nine preset hooks bound to this plug-in instance, and
// the menu opener bound to the settings menu of the same layout run.
//
// Threads: UI thread only; the returned functions are called by the preset bar's handlers.

#include <functional>

#include "editor/preset_bar.h"
#include "editor/settings_menu.h"
#include "framework/igraphics_structs.h"

class SorvoAutoMixer;

namespace sorvoautomixer::plugin {

// Hooks on plugin's preset actions; plugin must outlive them (the editor's controls). A save under a name
// whose file exists (other than the current user preset's) is left in pendingSaveName for the idle tick,
// which asks before replacing.
sorvolith::controls::PresetHooks makePresetHooks(SorvoAutoMixer& plugin);

// The bar's menu button: opens menu at the button's rectangle. menu must outlive the opener.
std::function<void(const iplug::igraphics::IRECT&)> makeMenuOpener(SettingsMenuControl& menu);

}  // namespace sorvoautomixer::plugin
