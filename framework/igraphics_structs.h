#pragma once
// Value types of the editor's drawing layer: rectangles, colours, blends, patterns, text styles, mouse
// modifiers, cursors and the vector-control styles. Plain values, safe to copy on any thread.

#include <algorithm>
#include <cmath>
#include <cstring>

namespace iplug::igraphics {

constexpr int kNoTag = -1;
constexpr int kNoParameter = -1;
constexpr int kNoValIdx = -1;

// A rectangle in design units: left, top, right, bottom.
struct IRECT {
    float L = 0.f, T = 0.f, R = 0.f, B = 0.f;

    constexpr IRECT() = default;
    constexpr IRECT(float l, float t, float r, float b) : L(l), T(t), R(r), B(b) {}
    static IRECT MakeXYWH(float x, float y, float w, float h) { return IRECT(x, y, x + w, y + h); }

    float W() const { return R - L; }
    float H() const { return B - T; }
    float MW() const { return 0.5f * (L + R); }
    float MH() const { return 0.5f * (T + B); }
    // All four coordinates zero.
    bool Empty() const { return L == 0.f && T == 0.f && R == 0.f && B == 0.f; }
    // Half-open containment: L <= x < R and T <= y < B.
    bool Contains(float x, float y) const { return !Empty() && x >= L && x < R && y >= T && y < B; }
    bool Intersects(const IRECT& o) const { return !Empty() && !o.Empty() && L < o.R && o.L < R && T < o.B && o.T < B; }
    bool operator==(const IRECT& o) const { return L == o.L && T == o.T && R == o.R && B == o.B; }
    bool operator!=(const IRECT& o) const { return !(*this == o); }

    // Grown by p on every side (shrunk for negative p).
    IRECT GetPadded(float p) const { return IRECT(L - p, T - p, R + p, B + p); }
    IRECT GetPadded(float l, float t, float r, float b) const { return IRECT(L + l, T + t, R + r, B + b); }
    IRECT GetVShifted(float y) const { return IRECT(L, T + y, R, B + y); }
    IRECT GetHShifted(float x) const { return IRECT(L + x, T, R + x, B); }
    IRECT GetScaled(float s) const { return IRECT(L * s, T * s, R * s, B * s); }
    // The smallest rectangle holding both; an empty one takes the other.
    IRECT Union(const IRECT& o) const {
        if (Empty()) return o;
        if (o.Empty()) return *this;
        return IRECT(std::min(L, o.L), std::min(T, o.T), std::max(R, o.R), std::max(B, o.B));
    }
};

// A colour with 0..255 channels: alpha, red, green, blue.
struct IColor {
    int A = 255, R = 0, G = 0, B = 0;
    constexpr IColor() = default;
    constexpr IColor(int a, int r, int g, int b) : A(a), R(r), G(g), B(b) {}
    bool operator==(const IColor&) const = default;
    IColor WithOpacity(float alpha) const {
        return IColor(static_cast<int>(std::clamp(alpha, 0.f, 1.f) * 255.f), R, G, B);
    }
};

inline constexpr IColor COLOR_TRANSPARENT(0, 0, 0, 0);
inline constexpr IColor COLOR_TRANSLUCENT(10, 0, 0, 0);
inline constexpr IColor COLOR_BLACK(255, 0, 0, 0);
inline constexpr IColor COLOR_GRAY(255, 127, 127, 127);
inline constexpr IColor COLOR_LIGHT_GRAY(255, 240, 240, 240);
inline constexpr IColor COLOR_MID_GRAY(255, 200, 200, 200);
inline constexpr IColor COLOR_DARK_GRAY(255, 70, 70, 70);
inline constexpr IColor COLOR_WHITE(255, 255, 255, 255);
inline constexpr IColor COLOR_RED(255, 255, 0, 0);
inline constexpr IColor COLOR_GREEN(255, 0, 255, 0);
inline constexpr IColor COLOR_BLUE(255, 0, 0, 255);
inline constexpr IColor COLOR_YELLOW(255, 255, 255, 0);
inline constexpr IColor COLOR_ORANGE(255, 255, 127, 0);

inline constexpr IColor DEFAULT_BGCOLOR = COLOR_TRANSPARENT;
inline constexpr IColor DEFAULT_FGCOLOR = COLOR_MID_GRAY;
inline constexpr IColor DEFAULT_PRCOLOR = COLOR_LIGHT_GRAY;
inline constexpr IColor DEFAULT_FRCOLOR = COLOR_DARK_GRAY;
inline constexpr IColor DEFAULT_HLCOLOR = COLOR_TRANSLUCENT;
inline constexpr IColor DEFAULT_SHCOLOR(60, 0, 0, 0);
inline constexpr IColor DEFAULT_X1COLOR = COLOR_RED;
inline constexpr IColor DEFAULT_X2COLOR = COLOR_GREEN;
inline constexpr IColor DEFAULT_X3COLOR = COLOR_BLUE;
inline constexpr IColor DEFAULT_TEXT_FGCOLOR = COLOR_BLACK;
inline constexpr IColor DEFAULT_TEXTENTRY_BGCOLOR = COLOR_WHITE;
inline constexpr IColor DEFAULT_TEXTENTRY_FGCOLOR = COLOR_BLACK;
inline constexpr float DEFAULT_TEXT_SIZE = 14.f;
inline constexpr const char* DEFAULT_FONT = "Roboto-Regular";
// Characters a text entry takes unless its control sets another limit.
inline constexpr int DEFAULT_TEXT_ENTRY_LEN = 7;

enum class EBlend {
    Default,
    Clear,
    SourceOver,
    SourceIn,
    SourceOut,
    SourceAtop,
    DestOver,
    DestIn,
    DestOut,
    DestAtop,
    Add,
    XOR
};

struct IBlend {
    EBlend mMethod = EBlend::Default;
    float mWeight = 1.f;
    constexpr IBlend() = default;
    constexpr IBlend(EBlend method, float weight = 1.f) : mMethod(method), mWeight(weight) {}
};

// A fill: this layer draws solid colours only.
struct IPattern {
    IColor mColor;
    IPattern() = default;
    IPattern(const IColor& color) : mColor(color) {}  // NOLINT(google-explicit-constructor)
};

enum class EAlign { Near, Center, Far };
enum class EVAlign { Top, Middle, Bottom };

// A text style: font name as registered with LoadFont, size in design units, colour, alignment, and the
// colours of a text entry opened with this style.
struct IText {
    float mSize = DEFAULT_TEXT_SIZE;
    IColor mFGColor = DEFAULT_TEXT_FGCOLOR;
    char mFont[64] = {};
    EAlign mAlign = EAlign::Center;
    EVAlign mVAlign = EVAlign::Middle;
    float mAngle = 0.f;
    IColor mTextEntryBGColor = DEFAULT_TEXTENTRY_BGCOLOR;
    IColor mTextEntryFGColor = DEFAULT_TEXTENTRY_FGCOLOR;

