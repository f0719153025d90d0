#pragma once
// The editor's settings popup: accent colour, window size, the update items and the version line. An
// invisible control that owns the menu and receives the choice; what it shows and changes goes through
// Actions, which the layout fills with calls into the plug-in.
//
// Threads: UI thread only (OpenAt from the preset bar's menu button, OnPopupMenuSelection from the
// framework).

#include <array>
#include <functional>

#include "framework/icontrol.h"
#include "framework/igraphics.h"
#include "framework/ipopup_menu.h"

namespace sorvolith::controls::windowsize {

struct WindowSize {
    const char* label;
    float scale;
};

// The window sizes the menu offers, in menu order.
inline constexpr std::array<WindowSize, 5> presets{{
    {"Window 0.75x", 0.75f},
    {"Window 1x", 1.0f},
    {"Window 1.25x", 1.25f},
    {"Window 1.5x", 1.5f},
    {"Window 2x", 2.0f},
}};

}  // namespace sorvolith::controls::windowsize

class SettingsMenuControl : public iplug::igraphics::IControl {
public:
    // Any member may be empty: no mark from it ("Green" and scale 1 are marked then), no effect when chosen.
    struct Actions {
        std::function<float()> scale;                                       // current window scale, for the marks
        std::function<void(float)> setScale;                                // set the window scale
        std::function<int()> accent;                                        // current accent index 0..5
        std::function<void(int)> setAccent;                                 // choose an accent by index
        std::function<void(iplug::igraphics::IPopupMenu&)> addUpdateItems;  // append the update items
        std::function<void(int)> updateItemChosen;                          // counted from the first update item (0)
    };

    // Menu indices: accents 0..5, separator, window sizes 7..11, separator, update items from 13, then the
    // disabled version line "SorvoAuto-mixer " + versionText.
    static constexpr int kFirstAccentItem = 0;
    static constexpr int kFirstWindowItem = 7;
    static constexpr int kFirstUpdateItem = 13;

    // versionText must outlive the control (a literal); null reads as "".
    SettingsMenuControl(Actions actions, const char* versionText);
    ~SettingsMenuControl() override;

    // Rebuilds the menu from the actions and shows it at anchor. Needs the control attached to an editor.
    void OpenAt(const iplug::igraphics::IRECT& anchor);

    void OnPopupMenuSelection(iplug::igraphics::IPopupMenu* menu, int valIdx) override;
    void Draw(iplug::igraphics::IGraphics&) override {}

private:
    friend struct SettingsMenuProbe;  // tests read the built menu

    Actions actions;
    const char* versionText;
    iplug::igraphics::IPopupMenu menu;
};
