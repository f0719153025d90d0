#pragma once
// The editor's update notice: a pill "<version> AVAILABLE" flush with the right edge of its bounds, shown
// while the instance's update check holds a notice; a click opens the notice's page in the browser. It
// polls the check's revision on the UI thread, so the worker thread never talks to the editor. It also
// adds the "Check for updates" item to the settings menu.
//
// Threads: UI thread only. The check's notice, enabled flag and revision are read under its mutex.

#include <functional>
#include <string>

#include "framework/icontrol.h"
#include "framework/igraphics.h"
#include "framework/ipopup_menu.h"
#include "updates/update_check.h"

namespace sorvolith::controls {

class UpdatePillControl : public iplug::igraphics::IControl {
public:
    using IColor = iplug::igraphics::IColor;
    using IRECT = iplug::igraphics::IRECT;

    // check must outlive the control. onPillRect hears every new pill rectangle (all zero: no pill).
    UpdatePillControl(const IRECT& bounds, const iplug::igraphics::IText& text, const IColor& fillColour,
                      const IColor& hoverColour, const IColor& textColour, updates::UpdateCheck& check,
                      std::function<void(const IRECT&)> onPillRect);
    ~UpdatePillControl() override;

    void OnMouseDown(float x, float y, const iplug::igraphics::IMouseMod& mod) override;
    void OnMouseOver(float x, float y, const iplug::igraphics::IMouseMod& mod) override;
    void OnMouseOut() override;
    void OnResize() override;
    void Draw(iplug::igraphics::IGraphics& g) override;
    void SetText(const iplug::igraphics::IText& text) override;
    // Only the pill takes the mouse; the rest of the bounds stays transparent to clicks.
    bool IsHit(float x, float y) const override;
    // Takes over a new revision of the check (and then asks for a redraw).
    bool IsDirty() override;

    // Rebuilds label, link and pill from the check's notice; tells onPillRect when the pill moved.
    void relayout();
    // Appends "Check for updates" (checked while the check is enabled) and a separator.
    void addMenuItems(iplug::igraphics::IPopupMenu& menu) const;

    const IRECT& pillRect() const { return pill; }
    const std::string& labelText() const { return label; }
    const std::string& linkText() const { return link; }
    bool isHovered() const { return hover; }

private:
    bool overPill(float x, float y) const;

    IColor fillColour;
    IColor hoverColour;
    IColor textColour;
    updates::UpdateCheck& check;
    std::function<void(const IRECT&)> onPillRect;
    int lastRevision = -1;
    IRECT pill;
    std::string label;
    std::string link;
    bool hover = false;
};

}  // namespace sorvolith::controls
