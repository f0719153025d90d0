// The editor's drawing cost on the off-screen GL stack (llvmpipe): one full redraw of a test editor with 40
// mixed controls at scales 1 and 2, and the idle check with nothing dirty, which must draw nothing.
//
// Then the real editor of three microphones of one group talking (speech-like signals), before and after
// side by side in one run. "before" follows the old rules: every frame redraws every control, the input
// meter is dirty after every refresh tick, frames are drawn while unmapped and a 16 ms timer draws whatever
// a frame costs. "after" is the framework as it is: dirty regions drawn straight into a framebuffer that
// keeps its pixels (as a window whose swap preserves the back buffer), displays dirty only where a pixel
// changes, nothing drawn while unmapped, frames paced by FramePacer.
//   RealEditor_FullFrame        one full frame
//   RealEditor_MetersFrame      a frame after one refresh tick of talk (after: only what changed)
//   RealEditor_SmallestFrame    a frame that redraws a few pixels: the fixed cost of any frame
//   RealEditor_Timeline         2 s of editor life on one thread (after 5 s of audio), simulated tick by tick
//                               with the frames' measured costs: frames per second on a silent track, while
//                               unmapped, and the share of the thread spent drawing with three editors on
//                               talking tracks

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <vector>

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

#ifdef SORVO_REAL_EDITOR_BENCH
}  // namespace

#include "bench/bench_support.h"
#include "framework/frame_pacer.h"
#include "plugin/factory.h"
#include "plugin/sorvo_auto_mixer.h"
#include "tools/vst3_host.h"

namespace {

constexpr int kBlock = 480;  // 10 ms at 48 kHz: two blocks per refresh tick

// Three microphones of group A with talk-like input (or silence), every editor drawn off-screen.
struct Group {
    explicit Group(float scale, bool silent = false) {
        SetResourceDir(SORVO_RESOURCES_DIR);
        setenv("SORVOLITH_UPDATES_URL", "http://127.0.0.1:9/updates.json", 1);
        for (int k = 0; k < 3; ++k) {
            std::string error;
            auto p = sorvo::host::Plugin::create(sorvoautomixer::plugin::pluginFactory(), error, &loop);
            if (!p) return;
            sorvo::host::Plugin::Setup setup;
            setup.sampleSize = Steinberg::Vst::kSample64;
            setup.inChannels = 1;
            setup.outChannels = 1;
            setup.maxBlock = kBlock;
            if (!p->start(setup, &error)) return;
            p->setChannelContext("Mic " + std::to_string(k + 1), k + 1, 0xFF3AA0E8u);
            inputs.push_back(silent ? std::vector<double>(48000 * 8, 0.0)
                                    : benchsupport::talkLike(48000 * 8, 48000.0, 11 + k, k == 0 ? -20.0 : -32.0));
            auto* mixer = dynamic_cast<SorvoAutoMixer*>(p->component());
            IGraphics* g = mixer->CreateGraphics();
            renderers.push_back(std::make_unique<OffscreenRenderer>());
            renderers.back()->Attach(*g);
            mixer->OpenEditor(g);
            g->Resize(542, 428, scale, false);
            mixers.push_back(mixer);
            plugins.push_back(std::move(p));
        }
        tick();
        // Glyphs and images made; and one frame through a store of the graphics' own, so both ways start from
        // the same state (drawing straight into the renderer's framebuffer is several times slower on
        // llvmpipe until another framebuffer was drawn to). Then the renderer's framebuffer is the store, as
        // a window whose swap keeps its back buffer.
        for (int k = 0; k < 3; ++k) {
            OffscreenRenderer& r = *renderers[static_cast<size_t>(k)];
            r.SetKeepsPicture(false);
            r.DrawFrame(ui(k), false);
            r.DrawDirtyFrame(ui(k), false);
            r.SetKeepsPicture(true);
        }
    }
    ~Group() {
        for (SorvoAutoMixer*& m : mixers) {
            renderers[static_cast<size_t>(&m - mixers.data())]->Detach(*m->GetUI());
            m->CloseEditor();
        }
        plugins.clear();
    }
    bool ok() const { return mixers.size() == 3 && renderers.size() == 3 && renderers[0]->IsValid(); }
    // 20 ms of audio through every instance, then every instance's refresh tick.
    void tick() {
        std::vector<double> out(kBlock);
        for (int b = 0; b < 2; ++b) {
            if (pos + kBlock > inputs[0].size()) pos = 0;
            for (size_t k = 0; k < plugins.size(); ++k) {
                const double* ip[1] = {inputs[k].data() + pos};
                double* op[1] = {out.data()};
                plugins[k]->process64(ip, op, kBlock);
            }
            pos += kBlock;
        }
        for (SorvoAutoMixer* m : mixers) m->OnIdle();
    }
    IGraphics& ui(int k) { return *mixers[static_cast<size_t>(k)]->GetUI(); }

