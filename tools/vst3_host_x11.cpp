/*
 * Runs real X11 sessions for plug-in editors: it starts a private Xvfb server and an openbox
 * window manager, embeds a VST3 view in a host window, feeds it synthetic input and reads its
 * pixels back. Starting Xvfb points DISPLAY at the new server, and whatever opens a display
 * afterwards, here or in a spawned child, follows that variable, so the server has to come first.
 * EditorWindow is also the view's IPlugFrame: the view's resize requests come back into
 * resizeView(), where the chosen resizing mode decides how the host answers. The run loop drives
 * its late resizes and key forwarding through two small reference-counted handlers. XInput acts
 * over its own connection.
 */
#include "tools/vst3_host_x11.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STB_IMAGE_WRITE_STATIC
#include <stb_image_write.h>

// X11 last: its macros clash with the SDK's names.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

// Handed to both spawned programs, so they inherit the current DISPLAY along with the rest of the
// environment.
extern char** environ;

namespace sorvo::host {

using namespace Steinberg;

namespace {
Display* dpy(void* d) {
    return static_cast<Display*>(d);
}

// Pixel of an XImage as RGBA, for the 24/32-bit true-colour visuals Xvfb and desktops use.
void pixelOf(XImage* image, int x, int y, unsigned char* out) {
    const unsigned long p = XGetPixel(image, x, y);
    auto channel = [p](unsigned long mask) {
        // A visual without this channel has a zero mask; the shift search below would never end on
        // it.
        if (!mask) return static_cast<unsigned char>(0);
        int shift = 0;
        while (!((mask >> shift) & 1)) ++shift;
        // The channel's largest value, used to stretch narrow channels to 0..255. With mask 0xF800
        // the shift is 11 and max is 31, so a stored 16 becomes 16 * 255 / 31 = 131 and a stored
        // 31 becomes 255.
        const unsigned long max = mask >> shift;
        return static_cast<unsigned char>(((p & mask) >> shift) * 255 / max);
    };
    out[0] = channel(image->red_mask);
    out[1] = channel(image->green_mask);
    out[2] = channel(image->blue_mask);
    // The image's alpha bits, if it has any, are ignored: each pixel comes out opaque.
    out[3] = 255;
}
}  // namespace

// ---- Xvfb ----

std::unique_ptr<Xvfb> Xvfb::start(std::string& error, const std::string& screen) {
    // Two Xvfb started at once on one number can both come up on it: the server's own lock shares a
    // temporary name per display. Every starter of ours (tests run in parallel, the Ardour script)
    // takes this lock from choosing a number until the server is ready.
    const char* const lockPath = "/tmp/.sorvo-xvfb-start.lock";
    // O_CLOEXEC matters here: an flock belongs to the open file description, so a server that
    // inherited the descriptor would hold the lock for as long as it ran.
    int startLock = open(lockPath, O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    // A read-only descriptor is enough for flock, so a file that can't be opened for writing still
    // serves as the lock.
    if (startLock < 0) startLock = open(lockPath, O_RDONLY | O_CLOEXEC);
    if (startLock >= 0) {
        fchmod(startLock, 0666);  // shared by users; fails harmlessly when another user made it
        // A signal can interrupt the wait, so only EINTR is tried again. On another error, or with
        // no lock file at all, the start goes on without the lock.
        while (flock(startLock, LOCK_EX) != 0 && errno == EINTR) {
        }
    }
    // Drops the lock on each way out of the function, success included, so it is held until the
    // server has accepted a connection.
    struct Release {
        int fd;
        ~Release() {
            if (fd >= 0) close(fd);  // closing drops the lock
        }
    } release{startLock};
    // The process id spreads the starting points over 90..489, so parallel processes seldom try
    // the same number first. Process 1234 begins at 90 + 34 = 124 and counts up to 989 at most.
    for (int n = 90 + static_cast<int>(getpid() % 400); n < 990; ++n) {
        const std::string lock = "/tmp/.X" + std::to_string(n) + "-lock";
        const std::string sock = "/tmp/.X11-unix/X" + std::to_string(n);
        struct stat st {};
        // Either the lock file or the socket marks the number as taken, even if it was left behind
        // by a server that is gone.
        if (stat(lock.c_str(), &st) == 0 || stat(sock.c_str(), &st) == 0) continue;
        int fds[2];
        if (pipe(fds) != 0) break;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The child keeps just the write end, whose number it gets through -displayfd.
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        const std::string display = ":" + std::to_string(n), fd = std::to_string(fds[1]);
        const char* argv[] = {"Xvfb",         display.c_str(), "-displayfd", fd.c_str(), "-screen", "0",
                              screen.c_str(), "-nolisten",     "tcp",        "-noreset", nullptr};
        pid_t pid = -1;
        const int rc = posix_spawnp(&pid, "Xvfb", &actions, nullptr, const_cast<char* const*>(argv), environ);
        posix_spawn_file_actions_destroy(&actions);
        // The parent must give up its copy of the write end: only then does the pipe report end of
        // file when Xvfb exits without writing, instead of leaving the poll to run its full ten
        // seconds.
        close(fds[1]);
        if (rc != 0) {
            close(fds[0]);
            error = "cannot start Xvfb (tools/setup.sh installs xvfb)";
            return nullptr;
        }
        // Xvfb writes the display number when it is ready, or exits when another server has the number.
        char buffer[16] = {};
        pollfd p{fds[0], POLLIN, 0};
        // An exited server also wakes the poll, but then read returns 0 and the number counts as
        // failed. What was written is not compared with n; that something arrived is enough.
        const bool ready = poll(&p, 1, 10000) > 0 && read(fds[0], buffer, sizeof(buffer) - 1) > 0;
        close(fds[0]);
        if (!ready) {
            // The server may still be running after a timeout, so it is killed and reaped before
            // the next number is tried.
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
            continue;
        }
        // Ready means accepting connections: try one before handing the server out.
        bool accepting = false;
        // Up to 200 tries with 10 ms pauses, about two seconds in all.
        for (int attempt = 0; attempt < 200 && !accepting; ++attempt) {
            if (Display* probe = XOpenDisplay(display.c_str())) {
                XCloseDisplay(probe);
                accepting = true;
            } else {
                usleep(10000);
            }
        }
        if (!accepting) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
            continue;
        }
        std::unique_ptr<Xvfb> server(new Xvfb);
        server->pid_ = pid;
        server->display_ = display;
        // The old value is copied before setenv replaces it, and the destructor puts it back.
        // Servers that overlap therefore have to be destroyed in reverse order of their start, or
        // DISPLAY ends up naming the wrong one.
        if (const char* old = std::getenv("DISPLAY")) {
            server->hadPrevious_ = true;
            server->previous_ = old;
        }
        setenv("DISPLAY", display.c_str(), 1);
        return server;
    }
    error = "no free X display number for Xvfb";
    return nullptr;
}

// Asks the server to end, polls for up to five seconds, then kills it; either way the child is
// reaped. DISPLAY goes back to its earlier value, or is unset if there was none.
Xvfb::~Xvfb() {
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        int status = 0;
        while (waitpid(pid_, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > end) {
                kill(pid_, SIGKILL);
                waitpid(pid_, &status, 0);
                break;
            }
            usleep(10000);
        }
    }
    if (hadPrevious_)
        setenv("DISPLAY", previous_.c_str(), 1);
    else
        unsetenv("DISPLAY");
}

