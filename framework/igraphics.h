#pragma once
// The editor's drawing surface: design size and draw scale, the controls attached to it, the drawing
// primitives (NanoVG over OpenGL), fonts and SVG images, the popup menu, text entry, message box and URL
// services, and the event entry points that the window (or a test) feeds with mouse and key events.
//
// Threads: UI thread only. The window side (X11 view, or the off-screen renderer of the tests) makes a GL
// context current before CreateDrawContext, DrawFrame and DestroyDrawContext. Without a draw context an
// IGraphics still keeps its controls, sizes and scale (it then stands in for an editor that cannot draw).

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "framework/icontrol.h"
#include "framework/igraphics_structs.h"
#include "framework/iplug_vst3.h"
#include "framework/ipopup_menu.h"
#include "framework/message_box.h"

struct NVGcontext;

namespace iplug::igraphics {

// A loaded SVG document; empty when loading failed. Rasterised on demand at the drawing pixel scale.
class ISVG {
public:
    ISVG() = default;
    bool IsValid() const { return static_cast<bool>(impl_); }
    // Document size in the units it was loaded with.
    float W() const;
    float H() const;

    struct Impl;
    explicit ISVG(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
    const std::shared_ptr<Impl>& impl() const { return impl_; }

private:
    std::shared_ptr<Impl> impl_;
};

// The window side of an open editor: the X11 view implements it; none in off-screen tests.
class IGraphicsPlatform {
public:
    virtual ~IGraphicsPlatform() = default;
    // Ask the host to give the window this size in pixels.
    virtual void PlatformResize(int windowW, int windowH) = 0;
    virtual void SetPlatformCursor(ECursor cursor) = 0;
    // Take (true) or give back (false) the keyboard focus; held while a text entry is open.
    virtual void SetKeyboardFocus(bool wanted) = 0;
    // Something became dirty outside the redraw check (a popup opened, text typed): draw soon.
    virtual void RequestRedraw() {}
};

class IGraphics {
public:
    IGraphics(IPlugVST3& delegate, int w, int h, int fps = 60, float scale = 1.0f);
    virtual ~IGraphics();
    IGraphics(const IGraphics&) = delete;
    IGraphics& operator=(const IGraphics&) = delete;

    // ---- Size and scale ----
    // Design size (the layout's coordinates at scale 1).
    int Width() const { return width_.load(std::memory_order_relaxed); }
    int Height() const { return height_.load(std::memory_order_relaxed); }
    int FPS() const { return fps_; }
    float GetDrawScale() const { return drawScale_.load(std::memory_order_relaxed); }
    // Pixels per point of the window; set by the window system.
    float GetPlatformWindowScale() const { return platformScale_.load(std::memory_order_relaxed); }
    void SetPlatformWindowScale(float scale) { platformScale_.store(scale, std::memory_order_relaxed); }
    // Window size in pixels: design size x draw scale x platform scale, rounded.
    int WindowWidth() const;
    int WindowHeight() const;
    // The scale range follows the delegate's size bounds: 0.75 .. 2 for 407..1084 x 321..856 around 542 x 428.
    float GetMinScale() const;
    float GetMaxScale() const;
    // Design size w x h drawn at scale (clamped to the scale range). The delegate's editor size becomes the
    // window size in pixels; with needsPlatformResize the host's window is asked to take that size. Controls
    // are relaid only when layout-on-resize is on.
    void Resize(int w, int h, float scale, bool needsPlatformResize = true);
    void SetLayoutOnResize(bool layout) { layoutOnResize_ = layout; }
    bool GetLayoutOnResize() const { return layoutOnResize_; }

