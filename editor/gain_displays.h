#pragma once
// Read-only displays of gain, leveller and floor state: the meters view's scrolling strips (one per
// microphone of the group), this microphone's gain meter, the floor light and the centre-zero ride meter.
//
// Threads: UI thread only; the idle refresh feeds them by tag (values, setStrips).

#include <algorithm>
#include <string>
#include <vector>

#include "framework/icontrol.h"
#include "framework/igraphics.h"

// One strip per microphone: track colour bar, name, floor dot, gain meter and gain number. Scrolls
// sideways by drag and wheel when the strips do not fit; a one-line message can stand beside them.
class GroupStripsControl : public iplug::igraphics::IControl {
public:
    struct Strip {
        std::string name;  // UTF-8
        iplug::igraphics::IColor colour;
        bool hasColour = false;
        float gainDb = 0.f;
        bool holdsFloor = false;
        bool isSelf = false;
        bool operator==(const Strip&) const = default;
    };

    static constexpr float kStripWidth = 75.f;
    static constexpr float kStripPitch = 81.f;

    GroupStripsControl(const iplug::igraphics::IRECT& bounds, const iplug::igraphics::IColor& accent);

    // Replaces the strips and the message, keeps the scroll inside the new range and redraws.
    void setStrips(std::vector<Strip> newStrips, std::string newMessage);

    void OnMouseDrag(float x, float y, float dX, float dY, const iplug::igraphics::IMouseMod& mod) override;
    void OnMouseWheel(float x, float y, const iplug::igraphics::IMouseMod& mod, float d) override;
    void Draw(iplug::igraphics::IGraphics& g) override;

    void drawStrip(iplug::igraphics::IGraphics& g, const Strip& strip, const iplug::igraphics::IRECT& r);
    // text, or as much of it as fits with "…" appended (whole UTF-8 characters removed), or empty.
    std::string fitted(iplug::igraphics::IGraphics& g, const iplug::igraphics::IText& style, std::string text,
                       float maxWidth);

    float contentWidth() const;
    bool overflows() const { return contentWidth() > mRECT.W(); }
    float maxScroll() const { return std::max(contentWidth() - mRECT.W(), 0.f); }
    // The strip's gain as the strips show it: "0.0" near zero, else signed with one decimal.
    static std::string gainNumber(float gainDb);

    iplug::igraphics::IText nameText{12.f, iplug::igraphics::IColor(255, 250, 250, 250), "Roboto-Regular"};
    iplug::igraphics::IText selfNameText{12.f, iplug::igraphics::IColor(255, 250, 250, 250), "RobotoCondensed-Bold"};
    iplug::igraphics::IText gainText{12.f, iplug::igraphics::IColor(133, 250, 250, 250), "Roboto-Regular"};
    iplug::igraphics::IText messageText{12.f, iplug::igraphics::IColor(255, 255, 176, 32), "Roboto-Regular",
                                        iplug::igraphics::EAlign::Near};
    iplug::igraphics::IColor stripColour{255, 16, 16, 16};
    iplug::igraphics::IColor meterBackColour{255, 15, 15, 15};
    iplug::igraphics::IColor meterFrameColour{18, 250, 250, 250};
    iplug::igraphics::IColor accent;
    iplug::igraphics::IColor markerColour{255, 250, 250, 250};
    iplug::igraphics::IColor idleDotColour{41, 250, 250, 250};
    std::vector<Strip> strips;
    std::string message;
    float scroll = 0.f;  // horizontal offset in pixels, within 0..maxScroll()

private:
    void scrollTo(float s);
};

// This microphone's gain on a -30..+12 dB scale (value = (dB + 30) / 42) with a 0 dB line.
class GainMeterControl : public iplug::igraphics::IControl {
public:
    GainMeterControl(const iplug::igraphics::IRECT& bounds, const iplug::igraphics::IColor& fillColour);

    void Draw(iplug::igraphics::IGraphics& g) override;
    // Redraws only when the bar's end moves to another pixel.
    void SetValueFromDelegate(double value, int valIdx = 0) override;

    // Also draws the strips' meters: a boost fills up from the 0 dB line, a cut down from it in the fill
    // colour dimmed to 40 %.
    static void drawGainMeter(iplug::igraphics::IGraphics& g, const iplug::igraphics::IRECT& r, float value,
                              const iplug::igraphics::IColor& back, const iplug::igraphics::IColor& frame,
                              const iplug::igraphics::IColor& fill, const iplug::igraphics::IColor& marker,
                              const iplug::igraphics::IBlend* blend);

    iplug::igraphics::IColor backColour{255, 15, 15, 15};
    iplug::igraphics::IColor frameColour{18, 250, 250, 250};
    iplug::igraphics::IColor fillColour;
    iplug::igraphics::IColor markerColour{255, 250, 250, 250};
};

// A round light, on (with a halo) while the value is above 0.5.
class LightControl : public iplug::igraphics::IControl {
public:
    LightControl(const iplug::igraphics::IRECT& bounds, const iplug::igraphics::IColor& onColour);

    void Draw(iplug::igraphics::IGraphics& g) override;
    // Redraws only when the light goes on or off.
    void SetValueFromDelegate(double value, int valIdx = 0) override;

    iplug::igraphics::IColor onColour;
    iplug::igraphics::IColor offColour{41, 250, 250, 250};
};

// The leveller's contribution as a bar up (boost) or down (cut) from the centre; value = dB / 36 + 0.5.
class RideMeterControl : public iplug::igraphics::IControl {
public:
    RideMeterControl(const iplug::igraphics::IRECT& bounds, const iplug::igraphics::IColor& upColour);

    void Draw(iplug::igraphics::IGraphics& g) override;
    // Redraws only when the bar's end moves to another pixel.
    void SetValueFromDelegate(double value, int valIdx = 0) override;

    float halfRangeDb = 18.f;
    float barWidth = 8.f;
    iplug::igraphics::IColor backColour{255, 15, 15, 15};
    iplug::igraphics::IColor upColour;
    iplug::igraphics::IColor downColour{255, 240, 240, 240};
    iplug::igraphics::IColor centreColour{133, 250, 250, 250};
};
