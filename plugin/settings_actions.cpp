// The settings menu's actions: the window scale and accent of the plug-in, and the update opt-out.

#include "plugin/settings_actions.h"

#include <memory>
#include <mutex>
#include <utility>

#include "plugin/sorvo_auto_mixer.h"

namespace sorvoautomixer::plugin {

SettingsMenuControl::Actions makeSettingsActions(SorvoAutoMixer& plugin,
                                                 std::function<sorvolith::controls::UpdatePillControl*()> pill) {
    SorvoAutoMixer* p = &plugin;
    SettingsMenuControl::Actions actions;
    actions.scale = [p] { return p->editorScale(); };
    actions.setScale = [p](float scale) { p->applyEditorScale(scale); };
    actions.accent = [p] { return p->accentIndex.load(); };
    actions.setAccent = [p](int index) { p->setAccentIndex(index); };
    actions.addUpdateItems = [pill](iplug::igraphics::IPopupMenu& menu) {
        if (auto* control = pill ? pill() : nullptr) control->addMenuItems(menu);
    };
    actions.updateItemChosen = [p, pill](int item) {
        if (item != 0 || !p->updateCheck) return;
        auto& check = *p->updateCheck;
        bool enabled;
        {
            std::lock_guard lock(check.mutex);  // not across setEnabled: the worker takes it too
            enabled = check.enabled;
        }
        check.setEnabled(!enabled);
        if (auto* control = pill ? pill() : nullptr) control->SetDirty(false);
    };
    return actions;
}

}  // namespace sorvoautomixer::plugin
