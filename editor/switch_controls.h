#pragma once
// Small controls of the editor's header and corner: the two-segment view switch, the pill-shaped on/off
// switch of a boolean parameter, and the triangle that scales the window.
//
// Threads: UI thread only, like every control.

#include <functional>
#include <string>

#include "framework/icontrol.h"
#include "framework/igraphics.h"

namespace sorvoautomixer::plugin {

// Two segments side by side; a click on the unselected one selects it and reports the new side. Bound to
// no parameter: the selection is the switch's own state.
class ViewSwitchControl : public iplug::igraphics::IControl {
public:
    ViewSwitchControl(const iplug::igraphics::IRECT& bounds, std::string leftText, std::string rightText,
                      float segmentWidth, const iplug::igraphics::IColor& fillColour,
                      const iplug::igraphics::IColor& outlineColour, const iplug::igraphics::IColor& textColour,
                      const iplug::igraphics::IColor& selectedTextColour, bool rightSelected,
                      std::function<void(bool)> onSelect, const iplug::igraphics::IText& text);
    ~ViewSwitchControl() override = default;

    void OnMouseDown(float x, float y, const iplug::igraphics::IMouseMod& mod) override;
    void Draw(iplug::igraphics::IGraphics& g) override;

    // The segments: a 3-unit margin inside the outline and a 2-unit gap between them.
    iplug::igraphics::IRECT leftSegment() const;
    iplug::igraphics::IRECT rightSegment() const;

    std::string leftText;
    std::string rightText;
    float segmentWidth;  // of the left segment; the right one takes the rest
    iplug::igraphics::IColor fillColour;
    iplug::igraphics::IColor outlineColour;
    iplug::igraphics::IColor textColour;
    iplug::igraphics::IColor selectedTextColour;
    bool rightSelected;
    std::function<void(bool)> onSelect;  // told the new selection, true for the right segment
};

}  // namespace sorvoautomixer::plugin

// A pill with a dot and a text for a boolean parameter; a click flips the value. Lit (outline and dot
// brighter) while the value is above 0.5, or at most 0.5 when inverted.
class PillToggleControl : public iplug::igraphics::IControl {
public:
    PillToggleControl(const iplug::igraphics::IRECT& bounds, int paramIdx, const char* offText, const char* onText,
                      const iplug::igraphics::IText& text, float dotScale, const iplug::igraphics::IColor& accent,
                      bool inverted);
    ~PillToggleControl() override = default;

    void OnMouseDown(float x, float y, const iplug::igraphics::IMouseMod& mod) override;
    void Draw(iplug::igraphics::IGraphics& g) override;

    bool isOn() const { return GetValue() > 0.5; }
    bool isLit() const { return isOn() != inverted; }

    iplug::igraphics::IColor backColour{255, 20, 20, 20};
    iplug::igraphics::IColor outlineColour{56, 250, 250, 250};
    iplug::igraphics::IColor litOutlineColour{107, 250, 250, 250};
    iplug::igraphics::IColor dotLitColour;
    iplug::igraphics::IColor dotColour{56, 250, 250, 250};
    std::string offText;
    std::string onText;
    iplug::igraphics::IText text;
    float dotScale;  // the dot is 5 x dotScale across
    bool inverted;
};

// The triangle in the lower right corner: dragging scales the window between minScale and maxScale (the
// larger of the two pointer deltas counts), a double click returns to scale 1. Shows the diagonal resize
// cursor while the pointer is over it.
class CornerScaleControl : public iplug::igraphics::IControl {
public:
    CornerScaleControl(const iplug::igraphics::IRECT& bounds, float designWidth, float minScale, float maxScale,
                       const iplug::igraphics::IColor& colour, const iplug::igraphics::IColor& hoverColour);

    void OnMouseDown(float x, float y, const iplug::igraphics::IMouseMod& mod) override;
    void OnMouseDrag(float x, float y, float dX, float dY, const iplug::igraphics::IMouseMod& mod) override;
    void OnMouseDblClick(float x, float y, const iplug::igraphics::IMouseMod& mod) override;
    void OnMouseOver(float x, float y, const iplug::igraphics::IMouseMod& mod) override;
    void OnMouseOut() override;
    void Draw(iplug::igraphics::IGraphics& g) override;

    float designWidth;
    float minScale;
    float maxScale;
    iplug::igraphics::IColor colour;
    iplug::igraphics::IColor hoverColour;
    float startWidth = 0.f;  // window width in window units when the drag began
    float dragTotal = 0.f;   // the drag so far, in window units
    bool hovering = false;   // the cursor was changed and must be restored
    int savedCursor = 0;     // ECursor in force before the change
};