    // Each editor draws into a framebuffer of its own, as each into its own window.
    OffscreenRenderer& renderer(int k) { return *renderers[static_cast<size_t>(k)]; }
    std::vector<std::unique_ptr<OffscreenRenderer>> renderers;
    sorvo::host::RunLoop loop;
    std::vector<std::unique_ptr<sorvo::host::Plugin>> plugins;
    std::vector<SorvoAutoMixer*> mixers;
    std::vector<std::vector<double>> inputs;
    size_t pos = 0;
};

// The old rules' meter: dirty after every message.
void oldMeterRule(IGraphics& g) {
    if (IControl* meter = g.GetControlWithTag(kInputMeterTag)) meter->SetDirty(false);
}

double msSince(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count();
}

void BM_RealEditor_FullFrame(benchmark::State& state, bool after, float scale) {
    Group group(scale);
    if (!group.ok()) {
        state.SkipWithError("no editor");
        return;
    }
    IGraphics& g = group.ui(0);
    for (auto _ : state) {
        g.SetAllControlsDirty();
        if (after) {
            g.InvalidateBackingStore();
            group.renderer(0).DrawDirtyFrame(g, false);
        } else {
            group.renderer(0).DrawFrame(g, false);
        }
    }
}
BENCHMARK_CAPTURE(BM_RealEditor_FullFrame, before_1x, false, 1.f)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_RealEditor_FullFrame, after_1x, true, 1.f)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_RealEditor_FullFrame, before_2x, false, 2.f)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_RealEditor_FullFrame, after_2x, true, 2.f)->Unit(benchmark::kMillisecond);

void BM_RealEditor_MetersFrame(benchmark::State& state, bool after, float scale) {
    Group group(scale);
    if (!group.ok()) {
        state.SkipWithError("no editor");
        return;
    }
    IGraphics& g = group.ui(0);
    group.renderer(0).DrawDirtyFrame(g, false);
    double pixels = 0, frames = 0;
    for (auto _ : state) {
        state.PauseTiming();
        group.tick();
        if (!after) oldMeterRule(g);
        state.ResumeTiming();
        if (after) {
            group.renderer(0).DrawDirtyFrame(g, false);
            pixels += static_cast<double>(g.LastDirtyPixels());
        } else {
            group.renderer(0).DrawFrame(g, false);
            pixels += static_cast<double>(g.WindowWidth()) * g.WindowHeight();
        }
        ++frames;
    }
    state.counters["redrawn_share"] = pixels / frames / (static_cast<double>(g.WindowWidth()) * g.WindowHeight());
}
BENCHMARK_CAPTURE(BM_RealEditor_MetersFrame, before_1x, false, 1.f)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_RealEditor_MetersFrame, after_1x, true, 1.f)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_RealEditor_MetersFrame, before_2x, false, 2.f)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_RealEditor_MetersFrame, after_2x, true, 2.f)->Unit(benchmark::kMillisecond);

// A frame that redraws only a few pixels at the window's corner: what any frame costs on this GL stack before
// anything of interest is drawn (llvmpipe hands even a tiny frame to all its raster threads and waits for
// them). The meters frame cannot cost less than this.
void BM_RealEditor_SmallestFrame(benchmark::State& state, float scale) {
    Group group(scale);
    if (!group.ok()) {
        state.SkipWithError("no editor");
        return;
    }
    IGraphics& g = group.ui(0);
    IControl* meter = g.GetControlWithTag(kInputMeterTag);
    group.renderer(0).DrawDirtyFrame(g, false);
    double pixels = 0, frames = 0;
    int drawn = 0;
    for (auto _ : state) {
        meter->SetDirtyArea(IRECT(0, 0, 1, 1));
        drawn = group.renderer(0).DrawDirtyFrame(g, false);
        pixels += static_cast<double>(g.LastDirtyPixels());
        ++frames;
    }
    state.counters["controls"] = drawn;
    state.counters["redrawn_share"] = pixels / frames / (static_cast<double>(g.WindowWidth()) * g.WindowHeight());
}
BENCHMARK_CAPTURE(BM_RealEditor_SmallestFrame, after_1x, 1.f)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_RealEditor_SmallestFrame, after_2x, 2.f)->Unit(benchmark::kMillisecond);

