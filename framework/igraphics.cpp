// IGraphics: sizes and scale, the control list, event dispatch and the services that need no drawing.

#include "framework/igraphics.h"

#include <dlfcn.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <mutex>
#include <thread>

#include "framework/icontrols.h"
#include "framework/igraphics_private.h"

// posix_spawnp takes the child's environment as an argument; passing this one gives xdg-open the
// same variables as the host process.
extern char** environ;

namespace iplug::igraphics {

namespace {

// Guards gResourceDir, which SetResourceDir may replace while another thread asks for the folder.
std::mutex gResourceMutex;
std::string gResourceDir;  // the override; empty for the bundle's folder

bool defaultOpener(const std::string& url) {
    // An argument vector, never a shell. The child keeps none of the host's descriptors but 0..2 (a browser
    // must not hold the host's audio device or display connection open), and a thread of its own reaps it:
    // xdg-open may wait for the browser it started, and the host's UI thread must not.
    posix_spawn_file_actions_t actions;
    if (posix_spawn_file_actions_init(&actions) != 0) return false;
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    const char* argv[] = {"xdg-open", url.c_str(), nullptr};
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, "xdg-open", &actions, nullptr, const_cast<char* const*>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawnp returns the error number itself. Success means the program was started, not
    // that a page was opened.
    if (rc != 0) return false;
    // pid is captured by value because the detached thread outlives this call.
    std::thread([pid] {
        int status = 0;
        // A wait interrupted by a signal is retried; otherwise the child would stay behind as a
        // zombie.
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return true;
}

URLOpener& opener() {
    // Created on first use, so it is ready however early another file's static initialisation asks
    // for it.
    static URLOpener current = defaultOpener;
    return current;
}

}  // namespace

std::string GetResourceDir() {
    {
        std::lock_guard lock(gResourceMutex);
        if (!gResourceDir.empty()) return gResourceDir;
    }
    // <bundle>/Contents/x86_64-linux/<name>.so -> <bundle>/Contents/Resources
    Dl_info info{};
    // Looks up the module that contains this very function, which gives the plug-in's own file and
    // not the host's executable. A failed lookup, or a path with fewer than two slashes, yields an
    // empty string.
    if (dladdr(reinterpret_cast<const void*>(&GetResourceDir), &info) == 0 || !info.dli_fname) return {};
    std::string path = info.dli_fname;
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return {};
    const std::string archDir = path.substr(0, slash);
    const size_t up = archDir.rfind('/');
    if (up == std::string::npos) return {};
    return archDir.substr(0, up) + "/Resources";
}

void SetResourceDir(const std::string& dir) {
    std::lock_guard lock(gResourceMutex);
    gResourceDir = dir;
}

// An empty replacement brings back defaultOpener. The previous opener is returned so that the
// caller can restore it later.
URLOpener SetURLOpener(URLOpener replacement) {
    URLOpener previous = std::move(opener());
    opener() = replacement ? std::move(replacement) : URLOpener(defaultOpener);
    return previous;
}

IGraphics* MakeGraphics(IPlugVST3& delegate, int w, int h, int fps, float scale) {
    return new IGraphics(delegate, w, h, fps, scale);
}

// ---- ISVG ----

float ISVG::W() const {
    return impl_ ? impl_->width : 0.f;
}
float ISVG::H() const {
    return impl_ ? impl_->height : 0.f;
}

// ---- Size and scale ----

IGraphics::IGraphics(IPlugVST3& delegate, int w, int h, int fps, float scale)
    : delegate_(delegate),
      width_(w),
      height_(h),
      fps_(fps),
      overlay_(std::make_unique<Overlay>()),
      fonts_(std::make_unique<Fonts>()) {
    // The limits come from the delegate's configuration, which is reachable here because delegate_
    // is set in the initialiser list.
    drawScale_.store(std::clamp(scale, GetMinScale(), GetMaxScale()), std::memory_order_relaxed);
}

IGraphics::~IGraphics() {
    // Done while the controls still exist, since the overlay keeps raw pointers to them,
    // hoverControl among them.
    overlay_->dropAll(*this);
    // Cleared only while it still points here, so that another editor that has taken this one's
    // place stays registered.
    if (delegate_.GetUI() == this) delegate_.SetUI(nullptr);
    controls_.clear();
    background_.reset();
    // The window side destroys the draw context with its GL context current; this is the last chance.
    if (vg_) DestroyDrawContext();
}

int IGraphics::WindowWidth() const {
    // Design size times draw scale times platform scale, rounded to whole pixels: 600 at 1.5 and 2
    // gives 1800, and 333 at 1.5 and 1 gives 499.5, so 500.
    return static_cast<int>(std::lround(static_cast<float>(Width()) * GetDrawScale() * GetPlatformWindowScale()));
}

int IGraphics::WindowHeight() const {
    return static_cast<int>(std::lround(static_cast<float>(Height()) * GetDrawScale() * GetPlatformWindowScale()));
}

float IGraphics::GetMinScale() const {
    const Config& c = delegate_.GetConfig();
    // Without a usable design size the ratios below would divide by zero, so a fixed limit stands
    // in.
    if (c.plugWidth <= 0 || c.plugHeight <= 0) return 0.1f;
    // The smaller ratio wins, so the more permissive axis sets the limit. A 600 x 400 design with
    // a 300 x 300 minimum gives 0.5 and 0.75, hence 0.5.
    return std::min(static_cast<float>(c.plugMinWidth) / static_cast<float>(c.plugWidth),
                    static_cast<float>(c.plugMinHeight) / static_cast<float>(c.plugHeight));
}

float IGraphics::GetMaxScale() const {
    const Config& c = delegate_.GetConfig();
    if (c.plugWidth <= 0 || c.plugHeight <= 0) return 10.0f;
    // Mirrors GetMinScale with the larger ratio: 600 x 400 with a 1200 x 1200 maximum gives 2 and
    // 3, hence 3.
    return std::max(static_cast<float>(c.plugMaxWidth) / static_cast<float>(c.plugWidth),
                    static_cast<float>(c.plugMaxHeight) / static_cast<float>(c.plugHeight));
}

void IGraphics::Resize(int w, int h, float scale, bool needsPlatformResize) {
    scale = std::clamp(scale, GetMinScale(), GetMaxScale());
    // Compared before the new size is stored. A change of scale alone keeps the controls; only a
    // new design size can rebuild the layout.
    const bool newDesign = w != Width() || h != Height();
    width_.store(w, std::memory_order_relaxed);
    height_.store(h, std::memory_order_relaxed);
    drawScale_.store(scale, std::memory_order_relaxed);
    // WindowWidth and WindowHeight read the members stored just above, so these calls must stay
    // after the stores.
    const int windowW = WindowWidth();
    const int windowH = WindowHeight();
    if (needsPlatformResize) PlatformResize(windowW, windowH);
    // Reported even when needsPlatformResize is false, so the delegate knows the size whoever
    // changed the window.
    delegate_.SetEditorSize(windowW, windowH);
    if (newDesign && layoutOnResize_ && delegate_.GetLayoutFunc()) {
        // The layout function attaches everything afresh, so the old controls go first or they
        // would be there twice. Control pointers kept from before the Resize are dead after this.
        RemoveAllControls();
        delegate_.GetLayoutFunc()(this);
    }
    // Covers the case where the layout did not run again and the old panel still has the former
    // size.
    if (background_) background_->SetTargetAndDrawRECTs(IRECT(0.f, 0.f, static_cast<float>(w), static_cast<float>(h)));
    SetAllControlsDirty();
    InvalidateBackingStore();
}

void IGraphics::PlatformResize(int windowW, int windowH) {
    if (platform_) platform_->PlatformResize(windowW, windowH);
}

// ---- Controls ----

IControl* IGraphics::AttachControl(IControl* control, int ctrlTag, const char* group) {
    if (!control) return nullptr;
    // controls_ owns the control from here on; the returned pointer is borrowed and ends with
    // RemoveAllControls or this object. The order of attachment matters: controlAt prefers later
    // controls.
    controls_.emplace_back(control);
    control->attach(*this, delegate_, ctrlTag, group);
    return control;
}

void IGraphics::AttachPanelBackground(const IPattern& pattern) {
    // Kept outside controls_, so tag, parameter and group lookups and controlAt don't meet it. A
    // second call replaces the first panel.
    background_ = std::make_unique<IPanelControl>(
        IRECT(0.f, 0.f, static_cast<float>(Width()), static_cast<float>(Height())), pattern);
    background_->attach(*this, delegate_, kNoTag, "");
    background_->SetIgnoreMouse(true);
}

void IGraphics::RemoveAllControls() {
    // The overlay, captured_ and mouseOver_ point into controls_ without owning anything, so they
    // are all let go before the controls are destroyed.
    overlay_->dropAll(*this);
    captured_ = nullptr;
    mouseOver_ = nullptr;
    controls_.clear();
    background_.reset();
    InvalidateBackingStore();
}

IControl* IGraphics::GetControl(int index) const {
    return index >= 0 && index < NControls() ? controls_[static_cast<size_t>(index)].get() : nullptr;
}

IControl* IGraphics::GetControlWithTag(int ctrlTag) const {
    // kNoTag marks controls without a tag and so can't identify one. If a tag is used twice, the
    // control attached first is returned.
    if (ctrlTag == kNoTag) return nullptr;
    for (const auto& c : controls_)
        if (c->GetTag() == ctrlTag) return c.get();
    return nullptr;
}

void IGraphics::ForControlWithParam(int paramIdx, const std::function<void(IControl&)>& func) {
    // Controls bound to no parameter share this value; without the check they would all be visited
    // as if they belonged together.
    if (paramIdx == kNoParameter) return;
    for (const auto& c : controls_)
        if (c->GetParamIdx() == paramIdx) func(*c);
}

void IGraphics::ForControlInGroup(const char* group, const std::function<void(IControl&)>& func) {
    // A null group is treated as the empty name and so matches the controls whose group is empty.
    const char* g = group ? group : "";
    for (const auto& c : controls_)
        if (std::strcmp(c->GetGroup(), g) == 0) func(*c);
}

void IGraphics::ForAllControls(const std::function<void(IControl&)>& func) {
    // func must not attach or remove controls: that changes the vector under the loop and
    // invalidates its iterators. The same holds for the parameter and group variants.
    for (const auto& c : controls_) func(*c);
}

void IGraphics::HideControlsInGroup(const char* group, bool hide) {
    ForControlInGroup(group, [hide](IControl& c) { c.Hide(hide); });
    // A hidden control can't be hit any more, so the hover and tooltip pointers let go of it at
    // once. It gets no OnMouseOut for this.
    if (mouseOver_ && mouseOver_->IsHidden()) mouseOver_ = nullptr;
    if (overlay_->hoverControl && overlay_->hoverControl->IsHidden()) {
        overlay_->hoverControl = nullptr;
        overlay_->tooltipShown = false;
    }
}

void IGraphics::SetAllControlsDirty() {
    for (const auto& c : controls_) {
        c->mDirty = true;
        // Areas recorded for a partial redraw are dropped because the whole control is marked now.
        c->mDirtyAreas.clear();
    }
    if (background_) background_->mDirty = true;
}

// ---- Services ----

void IGraphics::CreatePopupMenu(IControl& control, IPopupMenu& menu, const IRECT& bounds, int valIdx) {
    // The menu takes the pointer's moves: the control under the pointer (the button that opened it, say)
    // hears now that the pointer left it, so it is not drawn lit once the menu closes.
    if (mouseOver_) {
        mouseOver_->OnMouseOut();
        mouseOver_ = nullptr;
    }
    overlay_->openPopup(*this, control, menu, bounds, valIdx);
}

void IGraphics::CreateTextEntry(IControl& control, const IText& text, const IRECT& bounds, const char* str,
                                int valIdx) {
    overlay_->openEntry(*this, control, text, bounds, str, valIdx);
}

bool IGraphics::IsTextEntryOpen() const {
    return overlay_->entry != nullptr;
}
bool IGraphics::IsPopupMenuOpen() const {
    return overlay_->popup != nullptr;
}

EMsgBoxResult IGraphics::ShowMessageBox(const char* text, const char* caption, EMsgBoxType type) {
    return delegate_.ShowMessageBox(text, caption, type);
}

bool IGraphics::OpenURL(const char* url, const char*, const char*, const char*) {
    if (!url) return false;
    const std::string address(url);
    auto startsWith = [&](const char* prefix) {
        const size_t n = std::strlen(prefix);
        // Something must follow the prefix: a bare http prefix is 7 characters long and fails on 7
        // <= 7.
        if (address.size() <= n) return false;
        // The address is lowered character by character while the prefixes are already lower case,
        // so the scheme matches in any case. Other schemes, such as file or mailto, are refused
        // below.
        for (size_t i = 0; i < n; ++i)
            if (std::tolower(static_cast<unsigned char>(address[i])) != prefix[i]) return false;
        return true;
    };
    if (!startsWith("http://") && !startsWith("https://")) return false;
    // Control characters and spaces have no place in an address handed to another program.
    for (unsigned char ch : address)
        if (ch <= 0x20 || ch == 0x7f) return false;
    return opener()(address);
}

ECursor IGraphics::SetMouseCursor(ECursor cursor) {
    const ECursor previous = cursor_;
    // Remembered even while no platform window exists. The former cursor is returned so that a
    // caller can put it back.
    cursor_ = cursor;
    if (platform_) platform_->SetPlatformCursor(cursor);
    return previous;
}

// ---- Events ----

IControl* IGraphics::controlAt(float x, float y) const {
    // Walks from the last attached control to the first, so where controls overlap the later one
    // gets the mouse. Hidden, disabled and mouse-ignoring controls are passed over, and the event
    // reaches whatever lies beneath them.
    for (auto it = controls_.rbegin(); it != controls_.rend(); ++it) {
        IControl* c = it->get();
        if (c->IsHidden() || c->GetIgnoreMouse() || c->IsDisabled()) continue;
        if (c->IsHit(x, y)) return c;
    }
    return nullptr;
}

void IGraphics::OnMouseDown(float x, float y, const IMouseMod& mod) {
    overlay_->hoverControl = nullptr;
    if (overlay_->tooltipShown) {
        overlay_->tooltipShown = false;
        overlay_->redrawNeeded = true;
    }
    // An open menu or text entry gets the press first; if it takes it, no control is captured and
    // no gesture begins.
    if (overlay_->mouseDown(*this, x, y)) return;
    IControl* c = controlAt(x, y);
    // Receives the drags and the release even when the pointer leaves its bounds. A press on empty
    // ground stores null.
    captured_ = c;
    if (!c) return;
    const int param = c->GetParamIdx();
    if (param != kNoParameter && delegate_.GetParam(param)) {
        // Remembered here so OnMouseUp ends the same parameter's gesture. It begins before the
        // control hears of the press, so a value changed by the press itself already lies between
        // begin and end.
        overlay_->gestureParam = param;
        delegate_.BeginInformHostOfParamChangeFromUI(param);
    }
    c->OnMouseDown(x, y, mod);
}

void IGraphics::OnMouseUp(float x, float y, const IMouseMod& mod) {
    IControl* c = captured_;
    captured_ = nullptr;
    if (c) c->OnMouseUp(x, y, mod);
    // Taken from the overlay and not from the control, which may have been removed during the
    // press; captured_ would then be null while the host still waits for the end.
    const int param = overlay_->gestureParam;
    overlay_->gestureParam = kNoParameter;
    if (param != kNoParameter) delegate_.EndInformHostOfParamChangeFromUI(param);
    // Drags don't update the hover state, so it catches up with the place of release. c is only
    // compared with null, as its handler may have removed it.
    if (c && mouseOverEnabled_) OnMouseOver(x, y, mod);
}

void IGraphics::OnMouseDrag(float x, float y, float dX, float dY, const IMouseMod& mod) {
    // While a menu is open, a move with the button held drives the menu, and the captured control
    // hears nothing.
    if (overlay_->popup) {
        overlay_->mouseMove(*this, x, y);
        return;
    }
    if (captured_) captured_->OnMouseDrag(x, y, dX, dY, mod);
}

void IGraphics::OnMouseDblClick(float x, float y, const IMouseMod& mod) {
    // A double click that the first press opened an entry with, or one inside an open entry, selects it all.
    if (overlay_->doubleClick(*this, x, y)) return;
    // With a menu or entry open the second press counts as an ordinary one, so quick clicks in a
    // menu are not lost.
    if (overlay_->popup || overlay_->entry) {
        OnMouseDown(x, y, mod);
        return;
    }
    if (IControl* c = controlAt(x, y)) c->OnMouseDblClick(x, y, mod);
}

void IGraphics::OnMouseWheel(float x, float y, const IMouseMod& mod, float delta) {
    if (overlay_->mouseWheel(*this, x, y, delta)) return;
    if (IControl* c = controlAt(x, y)) c->OnMouseWheel(x, y, mod, delta);
}

void IGraphics::OnMouseOver(float x, float y, const IMouseMod& mod) {
    if (overlay_->mouseMove(*this, x, y)) return;
    IControl* c = controlAt(x, y);
    // The delay restarts only when the control under the pointer changes; moving about within one
    // control keeps hoverSince running.
    if (tooltipsEnabled_ && c != overlay_->hoverControl) {
        if (overlay_->tooltipShown) overlay_->redrawNeeded = true;
        overlay_->tooltipShown = false;
        overlay_->hoverControl = c && c->GetTooltip()[0] ? c : nullptr;
        overlay_->hoverSince = std::chrono::steady_clock::now();
    }
    // The position follows the pointer until the tooltip shows, then stays, so the tooltip does
    // not chase the mouse.
    if (overlay_->hoverControl && !overlay_->tooltipShown) {
        overlay_->hoverX = x;
        overlay_->hoverY = y;
    }
    // Placed after the tooltip part, so tooltips work with mouse-over handling switched off.
    if (!mouseOverEnabled_) return;
    if (c != mouseOver_) {
        // The old control hears that the pointer left before the new one hears that it arrived.
        // Over empty ground c is null and only the first happens.
        if (mouseOver_) mouseOver_->OnMouseOut();
        mouseOver_ = c;
    }
    if (c) c->OnMouseOver(x, y, mod);
}

void IGraphics::OnMouseOut() {
    if (overlay_->tooltipShown) overlay_->redrawNeeded = true;
    overlay_->tooltipShown = false;
    overlay_->hoverControl = nullptr;
    if (mouseOver_) mouseOver_->OnMouseOut();
    mouseOver_ = nullptr;
}

bool IGraphics::OnKeyDown(float, float, const IKeyPress& key) {
    // Keys go to the overlay alone; the result tells the caller whether it used the key.
    return overlay_->keyDown(*this, key);
}

void IGraphics::OnFocusLost() {
    // An open text entry commits; an open menu stays (the host may still pass keys on).
    if (overlay_->entry) overlay_->commitEntry(*this);
}

// ---- Frame ----

bool IGraphics::IsDirty() {
    bool dirty = overlay_->redrawNeeded;
    // The tooltip appears through this regular query, since a resting pointer sends no events. It
    // needs hoverControl set, no button capture and no open menu, and the flag makes it fire once
    // per hover.
    if (overlay_->hoverControl && !overlay_->tooltipShown && tooltipsEnabled_ && !captured_ && !overlay_->popup &&
        std::chrono::steady_clock::now() - overlay_->hoverSince >= std::chrono::milliseconds(kTooltipDelayMs)) {
        overlay_->tooltipShown = true;
        overlay_->redrawNeeded = true;
        dirty = true;
    }
    // Starts from the overlay's state: a tooltip, menu or entry that needs drawing counts as
    // urgent, as does the background below.
    bool urgent = dirty;
    if (background_ && background_->IsDirty()) dirty = urgent = true;
    for (const auto& c : controls_) {
        // A hidden control only counts when it just changed its visibility (its flag was set by Hide).
        if (c->IsHidden() ? c->mDirty : c->IsDirty()) {
            dirty = true;
            // The loop goes on after the first dirty control because a later one may still raise
            // urgent. If only refresh displays are dirty, the result is true while urgentDirty_
            // stays false.
            if (!c->IsRefreshDisplay()) urgent = true;
        }
    }
    urgentDirty_ = urgent;
    return dirty;
}

}  // namespace iplug::igraphics
