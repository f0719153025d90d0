#pragma once
// The test host's window side, like a desktop host on Linux: an X server of its own for tests (Xvfb), a
// top-level window whose IPlugFrame answers Linux::IRunLoop and honours resizeView, screenshots of the
// plug-in's window, and real pointer and key events through the XTest extension.
//
// Threads: one thread drives a window and pumps its run loop (the host's user-interface thread).

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tools/vst3_host.h"

namespace sorvo::host {

// Xvfb on a free display number, ready when start returns; DISPLAY points at it while it lives.
class Xvfb {
public:
    static std::unique_ptr<Xvfb> start(std::string& error, const std::string& screen = "1280x1024x24");
    ~Xvfb();  // ends the server and gives DISPLAY back
    Xvfb(const Xvfb&) = delete;
    Xvfb& operator=(const Xvfb&) = delete;
    const std::string& display() const { return display_; }

private:
    Xvfb() = default;
    int pid_ = -1;
    std::string display_;
    std::string previous_;
    bool hadPrevious_ = false;
};

// Two view rectangles alike in every edge (the SDK's ViewRect has no comparison of its own).
inline bool sameRect(const Steinberg::ViewRect& a, const Steinberg::ViewRect& b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// A top-level window holding a plug-in's editor view.
class EditorWindow : public Steinberg::IPlugFrame, public RefCounted {
public:
    // How the frame answers resizeView, like the hosts met in the field.
    enum class Resizing {
        kFollows,       // resizes its window to the asked size, then calls onSize
        kNever,         // answers kResultOk and leaves its window as it is
        kOtherSize,     // resizes its window to the asked size plus the offset below, then calls onSize
        kLate,          // answers at once; resizes its window and calls onSize a few loop rounds later
        kLateNoOnSize,  // as kLate, without onSize: only the window's configure notification tells
        // To the letter of iplugview.h, as the SDK's own editor host: getSize first, nothing more when it
        // answers the asked size; the window resized, getSize again and onSize only when it still differs.
        // A nested request is refused. Opening needs _XEMBED_INFO on the view's window, as that host does:
        // it then maps the window itself and sends the XEmbed messages of an embedder.
        kStrict,
    };
    // One resize request as a kStrict frame saw it: the asked size and what getSize answered before the
    // window was resized, after it, and after onSize (when it was called).
    struct StrictRequest {
        Steinberg::ViewRect asked, before, afterResize, afterOnSize;
        bool onSizeCalled = false;
    };
    void setResizing(Resizing r, int otherDW = 0, int otherDH = 0) {
        resizing_ = r;
        otherDW_ = otherDW;
        otherDH_ = otherDH;
    }
    // Like a GTK socket: keys that reach the host's window are counted and passed on to the view's window
    // (as sent events). Set before open; needs the frame's loop.
    void passKeysOn(bool on) { passKeysOn_ = on; }
    int keysPassedOn() const { return keysPassedOn_; }
    // A late resize has been asked for and not yet carried out.
    bool resizePending() const { return lateRounds_ > 0; }
    // The host resizes its window by itself (a window manager's frame drag); with tellView it calls onSize.
    void hostResize(int w, int h, bool tellView);

    // frameLoop: the run loop the frame answers to the view (null: the frame offers none).
    EditorWindow(Steinberg::Vst::IEditController* controller, RunLoop* frameLoop);
    ~EditorWindow() override;

    // createView("editor"), a top-level window of the view's size, setFrame and attached. False with a message.
    bool open(std::string& error);
    // removed, setFrame(null), the view released, the window destroyed. Safe when not open.
    void close();
    bool isOpen() const { return view_ != nullptr; }

    Steinberg::IPlugView* view() const { return view_; }
    unsigned long topLevel() const { return window_; }
    // The view's child window inside the top-level (0 when it made none).
    unsigned long child() const;
    // Size of the top-level window in pixels.
    void size(int& w, int& h) const;
    // The rectangles the view asked for through resizeView, and the threads it asked from.
    std::vector<Steinberg::ViewRect> resizeRequests() const { return resizes_; }
    std::vector<std::thread::id> resizeThreads() const { return resizeThreads_; }
    std::vector<StrictRequest> strictRequests() const { return strict_; }
    // The _XEMBED_INFO a kStrict frame read when it opened: {version, flags}.
    unsigned long xembedVersion() const { return xembedVersion_; }
    unsigned long xembedFlags() const { return xembedFlags_; }

    // The child window's pixels, RGBA, top row first. False when it cannot be read.
    bool capture(std::vector<unsigned char>& rgba, int& w, int& h) const;
    // A top-level window of this display whose name is `name` (a message box, say); 0 when none.
    unsigned long findWindow(const std::string& name) const;

    // ---- IPlugFrame ----
    Steinberg::tresult PLUGIN_API resizeView(Steinberg::IPlugView* view, Steinberg::ViewRect* newSize) override;
    Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID iid, void** obj) override;
    Steinberg::uint32 PLUGIN_API addRef() override { return addRefImpl(); }
    Steinberg::uint32 PLUGIN_API release() override { return releaseImpl(); }

private:
    class LateTimer;
    class KeyPump;
    void applyLate();
    void pumpKeys();
    Steinberg::Vst::IEditController* controller_;
    RunLoop* loop_;
    Resizing resizing_ = Resizing::kFollows;
    int otherDW_ = 0, otherDH_ = 0;
    LateTimer* lateTimer_ = nullptr;
    int lateW_ = 0, lateH_ = 0, lateRounds_ = 0;
    bool passKeysOn_ = false;
    int keysPassedOn_ = 0;
    KeyPump* keyPump_ = nullptr;
    void* display_ = nullptr;  // the host's own connection
    unsigned long window_ = 0;
    Steinberg::IPlugView* view_ = nullptr;
    std::vector<Steinberg::ViewRect> resizes_;
    std::vector<std::thread::id> resizeThreads_;
    std::vector<StrictRequest> strict_;
    bool inStrictRequest_ = false;
    unsigned long xembedVersion_ = 0, xembedFlags_ = 0;
    bool embed(std::string& error);
    Steinberg::tresult strictResize(Steinberg::ViewRect* newSize);
};

// Real input events through XTest on a connection of its own. Coordinates are pixels inside `window`.
class XInput {
public:
    XInput();
    ~XInput();
    XInput(const XInput&) = delete;
    XInput& operator=(const XInput&) = delete;
    bool valid() const { return display_ != nullptr; }

