// Stock controls: knob and slider drags with gearing, jumps, wheel, typed values and hit areas; the
// peak/average meter's scale, packets and hover; how knob, slider and meter draw.

#include <gtest/gtest.h>

#include <cmath>

#include "framework/icontrols.h"
#include "framework/ipeak_avg_sender.h"
#include "framework/offscreen.h"
#include "graphics_rig.h"

namespace graphicstest {
namespace {

const IVStyle kBare = DEFAULT_STYLE.WithShowLabel(false).WithShowValue(false).WithDrawShadows(false);

class Knob : public IVKnobControl {
public:
    using IVKnobControl::IVKnobControl;
    bool valueHover() const { return mValueMouseOver; }
};

class Controls : public ::testing::Test {
protected:
    void SetUp() override {
        useBuildResources();
        plug.setComponentHandler(&host);
        ASSERT_TRUE(g.LoadFont("Roboto-Regular", "Roboto-Regular.ttf"));
    }
    void TearDown() override { plug.setComponentHandler(nullptr); }
    void drag(float x, float y, float dX, float dY, const IMouseMod& mod = IMouseMod(true)) {
        g.OnMouseDown(x, y, mod);
        g.OnMouseDrag(x + dX, y + dY, dX, dY, mod);
        g.OnMouseUp(x + dX, y + dY, mod);
    }

