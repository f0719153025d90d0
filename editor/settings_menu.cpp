// The settings popup: built afresh at every opening, so its marks show the settings as they are then.

#include "editor/settings_menu.h"

#include <cmath>
#include <string>
#include <utility>

#include "plugin/accents.h"

using namespace iplug::igraphics;
using sorvolith::controls::windowsize::presets;

namespace {

constexpr int kAccentCount = static_cast<int>(sorvoautomixer::plugin::kAccents.size());
constexpr int kUpdateItemCount = 2;  // "Check for updates" and its separator
// A size is ticked when the current scale is less than this far from it: 1.01 would tick a size of
// 1.0, 1.03 would not.
constexpr float kScaleMarkTolerance = 0.02f;

}  // namespace

SettingsMenuControl::SettingsMenuControl(Actions actions, const char* versionText)
    : IControl(IRECT(), kNoParameter, nullptr),
      actions(std::move(actions)),
      versionText(versionText ? versionText : ""),
      menu("") {
    // The control has no area, look or mouse handling of its own; it serves as the owner of the
    // popup and receives the choice.
    mIgnoreMouse = true;
    mHide = true;
}

SettingsMenuControl::~SettingsMenuControl() = default;

// Fills the menu in a fixed order: accents, separator, window sizes, separator, update items,
// version. OnPopupMenuSelection recognises an item by its position alone, so a change here must go
// together with the kFirst constants.
void SettingsMenuControl::OpenAt(const IRECT& anchor) {
    menu.Clear(true);

    const int accent = actions.accent ? actions.accent() : 0;
    for (int i = 0; i < kAccentCount; ++i)
        menu.AddItem(sorvoautomixer::plugin::kAccents[static_cast<size_t>(i)].name, -1,
                     i == accent ? IPopupMenu::Item::kChecked : IPopupMenu::Item::kNoFlags);
    menu.AddSeparator();

    const float scale = actions.scale ? actions.scale() : 1.0f;
    for (const auto& size : presets)
        menu.AddItem(size.label, -1,
                     std::fabs(scale - size.scale) < kScaleMarkTolerance ? IPopupMenu::Item::kChecked
                                                                         : IPopupMenu::Item::kNoFlags);
    menu.AddSeparator();

    if (actions.addUpdateItems) actions.addUpdateItems(menu);

    const std::string version = std::string("SorvoAuto-mixer ") + versionText;
    // Disabled, so it cannot be chosen, and last, so it moves no other item's position.
    menu.AddItem(version.c_str(), -1, IPopupMenu::Item::kDisabled);

    if (IGraphics* ui = GetUI()) ui->CreatePopupMenu(*this, menu, anchor, 0);
}

// Subtracting a group's first position gives the index within it: kFirstWindowItem + 1 applies the
// second entry of presets. Positions outside the three ranges, such as the separators, do nothing.
void SettingsMenuControl::OnPopupMenuSelection(IPopupMenu* chosen, int /*valIdx*/) {
    if (!chosen) return;
    const int i = chosen->GetChosenItemIdx();
    if (i >= kFirstAccentItem && i < kFirstAccentItem + kAccentCount) {
        if (actions.setAccent) actions.setAccent(i - kFirstAccentItem);
    } else if (i >= kFirstWindowItem && i < kFirstWindowItem + static_cast<int>(presets.size())) {
        if (actions.setScale) actions.setScale(presets[static_cast<size_t>(i - kFirstWindowItem)].scale);
    } else if (i >= kFirstUpdateItem && i < kFirstUpdateItem + kUpdateItemCount) {
        if (actions.updateItemChosen) actions.updateItemChosen(i - kFirstUpdateItem);
    }
}
