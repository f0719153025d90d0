#include "framework/vst3_view.h"

#include "framework/frame_pacer.h"
#include "framework/text_utf.h"

#include <dlfcn.h>
#include <link.h>
#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <vector>

// X11 and EGL last: their macros (None, Bool, Status, ...) would clash with the headers above.
#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GL/gl.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/cursorfont.h>
#include <X11/keysym.h>

namespace iplug {

using namespace Steinberg;
using igraphics::ECursor;
using igraphics::IKeyPress;
using igraphics::IMouseMod;

namespace {

// X errors on our connection (a window that vanished under a focus change, say) must not end the host.
int ignoreXError(Display*, XErrorEvent*) {
    return 0;
}

class XErrorTrap {
public:
    explicit XErrorTrap(Display* d) : display_(d) {
        XSync(display_, False);
        previous_ = XSetErrorHandler(ignoreXError);
    }
    ~XErrorTrap() {
        XSync(display_, False);
        XSetErrorHandler(previous_);
    }

private:
    Display* display_;
    int (*previous_)(Display*, XErrorEvent*);
};

// The GL driver EGL loaded stays loaded for the life of the process. Unloading it with the last display
// and loading it again for the next editor costs a fraction of a second each time, and the software
// driver's compiler does not survive being unloaded and loaded again in one process in every version.
void keepGlDriverLoaded() {
    static std::atomic<bool> done{false};
    if (done.exchange(true)) return;
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void*) {
            const std::string name = info->dlpi_name ? info->dlpi_name : "";
            if (name.find("/dri/") != std::string::npos || name.find("libgallium") != std::string::npos) {
                // A new reference that is never given back, on a library already loaded.
                dlopen(name.c_str(), RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
            }
            return 0;
        },
        nullptr);
}

unsigned cursorShape(ECursor cursor) {
    switch (cursor) {
        case ECursor::IBEAM:
            return XC_xterm;
        case ECursor::WAIT:
            return XC_watch;
        case ECursor::CROSS:
            return XC_crosshair;
        case ECursor::UPARROW:
            return XC_sb_up_arrow;
        case ECursor::SIZENWSE:
            return XC_bottom_right_corner;
        case ECursor::SIZENESW:
            return XC_bottom_left_corner;
        case ECursor::SIZEWE:
            return XC_sb_h_double_arrow;
        case ECursor::SIZENS:
            return XC_sb_v_double_arrow;
        case ECursor::SIZEALL:
            return XC_fleur;
        case ECursor::INO:
            return XC_X_cursor;
        case ECursor::HAND:
            return XC_hand2;
        case ECursor::APPSTARTING:
            return XC_watch;
        case ECursor::HELP:
            return XC_question_arrow;
        case ECursor::ARROW:
        default:
            return XC_left_ptr;
    }
}

int virtualKey(KeySym sym) {
    switch (sym) {
        case XK_BackSpace:
            return igraphics::kVK_BACK;
        case XK_Tab:
        case XK_ISO_Left_Tab:
            return igraphics::kVK_TAB;
        case XK_Return:
        case XK_KP_Enter:
            return igraphics::kVK_RETURN;
        case XK_Escape:
            return igraphics::kVK_ESCAPE;
        case XK_space:
            return igraphics::kVK_SPACE;
        case XK_Prior:
        case XK_KP_Prior:
            return igraphics::kVK_PRIOR;
        case XK_Next:
        case XK_KP_Next:
            return igraphics::kVK_NEXT;
        case XK_End:
        case XK_KP_End:
            return igraphics::kVK_END;
        case XK_Home:
        case XK_KP_Home:
            return igraphics::kVK_HOME;
        case XK_Left:
        case XK_KP_Left:
            return igraphics::kVK_LEFT;
        case XK_Up:
        case XK_KP_Up:
            return igraphics::kVK_UP;
        case XK_Right:
        case XK_KP_Right:
            return igraphics::kVK_RIGHT;
        case XK_Down:
        case XK_KP_Down:
            return igraphics::kVK_DOWN;
        case XK_Delete:
        case XK_KP_Delete:
            return igraphics::kVK_DELETE;
        default:
            return igraphics::kVK_NONE;
    }
}

// The XEmbed protocol's version and the flag that asks the embedder to map the client.
constexpr long kXEmbedVersion = 0;
constexpr long kXEmbedMapped = 1 << 0;

// UTF-8 of a code point; empty for control characters.
std::string utf8Of(unsigned long cp) {
    std::string out;
    if (cp < 0x20 || cp == 0x7f || (cp >= 0x80 && cp < 0xa0) || cp > 0x10ffff) return out;
    AppendUtf8(out, static_cast<char32_t>(cp));
    return out;
}

// A key the editor did not use goes on to the host's window, as if the host had it focused.
// A key the host sent us itself (a GTK socket passes its keys on to the window it embeds) never goes back:
// the two would pass it to and fro for ever.
void forwardKey(Display* display, ::Window parent, const XEvent& e) {
    if (e.xkey.send_event) return;
    XEvent out = e;
    out.xkey.window = parent;
    out.xkey.subwindow = 0;
    out.xkey.send_event = True;
    XErrorTrap trap(display);
    XSendEvent(display, parent, True, e.type == KeyPress ? KeyPressMask : KeyReleaseMask, &out);
}

IMouseMod modsOf(unsigned state, bool left, bool right) {
    return IMouseMod(left, right, (state & ShiftMask) != 0, (state & ControlMask) != 0, (state & Mod1Mask) != 0);
}

}  // namespace

// ---- run-loop callbacks ----

// The object the host's run loop holds for the view: the display connection's handler and the frame timer.
// Disconnected when the view goes, so a loop that still calls it reaches nothing.
class Vst3View::LoopHandler : public Linux::IEventHandler, public Linux::ITimerHandler {
public:
    explicit LoopHandler(Vst3View& view) : view_(&view) {}
    virtual ~LoopHandler() = default;
    void PLUGIN_API onFDIsSet(Linux::FileDescriptor) override {
        if (view_) view_->onEvents();
    }
    void PLUGIN_API onTimer() override {
        if (view_) view_->onFrame();
    }
    void disconnect() { view_ = nullptr; }
    tresult PLUGIN_API queryInterface(const TUID iid, void** obj) override {
        if (FUnknownPrivate::iidEqual(iid, Linux::IEventHandler::iid) ||
            FUnknownPrivate::iidEqual(iid, FUnknown::iid)) {
            addRef();
            *obj = static_cast<Linux::IEventHandler*>(this);
            return kResultOk;
        }
        if (FUnknownPrivate::iidEqual(iid, Linux::ITimerHandler::iid)) {
            addRef();
            *obj = static_cast<Linux::ITimerHandler*>(this);
            return kResultOk;
        }
        *obj = nullptr;
        return kNoInterface;
    }
    uint32 PLUGIN_API addRef() override { return ++refs_; }
    uint32 PLUGIN_API release() override {
        const uint32 left = --refs_;
        if (left == 0) delete this;
        return left;
    }

private:
    Vst3View* view_;
    std::atomic<uint32> refs_{1};
};

