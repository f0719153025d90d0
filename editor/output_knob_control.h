#pragma once
// The small Output knob of the footer: a knob square at the bottom centre of its rectangle, a value bubble
// above it while the pointer is over it or it is dragged, a typed entry on a double click and Alt-click to
// the default. UI thread only.

#include <string>

#include "framework/icontrols.h"

namespace sorvolith::controls {

class OutputKnobControl : public iplug::igraphics::IVKnobControl {
public:
    using IVKnobControl::IVKnobControl;

    void OnMouseDown(float x, float y, const iplug::igraphics::IMouseMod& mod) override;
    void OnMouseUp(float x, float y, const iplug::igraphics::IMouseMod& mod) override;
    void OnMouseDblClick(float x, float y, const iplug::igraphics::IMouseMod& mod) override;
    void OnMouseOut() override;
    void OnResize() override;
    void OnTextEntryCompletion(const char* str, int valIdx) override;
    void Draw(iplug::igraphics::IGraphics& g) override;
    void DrawIndicatorTrack(iplug::igraphics::IGraphics& g, float angle, float cx, float cy, float radius) override;

    // Above the knob square: the bubble (60 x 19) and the entry (64 x 20), both ending 5 units above it.
    iplug::igraphics::IRECT bubbleRect() const;
    iplug::igraphics::IRECT entryRect() const;
    // The bubble's text for a value in dB.
    static std::string bubbleValueText(double v);

    iplug::igraphics::IColor ringColour{36, 250, 250, 250};  // the whole sweep, under the value arc
    iplug::igraphics::IColor bubbleFill{255, 30, 30, 30};
    iplug::igraphics::IColor bubbleOutline{36, 250, 250, 250};
    iplug::igraphics::IText bubbleText{12.5f, iplug::igraphics::IColor(255, 250, 250, 250), "Roboto-Regular"};
    iplug::igraphics::IText entryText{12.5f,
                                      iplug::igraphics::IColor(255, 250, 250, 250),
                                      "Roboto-Regular",
                                      iplug::igraphics::EAlign::Center,
                                      iplug::igraphics::EVAlign::Middle,
                                      0.f,
                                      iplug::igraphics::IColor(255, 30, 30, 30),
                                      iplug::igraphics::IColor(255, 250, 250, 250)};
    float knobSize = 22.f;  // side of the knob square
    bool dragging = false;  // a drag begun on the knob is under way
};

}  // namespace sorvolith::controls
