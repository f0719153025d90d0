// The preset bar's hooks: thin calls into the preset actions. The only decision made here is whether a
// save must ask first, which happens on the next idle tick rather than inside the bar's click.

#include "plugin/preset_hooks.h"

#include <algorithm>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "plugin/preset_actions.h"
#include "plugin/sorvo_auto_mixer.h"
#include "presets/preset_folder.h"

namespace sorvoautomixer::plugin {

namespace {

using sorvolith::presets::SavedPreset;

std::vector<std::string> namesOf(const std::vector<SavedPreset>& list) {
    std::vector<std::string> names;
    names.reserve(list.size());
    for (const auto& preset : list) names.push_back(preset.name);
    return names;
}

// Acts on the folder as it is now, not on the list the bar showed.
template <class Action>
void withSavedPreset(SorvoAutoMixer& plugin, const std::string& name, Action action) {
    const std::vector<SavedPreset> list = plugin.savedPresets();
    const auto it = std::find_if(list.begin(), list.end(), [&](const SavedPreset& p) { return p.name == name; });
    if (it != list.end()) action(*it);
}

bool somethingAt(const std::filesystem::path& path) {
    std::error_code ec;
    const auto status = std::filesystem::status(path, ec);
    return !ec && std::filesystem::exists(status);
}

}  // namespace

sorvolith::controls::PresetHooks makePresetHooks(SorvoAutoMixer& plugin) {
    SorvoAutoMixer* p = &plugin;
    sorvolith::controls::PresetHooks hooks;
    hooks.names = [p] { return namesOf(p->savedPresets()); };
    hooks.current = [p] { return p->presetName(); };
    hooks.load = [p](const std::string& name) {
        withSavedPreset(*p, name, [p](const SavedPreset& preset) { p->loadPreset(preset); });
    };
    hooks.save = [p](const std::string& typed) {
        // A preset file's name line cannot hold a line break (the store writes a blank instead); saving
        // under the name as the file keeps it lets the current preset find its own file again.
        std::string name = typed;
        std::replace_if(
            name.begin(), name.end(), [](char c) { return c == '\n' || c == '\r'; }, ' ');
        if (name == p->presetName() && !p->presetIsFactory()) {
            p->savePreset(name, false);  // the current user preset: replace without asking
            return;
        }
        const auto path =
            sorvolith::presets::presetPathForName(sorvoautomixer::offline::kPresetFormat, p->presetDirectory(), name);
        if (somethingAt(path)) {
            p->pendingSaveName = name;  // asked about on the next idle tick
            return;
        }
        p->savePreset(name, false);
    };
    hooks.remove = [p](const std::string& name) {
        withSavedPreset(*p, name, [p](const SavedPreset& preset) { p->removePreset(preset); });
    };
    hooks.modified = [p] { return p->presetModified(); };
    hooks.factoryNames = [] { return namesOf(sorvoautomixer::offline::factoryPresets()); };
    hooks.loadFactory = [p](const std::string& name) { p->loadFactoryPreset(name); };
    hooks.isFactory = [p] { return p->presetIsFactory(); };
    return hooks;
}

std::function<void(const iplug::igraphics::IRECT&)> makeMenuOpener(SettingsMenuControl& menu) {
    SettingsMenuControl* m = &menu;
    return [m](const iplug::igraphics::IRECT& rect) { m->OpenAt(rect); };
}

}  // namespace sorvoautomixer::plugin
