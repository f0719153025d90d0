#pragma once
// Controls of the controls view bound to one parameter each: the Input knob with a ring under its value
// arc, the column sliders drawn as a thin track and a disc, the value readouts that open a text entry on a
// click, and the four group letters.
//
// Threads: UI thread only.

#include <functional>
#include <string>

#include "framework/icontrols.h"

// The framework's vector knob with the whole travel drawn as a faint ring under the value arc.
class RingKnobControl : public iplug::igraphics::IVKnobControl {
public:
    using IVKnobControl::IVKnobControl;

    bool IsDirty() override;
    void DrawIndicatorTrack(iplug::igraphics::IGraphics& g, float angle, float cx, float cy, float radius) override;

    iplug::igraphics::IColor ringColour{56, 250, 250, 250};
};

// The framework's vector slider drawn as a rounded track (shadow colour) with its filled part (extra 1)
// and a round disc (foreground, pressed colour while held) ringed in the card colour.
class DotSliderControl : public iplug::igraphics::IVSliderControl {
public:
    using IVSliderControl::IVSliderControl;

    void DrawTrack(iplug::igraphics::IGraphics& g, const iplug::igraphics::IRECT& filledArea) override;
    void DrawHandle(iplug::igraphics::IGraphics& g, const iplug::igraphics::IRECT& bounds) override;

    float discSize = 18.f;
    float trackWidth = 6.f;
    iplug::igraphics::IColor ringColour{255, 20, 20, 20};
};

// A parameter's value as text (through format), white under the pointer; a left click opens a text entry
// whose result is sent to the parameter as one gesture.
class ValueTextControl : public iplug::igraphics::IControl {
public:
    ValueTextControl(const iplug::igraphics::IRECT& bounds, int paramIdx, const iplug::igraphics::IText& text,
                     const iplug::igraphics::IText& entryText, std::function<std::string(double)> format);

    void OnMouseDown(float x, float y, const iplug::igraphics::IMouseMod& mod) override;
    void OnMouseDblClick(float x, float y, const iplug::igraphics::IMouseMod& mod) override;
    void OnTextEntryCompletion(const char* str, int valIdx) override;
    void Draw(iplug::igraphics::IGraphics& g) override;

    // The entry: the control's width, 18 high around its vertical centre.
    iplug::igraphics::IRECT entryRect() const;

    iplug::igraphics::IText entryText;          // its foreground is also the readout's hover colour
    std::function<std::string(double)> format;  // the parameter's value (not normalised) to text

private:
    void openEntry(const iplug::igraphics::IMouseMod& mod);
};

// Four cells "A" to "D" for the four-way Group parameter; the selected cell is filled with the accent.
class GroupLettersControl : public iplug::igraphics::IControl {
public:
    GroupLettersControl(const iplug::igraphics::IRECT& bounds, int paramIdx, const iplug::igraphics::IColor& accent,
                        const iplug::igraphics::IText& text);

    void OnMouseDown(float x, float y, const iplug::igraphics::IMouseMod& mod) override;
    void Draw(iplug::igraphics::IGraphics& g) override;

    iplug::igraphics::IRECT cell(int i) const;

    iplug::igraphics::IColor accent;
    iplug::igraphics::IColor idleColour{56, 250, 250, 250};
    float cellWidth = 26.f;
    float cellGap = 4.f;
};