    // ---- Controls ----
    // Takes ownership; draws in attach order. Returns the control.
    IControl* AttachControl(IControl* control, int ctrlTag = kNoTag, const char* group = "");
    // A full-window panel of the pattern's colour, drawn under every control.
    void AttachPanelBackground(const IPattern& pattern);
    void RemoveAllControls();
    int NControls() const { return static_cast<int>(controls_.size()); }
    IControl* GetControl(int index) const;
    IControl* GetControlWithTag(int ctrlTag) const;
    void ForControlWithParam(int paramIdx, const std::function<void(IControl&)>& func);
    void ForControlInGroup(const char* group, const std::function<void(IControl&)>& func);
    void ForAllControls(const std::function<void(IControl&)>& func);
    // Hides or shows every control of the group.
    void HideControlsInGroup(const char* group, bool hide);
    void SetAllControlsDirty();
    void EnableMouseOver(bool enable) { mouseOverEnabled_ = enable; }
    void EnableTooltips(bool enable) { tooltipsEnabled_ = enable; }
    bool TooltipsEnabled() const { return tooltipsEnabled_; }

    // ---- Fonts and images ----
    // Registers a font file (a resource name, looked up in the bundle's Resources folder, or a path) under
    // fontID. False when the file cannot be read.
    bool LoadFont(const char* fontID, const char* fileNameOrResID);
    ISVG LoadSVG(const char* fileNameOrResID, const char* units = "px", float dpi = 72.f);

    // ---- Drawing, in design units, inside Draw of a control ----
    void FillRect(const IColor& color, const IRECT& rect, const IBlend* blend = nullptr);
    void DrawRect(const IColor& color, const IRECT& rect, const IBlend* blend = nullptr, float thickness = 1.f);
    void FillRoundRect(const IColor& color, const IRECT& rect, float cornerRadius = 5.f, const IBlend* blend = nullptr);
    // Corners top-left, top-right, bottom-right, bottom-left.
    void FillRoundRect(const IColor& color, const IRECT& rect, float cRTL, float cRTR, float cRBR, float cRBL,
                       const IBlend* blend = nullptr);
    void DrawRoundRect(const IColor& color, const IRECT& rect, float cornerRadius = 5.f, const IBlend* blend = nullptr,
                       float thickness = 1.f);
    void FillEllipse(const IColor& color, const IRECT& rect, const IBlend* blend = nullptr);
    void DrawEllipse(const IColor& color, const IRECT& rect, const IBlend* blend = nullptr, float thickness = 1.f);
    void FillCircle(const IColor& color, float cx, float cy, float r, const IBlend* blend = nullptr);
    void DrawCircle(const IColor& color, float cx, float cy, float r, const IBlend* blend = nullptr,
                    float thickness = 1.f);
    void FillTriangle(const IColor& color, float x1, float y1, float x2, float y2, float x3, float y3,
                      const IBlend* blend = nullptr);
    void DrawTriangle(const IColor& color, float x1, float y1, float x2, float y2, float x3, float y3,
                      const IBlend* blend = nullptr, float thickness = 1.f);
    // Angles in degrees, 0 straight up, clockwise positive.
    void DrawArc(const IColor& color, float cx, float cy, float r, float a1, float a2, const IBlend* blend = nullptr,
                 float thickness = 1.f);
    void DrawLine(const IColor& color, float x1, float y1, float x2, float y2, const IBlend* blend = nullptr,
                  float thickness = 1.f);
    void DrawText(const IText& text, const char* str, const IRECT& bounds, const IBlend* blend = nullptr);
    // Width of str in design units; bounds becomes the text's rectangle as DrawText would place it when
    // bounds came in all zero (left and top at 0).
    float MeasureText(const IText& text, const char* str, IRECT& bounds) const;
    void DrawSVG(const ISVG& svg, const IRECT& bounds, const IBlend* blend = nullptr);
    // Drawing is clipped to r until the next call; an empty rectangle removes the clip.
    void PathClipRegion(const IRECT& r = IRECT());