    IText() { setFont(DEFAULT_FONT); }
    IText(float size, const IColor& color, const char* font = nullptr, EAlign align = EAlign::Center,
          EVAlign valign = EVAlign::Middle, float angle = 0.f, const IColor& entryBG = DEFAULT_TEXTENTRY_BGCOLOR,
          const IColor& entryFG = DEFAULT_TEXTENTRY_FGCOLOR)
        : mSize(size),
          mFGColor(color),
          mAlign(align),
          mVAlign(valign),
          mAngle(angle),
          mTextEntryBGColor(entryBG),
          mTextEntryFGColor(entryFG) {
        setFont(font ? font : DEFAULT_FONT);
    }

    IText WithFGColor(const IColor& c) const {
        IText t = *this;
        t.mFGColor = c;
        return t;
    }
    IText WithAlign(EAlign a) const {
        IText t = *this;
        t.mAlign = a;
        return t;
    }
    IText WithVAlign(EVAlign a) const {
        IText t = *this;
        t.mVAlign = a;
        return t;
    }
    IText WithSize(float s) const {
        IText t = *this;
        t.mSize = s;
        return t;
    }
    IText WithTEColors(const IColor& bg, const IColor& fg) const {
        IText t = *this;
        t.mTextEntryBGColor = bg;
        t.mTextEntryFGColor = fg;
        return t;
    }

private:
    void setFont(const char* font) {
        std::strncpy(mFont, font, sizeof(mFont) - 1);
        mFont[sizeof(mFont) - 1] = '\0';
    }
};

inline const IText DEFAULT_TEXT{};

// Buttons and modifier keys of a mouse event. A is Alt (Option).
struct IMouseMod {
    bool L = false, R = false, S = false, C = false, A = false;
    constexpr IMouseMod() = default;
    constexpr IMouseMod(bool l, bool r = false, bool s = false, bool c = false, bool a = false)
        : L(l), R(r), S(s), C(c), A(a) {}
};

// Pointer shapes; the numbers are part of the interface (a control may store one as an int).
enum class ECursor {
    ARROW = 0,
    IBEAM,
    WAIT,
    CROSS,
    UPARROW,
    SIZENWSE,
    SIZENESW,
    SIZEWE,
    SIZENS,
    SIZEALL,
    INO,
    HAND,
    APPSTARTING,
    HELP
};
static_assert(static_cast<int>(ECursor::SIZENWSE) == 5 && static_cast<int>(ECursor::HAND) == 11);

// Keys a text entry or popup reacts to; printable input arrives as UTF-8 in IKeyPress::utf8.
enum EVirtualKey {
    kVK_NONE = 0,
    kVK_BACK,
    kVK_TAB,
    kVK_RETURN,
    kVK_ESCAPE,
    kVK_SPACE,
    kVK_PRIOR,
    kVK_NEXT,
    kVK_END,
    kVK_HOME,
    kVK_LEFT,
    kVK_UP,
    kVK_RIGHT,
    kVK_DOWN,
    kVK_DELETE
};

struct IKeyPress {
    char utf8[8] = {};
    int VK = kVK_NONE;
    bool S = false, C = false, A = false;
    IKeyPress() = default;
    IKeyPress(const char* text, int vk, bool s = false, bool c = false, bool a = false) : VK(vk), S(s), C(c), A(a) {
        if (text) {
            std::strncpy(utf8, text, sizeof(utf8) - 1);
            utf8[sizeof(utf8) - 1] = '\0';
        }
    }
};

enum class EDirection { Vertical, Horizontal };

// The nine colours of a vector control, by role.
enum EVColor { kBG = 0, kFG, kPR, kFR, kHL, kSH, kX1, kX2, kX3, kNumVColors };

struct IVColorSpec {
    IColor mColors[kNumVColors] = {DEFAULT_BGCOLOR, DEFAULT_FGCOLOR, DEFAULT_PRCOLOR, DEFAULT_FRCOLOR, DEFAULT_HLCOLOR,
                                   DEFAULT_SHCOLOR, DEFAULT_X1COLOR, DEFAULT_X2COLOR, DEFAULT_X3COLOR};
    IVColorSpec() = default;
    IVColorSpec(const IColor& bg, const IColor& fg, const IColor& pr, const IColor& fr, const IColor& hl,
                const IColor& sh, const IColor& x1, const IColor& x2, const IColor& x3)
        : mColors{bg, fg, pr, fr, hl, sh, x1, x2, x3} {}
    const IColor& GetColor(EVColor c) const { return mColors[c]; }
};

// How a vector control draws: which parts show, frame and shadow sizes, the share of the rectangle the
// widget takes, its colours and the label and value text styles.
struct IVStyle {
    bool hideCursor = true;
    bool showLabel = true;
    bool showValue = true;
    bool drawFrame = true;
    bool drawShadows = true;
    bool emboss = false;
    float roundness = 0.f;
    float frameThickness = 1.f;
    float shadowOffset = 3.f;
    float widgetFrac = 1.f;
    float angle = 0.f;
    IVColorSpec colorSpec;
    IText labelText = IText(DEFAULT_TEXT_SIZE, DEFAULT_TEXT_FGCOLOR, DEFAULT_FONT, EAlign::Center, EVAlign::Top);
    IText valueText = IText(DEFAULT_TEXT_SIZE, DEFAULT_TEXT_FGCOLOR, DEFAULT_FONT, EAlign::Center, EVAlign::Bottom);

