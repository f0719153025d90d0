#pragma once
// The preset strip across the top of the editor: previous and next arrows, the current preset's name (a
// click lists all presets), "Save", "Save as", "Delete" with a second click to confirm, and a menu
// button. It knows nothing of files or of the plug-in: everything goes through PresetHooks, filled by
// the plug-in, and the menu button calls openMenu.
//
// Threads: UI thread only. The bar calls its hooks synchronously from its event handlers and Draw.

#include <functional>
#include <string>
#include <vector>

#include "framework/icontrol.h"
#include "framework/igraphics.h"
#include "framework/igraphics_structs.h"
#include "framework/ipopup_menu.h"

namespace sorvolith::controls {

// The bar's way to the presets. Any member may be empty: empty lists, no current preset, not factory,
// not modified, and actions that do nothing.
struct PresetHooks {
    std::function<std::vector<std::string>()> names;  // user presets, in listing order
    std::function<std::string()> current;             // empty: no preset
    std::function<void(const std::string&)> load;
    std::function<void(const std::string&)> save;  // asking before replacing is the callee's business
    std::function<void(const std::string&)> remove;
    std::function<bool()> modified;
    std::function<std::vector<std::string>()> factoryNames;  // listed only when loadFactory is set too
    std::function<void(const std::string&)> loadFactory;
    std::function<bool()> isFactory;
};

class PresetBarControl : public iplug::igraphics::IControl {
public:
    using IColor = iplug::igraphics::IColor;
    using IRECT = iplug::igraphics::IRECT;
    using IText = iplug::igraphics::IText;

    // One listed preset; a user and a factory preset may share a name.
    struct Entry {
        std::string name;
        bool factory = false;
        bool operator==(const Entry&) const = default;
    };

    // Defaults are the editor's look.
    struct Style {
        IColor fieldFill{255, 20, 20, 20};
        IColor outline{77, 250, 250, 250};
        IColor textColour{255, 250, 250, 250};
        IColor dimTextColour{107, 250, 250, 250};
        IColor hoverFill{20, 250, 250, 250};
        IColor danger{255, 255, 157, 46};
        IText text{11.f,
                   IColor(255, 250, 250, 250),
                   "Roboto-Regular",
                   iplug::igraphics::EAlign::Center,
                   iplug::igraphics::EVAlign::Middle,
                   0.f,
                   IColor(255, 30, 30, 30),
                   IColor(255, 250, 250, 250)};
        float uiScale = 1.f;  // scales the fixed widths of the name field, label and name entry
        std::string label;    // caption left of the arrows; empty: none
        IColor background{255, 17, 17, 17};
        IColor bottomLine{26, 250, 250, 250};
        float leftInset = 28.f;
        float rightInset = 28.f;
    };

    // Regions 1 to 7, left to right; menuButton is all zero without a menu.
    struct Rects {
        IRECT prevArrow, nameField, nextArrow, saveButton, saveAsButton, deleteButton, menuButton;
    };

    PresetBarControl(const IRECT& bounds, Style style, PresetHooks hooks, std::function<void(const IRECT&)> openMenu);
    ~PresetBarControl() override;

    void OnMouseDown(float x, float y, const iplug::igraphics::IMouseMod& mod) override;
    void OnMouseOver(float x, float y, const iplug::igraphics::IMouseMod& mod) override;
    void OnMouseOut() override;
    void OnPopupMenuSelection(iplug::igraphics::IPopupMenu* menu, int valIdx) override;
    void OnTextEntryCompletion(const char* text, int valIdx) override;
    void Draw(iplug::igraphics::IGraphics& g) override;

private:
    friend struct PresetBarProbe;  // tests look at the layout and the fitted text

    // Region numbers, as regionAt answers.
    enum Region { kNone = 0, kPrev, kName, kNext, kSave, kSaveAs, kDelete, kMenu };

    Rects layout() const;
    int regionAt(float x, float y) const;
    const std::vector<Entry>& refreshNames();
    void step(int direction);
    void openList();
    void promptForName();
    const std::string& fitted(iplug::igraphics::IGraphics& g, const IText& text, const std::string& s, float maxWidth);
    void drawHamburger(iplug::igraphics::IGraphics& g, const IRECT& r, bool hot);

    std::string currentName() const;
    bool currentIsFactory() const;
    void loadEntry(const Entry& entry);
    // Forgets an armed delete; true when one was armed.
    bool disarm();
    float margin() const;

    Style style;
    PresetHooks hooks;
    std::function<void(const IRECT&)> openMenu;
    iplug::igraphics::IPopupMenu listMenu;
    std::vector<Entry> shown;  // the list popup's entries; an item's tag is its index here
    std::string armedDelete;   // name for which "Delete" was clicked once
    std::vector<Entry> entries;
    bool hasEntries = false;
    bool namesLoaded = false;
    std::string lastText;
    std::string lastFitted;
    float lastWidth = -1.f;
    int hovered = kNone;
};

}  // namespace sorvolith::controls