    // ---- Services ----
    // Shows menu anchored at bounds; the choice reaches control.OnPopupMenuSelection (null when dismissed).
    void CreatePopupMenu(IControl& control, IPopupMenu& menu, const IRECT& bounds, int valIdx = 0);
    // In-place editing of UTF-8 text over bounds, at most control.GetTextEntryLength() characters. Enter and a
    // click elsewhere commit (control.OnTextEntryCompletion), Escape cancels.
    void CreateTextEntry(IControl& control, const IText& text, const IRECT& bounds, const char* str = "",
                         int valIdx = 0);
    bool IsTextEntryOpen() const;
    bool IsPopupMenuOpen() const;
    // A modal box through the delegate's message-box handler.
    EMsgBoxResult ShowMessageBox(const char* text, const char* caption, EMsgBoxType type);
    // Opens an http or https address with the desktop's opener; false for any other address.
    bool OpenURL(const char* url, const char* msgWindowTitle = nullptr, const char* confirmMsg = nullptr,
                 const char* errMsgOnFailure = nullptr);
    // Sets the pointer shape; returns the shape it replaced.
    ECursor SetMouseCursor(ECursor cursor = ECursor::ARROW);
    ECursor GetMouseCursor() const { return cursor_; }

    IGEditorDelegate* GetDelegate() const { return &delegate_; }

    // ---- Event entry points (the window, or a test), design units ----
    void OnMouseDown(float x, float y, const IMouseMod& mod);
    void OnMouseUp(float x, float y, const IMouseMod& mod);
    // Pointer moved with a button held: goes to the control that took the press.
    void OnMouseDrag(float x, float y, float dX, float dY, const IMouseMod& mod);
    void OnMouseDblClick(float x, float y, const IMouseMod& mod);
    void OnMouseWheel(float x, float y, const IMouseMod& mod, float delta);
    // Pointer moved with no button held.
    void OnMouseOver(float x, float y, const IMouseMod& mod);
    // Pointer left the window.
    void OnMouseOut();
    // A key while the window has focus; true when something took it (an open text entry or popup).
    bool OnKeyDown(float x, float y, const IKeyPress& key);
    // The window lost the keyboard focus: an open text entry commits.
    void OnFocusLost();

    // ---- Drawing the frame (window side, GL context current) ----
    bool CreateDrawContext();
    void DestroyDrawContext();
    bool HasDrawContext() const { return vg_ != nullptr; }
    // True when any visible control (or an open popup, entry or tooltip) needs drawing. Asks every control's
    // IsDirty, which may update the control.
    bool IsDirty();
    // After IsDirty: true when what is dirty can wait for the meters' pace (only refresh displays changed).
    bool OnlyRefreshDisplaysDirty() const { return !urgentDirty_; }
    // Draws everything into the current framebuffer (WindowWidth x WindowHeight pixels) and clears the dirty
    // flags. Returns the number of controls drawn.
    int DrawFrame();
    // Draws into the backing store (a framebuffer object of the window's pixel size) only what changed: the
    // pixels of the dirty controls' old and new rectangles (with a margin), where the background, every
    // control meeting them (in attach order) and the overlays are drawn again, clipped to them. A store that
    // is new (first frame, size or scale change, new draw context, controls replaced) is drawn in full. Then
    // copies the store into the framebuffer bound for drawing (see SetTargetKeepsPicture for a framebuffer
    // that is the store). Leaves exactly the pixels DrawFrame would.
    // Returns the number of controls drawn (a control drawn for two regions counts twice).
    int DrawDirty();
    // Copies the backing store into the framebuffer bound for drawing without drawing anything (nothing to
    // copy when that framebuffer is the store); false when there is no store, or it may not hold the picture.
    bool PresentBackingStore();
    // The framebuffer frames are shown in keeps its pixels from one frame to the next (a window surface whose
    // swap preserves the back buffer, a framebuffer object of the caller's): it is then the backing store
    // itself, and DrawDirty draws only what changed straight into it. Off by default: the store is a
    // framebuffer object of this graphics, copied whole into the target every frame.
    void SetTargetKeepsPicture(bool keeps) {
        if (keeps != targetKeeps_) targetHolds_ = false;
        targetKeeps_ = keeps;
    }
    // Something else drew into that framebuffer, or it was made again: the next frame is drawn in full.
    void TargetChanged() { targetHolds_ = false; }
    // The next DrawDirty draws everything.
    void InvalidateBackingStore() {
        storeValid_ = false;
        targetHolds_ = false;
    }
    // Pixels (window area) drawn by the last DrawDirty; for tests and benchmarks.
    long LastDirtyPixels() const { return lastDirtyPixels_; }
    // Margin, in design units, added around a control's rectangle for what it draws beyond it (halos,
    // strokes, antialiasing).
    static constexpr float kDirtyMargin = 4.f;
    // Size in pixels of the surface a frame is shown on, when it differs from the picture's: the picture
    // sits at the surface's top-left corner (GL counts rows from the bottom), cropped at the right and
    // bottom of a smaller surface; the rest of a larger one is black. 0: the picture's size.
    void SetSurfaceSize(int w, int h) {
        if (w != surfaceWidth_ || h != surfaceHeight_) targetHolds_ = false;
        surfaceWidth_ = w;
        surfaceHeight_ = h;
    }
    // The row of the surface, counted from its bottom as GL does, where a picture of height h has its
    // bottom row; negative when the surface is lower than the picture.
    int PictureBottomRow(int h) const { return surfaceHeight_ > 0 ? surfaceHeight_ - h : 0; }