// Everything that exists only while the view is attached.
struct Vst3View::Impl {
    Display* display = nullptr;
    ::Window parent = 0;
    ::Window window = 0;
    Colormap colormap = 0;
    XIM im = nullptr;
    XIC ic = nullptr;
    EGLDisplay egl = EGL_NO_DISPLAY;
    EGLContext context = EGL_NO_CONTEXT;
    EGLSurface surface = EGL_NO_SURFACE;
    igraphics::IGraphics* graphics = nullptr;
    Linux::IRunLoop* loop = nullptr;
    LoopHandler* handler = nullptr;
    bool fdRegistered = false;
    bool timerRegistered = false;
    bool ticksOnLoop = false;
    bool messageBoxOurs = false;
    std::map<unsigned, Cursor> cursors;
    // Pointer state, in pixels.
    int lastX = 0, lastY = 0;
    bool leftDown = false, rightDown = false;
    unsigned swallowRelease = 0;  // the release of a double click's second press has no press to end
    // The previous press, for double clicks.
    unsigned lastPressButton = 0;
    Time lastPressTime = 0;
    int lastPressX = -1000, lastPressY = -1000;
    // Whether the window can be seen: its own map state, fully obscured or not, and whether every ancestor
    // is mapped (asked of the server now and then, as no event tells when an ancestor is unmapped).
    bool mapped = true;
    bool obscured = false;
    bool viewable = true;
    std::chrono::steady_clock::time_point viewableChecked;
    FramePacer::Slot pacing{FramePacer::Shared()};
    bool redraw = true;         // exposed, resized or asked for: show the frame even when no control is dirty
    bool firstFrame = true;     // the first frame on this GL context, which sets no pace
    int width = 0, height = 0;  // the child window's size
    // A resize request is under way (frame->resizeView): sizes the host gives meanwhile wait for its end.
    bool inResizeRequest = false;
    bool sizedInRequest = false;  // the host called onSize inside the request
    int givenW = 0, givenH = 0;   // a size onSize gave during a request; 0: none
    // After a request the host window's size is compared with ours once the host has had time to act on it,
    // unless a configure notification of its window answered first.
    bool checkParent = false;
    int parentW = 0, parentH = 0;  // the host window's size as last notified
    std::chrono::steady_clock::time_point checkParentAt;
    int surfaceRetries = 0;               // frames shown again since the surface last had the window's size
    bool preservedSwap = false;           // a swap keeps the back buffer's pixels
    int swappedW = 0, swappedH = 0;       // the surface's size at the last swap
    std::vector<unsigned> forwardedKeys;  // keys pressed and passed on to the host, until released
    // Keyboard focus taken for a text entry, and where it was before.
    bool focusTaken = false;
    ::Window previousFocus = 0;
    int previousRevert = RevertToParent;
    bool inMessageBox = false;

    bool makeCurrent() const {
        return egl != EGL_NO_DISPLAY && eglMakeCurrent(egl, surface, surface, context) == EGL_TRUE;
    }
};

Vst3View::Vst3View(IPlugVST3& plug) : plug_(plug) {
    plug_.addRef();
}

Vst3View::~Vst3View() {
    close();
    plug_.release();
}

// ---- FUnknown ----

tresult PLUGIN_API Vst3View::queryInterface(const TUID iid, void** obj) {
    if (!obj) return kInvalidArgument;
    if (FUnknownPrivate::iidEqual(iid, IPlugView::iid) || FUnknownPrivate::iidEqual(iid, FUnknown::iid)) {
        addRef();
        *obj = static_cast<IPlugView*>(this);
        return kResultOk;
    }
    if (FUnknownPrivate::iidEqual(iid, IPlugViewContentScaleSupport::iid)) {
        addRef();
        *obj = static_cast<IPlugViewContentScaleSupport*>(this);
        return kResultOk;
    }
    *obj = nullptr;
    return kNoInterface;
}

uint32 PLUGIN_API Vst3View::addRef() {
    return refs_.fetch_add(1) + 1;
}

uint32 PLUGIN_API Vst3View::release() {
    const uint32 left = refs_.fetch_sub(1) - 1;
    if (left == 0) delete this;
    return left;
}

// ---- IPlugView ----

tresult PLUGIN_API Vst3View::isPlatformTypeSupported(FIDString type) {
    return type && std::strcmp(type, kPlatformTypeX11EmbedWindowID) == 0 ? kResultTrue : kResultFalse;
}

