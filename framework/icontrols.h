#pragma once
// Stock controls: panel, text, SVG picture, and the vector knob, slider and peak/average meter that the
// editor's own controls derive from. UI thread only.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "framework/icontrol.h"
#include "framework/igraphics.h"
#include "framework/ipeak_avg_sender.h"

namespace iplug::igraphics {

// A filled rectangle, optionally framed.
class IPanelControl : public IControl {
public:
    IPanelControl(const IRECT& bounds, const IPattern& pattern, bool drawFrame = false);
    void Draw(IGraphics& g) override;
    void SetPattern(const IPattern& pattern) {
        mPattern = pattern;
        SetDirty(false);
    }

protected:
    IPattern mPattern;
    bool mDrawFrame;
};

// One line of text drawn with the control's text style over an optional background colour.
class ITextControl : public IControl {
public:
    ITextControl(const IRECT& bounds, const char* str = "", const IText& text = DEFAULT_TEXT,
                 const IColor& bgColor = DEFAULT_BGCOLOR, bool setBoundsBasedOnStr = false);
    void Draw(IGraphics& g) override;
    // Replaces the text; redraws only when it changed.
    virtual void SetStr(const char* str);
    const char* GetStr() const { return mStr.c_str(); }
    void SetBoundsBasedOnStr();

protected:
    std::string mStr;
    IColor mBGColor;
    bool mSetBoundsBasedOnStr;

private:
    // The text as drawn: cut to the rectangle's width, ending in "…", when it does not fit.
    std::string mFitted, mFittedFor;
    float mFittedWidth = -1.f, mFittedSize = -1.f;
};

// str cut between whole UTF-8 characters so that it, ending in "…", fits maxWidth; str itself when it fits.
std::string FitTextWithEllipsis(IGraphics& g, const IText& text, const std::string& str, float maxWidth);

// An SVG document drawn to fill the control's rectangle.
class ISVGControl : public IControl {
public:
    ISVGControl(const IRECT& bounds, const ISVG& svg, bool useLayer = false);
    void Draw(IGraphics& g) override;
    void SetSVG(const ISVG& svg) {
        mSVG = svg;
        SetDirty(false);
    }

protected:
    ISVG mSVG;
    bool mUseLayer;
};

// Shared parts of the vector controls: style, label and value texts, and the rectangles they split into.
class IVectorBase {
public:
    IVectorBase(const IVStyle& style, bool labelInWidget = false, bool valueInWidget = false);
    virtual ~IVectorBase() = default;
    const IColor& GetColor(EVColor color) const { return mStyle.colorSpec.GetColor(color); }
    const IVStyle& GetStyle() const { return mStyle; }
    void SetStyle(const IVStyle& style) { mStyle = style; }
    const IRECT& GetWidgetBounds() const { return mWidgetBounds; }

protected:
    // Moves control's value by the pointer's travel along dir; a full travel is span's length x gearing.
    static void dragValue(IControl& control, EDirection dir, const IRECT& span, double gearing, float dX, float dY,
                          const IMouseMod& mod);
    // A text entry for control's parameter over the value text (else the widget), holding its display text.
    void openValueEntry(IControl& control) const;

    IVStyle mStyle;
    bool mLabelInWidget;
    bool mValueInWidget;
    std::string mLabelStr;
    std::string mValueStr;
    IRECT mWidgetBounds;  // where the widget is drawn; also what answers the mouse
    IRECT mLabelBounds;
    IRECT mValueBounds;
};

// A rotary knob: a body, a value arc (the indicator track, style colour kX1) from the anchor angle to the
// value's angle, and a pointer. Dragged along direction with gearing (pixels per full travel x gearing);
// the label above and the value below when the style shows them; a value that is editable opens a text
// entry on a double click.
class IVKnobControl : public IControl, public IVectorBase {
public:
    IVKnobControl(const IRECT& bounds, int paramIdx, const char* label = "", const IVStyle& style = DEFAULT_STYLE,
                  bool valueIsEditable = false, bool valueInWidget = false, float a1 = -135.f, float a2 = 135.f,
                  float aAnchor = -135.f, EDirection direction = EDirection::Vertical, double gearing = 4.0,
                  float trackSize = 2.f);

    void Draw(IGraphics& g) override;
    // Body, indicator track and pointer inside mWidgetBounds.
    virtual void DrawWidget(IGraphics& g);
    // The value arc between the anchor angle and angle (degrees), around (cx, cy) at radius.
    virtual void DrawIndicatorTrack(IGraphics& g, float angle, float cx, float cy, float radius);
    virtual void DrawPointer(IGraphics& g, float angle, float cx, float cy, float radius);
    void OnMouseDown(float x, float y, const IMouseMod& mod) override;
    void OnMouseUp(float x, float y, const IMouseMod& mod) override;
    void OnMouseDrag(float x, float y, float dX, float dY, const IMouseMod& mod) override;
    void OnMouseDblClick(float x, float y, const IMouseMod& mod) override;
    void OnMouseWheel(float x, float y, const IMouseMod& mod, float d) override;
    void OnMouseOver(float x, float y, const IMouseMod& mod) override;
    void OnMouseOut() override;
    void OnResize() override;
    bool IsHit(float x, float y) const override;

protected:
    float mAngle1, mAngle2, mAnchorAngle;
    EDirection mDirection;
    double mGearing;
    float mTrackSize;
    bool mValueIsEditable;
    bool mMouseDown = false;
    bool mValueMouseOver = false;  // the pointer is over the value text
};

// A linear slider: a track (style colour kSH), its filled part (kX1) and a handle (kFG, kPR while pressed).
class IVSliderControl : public IControl, public IVectorBase {
public:
    IVSliderControl(const IRECT& bounds, int paramIdx, const char* label = "", const IVStyle& style = DEFAULT_STYLE,
                    bool valueIsEditable = false, EDirection dir = EDirection::Vertical, double gearing = 4.0,
                    float handleSize = 8.f, float trackSize = 2.f, bool handleInsideTrack = false,
                    float handleXOffset = 0.f, float handleYOffset = 0.f);