// ---- EditorWindow ----

// Ticks of the loop that carry out a late resize.
class EditorWindow::LateTimer : public Linux::ITimerHandler {
public:
    // The window pointer is borrowed. The handler is reference counted and may outlive the window,
    // so close() clears the pointer through disconnect() and later ticks do nothing.
    explicit LateTimer(EditorWindow* w) : window_(w) {}
    virtual ~LateTimer() = default;
    void PLUGIN_API onTimer() override {
        if (window_) window_->applyLate();
    }
    void disconnect() { window_ = nullptr; }
    tresult PLUGIN_API queryInterface(const TUID iid, void** obj) override {
        if (FUnknownPrivate::iidEqual(iid, Linux::ITimerHandler::iid) ||
            FUnknownPrivate::iidEqual(iid, FUnknown::iid)) {
            addRef();
            *obj = static_cast<Linux::ITimerHandler*>(this);
            return kResultOk;
        }
        *obj = nullptr;
        return kNoInterface;
    }
    uint32 PLUGIN_API addRef() override { return ++refs_; }
    uint32 PLUGIN_API release() override {
        // The count is kept in a local because the object may be gone by the time it is returned.
        const uint32 left = --refs_;
        if (left == 0) delete this;
        return left;
    }

private:
    EditorWindow* window_;
    // Starts at one: the reference owned by the EditorWindow, given back in close().
    std::atomic<uint32> refs_{1};
};