    void move(unsigned long window, int x, int y);
    void press(int button = 1);
    void release(int button = 1);
    void click(unsigned long window, int x, int y, int button = 1);
    // A drag with the left button from (x0, y0) to (x1, y1) in `steps` moves.
    void drag(unsigned long window, int x0, int y0, int x1, int y1, int steps = 8);
    // One key by keysym name ("Return", "Escape", "minus", "6"...), pressed and released.
    void key(const char* keysymName);
    // A key with a modifier held ("Control_L", "Shift_L"), as a user presses it.
    void chord(const char* modifierKeysym, const char* keysymName);
    // Letters, digits, '.', '-', '+' and spaces, one key each.
    void type(const std::string& text);
    void sync();

private:
    void* display_ = nullptr;
};

// A window manager (openbox) on the current display while it lives; null when none could start.
class WindowManager {
public:
    static std::unique_ptr<WindowManager> start(std::string& error);
    ~WindowManager();
    WindowManager(const WindowManager&) = delete;
    WindowManager& operator=(const WindowManager&) = delete;

private:
    WindowManager() = default;
    int pid_ = -1;
};

// Writes RGBA pixels (top row first) as a PNG file.
bool writePng(const std::string& path, const std::vector<unsigned char>& rgba, int w, int h);

}  // namespace sorvo::host