    void Draw(IGraphics& g) override;
    virtual void DrawWidget(IGraphics& g);
    // filledArea: the part of the track from its start to the value; no height at the minimum.
    virtual void DrawTrack(IGraphics& g, const IRECT& filledArea);
    virtual void DrawHandle(IGraphics& g, const IRECT& bounds);
    void OnMouseDown(float x, float y, const IMouseMod& mod) override;
    void OnMouseUp(float x, float y, const IMouseMod& mod) override;
    void OnMouseDrag(float x, float y, float dX, float dY, const IMouseMod& mod) override;
    void OnMouseDblClick(float x, float y, const IMouseMod& mod) override;
    void OnMouseWheel(float x, float y, const IMouseMod& mod, float d) override;
    void OnResize() override;
    bool IsHit(float x, float y) const override;
    const IRECT& GetTrackBounds() const { return mTrackBounds; }

protected:
    // Handle rectangle for value v (0..1).
    IRECT handleBoundsFor(double v) const;
    EDirection mDirection;
    double mGearing;
    float mHandleSize;
    float mTrackSize;
    bool mHandleInsideTrack;
    float mHandleXOffset, mHandleYOffset;
    bool mValueIsEditable;
    bool mMouseDown = false;
    IRECT mTrackBounds;
};

// Peak and average meter for MAXNC tracks fed by IPeakAvgSender packets (message kUpdateMessage). Each
// track shows its averaged level as a bar and its held peak, both as fractions 0..1 of the lowRangeDB ..
// highRangeDB scale (logarithmic response: 20 log10 of the amplitude).
template <int MAXNC = 1>
class IVPeakAvgMeterControl : public IControl, public IVectorBase {
public:
    IVPeakAvgMeterControl(const IRECT& bounds, const char* label = "", const IVStyle& style = DEFAULT_STYLE,
                          EDirection dir = EDirection::Vertical, std::initializer_list<const char*> trackNames = {},
                          int totalNSegs = 0, float lowRangeDB = -60.f, float highRangeDB = 12.f,
                          std::initializer_list<int> markers = {0, -6, -12, -24, -48});

    void Draw(IGraphics& g) override;
    // Background, tracks, label, markers, frame.
    virtual void DrawWidget(IGraphics& g);
    // Track background, bar, then DrawPeak.
    virtual void DrawTrack(IGraphics& g, const IRECT& r, int chIdx);
    virtual void DrawTrackBackground(IGraphics& g, const IRECT& r, int chIdx);
    virtual void DrawTrackHandle(IGraphics& g, const IRECT& r, int chIdx, bool aboveBaseValue);
    virtual void DrawPeak(IGraphics& g, const IRECT& r, int chIdx, bool aboveBaseValue);
    virtual void DrawMarkers(IGraphics& g);
    // Splits bounds into the tracks' rectangles (mTrackBounds).
    virtual void MakeTrackRects(const IRECT& bounds);
    void OnMsgFromDelegate(int msgTag, int dataSize, const void* data) override;
    void OnMouseOver(float x, float y, const IMouseMod& mod) override;
    void OnMouseOut() override;
    void OnResize() override;

    // Bar value (0..1) and peak (fraction of the scale, not clamped) of a track.
    double GetTrackValue(int chIdx) const { return mValues[static_cast<size_t>(chIdx)]; }
    float GetPeakValue(int chIdx) const { return mPeakValues[static_cast<size_t>(chIdx)]; }
    const IRECT& GetTrackRect(int chIdx) const { return mTrackBounds[static_cast<size_t>(chIdx)]; }
    float GetLowRangeDB() const { return mLowRangeDB; }
    float GetHighRangeDB() const { return mHighRangeDB; }
    // What the meter shows, at the pixels the bars and peaks land on at the current scale: a message that
    // leaves it unchanged marks nothing dirty. Subclasses that draw more from the values add to it.
    virtual uint64_t DrawnSignature() const;

protected:
    // New values changed what the meter shows: marks the parts they are drawn in (by default the tracks).
    virtual void MarkValuesDirty();
    // Pixels per design unit of the attached graphics (1 before attaching).
    float PixelScale() const;
    // Mixes v into the signature h.
    static uint64_t MixSignature(uint64_t h, int64_t v) { return (h ^ static_cast<uint64_t>(v)) * 1099511628211ull; }
    uint64_t mDrawnSignature = 0;  // of the values the last frame (or dirty mark) stands for

    EDirection mDirection;
    int mNSegs;
    float mLowRangeDB, mHighRangeDB;
    std::vector<int> mMarkers;
    std::vector<std::string> mTrackNames;
    std::array<double, MAXNC> mValues{};
    std::array<float, MAXNC> mPeakValues{};
    std::array<IRECT, MAXNC> mTrackBounds{};
    int mMouseOverTrack = -1;
};

}  // namespace iplug::igraphics

#include "framework/icontrols_meter.inl"
