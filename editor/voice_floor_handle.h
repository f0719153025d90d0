#pragma once
// The Voice Floor handle over the input meter: a dashed line across the meter well at the floor's height
// with a triangular grip to its right. Dragging it or typing a value sets the floor; the bottom of the well
// is "off". While automatic noise-floor mode is on it shows the measured floor in grey, and any touch (or a
// valid typed value) switches automatic mode off and starts the manual floor from the measured one.
//
// Threads: UI thread only; autoFloorDb and autoShown are written by the idle refresh on that thread.

#include <string_view>

#include "framework/icontrol.h"
#include "framework/igraphics.h"

class VoiceFloorHandle : public iplug::igraphics::IControl {
public:
    VoiceFloorHandle(const iplug::igraphics::IRECT& bounds, int paramIdx, const iplug::igraphics::IRECT& well,
                     const iplug::igraphics::IColor& lineColour);

    void OnMouseDown(float x, float y, const iplug::igraphics::IMouseMod& mod) override;
    void OnMouseUp(float x, float y, const iplug::igraphics::IMouseMod& mod) override;
    void OnMouseDrag(float x, float y, float dX, float dY, const iplug::igraphics::IMouseMod& mod) override;
    void OnMouseDblClick(float x, float y, const iplug::igraphics::IMouseMod& mod) override;
    void OnMouseOver(float x, float y, const iplug::igraphics::IMouseMod& mod) override;
    void OnMouseOut() override;
    void OnTextEntryCompletion(const char* str, int valIdx) override;
    void Draw(iplug::igraphics::IGraphics& g) override;
    // Only right of the well: the input meter keeps everything left of its right edge.
    bool IsHit(float x, float y) const override;

    // Sets the floor from a pointer height; the bottom 2 % of the well is off.
    void setFromY(float y);
    void drawAutomatic(iplug::igraphics::IGraphics& g);
    // "off" in any case, with blanks around it.
    static bool isOff(std::string_view text);

    bool automaticMode() const;
    bool isOffValue(double v) const;
    float yOfDb(double db) const;
    iplug::igraphics::IRECT labelStrip() const;

    iplug::igraphics::IRECT well;
    float lowDb = -60.f;  // at the bottom of the well
    float highDb = 0.f;   // at the top
    iplug::igraphics::IText labelText{10.f, iplug::igraphics::IColor(133, 250, 250, 250), "Roboto-Regular"};
    iplug::igraphics::IColor lineColour;
    float scale = 1.f;  // of every drawn size and of the grab distance
    iplug::igraphics::IColor offColour{90, 250, 250, 250};
    iplug::igraphics::IColor stripColour{255, 20, 20, 20};
    bool entryBelowWell = true;
    iplug::igraphics::IText entryText{12.5f,
                                      iplug::igraphics::IColor(255, 250, 250, 250),
                                      "Roboto-Regular",
                                      iplug::igraphics::EAlign::Center,
                                      iplug::igraphics::EVAlign::Middle,
                                      0.f,
                                      iplug::igraphics::IColor(255, 30, 30, 30),
                                      iplug::igraphics::IColor(255, 250, 250, 250)};
    bool dragging = false;
    bool hovering = false;
    float grabOffset = 0.f;  // pointer-to-line distance when the line was grabbed
    int autoParam = 10;      // the automatic-mode switch; negative: none
    float autoFloorDb = -60.f;
    bool autoShown = false;

private:
    void leaveAutomaticMode();
    // Clamps, snaps a stepped parameter, sets the control's value and sends it.
    void setFloor(double v);
    void drawDashes(iplug::igraphics::IGraphics& g, const iplug::igraphics::IColor& colour, float y);
    void drawLabel(iplug::igraphics::IGraphics& g, const char* text);
};
