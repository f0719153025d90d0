// Every control of the editor drawn through the real GL stack (EGL surfaceless, llvmpipe) at scales 1 and 2,
// checked by pixel at the points that carry their meaning. Each render is written as a PNG under the
// build's test-artifacts folder.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "control_rig.h"
#include "editor/gain_displays.h"
#include "editor/level_meter_control.h"
#include "editor/output_knob_control.h"
#include "editor/switch_controls.h"
#include "editor/value_controls.h"
#include "editor/voice_floor_handle.h"
#include "framework/icontrols.h"
#include "framework/ipeak_avg_sender.h"
#include "framework/offscreen.h"
#include "support/plugin_sandbox.h"

namespace {

static auto* const sandbox = addPluginSandbox();

using namespace controltest;
using sorvoautomixer::plugin::ViewSwitchControl;
using sorvolith::controls::OutputKnobControl;

const IColor kBack = gr(10);
const IColor kMixed(255, 76, 205, 255);  // the accent lightened for the Range, Ride and Target columns

// c laid over an opaque background.
IColor over(const IColor& c, const IColor& bg) {
    const float a = static_cast<float>(c.A) / 255.f;
    auto mix = [a](int top, int below) {
        return static_cast<int>(std::lround(static_cast<float>(below) + static_cast<float>(top - below) * a));
    };
    return IColor(255, mix(c.R, bg.R), mix(c.G, bg.G), mix(c.B, bg.B));
}

std::string describe(const IColor& c) {
    char text[48];
    std::snprintf(text, sizeof(text), "(%d, %d, %d, %d)", c.A, c.R, c.G, c.B);
    return text;
}

::testing::AssertionResult near(const IColor& got, const IColor& want, int tolerance = 8) {
    const int d = std::max({std::abs(got.R - want.R), std::abs(got.G - want.G), std::abs(got.B - want.B)});
    if (d <= tolerance) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "got " << describe(got) << ", want " << describe(want);
}

int brightness(const IColor& c) {
    return std::max({c.R, c.G, c.B});
}

IVStyle baseStyle() {
    return DEFAULT_STYLE.WithShowLabel(false)
        .WithShowValue(false)
        .WithDrawFrame(false)
        .WithDrawShadows(false)
        .WithColor(kBG, COLOR_TRANSPARENT);
}

class Pixels : public ::testing::TestWithParam<float> {
protected:
    void SetUp() override {
        ASSERT_TRUE(renderer.IsValid()) << renderer.Error();
        SetResourceDir(SORVO_RESOURCES_DIR);
        ASSERT_TRUE(rig.ui.LoadFont("Roboto-Regular", "Roboto-Regular.ttf"));
        ASSERT_TRUE(rig.ui.LoadFont("RobotoCondensed-Bold", "RobotoCondensed-Bold.ttf"));
        rig.ui.Resize(542, 428, GetParam(), false);
        rig.ui.AttachPanelBackground(kBack);
    }
    void TearDown() override { renderer.Detach(rig.ui); }

    // Draws the editor and keeps the frame as <name>-<scale>.png.
    void draw(const std::string& name) {
        ASSERT_GT(renderer.DrawFrame(rig.ui), 0);
        ASSERT_EQ(renderer.Width(), static_cast<int>(std::lround(542.f * GetParam())));
        const std::filesystem::path dir(SORVO_TEST_ARTIFACTS_DIR);
        std::filesystem::create_directories(dir);
        char file[96];
        std::snprintf(file, sizeof(file), "editor-%s-%.0f.png", name.c_str(), static_cast<double>(GetParam()));
        EXPECT_TRUE(renderer.WritePNG((dir / file).string()));
    }
    IColor at(float x, float y) const { return renderer.Pixel(x, y); }
    // True when some pixel inside area passes the test.
    template <class Test>
    bool anyPixel(const IRECT& area, Test test) const {
        const float s = GetParam();
        for (int py = static_cast<int>(area.T * s); py < static_cast<int>(area.B * s); ++py)
            for (int px = static_cast<int>(area.L * s); px < static_cast<int>(area.R * s); ++px)
                if (test(renderer.PixelAt(px, py))) return true;
        return false;
    }
    bool hasInk(const IRECT& area, int above) const {
        return anyPixel(area, [above](const IColor& c) { return brightness(c) > above; });
    }

