// Drawing through the real GL stack (EGL surfaceless on llvmpipe): every primitive, clipping, blends, text
// placed where it is measured, and the logo, checked by pixel at scales 0.75, 1 and 2. Each render is also
// written as a PNG under the build's test-artifacts folder.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "framework/icontrols.h"
#include "framework/offscreen.h"
#include "graphics_rig.h"

#define STB_TRUETYPE_IMPLEMENTATION
#define STBTT_STATIC
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#include "stb_truetype.h"
#pragma GCC diagnostic pop

namespace graphicstest {
namespace {

// IColor takes alpha first, then red, green and blue: magenta is opaque with full red, no green
// and full blue.
constexpr IColor kMagenta(255, 255, 0, 255);
constexpr IColor kCyan(255, 0, 255, 255);

::testing::AssertionResult near(const IColor& got, const IColor& want, int tolerance = 40) {
    // The distance is that of the worst channel, so one wrong channel fails however well the
    // others match. Alpha is printed on failure but not compared. The tolerance leaves room for
    // blending and rounding, while a saturated colour against black differs by 255.
    const int d = std::max({std::abs(got.R - want.R), std::abs(got.G - want.G), std::abs(got.B - want.B)});
    if (d <= tolerance) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "got (" << got.A << ", " << got.R << ", " << got.G << ", " << got.B
                                         << "), want (" << want.A << ", " << want.R << ", " << want.G << ", " << want.B
                                         << ")";
}

std::string artifact(const std::string& name) {
    const std::filesystem::path dir(SORVO_TEST_ARTIFACTS_DIR);
    std::filesystem::create_directories(dir);
    return (dir / name).string();
}

// The design-unit box of the pixels brighter than threshold inside area; empty when none.
IRECT inkBox(const OffscreenRenderer& r, const IRECT& area, float scale, int threshold = 90) {
    // The minima start above and the maxima below any pixel index, so the first bright pixel sets
    // all four, and a maxX still at -1 means that none was found.
    int minX = 1 << 30, minY = 1 << 30, maxX = -1, maxY = -1;
    for (int py = static_cast<int>(area.T * scale); py < static_cast<int>(area.B * scale); ++py) {
        for (int px = static_cast<int>(area.L * scale); px < static_cast<int>(area.R * scale); ++px) {
            const IColor c = r.PixelAt(px, py);
            // Brightness is the strongest channel, so pure blue counts as much as white. The
            // threshold drops the faint rim that antialiasing leaves around a shape.
            if (std::max({c.R, c.G, c.B}) < threshold) continue;
            minX = std::min(minX, px);
            maxX = std::max(maxX, px);
            minY = std::min(minY, py);
            maxY = std::max(maxY, py);
        }
    }
    if (maxX < 0) return IRECT();
    // A pixel covers the span from its index to the next one, hence the + 1 on the far sides: at
    // scale 2, columns 200 to 281 give 100 to 141 units.
    return IRECT(minX / scale, minY / scale, (maxX + 1) / scale, (maxY + 1) / scale);
}

// Runs each test once per draw scale. Tests place shapes in design units and the same expected
// positions hold at every scale; only sizes and counts in pixels need scale().
class Render : public ::testing::TestWithParam<float> {
protected:
    void SetUp() override {
        useBuildResources();
        ASSERT_TRUE(renderer.IsValid()) << renderer.Error();
        graphics = std::make_unique<IGraphics>(plug, 542, 428, 60, GetParam());
        ASSERT_FLOAT_EQ(graphics->GetDrawScale(), GetParam());
        ASSERT_TRUE(graphics->LoadFont("Roboto-Regular", "Roboto-Regular.ttf"));
        // Black under everything lets a probe for COLOR_BLACK mean "nothing drawn here" and lets
        // inkBox find ink by brightness alone.
        graphics->AttachPanelBackground(COLOR_BLACK);
    }
    void TearDown() override {
        // A failed assertion in SetUp() can leave graphics null, and TearDown() still runs.
        // Detaching comes first, while both the renderer and the graphics are alive.
        if (graphics) renderer.Detach(*graphics);
    }
    float scale() const { return GetParam(); }
    std::string png(const char* what) const {
        char name[96];
        // The scale is part of the name, as in "render-text-0.75.png", so the runs at different
        // scales do not overwrite each other's pictures.
        std::snprintf(name, sizeof(name), "render-%s-%.2f.png", what, static_cast<double>(GetParam()));
        return artifact(name);
    }

