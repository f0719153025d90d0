// The editor's drawing cost on the off-screen GL stack (llvmpipe): one full redraw of a test editor with 40
// mixed controls at scales 1 and 2, and the idle check with nothing dirty, which must draw nothing.

#include <benchmark/benchmark.h>

#include <memory>

#include "framework/icontrols.h"
#include "framework/iparam.h"
#include "framework/offscreen.h"

using namespace iplug::igraphics;

namespace {

class BenchPlugin : public iplug::IPlugVST3 {
public:
    BenchPlugin() : IPlugVST3(iplug::InstanceInfo{}, config()) {
        for (int i = 0; i < NParams(); ++i) GetParam(i)->InitDouble("P", 0.0, -24.0, 24.0, 0.1, "dB");
    }
    void ProcessBlock(double**, double**, int) override {}

private:
    static iplug::Config config() {
        iplug::Config c;
        c.nParams = 20;
        c.plugHasUI = true;
        c.plugWidth = 542;
        c.plugHeight = 428;
        c.plugMinWidth = 407;
        c.plugMaxWidth = 1084;
        c.plugMinHeight = 321;
        c.plugMaxHeight = 856;
        return c;
    }
};

// 40 controls: 10 knobs, 10 sliders, 4 meters, 10 texts, 5 panels and the logo, over a background.
void layout(IGraphics& g) {
    g.LoadFont("Roboto-Regular", "Roboto-Regular.ttf");
    g.LoadFont("RobotoCondensed-Bold", "RobotoCondensed-Bold.ttf");
    g.AttachPanelBackground(IColor(255, 10, 10, 10));
    const IVStyle style = DEFAULT_STYLE.WithColor(kFG, IColor(255, 40, 40, 40))
                              .WithColor(kX1, IColor(255, 252, 120, 92))
                              .WithLabelText(IText(11.f, COLOR_WHITE))
                              .WithValueText(IText(11.f, COLOR_WHITE));
    for (int i = 0; i < 5; ++i)
        g.AttachControl(new IPanelControl(IRECT::MakeXYWH(14.f + 104.f * i, 88, 100, 280), IColor(255, 20, 20, 20)));
    for (int i = 0; i < 10; ++i) {
        g.AttachControl(new IVKnobControl(IRECT::MakeXYWH(20.f + 50.f * i, 100, 46, 70), i, "Knob", style));
        g.AttachControl(new IVSliderControl(IRECT::MakeXYWH(30.f + 50.f * i, 180, 26, 120), 10 + i, "", style));
        g.AttachControl(new ITextControl(IRECT::MakeXYWH(20.f + 50.f * i, 310, 46, 16), "Channel",
                                         IText(12.f, IColor(255, 200, 200, 200))));
    }
    for (int i = 0; i < 4; ++i) {
        auto* meter = new IVPeakAvgMeterControl<2>(IRECT::MakeXYWH(20.f + 30.f * i, 330, 24, 40), "", style);
        g.AttachControl(meter);
        iplug::IPeakAvgSender<2>::Data d;
        d.vals[0] = d.vals[1] = 0.3f;
        d.peaks[0] = d.peaks[1] = 0.6f;
        meter->OnMsgFromDelegate(0, sizeof(d), &d);
    }
    const ISVG logo = g.LoadSVG("sorvoauto-mixer-lockup.svg");
    g.AttachControl(new ISVGControl(IRECT(28, 390, 28 + 22 * logo.W() / logo.H(), 412), logo));
}

struct Editor {
    explicit Editor(float scale) : graphics(plug, 542, 428, 60, scale) {
        SetResourceDir(SORVO_RESOURCES_DIR);
        layout(graphics);
        renderer.DrawFrame(graphics);  // first frame: glyphs and the logo rasterised
    }
    ~Editor() { renderer.Detach(graphics); }
    OffscreenRenderer renderer;
    BenchPlugin plug;
    IGraphics graphics;
};

void BM_FullRedraw(benchmark::State& state) {
    Editor editor(static_cast<float>(state.range(0)) / 100.f);
    if (!editor.renderer.IsValid()) {
        state.SkipWithError(editor.renderer.Error().c_str());
        return;
    }
    int drawn = 0;
    for (auto _ : state) {
        editor.graphics.SetAllControlsDirty();
        drawn = editor.renderer.DrawFrame(editor.graphics, false);
    }
    state.counters["controls"] = drawn;
}
BENCHMARK(BM_FullRedraw)->Arg(100)->Arg(200)->Unit(benchmark::kMillisecond)->Repetitions(7)->ReportAggregatesOnly(true);

void BM_IdleCheckNothingDirty(benchmark::State& state) {
    Editor editor(1.f);
    if (!editor.renderer.IsValid()) {
        state.SkipWithError(editor.renderer.Error().c_str());
        return;
    }
    for (auto _ : state) {
        // The window's tick: draw only when something is dirty.
        if (editor.graphics.IsDirty()) {
            state.SkipWithError("an idle editor asked to be drawn");
            break;
        }
    }
}
BENCHMARK(BM_IdleCheckNothingDirty)->Unit(benchmark::kNanosecond)->Repetitions(7)->ReportAggregatesOnly(true);

}  // namespace
