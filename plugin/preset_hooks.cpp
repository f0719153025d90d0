// The preset bar's hooks: thin calls into the preset actions. The only decision made here is whether a
// save must ask first, which happens on the next idle tick rather than inside the bar's click.

#include "plugin/preset_hooks.h"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "plugin/preset_actions.h"
#include "plugin/sorvo_auto_mixer.h"
#include "presets/preset_folder.h"

namespace sorvoautomixer::plugin {

namespace {

using sorvoautomixer::offline::kPresetFormat;
using sorvolith::presets::SavedPreset;

std::vector<std::string> namesOf(const std::vector<SavedPreset>& list) {
    std::vector<std::string> names;
    names.reserve(list.size());
    for (const auto& preset : list) names.push_back(preset.name);
    return names;
}

bool somethingAt(const std::filesystem::path& path) {
    std::error_code ec;
    const auto status = std::filesystem::status(path, ec);
    return !ec && std::filesystem::exists(status);
}

// Acts on the folder as it is now, not on the list the bar showed. When the preset is no longer listed, the
// action gets the file that held it (where the last listing had it, else its plain file name): its check of
// the file tells the user that the file is gone or was given another preset or none. Only with whenGone does
// a file that is simply gone reach the action; otherwise it is left alone without a word.
template <class Action>
void withSavedPreset(SorvoAutoMixer& plugin, const std::string& name, bool whenGone, Action action) {
    std::optional<std::filesystem::path> shownAt;
    if (plugin.presetListing) {
        for (const SavedPreset& p : plugin.presetListing->presets)
            if (p.name == name) {
                shownAt = p.path;
                break;
            }
    }
    const std::vector<SavedPreset> list = plugin.savedPresets();
    const auto it = std::find_if(list.begin(), list.end(), [&](const SavedPreset& p) { return p.name == name; });
    if (it != list.end()) {
        action(*it);
        return;
    }
    const std::filesystem::path dir = plugin.presetDirectory();
    if (!shownAt && !dir.empty()) shownAt = dir / sorvolith::presets::presetBaseFileName(kPresetFormat, dir, name);
    if (shownAt && (whenGone || somethingAt(*shownAt))) action(SavedPreset{name, {}, *shownAt});
}

}  // namespace

sorvolith::controls::PresetHooks makePresetHooks(SorvoAutoMixer& plugin) {
    SorvoAutoMixer* p = &plugin;
    sorvolith::controls::PresetHooks hooks;
    hooks.names = [p] { return namesOf(p->savedPresets()); };
    hooks.current = [p] { return p->presetName(); };
    hooks.load = [p](const std::string& name) {
        // A preset chosen but gone meanwhile is named as gone.
        withSavedPreset(*p, name, true, [p](const SavedPreset& preset) { p->loadPreset(preset); });
    };
    hooks.save = [p](const std::string& typed) {
        // Compared and looked up as the save will write it, so that the question is asked whenever the
        // save would replace a file.
        const std::string name = sorvolith::presets::presetNameAsSaved(typed);
        if (name.empty()) return;
        if (name == p->presetName() && !p->presetIsFactory()) {
            p->savePreset(name, false);  // the current user preset: replace without asking
            return;
        }
        // A name that a file holds, whatever that file's name, is asked about.
        const sorvolith::presets::PresetListing* listing = p->presetFolder();
        bool free = false;
        if (listing && !sorvolith::presets::presetPathForName(kPresetFormat, *listing, name, &free).empty() && !free) {
            p->pendingSaveName = name;  // asked about on the next idle tick
            return;
        }
        p->savePreset(name, false, listing);
    };
    hooks.remove = [p](const std::string& name) {
        // A preset deleted meanwhile is deleted already.
        withSavedPreset(*p, name, false, [p](const SavedPreset& preset) { p->removePreset(preset); });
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