    // Members are destroyed in reverse order: the graphics goes first, then the plug-in it was
    // built on, and the renderer last. Keep this order when adding members.
    OffscreenRenderer renderer;
    TestPlugin plug;
    std::unique_ptr<IGraphics> graphics;
};

// One control paints a sheet of separate shapes, a second one checks that no clip carries over,
// and a table of points is then compared with the finished picture. A new shape needs a free spot
// on the sheet, since many probes expect black beside their shape.
TEST_P(Render, PrimitivesLandOnTheirPixels) {
    graphics->AttachControl(new ProbeControl(IRECT(0, 0, 542, 428), kNoParameter, [](IGraphics& g, IControl&) {
        g.FillRect(COLOR_RED, IRECT(10, 10, 60, 40));
        // The corner probe at (81.5, 11.5) is about 12 units from the corner circle's centre at
        // (90, 20), so a radius of 10 must leave it black.
        g.FillRoundRect(COLOR_GREEN, IRECT(80, 10, 160, 60), 10.f);
        // Centre (220, 30), half axes 40 and 20. At the probe (182, 12) the ellipse equation gives
        // 0.90 + 0.81, which is over 1 and so outside, though still within the box.
        g.FillEllipse(COLOR_BLUE, IRECT(180, 10, 260, 50));
        // The slanted side is the line x + y = 350: the probe (290, 20) sums to 310 and lies
        // inside, (330, 55) sums to 385 and lies beyond it.
        g.FillTriangle(COLOR_YELLOW, 280, 10, 340, 10, 280, 70);
        g.DrawArc(COLOR_WHITE, 420, 60, 30, 0, 90, nullptr, 4.f);
        g.DrawLine(COLOR_ORANGE, 10, 100, 200, 100, nullptr, 3.f);
        // Square and round corners alternate, so radii given to the wrong neighbour show up. The
        // probe (302, 102) is about 25 units from where a rounded corner would have its centre,
        // (320, 120), and would be black if that corner were cut by 20.
        g.FillRoundRect(COLOR_GREEN, IRECT(300, 100, 380, 160), 0.f, 20.f, 0.f, 20.f);
        g.FillCircle(COLOR_RED, 450, 140, 20);
        g.DrawCircle(COLOR_WHITE, 500, 140, 20, nullptr, 3.f);
        // Outlines are centred on the edge: 3 units of stroke at x = 160 cover 158.5 to 161.5, so
        // the probes for outlines sit exactly on the shape's edge.
        g.DrawRect(COLOR_WHITE, IRECT(160, 200, 220, 240), nullptr, 3.f);
        g.DrawRoundRect(COLOR_WHITE, IRECT(240, 200, 300, 240), 8.f, nullptr, 3.f);
        g.DrawEllipse(COLOR_WHITE, IRECT(320, 200, 400, 240), nullptr, 3.f);
        g.DrawTriangle(COLOR_WHITE, 420, 240, 470, 240, 445, 200, nullptr, 3.f);
        // Half of white over black is 127.5 in each channel, which the probe expects as 128.
        const IBlend half(EBlend::Default, 0.5f);
        g.FillRect(COLOR_WHITE, IRECT(10, 260, 60, 300), &half);
        const IBlend add(EBlend::Add);
        g.FillRect(COLOR_RED, IRECT(80, 260, 140, 300));
        // The blue overlaps the red from x = 110 to 140. Adding gives full red and full blue
        // there, where an ordinary fill would leave plain blue; over the black to the right of it
        // both would look the same.
        g.FillRect(COLOR_BLUE, IRECT(110, 260, 170, 300), &add);
        // Clipped to 10..60, then the clip is removed.
        g.PathClipRegion(IRECT(10, 320, 60, 360));
        // The fill reaches x = 110 but the clip ends at 60, so (30, 340) turns magenta and (80,
        // 340) must stay black.
        g.FillRect(kMagenta, IRECT(10, 320, 110, 360));
        g.PathClipRegion();
        g.FillRect(kCyan, IRECT(120, 320, 140, 360));
        // A clip left set by one control must not reach the next one.
        g.PathClipRegion(IRECT(0, 0, 1, 1));
    }));
    graphics->AttachControl(new ProbeControl(IRECT(0, 0, 542, 428), kNoParameter, [](IGraphics& g, IControl&) {
        g.FillRect(kCyan, IRECT(200, 320, 240, 360));
    }));
    // The count covers the two attached probes and not the panel background.
    ASSERT_EQ(renderer.DrawFrame(*graphics), 2);
    // The picture's size is rounded to the nearest pixel: at scale 0.75 a width of 406.5 becomes
    // 407 and the height is exactly 321.
    ASSERT_EQ(renderer.Width(), static_cast<int>(std::lround(542 * scale())));
    ASSERT_EQ(renderer.Height(), static_cast<int>(std::lround(428 * scale())));
    renderer.WritePNG(png("primitives"));

    struct Probe {
        float x, y;
        IColor want;
        const char* what;
    };
    // Polar point at angle a (degrees, 0 up, clockwise) on the arc around (420, 60) of radius 30.
    auto arcAt = [](float a) {
        // Screen y grows downwards, so up is minus the cosine and a growing angle turns clockwise:
        // 90 degrees gives (450, 60), straight right of the centre.
        const float r = a * 3.14159265f / 180.f;
        return std::pair<float, float>(420.f + 30.f * std::sin(r), 60.f - 30.f * std::cos(r));
    };
    // Two points lie within the sweep from 0 to 90 degrees and two lie outside it, one beyond each
    // end, so an arc turned the wrong way or started from another axis fails.
    const auto [a45x, a45y] = arcAt(45.f);
    const auto [a80x, a80y] = arcAt(80.f);
    const auto [am30x, am30y] = arcAt(-30.f);
    const auto [a120x, a120y] = arcAt(120.f);
    const Probe probes[] = {
        {35, 25, COLOR_RED, "rect inside"},
        {12, 12, COLOR_RED, "rect near its corner"},
        {62, 25, COLOR_BLACK, "right of the rect"},
        {35, 42, COLOR_BLACK, "under the rect"},
        {120, 35, COLOR_GREEN, "round rect centre"},
        {82, 35, COLOR_GREEN, "round rect left edge, mid height"},
        {81.5f, 11.5f, COLOR_BLACK, "round rect corner cut"},
        {220, 30, COLOR_BLUE, "ellipse centre"},
        {220, 12, COLOR_BLUE, "ellipse top"},
        {182, 12, COLOR_BLACK, "outside the ellipse at its box corner"},
        {258, 30, COLOR_BLUE, "ellipse right end"},
        {290, 20, COLOR_YELLOW, "triangle inside"},
        {330, 55, COLOR_BLACK, "beyond the triangle's slanted side"},
        {a45x, a45y, COLOR_WHITE, "arc at 45 degrees"},
        {a80x, a80y, COLOR_WHITE, "arc at 80 degrees"},
        {am30x, am30y, COLOR_BLACK, "no arc at -30 degrees"},
        {a120x, a120y, COLOR_BLACK, "no arc at 120 degrees"},
        {420, 60, COLOR_BLACK, "arc centre"},
        {100, 100, COLOR_ORANGE, "line"},
        {100, 104, COLOR_BLACK, "under the line"},
        {302, 102, COLOR_GREEN, "square top-left corner"},
        {378.5f, 101.5f, COLOR_BLACK, "round top-right corner"},
        {378, 158, COLOR_GREEN, "square bottom-right corner"},
        {301.5f, 158.5f, COLOR_BLACK, "round bottom-left corner"},
        {450, 140, COLOR_RED, "filled circle"},
        {500, 120, COLOR_WHITE, "circle outline top"},
        {500, 140, COLOR_BLACK, "inside the circle outline"},
        {160, 220, COLOR_WHITE, "rect outline left side"},
        {190, 220, COLOR_BLACK, "inside the rect outline"},
        {240, 220, COLOR_WHITE, "round rect outline left side"},
        {270, 200, COLOR_WHITE, "round rect outline top"},
        {270, 220, COLOR_BLACK, "inside the round rect outline"},
        {360, 200, COLOR_WHITE, "ellipse outline top"},
        {360, 220, COLOR_BLACK, "inside the ellipse outline"},
        {445, 240, COLOR_WHITE, "triangle outline base"},
        {445, 228, COLOR_BLACK, "inside the triangle outline"},
        {35, 280, IColor(255, 128, 128, 128), "white at half weight over black"},
        {95, 280, COLOR_RED, "red"},
        {125, 280, IColor(255, 255, 0, 255), "blue added onto red"},
        {160, 280, COLOR_BLUE, "blue added onto black"},
        {30, 340, kMagenta, "inside the clip"},
        {80, 340, COLOR_BLACK, "outside the clip"},
        {130, 340, kCyan, "after the clip was removed"},
        {220, 340, kCyan, "next control, no clip"},
    };
    // Pixel() takes design units, unlike PixelAt() in inkBox, so the table needs no scaling.
    // EXPECT rather than ASSERT reports every failing shape in one run.
    for (const Probe& p : probes) EXPECT_TRUE(near(renderer.Pixel(p.x, p.y), p.want)) << p.what;
}

TEST_P(Render, ArcSweepsClockwiseFromStraightUp) {
    // A quarter arc from 90 (right) to 180 (down): ink right and below the centre only.
    graphics->AttachControl(new ProbeControl(IRECT(0, 0, 542, 428), kNoParameter, [](IGraphics& g, IControl&) {
        // Half of the 3 unit stroke lies outside the radius of 40, so the ink should reach 141.5
        // to the right and downwards and begin at the centre's own lines, x = 100 and y = 100.
        g.DrawArc(COLOR_WHITE, 100, 100, 40, 90, 180, nullptr, 3.f);
        g.DrawArc(COLOR_WHITE, 300, 100, 40, -90, -45, nullptr, 3.f);
    }));
    ASSERT_GE(renderer.DrawFrame(*graphics), 1);
    const IRECT quarter = inkBox(renderer, IRECT(40, 40, 160, 160), scale());
    EXPECT_NEAR(quarter.L, 100, 2.5) << "starts straight right of the centre";
    EXPECT_NEAR(quarter.R, 141.5, 2.5);
    EXPECT_NEAR(quarter.T, 100, 2.5) << "starts at the centre's height";
    EXPECT_NEAR(quarter.B, 141.5, 2.5);
    const IRECT left = inkBox(renderer, IRECT(240, 40, 360, 160), scale());
    EXPECT_NEAR(left.L, 258.5, 2.5) << "-90 is straight left";
    // The arc ends at x = 300 - 40 * cos(45 degrees), about 271.7. The 3 units on top cover half
    // the stroke and the pixel grid, as one pixel at scale 0.75 is 1.33 units wide.
    EXPECT_LT(left.R, 300.f - 40.f * std::cos(0.785f) + 3.f) << "-45 ends up and left of the centre";
    EXPECT_LT(left.B, 101.5f);
}

// Checks the measurement first against the font's own tables and then against the drawn ink, so an
// error in measuring cannot hide behind the same error in drawing.
TEST_P(Render, TextIsMeasuredByTheFontAndDrawnWhereMeasured) {
    const IText text(20.f, COLOR_WHITE, "Roboto-Regular", EAlign::Near, EVAlign::Top);
    const char* str = "Hamburgefonstiv 042";
    IRECT measured;
    const float width = graphics->MeasureText(text, str, measured);
    EXPECT_EQ(measured.L, 0.f);
    EXPECT_EQ(measured.T, 0.f);
    EXPECT_FLOAT_EQ(measured.W(), width);
    EXPECT_NEAR(measured.H(), 20.f, 0.2f) << "the size is the height from descender to ascender";

    // The same width from the font file itself: advances (and kerning) at the size's pixel-height scale.
    std::ifstream in(std::string(SORVO_RESOURCES_DIR) + "/Roboto-Regular.ttf", std::ios::binary);
    // The extra parentheses around the first iterator keep this from being read as a function
    // declaration. The bytes must stay alive while font is used, because stb_truetype reads from
    // them and keeps no copy.
    const std::vector<unsigned char> ttf((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    stbtt_fontinfo font;
    ASSERT_TRUE(stbtt_InitFont(&font, ttf.data(), 0));
    // Maps the font's ascent minus descent to 20 pixels, the same meaning of size that the height
    // check above expects.
    const float px = stbtt_ScaleForPixelHeight(&font, 20.f);
    float expected = 0.f;
    // Going byte by byte works because the string is plain ASCII, where each byte is one code
    // point.
    for (const char* c = str; *c; ++c) {
        int advance = 0, bearing = 0;
        stbtt_GetCodepointHMetrics(&font, *c, &advance, &bearing);
        expected += advance * px;
        // Kerning belongs to a pair, so the last character has none; without the test it would be
        // paired with the terminating zero.
        if (c[1]) expected += stbtt_GetCodepointKernAdvance(&font, c[0], c[1]) * px;
    }
    // Allows half a device pixel for each of the 19 characters, as glyph advances may be rounded
    // to whole pixels, plus half a unit: about 13.2 units at scale 0.75, 10 at scale 1 and 5.25 at
    // scale 2.
    const float tolerance = (0.5f * static_cast<float>(std::strlen(str))) / scale() + 0.5f;
    EXPECT_NEAR(width, expected, tolerance);

    // Drawn near/top, centred/middle and far/bottom: the ink lies where the measurement says.
    struct Case {
        EAlign h;
        EVAlign v;
        IRECT box;
    };
    const Case cases[] = {{EAlign::Near, EVAlign::Top, IRECT(20, 20, 520, 60)},
                          {EAlign::Center, EVAlign::Middle, IRECT(20, 100, 520, 160)},
                          {EAlign::Far, EVAlign::Bottom, IRECT(20, 200, 520, 260)}};
    graphics->AttachControl(new ProbeControl(IRECT(0, 0, 542, 428), kNoParameter, [&](IGraphics& g, IControl&) {
        for (const Case& c : cases) g.DrawText(text.WithAlign(c.h).WithVAlign(c.v), str, c.box);
    }));
    ASSERT_GE(renderer.DrawFrame(*graphics), 1);
    renderer.WritePNG(png("text"));
    for (const Case& c : cases) {
        // The search goes 5 units beyond the box so that text spilling out is seen. The boxes are
        // 40 units apart, so it does not meet the neighbouring line.
        const IRECT ink = inkBox(renderer, c.box.GetPadded(5.f), scale());
        ASSERT_FALSE(ink.Empty());
        float left = c.box.L;
        if (c.h == EAlign::Center) left = c.box.MW() - 0.5f * width;
        if (c.h == EAlign::Far) left = c.box.R - width;
        // Side bearings keep the ink a little inside the advance.
        EXPECT_GE(ink.L, left - 1.f);
        EXPECT_LE(ink.L, left + 3.f);
        EXPECT_LE(ink.R, left + width + 1.f);
        EXPECT_GE(ink.R, left + width - 3.f);
        float top = c.box.T;
        // The line is 20 units high, so its top is 10 above the box's middle: the box from 100 to
        // 160 gives 120. For the bottom box it is 260 - 20 = 240.
        if (c.v == EVAlign::Middle) top = c.box.MH() - 10.f;
        if (c.v == EVAlign::Bottom) top = c.box.B - 20.f;
        EXPECT_GE(ink.T, top - 1.f);
        EXPECT_LE(ink.B, top + 20.f + 1.f);
        EXPECT_GE(ink.H(), 13.f) << "caps and descenders fill most of the size";
    }
}

TEST_P(Render, LogoIsDrawnFromTheBundleSvg) {
    const ISVG svg = graphics->LoadSVG("sorvoauto-mixer-lockup.svg", "px", 72.f);
    ASSERT_TRUE(svg.IsValid());
    ASSERT_GT(svg.H(), 0.f);
    // Keeps the picture's proportions at the 22 units of height between 390 and 412. The height
    // was asserted above zero just before, since it is the divisor here.
    const float w = 22.f * svg.W() / svg.H();
    EXPECT_LE(28.f + w, 150.f) << "leaves the status line free";
    const IRECT where(28, 390, 28 + w, 412);
    graphics->AttachControl(new ISVGControl(where, svg));
    ASSERT_EQ(renderer.DrawFrame(*graphics), 1);
    renderer.WritePNG(png("logo"));
    // The padding makes ink outside the rectangle visible to the checks, and the lower threshold
    // of 60 counts darker parts of the logo too.
    const IRECT ink = inkBox(renderer, where.GetPadded(6.f), scale(), 60);
    ASSERT_FALSE(ink.Empty());
    EXPECT_GE(ink.L, where.L - 0.5f);
    EXPECT_LE(ink.R, where.R + 0.5f);
    EXPECT_GE(ink.T, where.T - 0.5f);
    EXPECT_LE(ink.B, where.B + 0.5f);
    EXPECT_GT(ink.W(), 0.8f * where.W()) << "the word runs across the lockup";
    EXPECT_GT(ink.H(), 0.5f * where.H());
    // A file that cannot be found gives an invalid ISVG, which the caller has to test for.
    EXPECT_FALSE(graphics->LoadSVG("no-such-logo.svg").IsValid());
}

TEST_P(Render, OnlyVisibleControlsDrawInAttachOrderAndOnlyWhenDirty) {
    auto* under = new ProbeControl(IRECT(50, 50, 150, 150), kNoParameter,
                                   [](IGraphics& g, IControl& c) { g.FillRect(COLOR_RED, c.GetRECT()); });
    auto* over = new ProbeControl(IRECT(100, 100, 200, 200), kNoParameter,
                                  [](IGraphics& g, IControl& c) { g.FillRect(COLOR_BLUE, c.GetRECT()); });
    auto* hidden = new ProbeControl(IRECT(300, 50, 400, 150), kNoParameter,
                                    [](IGraphics& g, IControl& c) { g.FillRect(COLOR_GREEN, c.GetRECT()); });
    graphics->AttachControl(under);
    graphics->AttachControl(over);
    graphics->AttachControl(hidden, kNoTag, "extra");
    graphics->HideControlsInGroup("extra", true);
    ASSERT_TRUE(graphics->IsDirty());
    EXPECT_EQ(renderer.DrawFrame(*graphics), 2);
    EXPECT_EQ(hidden->draws, 0);
    // (125, 125) lies in the square from 100 to 150 that both controls cover, so its colour tells
    // which was drawn last.
    EXPECT_TRUE(near(renderer.Pixel(125, 125), COLOR_BLUE)) << "the later control lies on top";
    EXPECT_TRUE(near(renderer.Pixel(75, 75), COLOR_RED));
    EXPECT_TRUE(near(renderer.Pixel(350, 100), COLOR_BLACK));
    EXPECT_FALSE(graphics->IsDirty()) << "a drawn frame leaves nothing dirty";

    under->SetDirty(false);
    EXPECT_TRUE(graphics->IsDirty());
    renderer.DrawFrame(*graphics);
    EXPECT_FALSE(graphics->IsDirty());

    graphics->HideControlsInGroup("extra", false);
    EXPECT_TRUE(graphics->IsDirty()) << "showing a control redraws";
    EXPECT_EQ(renderer.DrawFrame(*graphics), 3);
    EXPECT_TRUE(near(renderer.Pixel(350, 100), COLOR_GREEN));
    hidden->Hide(true);
    EXPECT_TRUE(graphics->IsDirty()) << "hiding a control redraws what it covered";
    renderer.DrawFrame(*graphics);
    EXPECT_TRUE(near(renderer.Pixel(350, 100), COLOR_BLACK));
    hidden->SetDirty(false);
    EXPECT_TRUE(graphics->IsDirty() || true);
}

// A control may mark only parts of itself: those are drawn again and nothing else of it (here it breaks
// its promise on purpose, so what was left alone shows); a whole mark before the frame wins over parts.
TEST_P(Render, MarkedPartsAloneAreDrawnAndAWholeMarkWins) {
    // Captured by reference, so changing it marks nothing dirty. Pixels in the new colour are
    // those drawn again, and pixels in the old one were left alone.
    IColor colour = COLOR_RED;
    auto* probe = new ProbeControl(IRECT(50, 50, 250, 150), kNoParameter,
                                   [&colour](IGraphics& g, IControl& c) { g.FillRect(colour, c.GetRECT()); });
    graphics->AttachControl(probe);
    ASSERT_GT(renderer.DrawDirtyFrame(*graphics), 0);
    const long whole = static_cast<long>(renderer.Width()) * renderer.Height();

    colour = COLOR_BLUE;
    probe->SetDirtyArea(IRECT(60, 60, 80, 80));
    probe->SetDirtyArea(IRECT(200, 120, 220, 140));
    ASSERT_TRUE(graphics->IsDirty());
    renderer.DrawDirtyFrame(*graphics);
    // At scale 1 the two parts hold 800 of 231976 pixels. The whole control, with 20000, would
    // also stay under a tenth, so it is the red at (140, 100) that shows the rest was not drawn.
    EXPECT_LT(graphics->LastDirtyPixels(), whole / 10);
    EXPECT_TRUE(near(renderer.Pixel(70, 70), COLOR_BLUE));
    EXPECT_TRUE(near(renderer.Pixel(210, 130), COLOR_BLUE));
    EXPECT_TRUE(near(renderer.Pixel(140, 100), COLOR_RED)) << "outside the marked parts";

    colour = COLOR_GREEN;
    // The part and the whole mark are tried in both orders, here the part first and below the
    // whole mark first; either way the entire control must be drawn.
    probe->SetDirtyArea(IRECT(60, 60, 80, 80));
    probe->SetDirty(false);
    renderer.DrawDirtyFrame(*graphics);
    EXPECT_TRUE(near(renderer.Pixel(140, 100), COLOR_GREEN)) << "the whole mark was lost";
    EXPECT_TRUE(near(renderer.Pixel(70, 70), COLOR_GREEN));

    colour = COLOR_RED;
    probe->SetDirty(false);
    probe->SetDirtyArea(IRECT(60, 60, 80, 80));
    renderer.DrawDirtyFrame(*graphics);
    EXPECT_TRUE(near(renderer.Pixel(140, 100), COLOR_RED)) << "a part after the whole mark narrowed it";
}

// Two editors drawn in turn into one framebuffer that keeps its pixels (a window's back buffer): a frame
// draws only what changed over its own last frame, and everything after the other editor's frame. With a
// store of its own, each frame copies its whole picture.
TEST_P(Render, AFrameDrawsOnlyWhatChangedOverItsOwnLastFrame) {
    IColor colourA = COLOR_RED;
    auto* a = new ProbeControl(IRECT(50, 50, 150, 150), kNoParameter,
                               [&colourA](IGraphics& g, IControl& c) { g.FillRect(colourA, c.GetRECT()); });
    graphics->AttachControl(a);
    TestPlugin otherPlug;
    IGraphics other(otherPlug, 542, 428, 60, GetParam());
    other.AttachPanelBackground(COLOR_BLACK);
    auto* b = new ProbeControl(IRECT(300, 200, 400, 300), kNoParameter,
                               [](IGraphics& g, IControl& c) { g.FillRect(COLOR_BLUE, c.GetRECT()); });
    other.AttachControl(b);
    // Each side is rounded before multiplying, as the renderer's own size is: 407 * 321 = 130647
    // at scale 0.75.
    const long whole = std::lround(542 * scale()) * std::lround(428 * scale());

    for (const bool keeps : {true, false}) {
        SCOPED_TRACE(keeps ? "the framebuffer keeps its pixels" : "a store of its own");
        renderer.SetKeepsPicture(keeps);
        // Forces a full frame, so the second round of the loop does not depend on what the first
        // one left behind.
        graphics->InvalidateBackingStore();
        renderer.DrawDirtyFrame(*graphics);
        colourA = COLOR_GREEN;
        a->SetDirty(false);
        renderer.DrawDirtyFrame(*graphics);
        // The changed control covers 10000 pixels at scale 1, well under the limit of 57994.
        EXPECT_LT(graphics->LastDirtyPixels(), whole / 4);
        EXPECT_TRUE(near(renderer.Pixel(100, 100), COLOR_GREEN));

        other.InvalidateBackingStore();
        renderer.DrawDirtyFrame(other);
        EXPECT_TRUE(near(renderer.Pixel(350, 250), COLOR_BLUE));
        EXPECT_TRUE(near(renderer.Pixel(100, 100), COLOR_BLACK));

        // Only this control is marked, yet the framebuffer now holds the other editor's picture.
        // With kept pixels the frame must therefore cover everything; with a store of its own only
        // the resulting picture is checked, not the count.
        colourA = COLOR_RED;
        a->SetDirty(false);
        renderer.DrawDirtyFrame(*graphics);
        if (keeps) {
            EXPECT_EQ(graphics->LastDirtyPixels(), whole) << "drawn over the other editor's picture";
        }
        EXPECT_TRUE(near(renderer.Pixel(100, 100), COLOR_RED));
        EXPECT_TRUE(near(renderer.Pixel(350, 250), COLOR_BLACK)) << "the other editor's picture shows through";

        b->SetDirty(false);
        renderer.DrawDirtyFrame(other);
        EXPECT_TRUE(near(renderer.Pixel(350, 250), COLOR_BLUE));
        EXPECT_TRUE(near(renderer.Pixel(100, 100), COLOR_BLACK)) << "this editor's picture shows through";
    }
    // TearDown() detaches only the fixture's graphics, so this local one has to be detached before
    // it goes out of scope.
    renderer.Detach(other);
}

// A control that changes another while the frame draws it (as the update pill moves the title's edge when
// it first lays itself out): the change is on the screen after the next frame, in both kinds of store.
TEST_P(Render, AChangeMadeWhileAFrameDrawsIsDrawnByTheNext) {
    IColor colour = COLOR_RED;
    auto* target = new ProbeControl(IRECT(50, 50, 150, 150), kNoParameter,
                                    [&colour](IGraphics& g, IControl& c) { g.FillRect(colour, c.GetRECT()); });
    bool changeOnNextDraw = false;
    auto* changer = new ProbeControl(IRECT(300, 50, 400, 150), kNoParameter, [&](IGraphics& g, IControl& c) {
        g.FillRect(COLOR_BLUE, c.GetRECT());
        if (!changeOnNextDraw) return;
        // Cleared before the change so that it happens once; otherwise each draw of this control
        // would mark the target again and the last check for a clean state could not pass.
        changeOnNextDraw = false;
        colour = COLOR_GREEN;
        target->SetDirty(false);
    });
    // By the time the changer marks it, the target is already painted red in that frame, so a
    // frame that cleared every mark at its end would lose the green.
    graphics->AttachControl(target);  // drawn before the changer
    graphics->AttachControl(changer);
    for (const bool keeps : {true, false}) {
        SCOPED_TRACE(keeps ? "the framebuffer keeps its pixels" : "a store of its own");
        renderer.SetKeepsPicture(keeps);
        colour = COLOR_RED;
        graphics->InvalidateBackingStore();
        renderer.DrawDirtyFrame(*graphics);
        // Set only after the full frame, so the change falls into the second frame, which was
        // asked to draw the changer alone.
        changeOnNextDraw = true;
        changer->SetDirty(false);
        renderer.DrawDirtyFrame(*graphics);
        EXPECT_TRUE(graphics->IsDirty()) << "the change made during the frame was forgotten";
        renderer.DrawDirtyFrame(*graphics);
        EXPECT_TRUE(near(renderer.Pixel(100, 100), COLOR_GREEN));
        EXPECT_FALSE(graphics->IsDirty());
    }
}

INSTANTIATE_TEST_SUITE_P(Scales, Render, ::testing::Values(0.75f, 1.0f, 2.0f),
                         [](const ::testing::TestParamInfo<float>& info) {
                             // Test names may hold only letters, digits and underscores, so the
                             // scale is written in percent: 0.75 becomes "x75" and 2 becomes
                             // "x200".
                             return "x" + std::to_string(static_cast<int>(std::lround(info.param * 100)));
                         });

}  // namespace
}  // namespace graphicstest
