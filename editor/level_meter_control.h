#pragma once
// The input meter of the controls view: the framework's peak/average bar on a -60..0 dB scale, plus the
// leveller's level as a line, the Target as a band of +-3 dB that is also a handle (drag it, or double-click
// to type a value), the part of the bar inside the band shaded, and a readout strip underneath.
//
// Threads: UI thread only; values arrive as control messages from the idle refresh.

#include <string>

#include "framework/icontrols.h"

class LevelMeterControl : public iplug::igraphics::IVPeakAvgMeterControl<1> {
public:
    // The leveller's level in dB, one float (or -200 when there is none).
    static constexpr int kRideLevelMessage = 8001;

    // One vertical track on -60..0 dB without markers. The band takes the style's foreground (the accent) at
    // alpha 38, the in-band level at alpha 255.
    LevelMeterControl(const iplug::igraphics::IRECT& bounds, const iplug::igraphics::IVStyle& style, float targetDb,
                      const char* label = "");

    void OnMouseDown(float x, float y, const iplug::igraphics::IMouseMod& mod) override;
    void OnMouseUp(float x, float y, const iplug::igraphics::IMouseMod& mod) override;
    void OnMouseDrag(float x, float y, float dX, float dY, const iplug::igraphics::IMouseMod& mod) override;
    void OnMouseDblClick(float x, float y, const iplug::igraphics::IMouseMod& mod) override;
    void OnMouseOver(float x, float y, const iplug::igraphics::IMouseMod& mod) override;
    void OnMouseOut() override;
    void OnMsgFromDelegate(int msgTag, int dataSize, const void* data) override;
    void OnTextEntryCompletion(const char* str, int valIdx) override;
    void Draw(iplug::igraphics::IGraphics& g) override;
    void DrawPeak(iplug::igraphics::IGraphics& g, const iplug::igraphics::IRECT& r, int chIdx,
                  bool aboveBaseValue) override;
    void MakeTrackRects(const iplug::igraphics::IRECT& bounds) override;
    // Adds the level line's pixel and colour and the readout's text to the bars' and peak's pixels.
    uint64_t DrawnSignature() const override;
    // The track with the level line's overhang, and the readout strip.
    void MarkValuesDirty() override;

    // Target from a pointer height on the track, sent to the host (inside an open gesture).
    void setTargetFromY(float y);
    void drawBandEdges(iplug::igraphics::IGraphics& g);
    void drawLevelInBand(iplug::igraphics::IGraphics& g, int track);

    // Height of a dB value on track 0, clamped to the track.
    float yOfDb(float db) const;
    // The handle zone reaches 0.1875 track widths left of the track and ends at its right edge.
    bool inHandleZone(float x) const;
    iplug::igraphics::IRECT readoutStrip() const;
    // How far the level line reaches beyond each side of the track; also its thickness.
    float levelLineOverhang() const;
    bool handleActive() const { return dragging || handleHover; }
    // The level line's and readout's colour for the current level against the band.
    iplug::igraphics::IColor levelColour() const;
    // What the readout strip shows now.
    std::string readoutString() const;

    iplug::igraphics::IColor peakColour{209, 250, 250, 250};
    iplug::igraphics::IColor peakHotColour{255, 235, 64, 52};
    iplug::igraphics::IColor bandColour;
    iplug::igraphics::IColor inBandColour;
    iplug::igraphics::IColor belowColour{255, 232, 176, 63};
    iplug::igraphics::IColor aboveColour{255, 235, 64, 52};
    iplug::igraphics::IColor shadeColour{122, 0, 0, 0};
    iplug::igraphics::IColor shadeActiveColour{158, 0, 0, 0};
    iplug::igraphics::IColor edgeColour{204, 250, 250, 250};
    iplug::igraphics::IColor edgeActiveColour{255, 250, 250, 250};
    bool showBand = true;
    float targetDb;  // refreshed from the Target parameter at every draw
    float bandHalfWidthDb = 3.f;
    int targetParam = 6;  // negative: no mouse handling at all
    bool dragging = false;
    bool handleHover = false;
    float levelDb = -96.f;
    float stripHeight = 25.f;
    bool stripAtBottom = true;
    float trackWidth = 24.f;
    iplug::igraphics::IText readoutText{12.5f, iplug::igraphics::IColor(133, 250, 250, 250), "Roboto-Regular"};
    iplug::igraphics::IText hoverText{10.f, iplug::igraphics::IColor(133, 250, 250, 250), "Roboto-Regular"};
    bool hasHoverText = true;

private:
    // Clamps, snaps a stepped parameter and sends the Target value v (dB) to the host.
    void sendTarget(double v);
};