enum class Scenario { Silent, Unmapped, ThreeTalking };

// Two simulated seconds of editors on one thread: the refresh ticks every 20 ms and every editor's 16 ms
// frame timer, with frames taking the thread for as long as they really take (timers that fall due
// meanwhile fire once, late). Counts frames of the first editor and the time all editors spent drawing.
void BM_RealEditor_Timeline(benchmark::State& state, bool after, Scenario scenario, float scale) {
    using Clock = iplug::FramePacer::Clock;
    Group group(scale, scenario == Scenario::Silent);
    if (!group.ok()) {
        state.SkipWithError("no editor");
        return;
    }
    const int editors = scenario == Scenario::ThreeTalking ? 3 : 1;
    const bool visible = scenario != Scenario::Unmapped;
    double frames = 0, drawMs = 0, elapsedMs = 0;
    for (auto _ : state) {
        iplug::FramePacer pacer;
        std::vector<std::unique_ptr<iplug::FramePacer::Slot>> slots;
        for (int k = 0; k < editors; ++k) slots.push_back(std::make_unique<iplug::FramePacer::Slot>(pacer));
        // Five seconds in, the gains have settled (on silence they fall to the range's cut first).
        for (int t = 0; t < 250; ++t) group.tick();
        for (int k = 0; k < 3; ++k) group.renderer(k).DrawDirtyFrame(group.ui(k), false);  // the first frames
        const Clock::time_point t0{};
        Clock::time_point now = t0, nextTick = t0;
        std::vector<Clock::time_point> nextFrame(static_cast<size_t>(editors), t0);
        const Clock::time_point end = t0 + std::chrono::seconds(2);
        while (now < end) {
            // The next event: a refresh tick or an editor's frame timer.
            Clock::time_point next = nextTick;
            for (const auto& f : nextFrame) next = std::min(next, f);
            now = std::max(now, next);
            if (now >= end) break;
            if (nextTick <= now) {
                group.tick();
                if (!after)
                    for (int k = 0; k < 3; ++k) oldMeterRule(group.ui(k));
                nextTick += std::chrono::milliseconds(20);
                continue;
            }
            for (int k = 0; k < editors; ++k) {
                if (nextFrame[static_cast<size_t>(k)] > now) continue;
                nextFrame[static_cast<size_t>(k)] = now + std::chrono::milliseconds(16);
                IGraphics& g = group.ui(k);
                const bool dirty = g.IsDirty();
                if (after) {
                    if (!dirty || !visible) {
                        slots[static_cast<size_t>(k)]->NothingToDraw();
                        continue;
                    }
                    if (!slots[static_cast<size_t>(k)]->MayDraw(now, !g.OnlyRefreshDisplaysDirty())) continue;
                } else if (!dirty) {
                    continue;
                }
                const auto start = std::chrono::steady_clock::now();
                if (after)
                    group.renderer(k).DrawDirtyFrame(g, false);
                else
                    group.renderer(k).DrawFrame(g, false);
                const double cost = msSince(start);
                const Clock::time_point frameEnd =
                    now + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double, std::milli>(cost));
                if (after) slots[static_cast<size_t>(k)]->FrameDone(now, frameEnd);
                now = frameEnd;
                drawMs += cost;
                if (k == 0) ++frames;
            }
        }
        elapsedMs += std::chrono::duration<double, std::milli>(now - t0).count();
    }
    state.counters["fps"] = frames / (elapsedMs / 1000.0);
    state.counters["thread_share_pct"] = 100.0 * drawMs / elapsedMs;
}
BENCHMARK_CAPTURE(BM_RealEditor_Timeline, silent_before_1x, false, Scenario::Silent, 1.f)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_RealEditor_Timeline, silent_after_1x, true, Scenario::Silent, 1.f)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_RealEditor_Timeline, unmapped_before_1x, false, Scenario::Unmapped, 1.f)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_RealEditor_Timeline, unmapped_after_1x, true, Scenario::Unmapped, 1.f)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_RealEditor_Timeline, three_talking_before_1x, false, Scenario::ThreeTalking, 1.f)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_RealEditor_Timeline, three_talking_after_1x, true, Scenario::ThreeTalking, 1.f)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_RealEditor_Timeline, three_talking_before_2x, false, Scenario::ThreeTalking, 2.f)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_RealEditor_Timeline, three_talking_after_2x, true, Scenario::ThreeTalking, 2.f)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
#endif

}  // namespace