tresult PLUGIN_API Vst3View::attached(void* parent, FIDString type) {
    if (impl_ || !parent || isPlatformTypeSupported(type) != kResultTrue) return kResultFalse;
    auto* d = new Impl;
    impl_ = d;
    d->parent = static_cast<::Window>(reinterpret_cast<uintptr_t>(parent));
    auto fail = [this] {
        close();
        return kResultFalse;
    };

    d->display = XOpenDisplay(nullptr);
    if (!d->display) return fail();

    // EGL on this connection: desktop OpenGL 3.3 core, with the stencil buffer NanoVG needs.
    auto getPlatformDisplay =
        reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
    d->egl = getPlatformDisplay ? getPlatformDisplay(EGL_PLATFORM_X11_KHR, d->display, nullptr)
                                : eglGetDisplay(reinterpret_cast<EGLNativeDisplayType>(d->display));
    EGLint major = 0, minor = 0;
    if (d->egl == EGL_NO_DISPLAY || !eglInitialize(d->egl, &major, &minor) || !eglBindAPI(EGL_OPENGL_API)) {
        d->egl = EGL_NO_DISPLAY;
        return fail();
    }
    const EGLint configAttribs[] = {EGL_SURFACE_TYPE,
                                    EGL_WINDOW_BIT,
                                    EGL_RENDERABLE_TYPE,
                                    EGL_OPENGL_BIT,
                                    EGL_RED_SIZE,
                                    8,
                                    EGL_GREEN_SIZE,
                                    8,
                                    EGL_BLUE_SIZE,
                                    8,
                                    EGL_STENCIL_SIZE,
                                    8,
                                    EGL_NONE};
    EGLConfig configs[64];
    EGLint count = 0;
    if (!eglChooseConfig(d->egl, configAttribs, configs, 64, &count) || count < 1) return fail();
    // The first config whose X visual is a true-colour one of the parent's depth.
    XWindowAttributes parentAttributes{};
    {
        XErrorTrap trap(d->display);
        if (!XGetWindowAttributes(d->display, d->parent, &parentAttributes)) parentAttributes.depth = 0;
    }
    if (parentAttributes.depth == 0) return fail();
    d->parentW = parentAttributes.width;
    d->parentH = parentAttributes.height;
    EGLConfig config = nullptr;
    XVisualInfo* visual = nullptr;
    for (EGLint i = 0; i < count && !config; ++i) {
        EGLint visualId = 0;
        if (!eglGetConfigAttrib(d->egl, configs[i], EGL_NATIVE_VISUAL_ID, &visualId) || visualId == 0) continue;
        XVisualInfo wanted{};
        wanted.visualid = static_cast<VisualID>(visualId);
        int n = 0;
        XVisualInfo* found = XGetVisualInfo(d->display, VisualIDMask, &wanted, &n);
        if (found && n > 0 && found->depth == parentAttributes.depth) {
            config = configs[i];
            visual = found;
        } else if (found) {
            XFree(found);
        }
    }
    if (!config) return fail();

    d->width = std::max(1, plug_.GetEditorWidth());
    d->height = std::max(1, plug_.GetEditorHeight());
    d->colormap = XCreateColormap(d->display, d->parent, visual->visual, AllocNone);
    XSetWindowAttributes attributes{};
    attributes.colormap = d->colormap;
    attributes.border_pixel = 0;
    attributes.background_pixmap = 0;  // no background: nothing flickers before the first frame
    attributes.event_mask = ExposureMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask | EnterWindowMask |
                            LeaveWindowMask | KeyPressMask | KeyReleaseMask | FocusChangeMask | StructureNotifyMask |
                            VisibilityChangeMask;
    d->window = XCreateWindow(d->display, d->parent, 0, 0, static_cast<unsigned>(d->width),
                              static_cast<unsigned>(d->height), 0, visual->depth, InputOutput, visual->visual,
                              CWColormap | CWBorderPixel | CWBackPixmap | CWEventMask, &attributes);
    XFree(visual);
    if (!d->window) return fail();
    // An XEmbed client: the embedder reads this as soon as it learns of the window (some hosts refuse a
    // window without it), so it goes out with the window's creation.
    {
        const Atom info = XInternAtom(d->display, "_XEMBED_INFO", False);
        const long value[2] = {kXEmbedVersion, kXEmbedMapped};
        XChangeProperty(d->display, d->window, info, info, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(value), 2);
        XFlush(d->display);
    }
    XStoreName(d->display, d->window, plug_.GetConfig().pluginName);
    // The host's window tells us its size changes, whether or not the host calls onSize.
    {
        XErrorTrap trap(d->display);
        XSelectInput(d->display, d->parent, StructureNotifyMask);
    }

    // Text input: an input method for composed characters when one is available.
    XSetLocaleModifiers("");
    d->im = XOpenIM(d->display, nullptr, nullptr, nullptr);
    if (d->im)
        d->ic = XCreateIC(d->im, XNInputStyle, XIMPreeditNothing | XIMStatusNothing, XNClientWindow, d->window,
                          XNFocusWindow, d->window, nullptr);

    const EGLint contextAttribs[] = {
        EGL_CONTEXT_MAJOR_VERSION,           3,       EGL_CONTEXT_MINOR_VERSION, 3, EGL_CONTEXT_OPENGL_PROFILE_MASK,
        EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT, EGL_NONE};
    d->context = eglCreateContext(d->egl, config, EGL_NO_CONTEXT, contextAttribs);
    if (d->context == EGL_NO_CONTEXT) return fail();
    d->surface = eglCreateWindowSurface(d->egl, config, static_cast<EGLNativeWindowType>(d->window), nullptr);
    if (d->surface == EGL_NO_SURFACE || !d->makeCurrent()) return fail();
    keepGlDriverLoaded();
    eglSwapInterval(d->egl, 0);  // a swap never waits for the screen: the host's loop must not stall
    // A back buffer kept from swap to swap is the backing store: a frame draws only what changed into it.
    d->preservedSwap = eglSurfaceAttrib(d->egl, d->surface, EGL_SWAP_BEHAVIOR, EGL_BUFFER_PRESERVED) == EGL_TRUE;

    // The idle ticks move to the host's loop before the editor exists: from here on they run on this thread,
    // never beside the layout or the event handling.
    if (frame_) {
        void* obj = nullptr;
        if (frame_->queryInterface(Linux::IRunLoop::iid, &obj) == kResultOk && obj)
            d->loop = static_cast<Linux::IRunLoop*>(obj);
    }
    if (d->loop) d->ticksOnLoop = plug_.GetIdleTimer().attachRunLoop(d->loop);
    // Everything the editor does on this thread holds the tick lock, so a state the host restores from
    // another thread never runs beside it.
    auto hold = plug_.GetIdleTimer().holdTicks();

    // The editor: graphics from the plug-in's factory, drawn here, laid out by the plug-in.
    d->graphics = plug_.CreateGraphics();
    if (!d->graphics) return fail();
    d->graphics->SetPlatform(this);
    d->graphics->SetPlatformWindowScale(platformScale_);
    d->graphics->SetTargetKeepsPicture(d->preservedSwap);
    if (!d->graphics->CreateDrawContext()) {
        delete d->graphics;
        d->graphics = nullptr;
        return fail();
    }
    plug_.OpenEditor(d->graphics);
    if (d->graphics->WindowWidth() != d->width || d->graphics->WindowHeight() != d->height) {
        d->width = std::max(1, d->graphics->WindowWidth());
        d->height = std::max(1, d->graphics->WindowHeight());
        XResizeWindow(d->display, d->window, static_cast<unsigned>(d->width), static_cast<unsigned>(d->height));
    }
    d->graphics->SetSurfaceSize(d->width, d->height);
    XMapWindow(d->display, d->window);
    XFlush(d->display);
    if (!plug_.GetMessageBoxHandler()) {
        plug_.SetMessageBoxHandler(this);
        d->messageBoxOurs = true;
    }

    // Events and frames from the host's run loop.
    if (d->loop) {
        d->handler = new LoopHandler(*this);
        d->fdRegistered = d->loop->registerEventHandler(static_cast<Linux::IEventHandler*>(d->handler),
                                                        ConnectionNumber(d->display)) == kResultOk;
        d->timerRegistered =
            d->loop->registerTimer(static_cast<Linux::ITimerHandler*>(d->handler), kFramePeriodMs) == kResultOk;
    }
    d->redraw = true;
    drawIfNeeded();
    return kResultOk;
}

tresult PLUGIN_API Vst3View::removed() {
    if (!impl_) return kResultFalse;
    close();
    return kResultOk;
}

