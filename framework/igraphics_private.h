#pragma once
// Internals of IGraphics shared by its source files: fonts, SVG documents, and the overlays (popup menu,
// text entry, tooltip) with the pointer and gesture state. Not for controls. UI thread only.

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "framework/igraphics.h"

struct FONScontext;
typedef struct _RsvgHandle RsvgHandle;

namespace iplug::igraphics {

// Fonts registered by name: the file's bytes (kept for every draw context), and a CPU-only font stash that
// measures text exactly as the drawing context lays it out, with or without a draw context.
struct IGraphics::Fonts {
    struct Font {
        std::shared_ptr<std::vector<unsigned char>> data;
        int measureId = -1;  // in the measuring stash
        int drawId = -1;     // in the current draw context
    };
    Fonts();
    ~Fonts();
    Fonts(const Fonts&) = delete;
    Fonts& operator=(const Fonts&) = delete;

    const Font* find(const char* name) const;
    // Registers every known font with the draw context vg.
    void attach(NVGcontext* vg);
    void detach();

    std::map<std::string, Font> fonts;
    FONScontext* measure = nullptr;
    // Bytes of fonts registered again under a known name: the stashes still point at them.
    std::vector<std::shared_ptr<std::vector<unsigned char>>> retired;
    // Which draw context of the process is current (0: none); SVG images cached for another are stale.
    unsigned long long contextGeneration = 0;
};

// A parsed SVG document and its rasterisations, one per pixel size, as images of one draw context.
struct ISVG::Impl {
    Impl() = default;
    ~Impl();
    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;

    // The image for w x h pixels in vg, rasterised on first use.
    int image(NVGcontext* vg, unsigned long long generation, int w, int h);

    RsvgHandle* handle = nullptr;
    float width = 0.f, height = 0.f;
    struct Cached {
        int w, h, image;
    };
    std::vector<Cached> cache;  // most recently used last
    unsigned long long cacheGeneration = 0;
    NVGcontext* cacheContext = nullptr;
};

struct IGraphics::Overlay {
    // ---- Popup menu ----
    struct Level {
        IPopupMenu* menu = nullptr;
        IRECT rect;          // the menu's box
        float itemsTop = 0;  // first item's top before scrolling
        float scroll = 0;    // items scrolled up, in design units
        float contentH = 0;  // height of all items
        int highlighted = -1;
    };
    struct Popup {
        IControl* control = nullptr;
        IPopupMenu* menu = nullptr;
        int valIdx = 0;
        IRECT anchor;
        std::vector<Level> levels;
    };
    std::unique_ptr<Popup> popup;

    // ---- Text entry ----
    struct Entry {
        IControl* control = nullptr;
        IText text;
        IRECT bounds;
        std::string str;
        size_t caret = 0;   // byte offset, always at a character boundary
        size_t anchor = 0;  // the selection's other end (== caret: nothing selected)
        bool hasSelection() const { return anchor != caret; }
        size_t selStart() const { return std::min(anchor, caret); }
        size_t selEnd() const { return std::max(anchor, caret); }
        int maxChars = DEFAULT_TEXT_ENTRY_LEN;
        int valIdx = 0;
    };
    std::unique_ptr<Entry> entry;

    // ---- Tooltip ----
    IControl* hoverControl = nullptr;  // the control the tooltip belongs to
    std::chrono::steady_clock::time_point hoverSince;
    float hoverX = 0, hoverY = 0;
    bool tooltipShown = false;
    bool redrawNeeded = false;  // an overlay changed since the last frame

    // ---- Gesture of the press in progress ----
    int gestureParam = kNoParameter;

    // Popup: lays out the root level under (or over) the anchor.
    void openPopup(IGraphics& g, IControl& control, IPopupMenu& menu, const IRECT& anchor, int valIdx);
    // Closes the popup and tells its control: chosen is the menu holding the chosen item, null when dismissed.
    void closePopup(IGraphics& g, IPopupMenu* chosen);
    void openEntry(IGraphics& g, IControl& control, const IText& text, const IRECT& bounds, const char* str,
                   int valIdx);
    void commitEntry(IGraphics& g);
    void cancelEntry(IGraphics& g);
    // Closes everything without telling any control (the controls are going away).
    void dropAll(IGraphics& g);

    // Events; true when the overlay took it.
    bool mouseDown(IGraphics& g, float x, float y);
    bool mouseMove(IGraphics& g, float x, float y);
    bool mouseWheel(IGraphics& g, float x, float y, float delta);
    bool keyDown(IGraphics& g, const IKeyPress& key);
    // The second press of a double click: inside an open entry it selects the whole text.
    bool doubleClick(IGraphics& g, float x, float y);
    void draw(IGraphics& g);

private:
    void layoutLevel(IGraphics& g, Level& level, const IRECT& anchor, bool toTheSide);
    int itemAt(const Level& level, float x, float y) const;
    float itemTop(const Level& level, int index) const;
    void choose(IGraphics& g, int levelIdx, int item);
    void openSubmenu(IGraphics& g, int levelIdx, int item);
    void moveHighlight(int step);
    void scrollTo(Level& level, int item);
};

// Milliseconds the pointer rests on a control before its tooltip shows.
constexpr int kTooltipDelayMs = 500;

}  // namespace iplug::igraphics
