// The update pill: follows the check's notice, draws the pill, opens its link.

#include "editor/update_pill.h"

#include <algorithm>
#include <mutex>
#include <optional>
#include <utility>

namespace sorvolith::controls {

using namespace iplug::igraphics;

// Lays nothing out yet. lastRevision starts at -1, so the first IsDirty call that finds another
// revision does it.
UpdatePillControl::UpdatePillControl(const IRECT& bounds, const IText& text, const IColor& fillColour,
                                     const IColor& hoverColour, const IColor& textColour, updates::UpdateCheck& check,
                                     std::function<void(const IRECT&)> onPillRect)
    : IControl(bounds, kNoParameter, nullptr),
      fillColour(fillColour),
      hoverColour(hoverColour),
      textColour(textColour),
      check(check),
      onPillRect(std::move(onPillRect)) {
    mText = text;
}

UpdatePillControl::~UpdatePillControl() = default;

void UpdatePillControl::relayout() {
    std::optional<updates::Notice> notice;
    {
        // Copied so that the lock is released before text is measured and onPillRect is called;
        // neither runs while the mutex is held.
        std::lock_guard lock(check.mutex);
        notice = check.notice;
    }
    // Cleared first: without a notice or a UI the link stays empty and next stays an empty
    // rectangle, which removes the pill.
    label.clear();
    link.clear();
    IRECT next;
    if (notice && GetUI()) {
        label = notice->version + " AVAILABLE";
        link = notice->url;
        IRECT measured;
        GetUI()->MeasureText(mText, label.c_str(), measured);
        const float textWidth = measured.R - measured.L;
        // The padding is a third of the height on each side, and the bounds cap the total: 24 high
        // with text 90 wide gives 16 + 90 = 106.
        const float width = std::min(2.f * (mRECT.B - mRECT.T) / 3.f + textWidth, mRECT.R - mRECT.L);
        next = IRECT(mRECT.R - width, mRECT.T, mRECT.R, mRECT.B);
    }
    // Written out so that a NaN counts as a change.
    const bool changed = next.L != pill.L || next.T != pill.T || next.R != pill.R || next.B != pill.B;
    // Only the callback depends on the rectangle; label and link have been replaced by now even if
    // the pill stays where it was.
    if (!changed) return;
    pill = next;
    if (onPillRect) onPillRect(pill);
}

bool UpdatePillControl::IsDirty() {
    int revision;
    {
        std::lock_guard lock(check.mutex);
        revision = check.revision;
    }
    // With no new revision the ordinary dirty state decides.
    if (revision == lastRevision) return IControl::IsDirty();
    // Noted before relayout takes the lock again, so a revision that moves on in between is met at
    // the next poll.
    lastRevision = revision;
    relayout();
    // True even if the pill did not move, since its label may have changed.
    return true;
}

void UpdatePillControl::Draw(IGraphics& g) {
    // Tries again here, because a layout made before the control had a UI yields no pill.
    if (pill.Empty()) relayout();
    if (pill.Empty()) return;
    const float h = pill.B - pill.T;
    // The fill leaves out a tenth of the height at top and bottom, but the mouse area stays the
    // full pill. A pill 30 high is drawn 24 high with a corner radius of 4.
    const IRECT r(pill.L, pill.T + 0.1f * h, pill.R, pill.B - 0.1f * h);
    g.FillRoundRect(hover ? hoverColour : fillColour, r, (r.B - r.T) / 6.f, GetBlend());
    g.DrawText(mText.WithFGColor(textColour).WithAlign(EAlign::Center), label.c_str(), r, nullptr);
}

bool UpdatePillControl::overPill(float x, float y) const {
    return !pill.Empty() && pill.L <= x && x < pill.R && pill.T <= y && y < pill.B;
}

bool UpdatePillControl::IsHit(float x, float y) const {
    return overPill(x, y);
}

void UpdatePillControl::OnMouseOver(float x, float y, const IMouseMod& mod) {
    const bool over = overPill(x, y);
    // Cursor and redraw change only when the pointer crosses the pill's edge, not on every move.
    if (over != hover) {
        hover = over;
        if (IGraphics* ui = GetUI()) ui->SetMouseCursor(over ? ECursor::HAND : ECursor::ARROW);
        SetDirty(false);
    }
    IControl::OnMouseOver(x, y, mod);
}

void UpdatePillControl::OnMouseOut() {
    // Tested before hover is cleared, so the arrow is set only if the hand was showing.
    if (hover)
        if (IGraphics* ui = GetUI()) ui->SetMouseCursor(ECursor::ARROW);
    hover = false;
    SetDirty(false);
    IControl::OnMouseOut();
}

void UpdatePillControl::OnMouseDown(float /*x*/, float /*y*/, const IMouseMod& /*mod*/) {
    if (link.empty()) return;
    if (IGraphics* ui = GetUI()) ui->OpenURL(link.c_str());
}

void UpdatePillControl::OnResize() {
    // Emptied first so that a pill laid out at the same place is still reported to onPillRect.
    pill = IRECT();
    relayout();
}

void UpdatePillControl::SetText(const IText& text) {
    mText = text;
    // The new text style can change the measured width, so the pill is laid out afresh.
    pill = IRECT();
    relayout();
}

void UpdatePillControl::addMenuItems(IPopupMenu& menu) const {
    bool enabled;
    {
        // Held just for the flag; the menu is built after the lock is released.
        std::lock_guard lock(check.mutex);
        enabled = check.enabled;
    }
    menu.AddItem("Check for updates", -1, enabled ? IPopupMenu::Item::kChecked : IPopupMenu::Item::kNoFlags);
    menu.AddSeparator();
}

}  // namespace sorvolith::controls
