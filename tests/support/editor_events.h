#pragma once
// Driving an editor the way a window does: mouse and key events into IGraphics in design units, the
// popup menu and text entry overlays worked with keys, a stand-in for the window side, and a minimal
// delegate for controls that need no plug-in.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/igraphics.h"
#include "framework/iplug_vst3.h"

namespace editortest {

using namespace iplug::igraphics;

// The smallest plug-in the editor can be opened for: the editor size bounds of the product, no audio.
class BareDelegate : public iplug::IPlugVST3 {
public:
    BareDelegate() : IPlugVST3(iplug::InstanceInfo{}, config()) {}
    void ProcessBlock(double**, double**, int) override {}

private:
    static iplug::Config config() {
        iplug::Config c;
        c.plugHasUI = true;
        c.plugWidth = 542;
        c.plugHeight = 428;
        c.plugMinWidth = 407;
        c.plugMaxWidth = 1084;
        c.plugMinHeight = 321;
        c.plugMaxHeight = 856;
        return c;
    }
};

// The window side: records what the editor asks of the host's window.
class StandInPlatform : public IGraphicsPlatform {
public:
    void PlatformResize(int windowW, int windowH) override { resizes.push_back({windowW, windowH}); }
    void SetPlatformCursor(ECursor cursor) override { cursors.push_back(cursor); }
    void SetKeyboardFocus(bool wanted) override { focus = wanted; }
    struct Size {
        int w, h;
    };
    std::vector<Size> resizes;
    std::vector<ECursor> cursors;
    bool focus = false;
};

inline constexpr const char* kRobotoPath = "/usr/share/fonts/truetype/roboto/unhinted/RobotoTTF/Roboto-Regular.ttf";

inline void loadFonts(IGraphics& g) {
    ASSERT_TRUE(g.LoadFont("Roboto-Regular", kRobotoPath));
}

inline void click(IGraphics& g, float x, float y) {
    const IMouseMod left(true);
    g.OnMouseDown(x, y, left);
    g.OnMouseUp(x, y, left);
}

inline void hover(IGraphics& g, float x, float y) {
    g.OnMouseOver(x, y, IMouseMod());
}

inline bool key(IGraphics& g, int vk) {
    return g.OnKeyDown(0.f, 0.f, IKeyPress("", vk));
}

// Types text into the open text entry, one UTF-8 character per key press.
inline void typeText(IGraphics& g, const std::string& text) {
    size_t i = 0;
    while (i < text.size()) {
        size_t n = 1;
        while (i + n < text.size() && (static_cast<unsigned char>(text[i + n]) & 0xC0) == 0x80) ++n;
        g.OnKeyDown(0.f, 0.f, IKeyPress(text.substr(i, n).c_str(), kVK_NONE));
        i += n;
    }
}

// Clears the open text entry: caret to the end, then back space over everything.
inline void clearEntry(IGraphics& g, int chars = 100) {
    key(g, kVK_END);
    for (int i = 0; i < chars; ++i) key(g, kVK_BACK);
}

// Chooses in the open popup the item at index (counting separators and disabled items, as the menu
// does) on the root level, then, for each further index, in the submenu opened from the chosen item. The
// highlight moves down over the items that can be chosen, Return chooses, Right opens a submenu.
inline void choose(IGraphics& g, const IPopupMenu& root, const std::vector<int>& path) {
    ASSERT_TRUE(g.IsPopupMenuOpen());
    const IPopupMenu* menu = &root;
    for (size_t level = 0; level < path.size(); ++level) {
        ASSERT_NE(menu, nullptr);
        const int index = path[level];
        ASSERT_LT(index, menu->NItems());
        for (int i = 0; i <= index; ++i) {
            const auto* item = menu->GetItem(i);
            if (item->GetEnabled() && !item->GetIsSeparator()) key(g, kVK_DOWN);
        }
        if (level + 1 < path.size()) {
            key(g, kVK_RIGHT);
            menu = menu->GetItem(index)->GetSubmenu();
        } else {
            key(g, kVK_RETURN);
        }
    }
}

}  // namespace editortest