// Takes its own reference on the loop. The loop may be null; then there are no late resizes, no
// key forwarding and no IRunLoop for the view.
EditorWindow::EditorWindow(Vst::IEditController* controller, RunLoop* frameLoop)
    : controller_(controller), loop_(frameLoop) {
    if (loop_) loop_->addRef();
}

EditorWindow::~EditorWindow() {
    // Must come before the loop is released, since close() unregisters the handlers from it.
    close();
    if (loop_) loop_->release();
}

// The host connection's events, for a window that passes keys on.
class EditorWindow::KeyPump : public Linux::IEventHandler {
public:
    // Borrowed in the same way as in LateTimer, and cleared by disconnect() when the window
    // closes.
    explicit KeyPump(EditorWindow* w) : window_(w) {}
    virtual ~KeyPump() = default;
    void PLUGIN_API onFDIsSet(Linux::FileDescriptor) override {
        if (window_) window_->pumpKeys();
    }
    void disconnect() { window_ = nullptr; }
    tresult PLUGIN_API queryInterface(const TUID iid, void** obj) override {
        if (FUnknownPrivate::iidEqual(iid, Linux::IEventHandler::iid) ||
            FUnknownPrivate::iidEqual(iid, FUnknown::iid)) {
            addRef();
            *obj = static_cast<Linux::IEventHandler*>(this);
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
    EditorWindow* window_;
    std::atomic<uint32> refs_{1};
};

// Empties the connection's event queue when its descriptor becomes readable. Key events for the
// host window are sent on to the view's window; everything else is discarded.
void EditorWindow::pumpKeys() {
    Display* d = dpy(display_);
    // XNextEvent blocks on an empty queue, so it is called only while events are pending.
    while (XPending(d) > 0) {
        XEvent e;
        XNextEvent(d, &e);
        if ((e.type != KeyPress && e.type != KeyRelease) || e.xany.window != window_) continue;
        // Counts the keys that reached the host window, including those that arrive while the view
        // has no window to receive them.
        ++keysPassedOn_;
        const ::Window target = child();
        if (!target) continue;
        // The event is readdressed to the child, which would otherwise see the host's window in
        // it. The child is looked up for each key, so a view that recreates its window still gets
        // them.
        e.xkey.window = target;
        e.xkey.send_event = True;
        XSendEvent(d, target, False, e.type == KeyPress ? KeyPressMask : KeyReleaseMask, &e);
        XFlush(d);
    }
}

// Connects, creates the view and the host window, then attaches one to the other. Calling it again
// while a view exists changes nothing. Once there is a view, each failure goes through close(),
// which undoes whatever was set up so far.
bool EditorWindow::open(std::string& error) {
    if (view_) return true;
    if (!display_) display_ = XOpenDisplay(nullptr);
    if (!display_) {
        error = "cannot open the X display";
        return false;
    }
    view_ = controller_->createView(Vst::ViewType::kEditor);
    if (!view_) {
        error = "createView gave no view";
        return false;
    }
    if (view_->isPlatformTypeSupported(kPlatformTypeX11EmbedWindowID) != kResultTrue) {
        error = "the view does not take an X11 window";
        close();
        return false;
    }
    ViewRect rect;
    // X refuses windows of zero width or height, so a view that reports no usable size starts at
    // 400 x 300.
    if (view_->getSize(&rect) != kResultOk || rect.getWidth() <= 0 || rect.getHeight() <= 0)
        rect = ViewRect(0, 0, 400, 300);
    Display* d = dpy(display_);
    const int screen = DefaultScreen(d);
    window_ =
        XCreateSimpleWindow(d, RootWindow(d, screen), 0, 0, static_cast<unsigned>(rect.getWidth()),
                            static_cast<unsigned>(rect.getHeight()), 0, BlackPixel(d, screen), BlackPixel(d, screen));
    XStoreName(d, window_, "Sorvo test host");
    XMapWindow(d, window_);
    // The view may use a connection of its own, so the server must know the window before its id
    // is handed over.
    XSync(d, False);
    // Only a frame that resizes late has a timer on the loop: the others leave the loop to the view.
    if (loop_ && !lateTimer_ && (resizing_ == Resizing::kLate || resizing_ == Resizing::kLateNoOnSize)) {
        lateTimer_ = new LateTimer(this);
        loop_->registerTimer(lateTimer_, 30);
    }
    // Key events are selected on the host window only in this mode, and the loop watches this
    // connection's socket to deliver them.
    if (loop_ && passKeysOn_ && !keyPump_) {
        XSelectInput(d, window_, KeyPressMask | KeyReleaseMask);
        XSync(d, False);
        keyPump_ = new KeyPump(this);
        loop_->registerEventHandler(keyPump_, ConnectionNumber(d));
    }
    // Set before attached(), because a view may ask the frame for the run loop or request a resize
    // while it attaches.
    view_->setFrame(this);
    // X11 embedding passes the window id itself, widened to a pointer, not the address of a
    // variable holding it.
    if (view_->attached(reinterpret_cast<void*>(static_cast<uintptr_t>(window_)), kPlatformTypeX11EmbedWindowID) !=
        kResultOk) {
        error = "attached() failed";
        close();
        return false;
    }
    // The view creates its window in attached(), so the XEmbed check can't run earlier.
    if (resizing_ == Resizing::kStrict && !embed(error)) {
        close();
        return false;
    }
    // A desktop host sizes its window to the view once it is attached.
    if (view_->getSize(&rect) == kResultOk && rect.getWidth() > 0 && rect.getHeight() > 0) {
        XResizeWindow(d, window_, static_cast<unsigned>(rect.getWidth()), static_cast<unsigned>(rect.getHeight()));
        XSync(d, False);
    }
    return true;
}

// Tears down in dependency order: handlers first, so that no callback meets a half-closed window,
// then the view, then the window and the connection. Each member is cleared as it goes, which
// makes a second call harmless and lets open() start afresh.
void EditorWindow::close() {
    if (lateTimer_) {
        // loop_ needs no check here or below: the handlers are created only when there is a loop.
        loop_->unregisterTimer(lateTimer_);
        lateTimer_->disconnect();
        lateTimer_->release();
        lateTimer_ = nullptr;
    }
    lateRounds_ = 0;
    if (keyPump_) {
        loop_->unregisterEventHandler(keyPump_);
        keyPump_->disconnect();
        keyPump_->release();
        keyPump_ = nullptr;
    }
    if (view_) {
        // The view leaves while its parent window still exists; destroying the parent first would
        // take the view's own window with it.
        if (window_) view_->removed();
        view_->setFrame(nullptr);
        view_->release();
        view_ = nullptr;
    }
    if (display_) {
        if (window_) XDestroyWindow(dpy(display_), window_);
        window_ = 0;
        XCloseDisplay(dpy(display_));
        display_ = nullptr;
    }
}

// Asks the server on each call for the view's window, the first child of the host window. X lists
// children from the bottom of the stack up, so with several it is the lowest. Returns 0 if there
// is none.
unsigned long EditorWindow::child() const {
    if (!display_ || !window_) return 0;
    ::Window root = 0, parent = 0, *children = nullptr;
    unsigned n = 0;
    unsigned long found = 0;
    if (XQueryTree(dpy(display_), window_, &root, &parent, &children, &n) && n > 0) found = children[0];
    if (children) XFree(children);
    return found;
}

// Gives the size the server has for the host window, or 0 x 0 when it is not open.
void EditorWindow::size(int& w, int& h) const {
    w = h = 0;
    if (!display_ || !window_) return;
    XWindowAttributes a{};
    if (XGetWindowAttributes(dpy(display_), window_, &a)) {
        w = a.width;
        h = a.height;
    }
}

// Copies the view's window, not the host window, as rows of RGBA from the top. On failure the
// three outputs are left untouched.
bool EditorWindow::capture(std::vector<unsigned char>& rgba, int& w, int& h) const {
    const unsigned long c = child();
    if (!c) return false;
    Display* d = dpy(display_);
    XSync(d, False);
    XWindowAttributes a{};
    if (!XGetWindowAttributes(d, c, &a)) return false;
    // A window not wholly on the screen (a window manager still placing it, say) cannot be read: no image,
    // not the end of the program.
    XSync(d, False);
    // Xlib's default handler ends the process on an error such as BadMatch. The handler is global
    // to the process, so it is swapped only around this one read.
    auto previous = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    XImage* image =
        XGetImage(d, c, 0, 0, static_cast<unsigned>(a.width), static_cast<unsigned>(a.height), AllPlanes, ZPixmap);
    XSync(d, False);
    XSetErrorHandler(previous);
    if (!image) return false;
    w = a.width;
    h = a.height;
    rgba.assign(static_cast<size_t>(w) * static_cast<size_t>(h) * 4, 0);
    // Four bytes a pixel, row by row: in an image 400 wide, the pixel at x = 2, y = 1 starts at
    // byte (400 + 2) * 4 = 1608.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) pixelOf(image, x, y, &rgba[(static_cast<size_t>(y) * w + x) * 4]);
    XDestroyImage(image);
    return true;
}

// Looks through the direct children of the root for an exact title match and returns the first
// that is viewable, or 0. A window that exists but is unmapped does not count.
unsigned long EditorWindow::findWindow(const std::string& name) const {
    if (!display_) return 0;
    Display* d = dpy(display_);
    ::Window root = 0, parent = 0, *children = nullptr;
    unsigned n = 0;
    unsigned long found = 0;
    if (XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &n)) {
        for (unsigned i = 0; i < n && !found; ++i) {
            char* title = nullptr;
            if (XFetchName(d, children[i], &title) && title) {
                XWindowAttributes a{};
                if (name == title && XGetWindowAttributes(d, children[i], &a) && a.map_state == IsViewable)
                    found = children[i];
                XFree(title);
            }
        }
    }
    if (children) XFree(children);
    return found;
}

// The embedder's side of XEmbed as the SDK's editor host does it, once the view made its window: the window
// must carry _XEMBED_INFO (type _XEMBED_INFO, format 32, version and flags), or the host gives up.
bool EditorWindow::embed(std::string& error) {
    Display* d = dpy(display_);
    XSync(d, False);
    const ::Window client = child();
    if (!client) {
        error = "the view made no window";
        return false;
    }
    const Atom info = XInternAtom(d, "_XEMBED_INFO", False);
    Atom type = 0;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    const bool read =
        XGetWindowProperty(d, client, info, 0, 2, False, info, &type, &format, &items, &after, &data) == Success;
    const bool valid = read && data && type == info && format == 32 && items == 2;
    if (valid) {
        const auto* words = reinterpret_cast<const unsigned long*>(data);  // format 32 comes as longs
        xembedVersion_ = words[0];
        xembedFlags_ = words[1];
    }
    if (data) XFree(data);
    if (!valid) {
        error = "XGetWindowProperty for _XEMBED_INFO failed";
        return false;
    }
    const Atom xembed = XInternAtom(d, "_XEMBED", False);
    // Sends one XEmbed message to the client. Zero-initialising the event leaves data.l[2], the
    // detail field, at 0.
    auto send = [&](long message) {
        XEvent e{};
        e.xclient.type = ClientMessage;
        e.xclient.window = client;
        e.xclient.message_type = xembed;
        e.xclient.format = 32;
        e.xclient.data.l[0] = CurrentTime;
        e.xclient.data.l[1] = message;
        e.xclient.data.l[3] = static_cast<long>(window_);
        e.xclient.data.l[4] = static_cast<long>(xembedVersion_);
        XSendEvent(d, client, False, NoEventMask, &e);
    };
    constexpr long kEmbeddedNotify = 0, kWindowActivate = 1, kFocusIn = 4;
    send(kEmbeddedNotify);
    XWindowAttributes a{};
    // The client is given the host window's current size, so that it fills it.
    XGetWindowAttributes(d, window_, &a);
    XMapWindow(d, client);
    XResizeWindow(d, client, static_cast<unsigned>(a.width), static_cast<unsigned>(a.height));
    send(kWindowActivate);
    send(kFocusIn);
    XSync(d, False);
    return true;
}

// Resizes the window first and tells the view only if needed, noting each stage in strict_. If a
// view at 400 x 300 asks for 500 x 350 and still reports 400 x 300 after the X resize, onSize() is
// called and the size read once more; if it already reports 500 x 350, onSize() is skipped.
tresult EditorWindow::strictResize(ViewRect* newSize) {
    if (inStrictRequest_) return kResultFalse;
    StrictRequest r;
    r.asked = *newSize;
    if (view_->getSize(&r.before) != kResultTrue) return kInternalError;
    // A request for the size the view already has succeeds without touching the window, but is
    // still recorded.
    if (sameRect(r.before, *newSize)) {
        strict_.push_back(r);
        return kResultTrue;
    }
    inStrictRequest_ = true;
    XResizeWindow(dpy(display_), window_, static_cast<unsigned>(newSize->getWidth()),
                  static_cast<unsigned>(newSize->getHeight()));
    XFlush(dpy(display_));
    inStrictRequest_ = false;
    if (view_->getSize(&r.afterResize) != kResultTrue) return kInternalError;
    if (!sameRect(r.afterResize, *newSize)) {
        view_->onSize(newSize);
        r.onSizeCalled = true;
        view_->getSize(&r.afterOnSize);
    }
    strict_.push_back(r);
    return kResultTrue;
}

tresult PLUGIN_API EditorWindow::resizeView(IPlugView* view, ViewRect* newSize) {
    // A request from another view, or one that comes after close(), is refused before it is
    // recorded.
    if (!view || view != view_ || !newSize) return kInvalidArgument;
    resizes_.push_back(*newSize);
    // Stored in step with resizes_, so the same index gives a request and the thread that made it.
    resizeThreads_.push_back(std::this_thread::get_id());
    const int w = newSize->getWidth(), h = newSize->getHeight();
    switch (resizing_) {
        case Resizing::kStrict:
            return strictResize(newSize);
        case Resizing::kNever:
            // Reports success yet leaves the window as it was.
            return kResultOk;
        case Resizing::kLate:
        case Resizing::kLateNoOnSize:
            lateW_ = w;
            lateH_ = h;
            // The resize happens on the third timer tick from now. A new request during the wait
            // replaces the size and restarts the count.
            lateRounds_ = 3;
            return kResultOk;
        case Resizing::kOtherSize:
            // Grants a size other than the one asked for: with offsets of 10 and 20, a request for
            // 500 x 350 yields 510 x 370, and the view is told the granted size.
            hostResize(w + otherDW_, h + otherDH_, true);
            return kResultOk;
        case Resizing::kFollows:
        default:
            // As a desktop host: the window takes the size, then the view is told.
            hostResize(w, h, true);
            return kResultOk;
    }
}

void EditorWindow::hostResize(int w, int h, bool tellView) {
    if (!display_ || !window_ || w <= 0 || h <= 0) return;
    XResizeWindow(dpy(display_), window_, static_cast<unsigned>(w), static_cast<unsigned>(h));
    // The server has applied the new size before the view hears of it, so a view that queries its
    // parent in onSize() sees matching numbers.
    XSync(dpy(display_), False);
    if (tellView && view_) {
        ViewRect rect(0, 0, w, h);
        view_->onSize(&rect);
    }
}

void EditorWindow::applyLate() {
    // Zero means nothing is pending. From 3, the first two ticks leave 2 and 1 and return; the
    // third reaches 0 and resizes, after which later ticks stop at the first test.
    if (lateRounds_ <= 0 || --lateRounds_ > 0) return;
    hostResize(lateW_, lateH_, resizing_ != Resizing::kLateNoOnSize);
}

tresult PLUGIN_API EditorWindow::queryInterface(const TUID iid, void** obj) {
    if (!obj) return kInvalidArgument;
    if (FUnknownPrivate::iidEqual(iid, IPlugFrame::iid) || FUnknownPrivate::iidEqual(iid, FUnknown::iid)) {
        addRef();
        *obj = static_cast<IPlugFrame*>(this);
        return kResultOk;
    }
    // The view finds the run loop by querying its frame. The reference is taken on the loop, since
    // that is the object handed out and the one the caller will release.
    if (loop_ && FUnknownPrivate::iidEqual(iid, Linux::IRunLoop::iid)) {
        loop_->addRef();
        *obj = static_cast<Linux::IRunLoop*>(loop_);
        return kResultOk;
    }
    *obj = nullptr;
    return kNoInterface;
}

// ---- XInput ----

XInput::XInput() {
    display_ = XOpenDisplay(nullptr);
    int event = 0, err = 0, major = 0, minor = 0;
    if (display_ && !XTestQueryExtension(dpy(display_), &event, &err, &major, &minor)) {
        XCloseDisplay(dpy(display_));
        display_ = nullptr;
    }
}

XInput::~XInput() {
    if (display_) XCloseDisplay(dpy(display_));
}

void XInput::move(unsigned long window, int x, int y) {
    Display* d = dpy(display_);
    int rx = x, ry = y;
    ::Window child = 0;
    // XTEST moves the pointer in root coordinates, so the window's position is added first: (5, 5)
    // in a window at (100, 50) becomes (105, 55).
    XTranslateCoordinates(d, window, DefaultRootWindow(d), x, y, &rx, &ry, &child);
    XTestFakeMotionEvent(d, DefaultScreen(d), rx, ry, CurrentTime);
    XFlush(d);
}

void XInput::press(int button) {
    XTestFakeButtonEvent(dpy(display_), static_cast<unsigned>(button), True, CurrentTime);
    XFlush(dpy(display_));
}

void XInput::release(int button) {
    XTestFakeButtonEvent(dpy(display_), static_cast<unsigned>(button), False, CurrentTime);
    XFlush(dpy(display_));
}

void XInput::click(unsigned long window, int x, int y, int button) {
    move(window, x, y);
    press(button);
    release(button);
}

void XInput::drag(unsigned long window, int x0, int y0, int x1, int y1, int steps) {
    move(window, x0, y0);
    press(1);
    // Multiplying before dividing makes the last step land exactly on the end point. From 10 to 50
    // in 4 steps the pointer visits 20, 30, 40 and 50, with a pause after each so the moves are
    // spread over time. With steps at 0 or below it just presses and releases at the start.
    for (int i = 1; i <= steps; ++i) {
        move(window, x0 + (x1 - x0) * i / steps, y0 + (y1 - y0) * i / steps);
        usleep(5000);
    }
    release(1);
}

void XInput::key(const char* keysymName) {
    Display* d = dpy(display_);
    const KeySym sym = XStringToKeysym(keysymName);
    const KeyCode code = XKeysymToKeycode(d, sym);
    // A keysym that the keyboard map lacks has key code 0, and nothing is sent.
    if (!code) return;
    XTestFakeKeyEvent(d, code, True, CurrentTime);
    XTestFakeKeyEvent(d, code, False, CurrentTime);
    XFlush(d);
}

void XInput::chord(const char* modifierKeysym, const char* keysymName) {
    Display* d = dpy(display_);
    const KeyCode mod = XKeysymToKeycode(d, XStringToKeysym(modifierKeysym));
    const KeyCode code = XKeysymToKeycode(d, XStringToKeysym(keysymName));
    // Both codes are known before the first event goes out, so the modifier can't be left held
    // down by a missing key.
    if (!mod || !code) return;
    XTestFakeKeyEvent(d, mod, True, CurrentTime);
    XTestFakeKeyEvent(d, code, True, CurrentTime);
    XTestFakeKeyEvent(d, code, False, CurrentTime);
    XTestFakeKeyEvent(d, mod, False, CurrentTime);
    XFlush(d);
}

void XInput::type(const std::string& text) {
    for (char c : text) {
        const char one[2] = {c, 0};
        // Punctuation has to be given by its keysym name, while letters and digits are their own
        // names. The keypad's plus is used because key() presses no Shift.
        if (c == '.')
            key("period");
        else if (c == '-')
            key("minus");
        else if (c == '+')
            key("KP_Add");
        else if (c == ' ')
            key("space");
        else
            key(one);
    }
}

void XInput::sync() {
    // Returns once the server has processed the requests sent so far; the windows that receive the
    // input may not have handled it yet.
    XSync(dpy(display_), False);
}

// ---- WindowManager ----

std::unique_ptr<WindowManager> WindowManager::start(std::string& error) {
    Display* d = XOpenDisplay(nullptr);
    if (!d) {
        error = "no X display";
        return nullptr;
    }
    const Atom check = XInternAtom(d, "_NET_SUPPORTING_WM_CHECK", False);
    // Tests only that the property exists on the root window; its value is not used.
    auto running = [&] {
        Atom type = 0;
        int format = 0;
        unsigned long n = 0, after = 0;
        unsigned char* data = nullptr;
        const bool found = XGetWindowProperty(d, DefaultRootWindow(d), check, 0, 1, False, AnyPropertyType, &type,
                                              &format, &n, &after, &data) == Success &&
                           n > 0;
        if (data) XFree(data);
        return found;
    };
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const char* argv[] = {"openbox", "--sm-disable", nullptr};
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, "openbox", &actions, nullptr, const_cast<char* const*>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        XCloseDisplay(d);
        error = "cannot start openbox (tools/setup.sh installs it)";
        return nullptr;
    }
    // Owns the process from here on, so the failure return below also stops openbox through the
    // destructor.
    std::unique_ptr<WindowManager> wm(new WindowManager);
    wm->pid_ = pid;
    // Ready once it has announced itself on the root window; a loaded machine may take seconds.
    bool ready = false;
    for (int i = 0; i < 3000 && !ready; ++i) {
        ready = running();
        if (!ready) usleep(10000);
    }
    // Announced is not yet managing: openbox drops the map requests that reach it while it still starts up,
    // and a window mapped then stays unmapped for good. Ready once a probe window of ours has been mapped by
    // it (asked again now and then, as a request may be dropped).
    if (ready) {
        const ::Window probe = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 8, 8, 0, 0, 0);
        ready = false;
        for (int i = 0; i < 3000 && !ready; ++i) {
            // The map request is repeated every 20 rounds, roughly every 200 ms, while the state
            // is checked on each round.
            if (i % 20 == 0) {
                XMapWindow(d, probe);
                XFlush(d);
            }
            XWindowAttributes a{};
            ready = XGetWindowAttributes(d, probe, &a) && a.map_state == IsViewable;
            if (!ready) usleep(10000);
        }
        XDestroyWindow(d, probe);
        XSync(d, False);
    }
    XCloseDisplay(d);
    if (!ready) {
        error = "openbox did not start";
        return nullptr;
    }
    return wm;
}

WindowManager::~WindowManager() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    int status = 0;
    // Waits up to about five seconds for a normal exit. If the loop has already reaped the
    // process, the next waitpid returns -1 rather than 0 and the kill is skipped.
    for (int i = 0; i < 500 && waitpid(pid_, &status, WNOHANG) == 0; ++i) usleep(10000);
    if (waitpid(pid_, &status, WNOHANG) == 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
    }
}

bool writePng(const std::string& path, const std::vector<unsigned char>& rgba, int w, int h) {
    // Refuses a buffer shorter than w * h * 4 bytes, which the encoder would read past; a longer
    // one is accepted and its tail ignored.
    if (w <= 0 || h <= 0 || rgba.size() < static_cast<size_t>(w) * static_cast<size_t>(h) * 4) return false;
    return stbi_write_png(path.c_str(), w, h, 4, rgba.data(), w * 4) != 0;
}

}  // namespace sorvo::host