    TestPlugin plug;
    RecordingHandler host;
    IGraphics g{plug, 542, 428};
};

TEST_F(Controls, KnobDragsWithGearingAlongItsDirection) {
    // A 40-unit widget: a full travel is 40 x gearing units of drag; Ctrl or Shift makes it ten times finer.
    struct Case {
        EDirection dir;
        double gearing;
        float dX, dY;
        IMouseMod mod;
        double expected;
    };
    const Case cases[] = {
        {EDirection::Vertical, 4.0, 0, -40, IMouseMod(true), 0.75},   // up raises
        {EDirection::Vertical, 4.0, 0, 40, IMouseMod(true), 0.25},    // down lowers
        {EDirection::Vertical, 2.0, 0, -40, IMouseMod(true), 1.0},    // coarser gearing
        {EDirection::Vertical, 4.0, 30, 0, IMouseMod(true), 0.5},     // sideways does nothing
        {EDirection::Horizontal, 4.0, 40, 0, IMouseMod(true), 0.75},  // right raises
        {EDirection::Vertical, 4.0, 0, -160, IMouseMod(true, false, false, true), 0.6},
        {EDirection::Vertical, 4.0, 0, -400, IMouseMod(true), 1.0},  // clamped
    };
    for (const Case& c : cases) {
        g.RemoveAllControls();
        plug.GetParam(kMix)->Set(50.0);
        auto* knob = new IVKnobControl(IRECT(0, 0, 40, 40), kMix, "", kBare, false, false, -135.f, 135.f, -135.f, c.dir,
                                       c.gearing);
        g.AttachControl(knob);
        host.edits.clear();
        drag(20, 20, c.dX, c.dY, c.mod);
        EXPECT_NEAR(knob->GetValue(), c.expected, 1e-9) << c.gearing << " " << c.dX << " " << c.dY;
        if (c.expected != 0.5) {
            EXPECT_EQ(host.kinds(), "b1 p1 e1");
            EXPECT_NEAR(plug.GetParam(kMix)->Value(), 100.0 * c.expected, 0.5);
        }
    }
}

TEST_F(Controls, KnobAnswersOnlyInItsSquareAndTracksTheValueText) {
    // 100 x 100 with label and value: the widget is the square left between the texts.
    auto* knob = new Knob(IRECT(0, 0, 100, 100), kGain, "Gain", DEFAULT_STYLE, true);
    g.AttachControl(knob);
    const IRECT w = knob->GetWidgetBounds();
    EXPECT_FLOAT_EQ(w.W(), w.H());
    EXPECT_FLOAT_EQ(w.MW(), 50.f);
    EXPECT_GT(w.T, 0.f);
    EXPECT_LT(w.B, 100.f);
    EXPECT_TRUE(knob->IsHit(w.MW(), w.MH()));
    EXPECT_FALSE(knob->IsHit(1.f, w.MH())) << "beside the square";
    EXPECT_TRUE(knob->IsHit(50.f, 98.f)) << "the editable value text";
    g.EnableMouseOver(true);
    g.OnMouseOver(50.f, 98.f, IMouseMod());
    EXPECT_TRUE(knob->valueHover());
    g.OnMouseOver(50.f, w.MH(), IMouseMod());
    EXPECT_FALSE(knob->valueHover());
    EXPECT_TRUE(knob->GetMouseIsOver());
    g.OnMouseOut();
    EXPECT_FALSE(knob->GetMouseIsOver());

    // A double click opens the value for typing; Return sets the parameter as one gesture.
    g.OnMouseDblClick(50.f, w.MH(), IMouseMod(true));
    ASSERT_TRUE(g.IsTextEntryOpen());
    for (int i = 0; i < 10; ++i) g.OnKeyDown(0, 0, IKeyPress("", kVK_BACK));
    g.OnKeyDown(0, 0, IKeyPress("6", kVK_NONE));
    g.OnKeyDown(0, 0, IKeyPress("", kVK_RETURN));
    EXPECT_EQ(host.kinds(), "b0 p0 e0");
    EXPECT_DOUBLE_EQ(plug.GetParam(kGain)->Value(), 6.0);
    EXPECT_DOUBLE_EQ(knob->GetValue(), 30.0 / 48.0);

    // The wheel: a hundredth per notch, a gesture each.
    host.edits.clear();
    g.OnMouseWheel(50.f, w.MH(), IMouseMod(), 2.f);
    EXPECT_NEAR(knob->GetValue(), 30.0 / 48.0 + 0.02, 1e-9);
    EXPECT_EQ(host.kinds(), "b0 p0 e0");
}

TEST_F(Controls, SliderJumpsOnTheTrackAndDragsTheHandleRelatively) {
    // Vertical, 8-unit handle: the handle's centre travels 10 + 4 .. 210 - 4 (track length 192).
    auto* slider = new IVSliderControl(IRECT(0, 10, 20, 210), kMix, "", kBare);
    g.AttachControl(slider);
    const IRECT track = slider->GetTrackBounds();
    EXPECT_FLOAT_EQ(track.T, 14.f);
    EXPECT_FLOAT_EQ(track.B, 206.f);
    // A press on the track away from the handle jumps there, within the same gesture as the drag after it.
    g.OnMouseDown(10, 206 - 0.25f * 192, IMouseMod(true));
    EXPECT_NEAR(slider->GetValue(), 0.25, 1e-6);
    g.OnMouseDrag(10, 150, 0, -96, IMouseMod(true));  // gearing 4: 96 / (192 x 4)
    g.OnMouseUp(10, 150, IMouseMod(true));
    EXPECT_NEAR(slider->GetValue(), 0.375, 1e-6);
    EXPECT_EQ(host.kinds(), "b1 p1 p1 e1");
    // A press on the handle keeps the value; only the drag moves it.
    host.edits.clear();
    const float handleY = 206 - 0.375f * 192;
    g.OnMouseDown(10, handleY + 2, IMouseMod(true));
    EXPECT_NEAR(slider->GetValue(), 0.375, 1e-6);
    g.OnMouseDrag(10, handleY + 2, 0, 192 * 4 * 0.125f, IMouseMod(true));
    g.OnMouseUp(10, handleY + 2, IMouseMod(true));
    EXPECT_NEAR(slider->GetValue(), 0.25, 1e-6);
    EXPECT_EQ(host.kinds(), "b1 p1 e1");

    // Horizontal with gearing 1: the handle follows the pointer.
    g.RemoveAllControls();
    auto* across = new IVSliderControl(IRECT(0, 0, 108, 20), kMix, "", kBare, false, EDirection::Horizontal, 1.0);
    g.AttachControl(across);
    g.OnMouseDown(4 + 50, 10, IMouseMod(true));
    EXPECT_NEAR(across->GetValue(), 0.5, 1e-6);
    g.OnMouseDrag(4 + 75, 10, 25, 0, IMouseMod(true));
    g.OnMouseUp(4 + 75, 10, IMouseMod(true));
    EXPECT_NEAR(across->GetValue(), 0.75, 1e-6);
}

TEST(Meter, PacketsBecomeFractionsOfTheDbScale) {
    TestPlugin plug;
    IGraphics g(plug, 542, 428);
    auto* meter =
        new IVPeakAvgMeterControl<2>(IRECT(0, 0, 40, 200), "", kBare, EDirection::Vertical, {}, 0, -60.f, 12.f);
    g.AttachControl(meter, 5);
    using Sender = iplug::IPeakAvgSender<2>;
    Sender::Data d;
    d.ctrlTag = 5;
    d.nChans = 2;
    d.vals[0] = 0.1f;   // -20 dB
    d.vals[1] = 0.f;    // silence
    d.peaks[0] = 2.f;   // +6 dB
    d.peaks[1] = 10.f;  // +20 dB: above the scale
    plug.SetUI(&g);
    plug.SendControlMsgFromDelegate(5, Sender::kUpdateMessage, sizeof(d), &d);
    EXPECT_NEAR(meter->GetTrackValue(0), 40.0 / 72.0, 1e-5);
    EXPECT_EQ(meter->GetTrackValue(1), 0.0);
    EXPECT_NEAR(meter->GetPeakValue(0), (20.f * std::log10(2.f) + 60.f) / 72.f, 1e-5);
    EXPECT_NEAR(meter->GetPeakValue(1), 80.f / 72.f, 1e-5) << "peaks are not clamped";
    // A bar above the scale is clamped; an offset packet fills the second track.
    d.nChans = 1;
    d.chanOffset = 1;
    d.vals[0] = 100.f;
    plug.SendControlMsgFromDelegate(5, Sender::kUpdateMessage, sizeof(d), &d);
    EXPECT_EQ(meter->GetTrackValue(1), 1.0);
    EXPECT_NEAR(meter->GetTrackValue(0), 40.0 / 72.0, 1e-5);
    // Other tags or sizes change nothing.
    d.vals[0] = 0.f;
    plug.SendControlMsgFromDelegate(5, 1, sizeof(d), &d);
    plug.SendControlMsgFromDelegate(5, Sender::kUpdateMessage, sizeof(d) - 4, &d);
    EXPECT_EQ(meter->GetTrackValue(1), 1.0);
    // Two tracks side by side with a gap.
    EXPECT_FLOAT_EQ(meter->GetTrackRect(0).L, 0.f);
    EXPECT_FLOAT_EQ(meter->GetTrackRect(1).R, 40.f);
    EXPECT_LT(meter->GetTrackRect(0).R, meter->GetTrackRect(1).L);
    plug.SetUI(nullptr);
}

class ControlDrawing : public Controls {
protected:
    void SetUp() override {
        Controls::SetUp();
        ASSERT_TRUE(renderer.IsValid()) << renderer.Error();
        g.AttachPanelBackground(COLOR_BLACK);
    }
    void TearDown() override {
        renderer.Detach(g);
        Controls::TearDown();
    }
    OffscreenRenderer renderer;
};

TEST_F(ControlDrawing, KnobArcRunsFromTheAnchorToTheValue) {
    const IVStyle style = kBare.WithColor(kFG, IColor(255, 40, 40, 40)).WithColor(kX1, COLOR_RED);
    // Anchor at 0 (top), value 0.75 of -135..135: the arc runs clockwise from 0 to 67.5 degrees.
    auto* knob = new IVKnobControl(IRECT(100, 100, 200, 200), kMix, "", style, false, false, -135.f, 135.f, 0.f,
                                   EDirection::Vertical, 4.0, 4.f);
    g.AttachControl(knob);
    knob->SetValue(0.75);
    renderer.DrawFrame(g);
    renderer.WritePNG(std::string(SORVO_TEST_ARTIFACTS_DIR) + "/controls-knob.png");
    auto arcPoint = [](float degrees) {
        const float a = degrees * 3.14159265f / 180.f, r = 48.f;
        return std::pair<float, float>(150.f + r * std::sin(a), 150.f - r * std::cos(a));
    };
    for (float a : {5.f, 30.f, 60.f}) {
        const auto [x, y] = arcPoint(a);
        EXPECT_EQ(renderer.Pixel(x, y).R, 255) << a;
    }
    for (float a : {-30.f, 80.f, 180.f}) {
        const auto [x, y] = arcPoint(a);
        EXPECT_LT(renderer.Pixel(x, y).R, 60) << a;
    }
    EXPECT_EQ(renderer.Pixel(130, 170), IColor(255, 40, 40, 40)) << "the body";
}

TEST_F(ControlDrawing, SliderFillsToTheValueAndLightsItsHandleWhilePressed) {
    const IVStyle style = kBare.WithColor(kX1, COLOR_RED)
                              .WithColor(kSH, IColor(255, 60, 60, 60))
                              .WithColor(kFG, COLOR_BLUE)
                              .WithColor(kPR, COLOR_GREEN)
                              .WithDrawFrame(false);
    auto* slider =
        new IVSliderControl(IRECT(100, 100, 120, 300), kMix, "", style, false, EDirection::Vertical, 4.0, 10.f, 6.f);
    g.AttachControl(slider);
    slider->SetValue(0.5);  // track 105 .. 295, value at y 200
    renderer.DrawFrame(g);
    EXPECT_EQ(renderer.Pixel(110, 250), COLOR_RED) << "filled below the value";
    EXPECT_EQ(renderer.Pixel(110, 150), IColor(255, 60, 60, 60)) << "track above it";
    EXPECT_EQ(renderer.Pixel(110, 200), COLOR_BLUE) << "the handle";
    g.OnMouseDown(110, 200, IMouseMod(true));
    renderer.DrawFrame(g);
    renderer.WritePNG(std::string(SORVO_TEST_ARTIFACTS_DIR) + "/controls-slider-pressed.png");
    EXPECT_EQ(renderer.Pixel(110, 200), COLOR_GREEN) << "pressed";
    g.OnMouseUp(110, 200, IMouseMod(true));
}

TEST_F(ControlDrawing, MeterBarReachesItsFractionAndIsLitUnderThePointer) {
    const IVStyle style = kBare.WithColor(kFG, COLOR_GREEN)
                              .WithColor(kSH, IColor(255, 20, 20, 20))
                              .WithColor(kHL, IColor(128, 255, 255, 255))
                              .WithColor(kX1, COLOR_RED)
                              .WithDrawFrame(false);
    auto* meter =
        new IVPeakAvgMeterControl<1>(IRECT(100, 100, 120, 300), "", style, EDirection::Vertical, {}, 0, -60.f, 0.f, {});
    g.AttachControl(meter, 1);
    iplug::IPeakAvgSender<1>::Data d;
    d.vals[0] = 0.1f;   // -20 dB: two thirds up, y = 300 - 133.3
    d.peaks[0] = 0.5f;  // -6 dB: nine tenths up, y = 120
    meter->OnMsgFromDelegate(0, sizeof(d), &d);
    renderer.DrawFrame(g);
    renderer.WritePNG(std::string(SORVO_TEST_ARTIFACTS_DIR) + "/controls-meter.png");
    EXPECT_EQ(renderer.Pixel(110, 175), COLOR_GREEN);
    EXPECT_EQ(renderer.Pixel(110, 160), IColor(255, 20, 20, 20));
    const IColor peak = renderer.Pixel(110, 120);  // a line one unit thick on a pixel edge
    EXPECT_GT(peak.R, 100) << "the peak line";
    EXPECT_LT(peak.G, 60);
    g.EnableMouseOver(true);
    g.OnMouseOver(110, 250, IMouseMod());
    renderer.DrawFrame(g);
    const IColor lit = renderer.Pixel(110, 250);
    EXPECT_GT(lit.R, 100) << "the highlight lies over the bar";
    EXPECT_EQ(lit.G, 255);
    g.OnMouseOut();
    renderer.DrawFrame(g);
    EXPECT_EQ(renderer.Pixel(110, 250), COLOR_GREEN);
}

}  // namespace
}  // namespace graphicstest