    IVStyle WithHideCursor(bool v = true) const {
        IVStyle s = *this;
        s.hideCursor = v;
        return s;
    }
    IVStyle WithShowLabel(bool v = true) const {
        IVStyle s = *this;
        s.showLabel = v;
        return s;
    }
    IVStyle WithShowValue(bool v = true) const {
        IVStyle s = *this;
        s.showValue = v;
        return s;
    }
    IVStyle WithDrawFrame(bool v = true) const {
        IVStyle s = *this;
        s.drawFrame = v;
        return s;
    }
    IVStyle WithDrawShadows(bool v = true) const {
        IVStyle s = *this;
        s.drawShadows = v;
        return s;
    }
    IVStyle WithEmboss(bool v = true) const {
        IVStyle s = *this;
        s.emboss = v;
        return s;
    }
    IVStyle WithRoundness(float v) const {
        IVStyle s = *this;
        s.roundness = v;
        return s;
    }
    IVStyle WithFrameThickness(float v) const {
        IVStyle s = *this;
        s.frameThickness = v;
        return s;
    }
    IVStyle WithShadowOffset(float v) const {
        IVStyle s = *this;
        s.shadowOffset = v;
        return s;
    }
    IVStyle WithWidgetFrac(float v) const {
        IVStyle s = *this;
        s.widgetFrac = v;
        return s;
    }
    IVStyle WithColor(EVColor c, const IColor& v) const {
        IVStyle s = *this;
        s.colorSpec.mColors[c] = v;
        return s;
    }
    IVStyle WithColors(const IVColorSpec& v) const {
        IVStyle s = *this;
        s.colorSpec = v;
        return s;
    }
    IVStyle WithLabelText(const IText& v) const {
        IVStyle s = *this;
        s.labelText = v;
        return s;
    }
    IVStyle WithValueText(const IText& v) const {
        IVStyle s = *this;
        s.valueText = v;
        return s;
    }
};

inline const IVStyle DEFAULT_STYLE{};

}  // namespace iplug::igraphics