    void SetPlatform(IGraphicsPlatform* platform) { platform_ = platform; }
    IGraphicsPlatform* GetPlatform() const { return platform_; }
    NVGcontext* GetDrawContext() const { return vg_; }

protected:
    // Asks the host's window for a new size in pixels; by default through the platform, nothing without one.
    virtual void PlatformResize(int windowW, int windowH);
    IPlugVST3& GetDelegateRef() const { return delegate_; }

private:
    friend class IControl;  // asks whether a press already brackets a gesture
    struct Overlay;         // open popup, text entry and tooltip
    IControl* controlAt(float x, float y) const;
    void drawOverlays();
    bool ensureBackingStore(int w, int h);
    void releaseBackingStore();
    // Background, controls meeting the pixel rectangle (all with an empty one) and overlays, in one NanoVG
    // frame. Returns the controls drawn.
    int drawScene(int w, int h, float scale, const IRECT* pixelClip);
    // Clears every dirty mark and records where each control is drawn; true when anything was marked or
    // moved.
    bool takeDirtyMarks();

    IPlugVST3& delegate_;
    std::atomic<int> width_, height_;
    int fps_;
    std::atomic<float> drawScale_{1.0f};
    std::atomic<float> platformScale_{1.0f};
    bool layoutOnResize_ = true;
    bool mouseOverEnabled_ = false;
    bool tooltipsEnabled_ = false;
    ECursor cursor_ = ECursor::ARROW;
    std::unique_ptr<IControl> background_;
    std::vector<std::unique_ptr<IControl>> controls_;
    IControl* captured_ = nullptr;   // took the mouse press
    IControl* mouseOver_ = nullptr;  // under the pointer
    std::unique_ptr<Overlay> overlay_;
    IGraphicsPlatform* platform_ = nullptr;
    NVGcontext* vg_ = nullptr;
    bool urgentDirty_ = true;  // set by IsDirty
    // Backing store of the window's pixels; names of GL objects of the current draw context.
    unsigned storeFbo_ = 0, storeColor_ = 0, storeDepthStencil_ = 0;
    int storeW_ = 0, storeH_ = 0;
    bool storeValid_ = false;
    bool targetKeeps_ = false;  // see SetTargetKeepsPicture
    bool targetHolds_ = false;  // a keeping target holds the picture as last drawn
    long lastDirtyPixels_ = 0;
    int surfaceWidth_ = 0, surfaceHeight_ = 0;
    struct Fonts;
    std::unique_ptr<Fonts> fonts_;
};

// The framework's editor factory: a new IGraphics for delegate, design size w x h.
IGraphics* MakeGraphics(IPlugVST3& delegate, int w, int h, int fps = 60, float scale = 1.f);

// Folder of the bundle's resources (Contents/Resources next to the loaded shared object), or the override.
std::string GetResourceDir();
// Tests and tools that link the framework statically point it at a resources folder.
void SetResourceDir(const std::string& dir);

// The desktop's URL opener (xdg-open, started with an argument vector). Tests replace it; returns the
// previous opener.
using URLOpener = std::function<bool(const std::string& url)>;
URLOpener SetURLOpener(URLOpener opener);

}  // namespace iplug::igraphics
