#pragma once
// The editor inside a VST3 host on Linux: an IPlugView for kPlatformTypeX11EmbedWindowID. attached() opens
// a display connection of its own, makes a child window of the host's window at the editor size, puts an
// EGL window surface with a desktop OpenGL 3.3 core context on it and opens the plug-in's editor there.
// X events and redraws come from the host's Linux::IRunLoop (the IPlugFrame's): the connection's
// descriptor is registered as an event handler, and a 16 ms timer draws a frame only when something is
// dirty, the window can be seen and the shared frame pacer (frame_pacer.h) allows it; a frame redraws only
// what changed, in the graphics' backing store. While attached, the plug-in's idle ticks run on that loop
// too. The view has no thread of its own.
// The child window carries _XEMBED_INFO from its creation, for hosts that embed it as an XEmbed client.
// The child window always has the size the host gives (onSize, or the host window's own configure
// notifications); the editor is drawn at its top-left corner at the scale that fits it
// (OnParentWindowResize), cropped at the right and bottom in a window smaller than its smallest size.
// A size the editor asks for goes through IPlugFrame::resizeView as iplugview.h lays it down: getSize
// answers the current size until the host's onSize, and the window takes the new size in onSize. A host
// that answers without onSize still gets the window at the asked size, and later at its own window's size.
// Keys the editor uses are answered kResultTrue; others stay the host's.
//
// Threads: every method is called by the host on its user-interface thread, and every callback of the
// view comes from that thread's run loop.

#include <atomic>
#include <cstdint>

#include "framework/igraphics.h"
#include "framework/iplug_vst3.h"
#include "framework/message_box.h"
#include "pluginterfaces/gui/iplugview.h"
#include "pluginterfaces/gui/iplugviewcontentscalesupport.h"

namespace iplug {

// The VST3 virtual key codes and modifier bits a host passes to onKeyDown and onKeyUp (the SDK's keycodes.h,
// which the SDK copy we build with leaves out).
namespace vst3key {
enum : Steinberg::int16 {
    kBack = 1,
    kTab = 2,
    kReturn = 4,
    kEscape = 6,
    kSpace = 7,
    kNext = 8,
    kEnd = 9,
    kHome = 10,
    kLeft = 11,
    kUp = 12,
    kRight = 13,
    kDown = 14,
    kPageUp = 15,
    kPageDown = 16,
    kEnter = 19,
    kDelete = 22,
    kF1 = 40,
};
enum : Steinberg::int16 { kShift = 1 << 0, kAlternate = 1 << 1, kCommand = 1 << 2, kControl = 1 << 3 };
}  // namespace vst3key

class Vst3View : public Steinberg::IPlugView,
                 public Steinberg::IPlugViewContentScaleSupport,
                 public igraphics::IGraphicsPlatform,
                 public IMessageBoxHandler {
public:
    explicit Vst3View(IPlugVST3& plug);
    virtual ~Vst3View();
    Vst3View(const Vst3View&) = delete;
    Vst3View& operator=(const Vst3View&) = delete;

    // ---- IPlugView ----
    Steinberg::tresult PLUGIN_API isPlatformTypeSupported(Steinberg::FIDString type) override;
    Steinberg::tresult PLUGIN_API attached(void* parent, Steinberg::FIDString type) override;
    Steinberg::tresult PLUGIN_API removed() override;
    Steinberg::tresult PLUGIN_API onWheel(float distance) override;
    Steinberg::tresult PLUGIN_API onKeyDown(Steinberg::char16 key, Steinberg::int16 keyCode,
                                            Steinberg::int16 modifiers) override;
    Steinberg::tresult PLUGIN_API onKeyUp(Steinberg::char16 key, Steinberg::int16 keyCode,
                                          Steinberg::int16 modifiers) override;
    Steinberg::tresult PLUGIN_API getSize(Steinberg::ViewRect* size) override;
    Steinberg::tresult PLUGIN_API onSize(Steinberg::ViewRect* newSize) override;
    Steinberg::tresult PLUGIN_API onFocus(Steinberg::TBool state) override;
    Steinberg::tresult PLUGIN_API setFrame(Steinberg::IPlugFrame* frame) override;
    Steinberg::tresult PLUGIN_API canResize() override;
    Steinberg::tresult PLUGIN_API checkSizeConstraint(Steinberg::ViewRect* rect) override;

    // ---- IPlugViewContentScaleSupport ----
    Steinberg::tresult PLUGIN_API setContentScaleFactor(ScaleFactor factor) override;

    // ---- FUnknown ----
    Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID iid, void** obj) override;
    Steinberg::uint32 PLUGIN_API addRef() override;
    Steinberg::uint32 PLUGIN_API release() override;

    // ---- IGraphicsPlatform ----
    void PlatformResize(int windowW, int windowH) override;
    void SetPlatformCursor(igraphics::ECursor cursor) override;
    void SetKeyboardFocus(bool wanted) override;
    void RequestRedraw() override;

    // ---- IMessageBoxHandler: a modal window of its own, on this view's display connection ----
    EMsgBoxResult ShowMessageBox(const char* text, const char* caption, EMsgBoxType type) override;

    // The child window (0 while not attached); for tests and tools.
    unsigned long window() const;
    // Frames drawn since attached; for tests.
    int framesDrawn() const { return framesDrawn_.load(std::memory_order_relaxed); }
    // A frame is owed without any control being dirty (exposed, resized, a surface not yet at the window's
    // size); for tests. UI thread.
    bool redrawPending() const;

    // Two presses count as a double click within this time and distance (pixels).
    static constexpr unsigned long kDoubleClickMs = 400;
    static constexpr int kDoubleClickDistance = 4;
    static constexpr unsigned kFramePeriodMs = 16;
    // How often a window with something to draw asks the server whether it is still viewable.
    static constexpr unsigned kViewableCheckMs = 250;
    // A host that answers a resize request may resize its window later (Ardour does so from its idle
    // handler, after asking getSize again): its window's size is taken as its answer only after this time.
    static constexpr unsigned kHostResizeGraceMs = 1000;
    // How many frames are shown again while the GL surface has not yet taken a resized window's size.
    static constexpr int kSurfaceRetries = 60;

private:
    struct Impl;
    class LoopHandler;
    void onEvents();  // the display connection is readable
    void onFrame();   // the 16 ms timer
    void drawIfNeeded();
    bool shown();  // the window can be seen (mapped, viewable, not fully obscured)
    // The window's size as the host gives it: the child window takes it and the editor the scale that fits.
    void adoptSize(int w, int h);
    // The child window and the GL surface take this size; the editor keeps its scale.
    void resizeWindow(int w, int h);
    // Sizes that arrived while a resize request was under way, and the parent's size after one.
    void settleSize();
    // A key the host passed on (onKeyDown) or X delivered: true when the editor used it.
    bool sendKey(const igraphics::IKeyPress& key);
    void close();
    void closeEditor();  // the run-loop callbacks and the editor, under the tick lock

    IPlugVST3& plug_;
    std::atomic<Steinberg::uint32> refs_{1};
    Steinberg::IPlugFrame* frame_ = nullptr;
    Impl* impl_ = nullptr;
    float platformScale_ = 1.f;
    std::atomic<int> framesDrawn_{0};
};

// Which design-unit position a window pixel stands for at the given scales.
inline float PixelToDesign(int pixel, float drawScale, float platformScale) {
    const float s = drawScale * platformScale;
    return s > 0.f ? static_cast<float>(pixel) / s : static_cast<float>(pixel);
}

}  // namespace iplug