    OffscreenRenderer renderer;
    Rig rig;
};

TEST_P(Pixels, PillsLitAndUnlitAndInvertedForBypass) {
    auto* bypass = rig.attach(new PillToggleControl(IRECT(418, 43, 514, 73), kBypass, "ACTIVE", "BYPASSED",
                                                    IText(11.5f, w(255), "Roboto-Regular"), 1.f, kAccent, true));
    auto* anfl = rig.attach(new PillToggleControl(IRECT(27, 126, 81, 144), kAutoNoiseFloor, "ANFL", "ANFL",
                                                  IText(10.f, w(255), "Roboto-Regular"), 1.f, kAccent, false));
    (void)bypass;
    (void)anfl;
    // Bypass 0: lit (the accent dot at 427..432 around 58); ANFL 0: unlit (w56 dot at 32.4..37.4 around 135).
    draw("pills-running");
    EXPECT_TRUE(near(at(429.5f, 58.f), kAccent));
    EXPECT_TRUE(near(at(35.f, 135.f), over(w(56), gr(20))));
    EXPECT_TRUE(near(at(470.f, 68.f), gr(20)));  // the pill's fill
    EXPECT_TRUE(near(at(416.f, 58.f), kBack));   // outside it
    const int litOutline = brightness(at(466.f, 43.f));
    const int unlitOutline = brightness(at(54.f, 126.f));
    EXPECT_TRUE(hasInk(IRECT(440, 50, 500, 66), 180));   // "ACTIVE"
    EXPECT_FALSE(hasInk(IRECT(421, 52, 426, 64), 100));  // nothing between the outline and the dot

    rig.set(kBypass, 1.0);
    rig.set(kAutoNoiseFloor, 1.0);
    draw("pills-bypassed");
    EXPECT_TRUE(near(at(429.5f, 58.f), over(w(56), gr(20))));  // bypassed: the grey dot
    EXPECT_TRUE(near(at(35.f, 135.f), kAccent));               // ANFL on: lit
    EXPECT_LT(brightness(at(466.f, 43.f)) + 15, litOutline);   // w56 outline instead of w107
    EXPECT_GT(brightness(at(54.f, 126.f)), unlitOutline + 15);
    EXPECT_TRUE(hasInk(IRECT(440, 50, 510, 66), 180));  // "BYPASSED" reaches further right
}

TEST_P(Pixels, ViewSwitchFillsTheSelectedSegment) {
    auto* sw = rig.attach(new ViewSwitchControl(IRECT(256, 43, 408, 73), "CONTROLS", "METERS", 78.f, kAccent, w(82),
                                                w(107), gr(10), true, nullptr, IText(11.f, w(255), "Roboto-Regular")));
    draw("view-switch-meters");
    EXPECT_TRUE(near(at(343.5f, 58.f), kAccent));  // right segment filled
    EXPECT_TRUE(near(at(262.5f, 58.f), kBack));    // left one not
    EXPECT_TRUE(near(at(256.5f, 58.f), over(w(82), kBack), 60));
    // The unselected text in w107, the selected in g10 over the accent.
    EXPECT_TRUE(hasInk(IRECT(266, 50, 330, 66), 80));
    EXPECT_FALSE(hasInk(IRECT(266, 50, 330, 66), 130));
    EXPECT_TRUE(anyPixel(IRECT(350, 50, 395, 66), [](const IColor& c) { return c.B < 80; }));

    rig.click(300.f, 58.f);
    EXPECT_FALSE(sw->rightSelected);
    draw("view-switch-controls");
    EXPECT_TRUE(near(at(262.5f, 58.f), kAccent));
    EXPECT_TRUE(near(at(402.5f, 58.f), kBack));
    EXPECT_TRUE(anyPixel(IRECT(266, 50, 330, 66), [](const IColor& c) { return c.B < 80; }));
}

TEST_P(Pixels, CornerTriangleAndItsHoverColour) {
    rig.attach(new CornerScaleControl(IRECT(528, 414, 540, 426), 542.f, 0.75f, 2.0f, w(36), w(90)));
    draw("corner");
    EXPECT_TRUE(near(at(538.5f, 424.5f), over(w(36), kBack)));
    EXPECT_TRUE(near(at(529.5f, 415.5f), kBack));  // above the diagonal
    rig.hover(538.f, 424.f);
    draw("corner-hover");
    EXPECT_TRUE(near(at(538.5f, 424.5f), over(w(90), kBack)));
    EXPECT_TRUE(near(at(529.5f, 415.5f), kBack));
}

TEST_P(Pixels, KnobArcsForAValue) {
    const IVStyle outputStyle = DEFAULT_STYLE.WithHideCursor(false)
                                    .WithShowLabel(false)
                                    .WithShowValue(false)
                                    .WithDrawFrame(false)
                                    .WithDrawShadows(false)
                                    .WithWidgetFrac(0.92f)
                                    .WithColor(kBG, COLOR_TRANSPARENT)
                                    .WithColor(kFG, gr(19))
                                    .WithColor(kPR, gr(34))
                                    .WithColor(kFR, w(255))
                                    .WithColor(kX1, kAccent);
    const IVStyle knobStyle = baseStyle()
                                  .WithHideCursor(false)
                                  .WithColor(kFG, gr(30))
                                  .WithColor(kPR, gr(34))
                                  .WithColor(kFR, w(255))
                                  .WithColor(kX1, kAccent);
    rig.attach(new OutputKnobControl(IRECT(468, 362, 538, 412), kOutput, "", outputStyle, false, false, -135.f, 135.f,
                                     0.f, EDirection::Vertical, 4.0, 2.f));
    rig.attach(new RingKnobControl(IRECT(35, 298, 73, 336), kInput, "", knobStyle, false, false, -135.f, 135.f, 0.f,
                                   EDirection::Vertical, 4.0, 2.f));
    auto onArc = [](float cx, float cy, float r, float degrees) {
        const float a = degrees * 3.14159265f / 180.f;
        return std::make_pair(cx + r * std::sin(a), cy - r * std::cos(a));
    };
    rig.set(kOutput, 12.0);  // 0.75: the arc from the top to 67.5 degrees
    rig.set(kInput, 0.0);    // the centre: no value arc
    draw("knobs");
    // Output: centre (503, 401), arc radius 10.
    auto [ox, oy] = onArc(503.f, 401.f, 10.f, 35.f);
    EXPECT_TRUE(near(at(ox, oy), kAccent, 40));
    auto [rx, ry] = onArc(503.f, 401.f, 10.f, -90.f);
    EXPECT_TRUE(near(at(rx, ry), over(w(36), kBack), 20));  // the ring under it, faint
    // Input: centre (54, 317), arc radius 18; at 0 dB only the ring shows.
    auto [ix, iy] = onArc(54.f, 317.f, 18.f, 35.f);
    EXPECT_TRUE(near(at(ix, iy), over(w(56), kBack), 20));
    auto [jx, jy] = onArc(54.f, 317.f, 18.f, -90.f);
    EXPECT_TRUE(near(at(jx, jy), over(w(56), kBack), 20));
    EXPECT_TRUE(near(at(476.f, 369.f), kBack));  // no bubble without the pointer

    rig.set(kInput, -12.0);  // 0.25: from -67.5 degrees to the top
    rig.hover(503.f, 401.f);
    draw("knobs-hover");
    EXPECT_TRUE(near(at(jx, jy), over(w(56), kBack), 20));
    auto [kx, ky] = onArc(54.f, 317.f, 18.f, -35.f);
    EXPECT_TRUE(near(at(kx, ky), kAccent, 40));
    EXPECT_TRUE(near(at(ix, iy), over(w(56), kBack), 20));
    // The bubble over the Output knob: g30 with "+12.0 dB".
    EXPECT_TRUE(near(at(476.f, 369.f), gr(30)));
    EXPECT_TRUE(hasInk(IRECT(480, 368, 526, 383), 180));
}

TEST_P(Pixels, SliderDiscAndFilledPart) {
    const IVStyle sliderStyle = baseStyle()
                                    .WithHideCursor(false)
                                    .WithColor(kFG, w(255))
                                    .WithColor(kPR, gr(210))
                                    .WithColor(kFR, w(255))
                                    .WithColor(kSH, w(18))
                                    .WithColor(kX1, kMixed);
    rig.attach(new DotSliderControl(IRECT(129, 132, 147, 318), kRange, "", sliderStyle, true, EDirection::Vertical, 4.0,
                                    18.f, 6.f, false, 0.f, 0.f));
    draw("slider");
    // Range 10 of 0..30: the disc centred at 253.
    EXPECT_TRUE(near(at(138.f, 253.f), IColor(255, 250, 250, 250)));
    EXPECT_TRUE(near(at(138.f, 290.f), kMixed));              // filled below the disc
    EXPECT_TRUE(near(at(138.f, 180.f), over(w(18), kBack)));  // track above it
    EXPECT_TRUE(near(at(134.f, 180.f), kBack));               // the track is 6 wide
    EXPECT_TRUE(near(at(138.f, 243.5f), gr(20), 12));         // the disc's ring, card colour
    EXPECT_TRUE(near(at(138.f, 238.f), over(w(18), kBack)));

    rig.down(138.f, 253.f);
    draw("slider-pressed");
    EXPECT_TRUE(near(at(138.f, 253.f), gr(210)));
    rig.up(138.f, 253.f);

    rig.set(kRange, 0.0);
    draw("slider-minimum");
    EXPECT_TRUE(near(at(138.f, 309.f), IColor(255, 250, 250, 250)));
    EXPECT_TRUE(near(at(138.f, 290.f), over(w(18), kBack)));  // nothing filled
}

TEST_P(Pixels, InputMeterBarPeakBandAndShading) {
    const IVStyle meterStyle = baseStyle().WithColor(kFG, kAccent).WithColor(kFR, w(255)).WithColor(kHL, w(18));
    rig.attach(new IPanelControl(IRECT(42, 150, 66, 270), gr(15)));
    auto* meter = rig.attach(new LevelMeterControl(IRECT(14, 150, 94, 295), meterStyle, -20.f), kInputMeterTag);
    iplug::IPeakAvgSender<1>::Data data;
    data.ctrlTag = kInputMeterTag;
    data.vals[0] = std::pow(10.f, -10.f / 20.f);  // the bar up to -10 dB: y 170
    data.peaks[0] = std::pow(10.f, -6.f / 20.f);  // the peak line at -6 dB: y 162
    rig.plug.SendControlMsgFromDelegate(kInputMeterTag, 0, sizeof(data), &data);
    float level = -5.f;  // above the band
    rig.plug.SendControlMsgFromDelegate(kInputMeterTag, 8001, 4, &level);
    draw("meter-above");
    // Target -20: the band from -17 (y 184) to -23 (y 196), inside the bar and shaded.
    EXPECT_TRUE(near(at(54.f, 190.f), over(IColor(122, 0, 0, 0), kAccent)));
    EXPECT_TRUE(near(at(54.f, 230.f), kAccent));  // the bar below the band
    EXPECT_TRUE(near(at(54.f, 162.f), over(IColor(209, 250, 250, 250), over(IColor(60, 0, 0, 0), gr(15))), 30));
    EXPECT_TRUE(near(at(40.f, 160.f), meter->aboveColour));  // the level line at -5 dB, 3.84 past the track
    EXPECT_GT(brightness(at(39.f, 196.f)), 120);             // band edges, 1.44 thick, past the track on both sides
    EXPECT_GT(brightness(at(69.f, 184.f)), 120);
    EXPECT_LT(brightness(at(39.f, 198.f)), 20);
    EXPECT_TRUE(near(at(39.f, 190.f), kBack));
    // The readout "-6.0 dB" takes the level's colour: red.
    EXPECT_TRUE(anyPixel(IRECT(14, 270, 94, 295), [](const IColor& c) { return c.R > 150 && c.G < 110; }));

    data.vals[0] = std::pow(10.f, -40.f / 20.f);  // the bar below the band: y 230
    data.peaks[0] = 1.f;                          // 0 dB: the hot peak at the top
    rig.plug.SendControlMsgFromDelegate(kInputMeterTag, 0, sizeof(data), &data);
    level = -50.f;
    rig.plug.SendControlMsgFromDelegate(kInputMeterTag, 8001, 4, &level);
    draw("meter-below");
    const IColor bandOverWell = over(IColor(60, 0, 0, 0), over(IColor(38, 0, 184, 255), gr(15)));
    EXPECT_TRUE(near(at(54.f, 190.f), bandOverWell, 4));
    EXPECT_GT(at(54.f, 190.f).B, at(54.f, 210.f).B + 15);  // the band shows through, the well below it not
    EXPECT_TRUE(near(at(54.f, 150.5f), meter->peakHotColour, 12));
    EXPECT_TRUE(near(at(40.f, 250.f), meter->belowColour));
    EXPECT_TRUE(near(at(54.f, 240.f), kAccent));
    EXPECT_TRUE(anyPixel(IRECT(14, 270, 94, 295), [](const IColor& c) { return c.R > 150 && c.B < 110; }));

    // No valid level: no line, and the readout in its own grey.
    level = -200.f;
    rig.plug.SendControlMsgFromDelegate(kInputMeterTag, 8001, 4, &level);
    draw("meter-no-level");
    EXPECT_TRUE(near(at(40.f, 250.f), kBack));
    EXPECT_FALSE(anyPixel(IRECT(14, 270, 94, 295), [](const IColor& c) { return std::abs(c.R - c.B) > 30; }));

    // The handle active: darker shading, brighter and thicker edges, "target -20.0" in the small text.
    data.vals[0] = std::pow(10.f, -10.f / 20.f);
    rig.plug.SendControlMsgFromDelegate(kInputMeterTag, 0, sizeof(data), &data);
    rig.hover(40.f, 220.f);
    draw("meter-hover");
    EXPECT_TRUE(near(at(54.f, 190.f), over(IColor(158, 0, 0, 0), kAccent)));
    EXPECT_TRUE(near(at(39.f, 196.f), IColor(255, 250, 250, 250), 40));
    EXPECT_TRUE(hasInk(IRECT(14, 270, 94, 295), 100));
}

TEST_P(Pixels, VoiceFloorLineInManualAndAutomaticMode) {
    rig.attach(new IPanelControl(IRECT(42, 150, 66, 270), gr(15)));
    auto* handle =
        rig.attach(new VoiceFloorHandle(IRECT(14, 150, 94, 295), kVoiceFloor, IRECT(42, 150, 66, 270), kAccent));
    draw("floor-manual");
    // -50 dB: y 250. Dashes from 40, 3 on and 3 off; the grip's tip at 69, its base at 81.8.
    auto bluish = [](const IColor& c) { return c.B > c.R + 60; };
    EXPECT_TRUE(bluish(at(41.5f, 250.f)));
    EXPECT_TRUE(bluish(at(53.5f, 250.f)));
    EXPECT_FALSE(bluish(at(44.5f, 250.f)));  // a gap
    EXPECT_TRUE(near(at(78.f, 250.f), kAccent));
    EXPECT_TRUE(near(at(78.f, 246.f), kAccent));
    EXPECT_TRUE(near(at(72.f, 244.f), kBack));  // outside the grip
    EXPECT_TRUE(near(at(16.f, 272.f), kBack));  // no label strip without the pointer

    rig.hover(80.f, 250.f);
    draw("floor-hover");
    EXPECT_TRUE(near(at(16.f, 272.f), gr(20)));
    EXPECT_TRUE(hasInk(IRECT(20, 272, 88, 293), 90));  // "floor -50 dB"

    rig.ui.OnMouseOut();
    rig.set(kVoiceFloor, -80.0);  // off: grey at the bottom
    draw("floor-off");
    EXPECT_TRUE(near(at(78.f, 270.f), over(w(90), kBack)));

    rig.set(kAutoNoiseFloor, 1.0);
    handle->autoFloorDb = -30.f;  // y 210
    draw("floor-automatic");
    EXPECT_TRUE(near(at(77.f, 210.f), kBack));  // an outline only
    EXPECT_TRUE(near(at(81.8f, 210.f), over(w(90), kBack), 30));
    EXPECT_FALSE(bluish(at(41.5f, 210.f)));
    EXPECT_GT(brightness(at(41.5f, 210.f)), 30);
}

TEST_P(Pixels, GroupStripsColoursDotsMetersAndMessage) {
    auto* strips = rig.attach(new GroupStripsControl(IRECT(30, 104, 512, 358), kAccent), kGroupStripsTag);
    std::vector<GroupStripsControl::Strip> list(3);
    list[0] = {"Anna", IColor(255, 200, 40, 40), true, -6.f, true, false};
    list[1] = {"SORVOAUTO-MIXER", IColor(255, 185, 185, 185), false, 6.f, true, true};
    list[2] = {"Ben", IColor(255, 40, 200, 40), true, 0.f, false, false};
    strips->setStrips({list[0]}, "Group full");
    draw("strips-alone");
    // One strip: the message in amber from x = 121, no overflow bar.
    EXPECT_TRUE(anyPixel(IRECT(121, 104, 300, 122),
                         [](const IColor& c) { return c.R > 200 && c.G > 120 && c.G < 200 && c.B < 90; }));
    EXPECT_TRUE(near(at(270.f, 355.f), kBack));
    EXPECT_TRUE(near(at(148.5f, 141.f), kBack));

    strips->setStrips(list, "");
    draw("strips");
    // Strip 0 at 30..105: the track's colour bar, the floor dot, a 6 dB cut under the 0 dB line.
    EXPECT_TRUE(near(at(67.f, 106.f), IColor(255, 200, 40, 40)));
    EXPECT_TRUE(near(at(67.5f, 141.f), IColor(255, 200, 40, 40)));
    EXPECT_TRUE(near(at(67.5f, 135.f), over(IColor(60, 200, 40, 40), gr(16)), 12));  // the halo
    EXPECT_TRUE(near(at(67.f, 215.f), IColor(255, 80, 16, 16)));                     // dimmed cut
    EXPECT_TRUE(near(at(67.f, 190.f), gr(15)));                                      // nothing above the line
    EXPECT_TRUE(near(at(52.5f, 203.5f), IColor(255, 250, 250, 250), 40));            // the 0 dB marker
    EXPECT_TRUE(near(at(40.f, 250.f), gr(16)));                                      // the strip
    // Strip 1 (111..186) has no track colour: dot and boost in the accent.
    EXPECT_TRUE(near(at(148.5f, 141.f), kAccent));
    EXPECT_TRUE(near(at(148.f, 190.f), kAccent));
    // Strip 2 (192..267) does not hold the floor.
    EXPECT_TRUE(near(at(229.5f, 141.f), over(w(41), gr(16))));
    EXPECT_TRUE(near(at(229.f, 106.f), IColor(255, 40, 200, 40)));

    // Seven strips overflow 482 units: scrolled to the end, the bar and its thumb.
    std::vector<GroupStripsControl::Strip> seven(7, list[2]);
    strips->setStrips(seven, "");
    rig.ui.OnMouseWheel(300.f, 200.f, IMouseMod(), -10.f);
    EXPECT_FLOAT_EQ(strips->scroll, 79.f);
    draw("strips-scrolled");
    EXPECT_TRUE(near(at(60.f, 355.f), gr(15)));                // the bar
    EXPECT_TRUE(near(at(300.f, 355.f), over(w(18), gr(15))));  // the thumb, 414 wide at its right end
    EXPECT_TRUE(near(at(98.5f, 355.f), over(w(18), gr(15))));
    EXPECT_TRUE(near(at(96.5f, 355.f), gr(15)));
    EXPECT_TRUE(near(at(70.f, 348.f), gr(16)));  // strips end 8 above the bottom
    EXPECT_TRUE(near(at(70.f, 351.f), kBack));
    EXPECT_TRUE(near(at(31.f, 250.f), kBack));  // strip 1 starts at 32 after scrolling 79
    EXPECT_TRUE(near(at(34.f, 250.f), gr(16)));
}

TEST_P(Pixels, NamesThatDoNotFitLoseWholeCharactersBeforeTheEllipsis) {
    auto* strips = rig.attach(new GroupStripsControl(IRECT(30, 104, 512, 358), kAccent));
    draw("strips-empty");  // a draw context for measuring
    IGraphics& g = rig.ui;
    const IText& style = strips->nameText;
    IRECT b;
    const float fits = g.MeasureText(style, "abc\u2026", b);
    ASSERT_GT(g.MeasureText(style, "abc\u00e9\u2026", b), fits + 1.f);
    EXPECT_EQ(strips->fitted(g, style, "abc\u00e9d", fits + 0.01f), "abc\u2026");  // é goes with both bytes
    EXPECT_EQ(strips->fitted(g, style, "abc", fits), "abc");
    EXPECT_EQ(strips->fitted(g, style, "abcdefghijklmnopqrstuvwxyz", 1.f), "");
    EXPECT_EQ(strips->fitted(g, style, "", 10.f), "");
    const std::string cut = strips->fitted(g, style, "Gro\u00df\u00e9 B\u00fchnenmikrofon links au\u00dfen", 63.f);
    ASSERT_GE(cut.size(), 3u);
    EXPECT_EQ(cut.substr(cut.size() - 3), "\u2026");
    EXPECT_LE(g.MeasureText(style, cut.c_str(), b), 63.f);
}

TEST_P(Pixels, GainMeterLightAndRideMeter) {
    auto* gain = rig.attach(new GainMeterControl(IRECT(475, 150, 505, 300), kAccent), kGainMeterTag);
    auto* light = rig.attach(new LightControl(IRECT(460, 131.6f, 468, 139.6f), kAccent), kLightTag);
    auto* ride = rig.attach(new RideMeterControl(IRECT(414, 150, 442, 300), kAccent), kRideMeterTag);
    (void)gain;
    (void)light;
    (void)ride;
    draw("gain-0db");
    // 0 dB: only the marker, at 298 - 146 x 30/42 = 193.7, 3 units past the meter on each side.
    EXPECT_TRUE(near(at(476.5f, 193.5f), IColor(255, 250, 250, 250), 40));
    EXPECT_TRUE(near(at(490.f, 183.f), gr(15)));
    EXPECT_TRUE(near(at(490.f, 210.f), gr(15)));
    EXPECT_TRUE(near(at(464.f, 135.6f), over(w(41), kBack)));  // light off
    EXPECT_GT(brightness(at(428.f, 225.f)), 60);               // the ride meter's centre line only
    EXPECT_TRUE(near(at(428.f, 200.f), gr(15)));
    EXPECT_TRUE(near(at(428.f, 250.f), gr(15)));
    EXPECT_TRUE(near(at(420.f, 200.f), kBack));  // the bar is 8 wide

    rig.plug.SendControlValueFromDelegate(kGainMeterTag, 36.0 / 42.0);  // +6 dB
    rig.plug.SendControlValueFromDelegate(kLightTag, 1.0);
    rig.plug.SendControlValueFromDelegate(kRideMeterTag, 1.0);  // +18 dB: the whole upper half
    draw("gain-up");
    EXPECT_TRUE(near(at(490.f, 183.f), kAccent));
    EXPECT_TRUE(near(at(490.f, 210.f), gr(15)));
    EXPECT_TRUE(near(at(464.f, 135.6f), kAccent));
    EXPECT_TRUE(near(at(458.8f, 135.6f), over(IColor(60, 0, 184, 255), kBack), 12));  // the halo
    EXPECT_TRUE(near(at(428.f, 155.f), kAccent));
    EXPECT_TRUE(near(at(428.f, 250.f), gr(15)));

    rig.plug.SendControlValueFromDelegate(kGainMeterTag, 18.0 / 42.0);  // -12 dB
    rig.plug.SendControlValueFromDelegate(kRideMeterTag, 0.25);         // -9 dB: a quarter below the centre
    draw("gain-down");
    EXPECT_TRUE(near(at(490.f, 215.f), IColor(255, 0, 73, 102)));
    EXPECT_TRUE(near(at(490.f, 183.f), gr(15)));
    EXPECT_TRUE(near(at(428.f, 255.f), gr(240)));
    EXPECT_TRUE(near(at(428.f, 265.f), gr(15)));
    EXPECT_TRUE(near(at(428.f, 200.f), gr(15)));
}

INSTANTIATE_TEST_SUITE_P(Scales, Pixels, ::testing::Values(1.0f, 2.0f),
                         [](const ::testing::TestParamInfo<float>& info) {
                             return info.param == 1.0f ? std::string("x1") : std::string("x2");
                         });

}  // namespace