void Vst3View::close() {
    Impl* d = impl_;
    if (!d) return;
    closeEditor();
    // The ticks leave this thread only once the editor is gone.
    if (d->loop) {
        if (d->ticksOnLoop) plug_.GetIdleTimer().detachRunLoop();
        d->loop->release();
        d->loop = nullptr;
    }
    if (d->egl != EGL_NO_DISPLAY) {
        eglMakeCurrent(d->egl, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        if (d->surface != EGL_NO_SURFACE) eglDestroySurface(d->egl, d->surface);
        if (d->context != EGL_NO_CONTEXT) eglDestroyContext(d->egl, d->context);
        eglTerminate(d->egl);
        eglReleaseThread();
    }
    if (d->display) {
        if (d->ic) XDestroyIC(d->ic);
        if (d->im) XCloseIM(d->im);
        for (auto& [shape, cursor] : d->cursors) XFreeCursor(d->display, cursor);
        if (d->window) XDestroyWindow(d->display, d->window);
        if (d->colormap) XFreeColormap(d->display, d->colormap);
        XCloseDisplay(d->display);
    }
    delete d;
    impl_ = nullptr;
}

void Vst3View::closeEditor() {
    Impl* d = impl_;
    auto hold = plug_.GetIdleTimer().holdTicks();
    if (d->loop) {
        if (d->fdRegistered) d->loop->unregisterEventHandler(static_cast<Linux::IEventHandler*>(d->handler));
        if (d->timerRegistered) d->loop->unregisterTimer(static_cast<Linux::ITimerHandler*>(d->handler));
    }
    if (d->handler) {
        d->handler->disconnect();
        d->handler->release();
        d->handler = nullptr;
    }
    if (d->messageBoxOurs && plug_.GetMessageBoxHandler() == this) plug_.SetMessageBoxHandler(nullptr);
    if (d->graphics) {
        d->makeCurrent();  // the drawing context goes with the graphics
        if (d->focusTaken) SetKeyboardFocus(false);
        d->graphics->SetPlatform(nullptr);
        if (plug_.GetUI() == d->graphics) {
            plug_.CloseEditor();
        } else {
            d->graphics->DestroyDrawContext();
            delete d->graphics;
        }
        d->graphics = nullptr;
    }
}

tresult PLUGIN_API Vst3View::onWheel(float) {
    return kResultFalse;
}  // X delivers the wheel to our window
namespace {

// A VST3 virtual key code as the editor's key.
int virtualKeyOf(int16 keyCode) {
    switch (keyCode) {
        case vst3key::kBack:
            return igraphics::kVK_BACK;
        case vst3key::kTab:
            return igraphics::kVK_TAB;
        case vst3key::kReturn:
        case vst3key::kEnter:
            return igraphics::kVK_RETURN;
        case vst3key::kEscape:
            return igraphics::kVK_ESCAPE;
        case vst3key::kSpace:
            return igraphics::kVK_SPACE;
        case vst3key::kPageUp:
            return igraphics::kVK_PRIOR;
        case vst3key::kPageDown:
        case vst3key::kNext:
            return igraphics::kVK_NEXT;
        case vst3key::kEnd:
            return igraphics::kVK_END;
        case vst3key::kHome:
            return igraphics::kVK_HOME;
        case vst3key::kLeft:
            return igraphics::kVK_LEFT;
        case vst3key::kUp:
            return igraphics::kVK_UP;
        case vst3key::kRight:
            return igraphics::kVK_RIGHT;
        case vst3key::kDown:
            return igraphics::kVK_DOWN;
        case vst3key::kDelete:
            return igraphics::kVK_DELETE;
        default:
            return igraphics::kVK_NONE;
    }
}

IKeyPress keyOf(char16 key, int16 keyCode, int16 modifiers) {
    IKeyPress press(nullptr, virtualKeyOf(keyCode), (modifiers & vst3key::kShift) != 0,
                    (modifiers & (vst3key::kCommand | vst3key::kControl)) != 0, (modifiers & vst3key::kAlternate) != 0);
    if (key >= 0x20 && key != 0x7f && !(key >= 0xD800 && key <= 0xDFFF)) {
        std::string u;
        AppendUtf8(u, static_cast<char32_t>(key));
        std::memcpy(press.utf8, u.data(), std::min(u.size(), sizeof(press.utf8) - 1));
    }
    if (press.VK == igraphics::kVK_SPACE) press.utf8[0] = ' ';
    return press;
}

}  // namespace

bool Vst3View::sendKey(const IKeyPress& key) {
    Impl* d = impl_;
    if (!d || !d->graphics || d->inMessageBox) return false;
    if (key.VK == igraphics::kVK_NONE && !key.utf8[0]) return false;
    igraphics::IGraphics& g = *d->graphics;
    const float ds = g.GetDrawScale(), ps = g.GetPlatformWindowScale();
    const bool used = g.OnKeyDown(PixelToDesign(d->lastX, ds, ps), PixelToDesign(d->lastY, ds, ps), key);
    if (used) d->redraw = true;
    return used;
}

// Hosts that keep the keyboard pass keys on here; the ones the editor does not use stay theirs.
tresult PLUGIN_API Vst3View::onKeyDown(char16 key, int16 keyCode, int16 modifiers) {
    auto hold = plug_.GetIdleTimer().holdTicks();
    return sendKey(keyOf(key, keyCode, modifiers)) ? kResultTrue : kResultFalse;
}

tresult PLUGIN_API Vst3View::onKeyUp(char16 key, int16 keyCode, int16 modifiers) {
    // The release of a key the editor takes while an entry or a menu is open is the editor's too.
    Impl* d = impl_;
    if (!d || !d->graphics) return kResultFalse;
    const bool open = d->graphics->IsTextEntryOpen() || d->graphics->IsPopupMenuOpen();
    const IKeyPress press = keyOf(key, keyCode, modifiers);
    return open && (press.VK != igraphics::kVK_NONE || press.utf8[0]) ? kResultTrue : kResultFalse;
}
tresult PLUGIN_API Vst3View::onFocus(TBool) {
    return kResultOk;
}

tresult PLUGIN_API Vst3View::getSize(ViewRect* size) {
    if (!size) return kInvalidArgument;
    int w = plug_.GetEditorWidth(), h = plug_.GetEditorHeight();
    if (impl_ && impl_->graphics) {
        if (impl_->inResizeRequest && !impl_->sizedInRequest) {
            // A host checks whether our request changes anything against this: until its onSize the view
            // keeps the size it has.
            w = impl_->width;
            h = impl_->height;
        } else {
            w = impl_->graphics->WindowWidth();
            h = impl_->graphics->WindowHeight();
        }
    }
    *size = ViewRect(0, 0, std::max(1, w), std::max(1, h));
    return kResultOk;
}

tresult PLUGIN_API Vst3View::onSize(ViewRect* newSize) {
    if (!newSize) return kInvalidArgument;
    const int w = newSize->getWidth(), h = newSize->getHeight();
    if (w <= 0 || h <= 0) return kResultFalse;
    if (!impl_ || !impl_->graphics) {
        plug_.SetEditorSize(w, h);  // the editor opens at the host's size
        return kResultOk;
    }
    Impl* d = impl_;
    if (d->inResizeRequest) {
        // The host's answer to our request: the window takes its size now. The editor is in the middle of
        // its own resize and takes the scale that fits this size once the request is over.
        d->sizedInRequest = true;
        d->givenW = w;
        d->givenH = h;
        resizeWindow(w, h);
        return kResultOk;
    }
    auto hold = plug_.GetIdleTimer().holdTicks();
    adoptSize(w, h);
    return kResultOk;
}

void Vst3View::resizeWindow(int w, int h) {
    Impl* d = impl_;
    if (w != d->width || h != d->height) {
        d->width = w;
        d->height = h;
        XResizeWindow(d->display, d->window, static_cast<unsigned>(w), static_cast<unsigned>(h));
        XFlush(d->display);
    }
    d->graphics->SetSurfaceSize(w, h);
    d->redraw = true;
}

void Vst3View::adoptSize(int w, int h) {
    Impl* d = impl_;
    if (!d || !d->graphics || w <= 0 || h <= 0) return;
    resizeWindow(w, h);
    // The editor takes the scale that fits this size; it is drawn at the window's top-left corner.
    plug_.OnParentWindowResize(w, h);
    d->graphics->SetAllControlsDirty();
}

void Vst3View::settleSize() {
    Impl* d = impl_;
    if (!d || !d->graphics || d->inResizeRequest) return;
    if (d->givenW > 0) {
        // The host gave another size than the one asked for.
        const int w = d->givenW, h = d->givenH;
        d->givenW = d->givenH = 0;
        adoptSize(w, h);
    }
    if (d->checkParent && std::chrono::steady_clock::now() >= d->checkParentAt) {
        // A host that answered the request without resizing its window (or not yet): its window's size
        // holds until it tells otherwise by a configure notification.
        d->checkParent = false;
        XWindowAttributes a{};
        bool known = false;
        {
            XErrorTrap trap(d->display);
            known = XGetWindowAttributes(d->display, d->parent, &a) != 0;
        }
        if (known && a.width > 0 && a.height > 0 && (a.width != d->width || a.height != d->height))
            adoptSize(a.width, a.height);
    }
}

tresult PLUGIN_API Vst3View::setFrame(IPlugFrame* frame) {
    frame_ = frame;  // not referenced: the frame owns the view's place in the host
    return kResultOk;
}

tresult PLUGIN_API Vst3View::canResize() {
    return kResultTrue;
}

tresult PLUGIN_API Vst3View::checkSizeConstraint(ViewRect* rect) {
    if (!rect) return kInvalidArgument;
    int w = rect->getWidth(), h = rect->getHeight();
    plug_.ConstrainEditorResize(w, h);
    rect->right = rect->left + w;
    rect->bottom = rect->top + h;
    return kResultTrue;
}

tresult PLUGIN_API Vst3View::setContentScaleFactor(ScaleFactor factor) {
    if (!(factor > 0.f) || !std::isfinite(factor)) return kResultFalse;
    platformScale_ = factor;
    if (impl_ && impl_->graphics) {
        igraphics::IGraphics* g = impl_->graphics;
        g->SetPlatformWindowScale(factor);
        // Same draw scale, new pixel size: the window follows.
        g->Resize(g->Width(), g->Height(), g->GetDrawScale(), true);
        impl_->redraw = true;
    }
    return kResultTrue;
}

// ---- IGraphicsPlatform ----

void Vst3View::PlatformResize(int windowW, int windowH) {
    if (!impl_ || windowW <= 0 || windowH <= 0) return;
    Impl* d = impl_;
    ViewRect rect(0, 0, windowW, windowH);
    d->givenW = d->givenH = 0;
    d->sizedInRequest = false;
    d->inResizeRequest = true;
    const tresult answer = frame_ ? frame_->resizeView(this, &rect) : kResultFalse;
    d->inResizeRequest = false;
    // A host that follows the VST3 contract calls onSize inside resizeView when the size changes, and the
    // window took its size there. Others answer without it, now or later, or never resize: the window takes
    // the asked size now, and what the host really gave is settled before the next frame.
    if (!d->sizedInRequest) resizeWindow(windowW, windowH);
    if (d->givenW == windowW && d->givenH == windowH) d->givenW = d->givenH = 0;
    d->checkParent = frame_ != nullptr && answer == kResultOk;
    d->checkParentAt = std::chrono::steady_clock::now() + std::chrono::milliseconds(kHostResizeGraceMs);
    d->redraw = true;
}

void Vst3View::SetPlatformCursor(ECursor cursor) {
    if (!impl_) return;
    Impl* d = impl_;
    const unsigned shape = cursorShape(cursor);
    auto it = d->cursors.find(shape);
    if (it == d->cursors.end()) it = d->cursors.emplace(shape, XCreateFontCursor(d->display, shape)).first;
    XDefineCursor(d->display, d->window, it->second);
    XFlush(d->display);
}

void Vst3View::SetKeyboardFocus(bool wanted) {
    if (!impl_) return;
    Impl* d = impl_;
    XErrorTrap trap(d->display);
    if (wanted && !d->focusTaken) {
        XGetInputFocus(d->display, &d->previousFocus, &d->previousRevert);
        XSetInputFocus(d->display, d->window, RevertToParent, CurrentTime);
        if (d->ic) XSetICFocus(d->ic);
        d->focusTaken = true;
    } else if (!wanted && d->focusTaken) {
        d->focusTaken = false;
        if (d->ic) XUnsetICFocus(d->ic);
        // Back to whoever had it; the host's window when that was us or nobody.
        ::Window target = d->previousFocus;
        if (target == d->window || target == 0 /* None */) target = d->parent;
        XSetInputFocus(d->display, target, RevertToParent, CurrentTime);
    }
}

void Vst3View::RequestRedraw() {
    if (impl_) impl_->redraw = true;
}

unsigned long Vst3View::window() const {
    return impl_ ? impl_->window : 0;
}

// ---- events and frames ----

void Vst3View::onFrame() {
    auto hold = plug_.GetIdleTimer().holdTicks();
    onEvents();  // Xlib may hold events it read while we drew: the descriptor would not wake us for them
    settleSize();
    drawIfNeeded();
}

bool Vst3View::shown() {
    Impl* d = impl_;
    if (!d->mapped || d->obscured) return false;
    // Hidden by the host (an ancestor unmapped) sends no event to this window: asked of the server at most
    // every kViewableCheckMs while there is something to draw. Coming back does send one (visibility).
    const auto now = std::chrono::steady_clock::now();
    if (now - d->viewableChecked >= std::chrono::milliseconds(kViewableCheckMs)) {
        d->viewableChecked = now;
        XWindowAttributes attributes{};
        XErrorTrap trap(d->display);
        if (XGetWindowAttributes(d->display, d->window, &attributes)) d->viewable = attributes.map_state == IsViewable;
    }
    return d->viewable;
}

bool Vst3View::redrawPending() const {
    return impl_ && impl_->redraw;
}

void Vst3View::drawIfNeeded() {
    Impl* d = impl_;
    if (!d || !d->graphics || d->inMessageBox) return;
    const bool dirty = d->graphics->IsDirty();
    // What is dirty stays dirty while the window cannot be seen, for the first frame once it can.
    if ((!dirty && !d->redraw) || !shown()) {
        d->pacing.NothingToDraw();
        return;
    }
    const bool urgent = d->redraw || !d->graphics->OnlyRefreshDisplaysDirty();
    const auto start = std::chrono::steady_clock::now();
    if (!d->pacing.MayDraw(start, urgent)) return;
    if (!d->makeCurrent()) return;
    d->redraw = false;
    if (d->preservedSwap) {
        // A surface whose size changed since the last swap gets new buffers: the frame is drawn whole.
        EGLint w = 0, h = 0;
        eglQuerySurface(d->egl, d->surface, EGL_WIDTH, &w);
        eglQuerySurface(d->egl, d->surface, EGL_HEIGHT, &h);
        if (w != d->swappedW || h != d->swappedH || d->surfaceRetries > 0) d->graphics->TargetChanged();
    }
    // Exposed or asked for with nothing dirty: the backing store is shown again as it is.
    if (dirty || !d->graphics->PresentBackingStore()) d->graphics->DrawDirty();
    glFinish();
    eglSwapBuffers(d->egl, d->surface);
    // The surface follows a resized window only at a later swap: until it has the window's size, what was
    // shown may be cropped, so it is shown again (a bounded number of times).
    EGLint sw = 0, sh = 0;
    eglQuerySurface(d->egl, d->surface, EGL_WIDTH, &sw);
    eglQuerySurface(d->egl, d->surface, EGL_HEIGHT, &sh);
    d->swappedW = sw;
    d->swappedH = sh;
    if (sw == d->width && sh == d->height) {
        d->surfaceRetries = 0;
    } else if (d->surfaceRetries < kSurfaceRetries) {
        ++d->surfaceRetries;
        d->redraw = true;
    }
    d->pacing.FrameDone(start, std::chrono::steady_clock::now(), !d->firstFrame);
    d->firstFrame = false;
    framesDrawn_.fetch_add(1, std::memory_order_relaxed);
}

void Vst3View::onEvents() {
    Impl* d = impl_;
    if (!d || !d->display || d->inMessageBox) return;
    auto hold = plug_.GetIdleTimer().holdTicks();
    while (impl_ == d && XPending(d->display) > 0) {
        XEvent e;
        XNextEvent(d->display, &e);
        if (XFilterEvent(&e, 0)) continue;  // taken by the input method
        if (e.type == ConfigureNotify && e.xconfigure.window == d->parent && d->graphics) {
            // The host's window has its size: the view follows it, whoever changed it. Only the latest of
            // a burst counts (a drag of the corner asks for many sizes).
            XEvent later;
            while (XCheckTypedWindowEvent(d->display, d->parent, ConfigureNotify, &later)) e = later;
            const int w = e.xconfigure.width, h = e.xconfigure.height;
            if (w == d->parentW && h == d->parentH) continue;  // moved, not resized
            d->parentW = w;
            d->parentH = h;
            d->checkParent = false;  // the host has answered
            if (d->inResizeRequest) {
                d->givenW = w;
                d->givenH = h;
            } else if (w != d->width || h != d->height) {
                adoptSize(w, h);
            }
            continue;
        }
        if (e.xany.window != d->window || !d->graphics) continue;
        igraphics::IGraphics& g = *d->graphics;
        const float ds = g.GetDrawScale(), ps = g.GetPlatformWindowScale();
        auto x = [&](int px) { return PixelToDesign(px, ds, ps); };
        switch (e.type) {
            case Expose:
                if (e.xexpose.count == 0) d->redraw = true;
                d->viewable = true;  // only a viewable, not fully obscured window is exposed
                d->obscured = false;
                break;
            case MapNotify:
                d->mapped = true;
                d->viewableChecked = {};  // asked again before the next frame
                break;
            case UnmapNotify:
                d->mapped = false;
                break;
            case VisibilityNotify:
                // Sent only for a viewable window: also tells that a hidden ancestor came back.
                d->viewable = true;
                d->obscured = e.xvisibility.state == VisibilityFullyObscured;
                break;
            case ButtonPress: {
                const unsigned b = e.xbutton.button;
                d->lastX = e.xbutton.x;
                d->lastY = e.xbutton.y;
                if (b == Button4 || b == Button5) {
                    g.OnMouseWheel(x(d->lastX), x(d->lastY), modsOf(e.xbutton.state, false, false),
                                   b == Button4 ? 1.f : -1.f);
                    break;
                }
                if (b != Button1 && b != Button3) break;
                const bool left = b == Button1;
                (left ? d->leftDown : d->rightDown) = true;
                const IMouseMod mod = modsOf(e.xbutton.state, left, !left);
                const bool doubleClick = b == d->lastPressButton &&
                                         e.xbutton.time - d->lastPressTime <= kDoubleClickMs &&
                                         std::abs(e.xbutton.x - d->lastPressX) <= kDoubleClickDistance &&
                                         std::abs(e.xbutton.y - d->lastPressY) <= kDoubleClickDistance;
                if (doubleClick) {
                    d->lastPressButton = 0;  // a third press starts a new pair
                    d->swallowRelease = b;
                    (left ? d->leftDown : d->rightDown) = false;
                    g.OnMouseDblClick(x(d->lastX), x(d->lastY), mod);
                } else {
                    d->lastPressButton = b;
                    d->lastPressTime = e.xbutton.time;
                    d->lastPressX = e.xbutton.x;
                    d->lastPressY = e.xbutton.y;
                    g.OnMouseDown(x(d->lastX), x(d->lastY), mod);
                }
                break;
            }
            case ButtonRelease: {
                const unsigned b = e.xbutton.button;
                if (b != Button1 && b != Button3) break;
                const bool left = b == Button1;
                if (d->swallowRelease == b) {
                    d->swallowRelease = 0;
                    break;
                }
                if (!(left ? d->leftDown : d->rightDown)) break;
                (left ? d->leftDown : d->rightDown) = false;
                d->lastX = e.xbutton.x;
                d->lastY = e.xbutton.y;
                g.OnMouseUp(x(d->lastX), x(d->lastY), modsOf(e.xbutton.state, left, !left));
                break;
            }
            case MotionNotify: {
                // Only the latest position of a burst matters.
                while (XCheckTypedWindowEvent(d->display, d->window, MotionNotify, &e)) {
                }
                const int px = e.xmotion.x, py = e.xmotion.y;
                if (d->leftDown || d->rightDown) {
                    const float dx = x(px) - x(d->lastX), dy = x(py) - x(d->lastY);
                    d->lastX = px;
                    d->lastY = py;
                    g.OnMouseDrag(x(px), x(py), dx, dy, modsOf(e.xmotion.state, d->leftDown, d->rightDown));
                } else {
                    d->lastX = px;
                    d->lastY = py;
                    g.OnMouseOver(x(px), x(py), modsOf(e.xmotion.state, false, false));
                }
                break;
            }
            case EnterNotify:
                d->lastX = e.xcrossing.x;
                d->lastY = e.xcrossing.y;
                if (!d->leftDown && !d->rightDown)
                    g.OnMouseOver(x(d->lastX), x(d->lastY), modsOf(e.xcrossing.state, false, false));
                break;
            case LeaveNotify:
                // Not while a button holds the pointer; a release outside the window ends the grab with
                // a leave of its own (NotifyUngrab).
                if (!d->leftDown && !d->rightDown && e.xcrossing.mode != NotifyGrab) g.OnMouseOut();
                break;
            case KeyPress: {
                d->lastPressButton = 0;  // a key between two presses makes them two clicks
                char text[32] = {};
                KeySym sym = NoSymbol;
                int n = 0;
                if (d->ic) {
                    Status status = 0;
                    n = Xutf8LookupString(d->ic, &e.xkey, text, sizeof(text) - 1, &sym, &status);
                    if (status != XLookupChars && status != XLookupBoth) n = 0;
                    if (status == XLookupChars) sym = NoSymbol;
                } else {
                    n = XLookupString(&e.xkey, text, sizeof(text) - 1, &sym, nullptr);
                    // Latin-1 from XLookupString; keysyms carry the code point for the rest.
                    unsigned long cp = 0;
                    if (sym >= 0x20 && sym <= 0xff)
                        cp = sym;
                    else if ((sym & 0xff000000) == 0x01000000)
                        cp = sym & 0x00ffffff;
                    const std::string u = cp ? utf8Of(cp) : std::string();
                    std::memset(text, 0, sizeof(text));
                    std::memcpy(text, u.data(), std::min(u.size(), sizeof(text) - 1));
                    n = static_cast<int>(u.size());
                }
                const int vk = virtualKey(sym);
                std::string chars = n > 0 ? std::string(text, static_cast<size_t>(n)) : std::string();
                if (!chars.empty() && static_cast<unsigned char>(chars[0]) < 0x20) chars.clear();  // control codes
                const unsigned state = e.xkey.state;
                // With Ctrl held the lookup gives a control code: the letter is what a shortcut needs.
                if ((state & ControlMask) && chars.empty() &&
                    ((sym >= XK_a && sym <= XK_z) || (sym >= XK_A && sym <= XK_Z)))
                    chars.assign(1, static_cast<char>(sym));
                IKeyPress key(nullptr, vk, (state & ShiftMask) != 0, (state & ControlMask) != 0,
                              (state & Mod1Mask) != 0);
                // One character (at most 4 bytes) per key press; a composed sequence keeps its first.
                size_t len = 0;
                while (len < chars.size() && len < sizeof(key.utf8) - 1) {
                    const auto c = static_cast<unsigned char>(chars[len]);
                    const size_t step = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : 4;
                    if (len + step > sizeof(key.utf8) - 1) break;
                    len += step;
                }
                std::memcpy(key.utf8, chars.data(), std::min(len, chars.size()));
                if (!sendKey(key) && !e.xkey.send_event) {
                    forwardKey(d->display, d->parent, e);
                    d->forwardedKeys.push_back(e.xkey.keycode);
                }
                break;
            }
            case KeyRelease: {
                // The release goes where its press went.
                auto it = std::find(d->forwardedKeys.begin(), d->forwardedKeys.end(), e.xkey.keycode);
                if (it != d->forwardedKeys.end()) {
                    d->forwardedKeys.erase(it);
                    forwardKey(d->display, d->parent, e);
                }
                break;
            }
            case ClientMessage:
                // XEmbed messages (embedded, activation, logical focus, modality) change nothing here: the
                // editor takes the real X focus only while a text entry is open, and its window is shown
                // whenever it is mapped. Other messages are not ours either.
                break;
            case FocusOut:
                // Taking the focus from the pointer-root focus ends that focus on our own window
                // (detail NotifyPointer): that is no loss.
                if ((e.xfocus.mode == NotifyNormal || e.xfocus.mode == NotifyWhileGrabbed) &&
                    e.xfocus.detail != NotifyPointer && e.xfocus.detail != NotifyInferior) {
                    if (d->focusTaken && g.IsTextEntryOpen()) g.OnFocusLost();
                    if (!g.IsTextEntryOpen()) d->focusTaken = false;
                }
                break;
            default:
                break;
        }
    }
}

// ---- message box ----

EMsgBoxResult Vst3View::ShowMessageBox(const char* text, const char* caption, EMsgBoxType type) {
    Impl* d = impl_;
    if (!d || !d->display || d->inMessageBox) return EMsgBoxResult::kNoResult;
    Display* dpy = d->display;
    const int screen = DefaultScreen(dpy);
    const ::Window root = RootWindow(dpy, screen);
    XFontStruct* font = XLoadQueryFont(dpy, "fixed");
    if (!font) return EMsgBoxResult::kNoResult;
    const int lineH = font->ascent + font->descent + 2;
    auto textW = [&](const std::string& s) { return XTextWidth(font, s.c_str(), static_cast<int>(s.size())); };

    // Lines of at most ~60 characters, broken at spaces; the text's own line breaks kept.
    std::vector<std::string> lines;
    {
        std::string all = text ? text : "", line;
        size_t start = 0;
        while (start <= all.size()) {
            size_t end = all.find('\n', start);
            if (end == std::string::npos) end = all.size();
            std::string para = all.substr(start, end - start);
            while (para.size() > 60) {
                size_t cut = para.rfind(' ', 60);
                if (cut == std::string::npos || cut == 0) cut = 60;
                lines.push_back(para.substr(0, cut));
                para = para.substr(cut == para.size() ? cut : cut + (para[cut] == ' ' ? 1 : 0));
            }
            lines.push_back(para);
            start = end + 1;
        }
    }
    const bool yesNo = type == EMsgBoxType::kMB_YESNO;
    const std::vector<std::string> labels =
        yesNo ? std::vector<std::string>{"Yes", "No"} : std::vector<std::string>{"OK"};
    const int buttonW = 80, buttonH = lineH + 10, pad = 16;
    int contentW = 2 * buttonW + pad;
    for (const auto& l : lines) contentW = std::max(contentW, textW(l));
    const int boxW = contentW + 2 * pad;
    const int boxH = pad + static_cast<int>(lines.size()) * lineH + pad + buttonH + pad;

    // Centred over the editor.
    int ex = 0, ey = 0;
    ::Window child = 0;
    XTranslateCoordinates(dpy, d->window, root, 0, 0, &ex, &ey, &child);
    const int bx = std::max(0, ex + (d->width - boxW) / 2), by = std::max(0, ey + (d->height - boxH) / 2);
    const unsigned long black = BlackPixel(dpy, screen), white = WhitePixel(dpy, screen);
    ::Window box = XCreateSimpleWindow(dpy, root, bx, by, static_cast<unsigned>(boxW), static_cast<unsigned>(boxH), 1,
                                       black, white);
    XStoreName(dpy, box, caption && *caption ? caption : plug_.GetConfig().pluginName);
    // A dialog of the host's window: the top-level that holds our editor.
    ::Window top = d->parent, parentOfTop = 0, rootReturn = 0;
    for (;;) {
        ::Window* children = nullptr;
        unsigned n = 0;
        if (!XQueryTree(dpy, top, &rootReturn, &parentOfTop, &children, &n)) break;
        if (children) XFree(children);
        if (parentOfTop == rootReturn || parentOfTop == 0) break;
        top = parentOfTop;
    }
    XSetTransientForHint(dpy, box, top);
    Atom typeAtom = XInternAtom(dpy, "_NET_WM_WINDOW_TYPE", False);
    Atom dialogAtom = XInternAtom(dpy, "_NET_WM_WINDOW_TYPE_DIALOG", False);
    XChangeProperty(dpy, box, typeAtom, XA_ATOM, 32, PropModeReplace, reinterpret_cast<unsigned char*>(&dialogAtom), 1);
    Atom deleteAtom = XInternAtom(dpy, "WM_DELETE_WINDOW", False);
    XSetWMProtocols(dpy, box, &deleteAtom, 1);
    XSelectInput(dpy, box, ExposureMask | ButtonPressMask | ButtonReleaseMask | KeyPressMask | StructureNotifyMask);
    GC gc = XCreateGC(dpy, box, 0, nullptr);
    XSetFont(dpy, gc, font->fid);
    XMapRaised(dpy, box);

    auto buttonRect = [&](size_t i, int& x0, int& y0) {
        const int total = static_cast<int>(labels.size()) * buttonW + (static_cast<int>(labels.size()) - 1) * pad;
        x0 = (boxW - total) / 2 + static_cast<int>(i) * (buttonW + pad);
        y0 = boxH - pad - buttonH;
    };
    auto paint = [&] {
        XSetForeground(dpy, gc, white);
        XFillRectangle(dpy, box, gc, 0, 0, static_cast<unsigned>(boxW), static_cast<unsigned>(boxH));
        XSetForeground(dpy, gc, black);
        for (size_t i = 0; i < lines.size(); ++i)
            XDrawString(dpy, box, gc, pad, pad + static_cast<int>(i) * lineH + font->ascent, lines[i].c_str(),
                        static_cast<int>(lines[i].size()));
        for (size_t i = 0; i < labels.size(); ++i) {
            int x0 = 0, y0 = 0;
            buttonRect(i, x0, y0);
            XDrawRectangle(dpy, box, gc, x0, y0, buttonW, buttonH);
            if (i == 0) XDrawRectangle(dpy, box, gc, x0 + 2, y0 + 2, buttonW - 4, buttonH - 4);  // the default
            XDrawString(dpy, box, gc, x0 + (buttonW - textW(labels[i])) / 2, y0 + 5 + font->ascent, labels[i].c_str(),
                        static_cast<int>(labels[i].size()));
        }
        XFlush(dpy);
    };

    // A loop of its own, on this connection only: the host's loop is never entered, so nothing deadlocks.
    d->inMessageBox = true;
    EMsgBoxResult result = EMsgBoxResult::kNoResult;
    bool focused = false;
    const EMsgBoxResult first = yesNo ? EMsgBoxResult::kYES : EMsgBoxResult::kOK;
    const EMsgBoxResult cancel = yesNo ? EMsgBoxResult::kNO : EMsgBoxResult::kOK;
    while (result == EMsgBoxResult::kNoResult) {
        if (XPending(dpy) == 0) {
            pollfd p{ConnectionNumber(dpy), POLLIN, 0};
            poll(&p, 1, 50);
            if (XPending(dpy) == 0) continue;
        }
        XEvent e;
        XNextEvent(dpy, &e);
        if (e.xany.window == d->window) {
            if (e.type == Expose) d->redraw = true;  // drawn once the box is gone
            continue;                                // the editor takes no input while the box is up
        }
        if (e.xany.window != box) continue;
        switch (e.type) {
            case MapNotify:
                if (!focused) {
                    XErrorTrap trap(dpy);
                    XSetInputFocus(dpy, box, RevertToParent, CurrentTime);
                    focused = true;
                }
                break;
            case Expose:
                if (e.xexpose.count == 0) paint();
                break;
            case ButtonRelease:
                for (size_t i = 0; i < labels.size(); ++i) {
                    int x0 = 0, y0 = 0;
                    buttonRect(i, x0, y0);
                    if (e.xbutton.x >= x0 && e.xbutton.x < x0 + buttonW && e.xbutton.y >= y0 &&
                        e.xbutton.y < y0 + buttonH)
                        result = i == 0 ? first : EMsgBoxResult::kNO;
                }
                break;
            case KeyPress: {
                const KeySym sym = XLookupKeysym(&e.xkey, 0);
                if (sym == XK_Return || sym == XK_KP_Enter) result = first;
                if (sym == XK_Escape) result = cancel;
                break;
            }
            case ClientMessage:
                if (static_cast<Atom>(e.xclient.data.l[0]) == deleteAtom) result = cancel;
                break;
            default:
                break;
        }
    }
    XFreeGC(dpy, gc);
    XDestroyWindow(dpy, box);
    XFreeFont(dpy, font);
    XFlush(dpy);
    d->inMessageBox = false;
    d->redraw = true;
    if (d->focusTaken) {
        XErrorTrap trap(dpy);
        XSetInputFocus(dpy, d->window, RevertToParent, CurrentTime);
    }
    return result;
}

// ---- the plug-in's default view ----

IPlugView* IPlugVST3::CreateEditorView() {
    return HasUI() ? new Vst3View(*this) : nullptr;
}

}  // namespace iplug
