#pragma once
// What the editor's layout hands the settings menu: its six actions bound to this plug-in instance and
// to the update pill of the same layout run.
//
// Threads: UI thread only; the returned functions are called while the menu is built and chosen from.

#include <functional>

#include "editor/settings_menu.h"
#include "editor/update_pill.h"

class SorvoAutoMixer;

namespace sorvoautomixer::plugin {

// Window scale, accent and the update opt-out of plugin. pill answers the layout's update pill (or null
// before it exists); it supplies the "Check for updates" item and is redrawn when that item is chosen.
// plugin must outlive the actions.
SettingsMenuControl::Actions makeSettingsActions(SorvoAutoMixer& plugin,
                                                 std::function<sorvolith::controls::UpdatePillControl*()> pill);

}  // namespace sorvoautomixer::plugin
