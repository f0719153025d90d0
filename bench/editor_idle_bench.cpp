// The editor's idle refresh with 64 microphones in one group: one instance's tick (meters view shown, so
// the strips are built and handed over every tick), and a full redraw of a live editor at 2x.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <vector>

#include "engine/group_table.h"
#include "framework/offscreen.h"
#include "plugin/sorvo_auto_mixer.h"

namespace {

using sorvoautomixer::automix::GroupTable;
using sorvoautomixer::automix::MicReport;

// 64 instances of group A with their editors open, every slot holding a live report and a label.
struct Group {
    Group() {
        setenv("SORVOLITH_UPDATES_URL", "http://127.0.0.1:9/updates.json", 1);
        for (int k = 0; k < GroupTable::kSlots; ++k) {
            auto plug = std::make_unique<SorvoAutoMixer>(iplug::InstanceInfo{});
            if (plug->slot < 0) break;
            plugs.push_back(std::move(plug));
        }
        for (auto& p : plugs) {
            p->OpenEditor(p->CreateGraphics());
            p->showView(true);
            GroupTable::Label label;
            std::snprintf(label.text, sizeof(label.text), "Microphone %d", p->slot + 1);
            label.hasColour = 1;
            label.r = static_cast<std::uint8_t>(p->slot * 4);
            GroupTable::instance().writeLabel(p->slot, label);
        }
        publish();
        for (auto& p : plugs) p->OnIdle();
    }
    ~Group() {
        for (auto& p : plugs) p->CloseEditor();
    }
    // One hop of news from every microphone.
    void publish() {
        ++heartbeat;
        for (auto& p : plugs) {
            MicReport r;
            r.valid = true;
            r.group = 0;
            r.projectId = p->projectId.load();
            r.heartbeat = heartbeat;
            r.floorToken = p->slot == 3 ? 9 : 0;
            r.gainDb = -10.f + 0.1f * static_cast<float>(heartbeat % 7);
            GroupTable::instance().write(p->slot, r);
        }
    }
    std::vector<std::unique_ptr<SorvoAutoMixer>> plugs;
    std::uint64_t heartbeat = 1;
};

void BM_IdleTickOneInstanceOf64(benchmark::State& state) {
    Group group;
    size_t next = 0;
    for (auto _ : state) {
        if (next == 0) group.publish();  // news between rounds, as the audio threads would bring
        group.plugs[next]->OnIdle();
        next = (next + 1) % group.plugs.size();
    }
    state.counters["instances"] = static_cast<double>(group.plugs.size());
}
BENCHMARK(BM_IdleTickOneInstanceOf64)->Unit(benchmark::kMicrosecond);

void BM_FullRedraw(benchmark::State& state, bool meters, float scale) {
    iplug::igraphics::OffscreenRenderer renderer;
    if (!renderer.IsValid()) {
        state.SkipWithError(renderer.Error().c_str());
        return;
    }
    Group group;
    SorvoAutoMixer& plug = *group.plugs.front();
    plug.CloseEditor();
    iplug::igraphics::IGraphics* graphics = plug.CreateGraphics();
    renderer.Attach(*graphics);
    plug.OpenEditor(graphics);
    plug.showView(meters);
    plug.OnIdle();
    graphics->Resize(542, 428, scale, false);
    renderer.DrawFrame(*graphics);
    for (auto _ : state) {
        graphics->SetAllControlsDirty();
        benchmark::DoNotOptimize(renderer.DrawFrame(*graphics));
    }
    renderer.Detach(*graphics);
    plug.CloseEditor();
}
BENCHMARK_CAPTURE(BM_FullRedraw, controls_1x, false, 1.f)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_FullRedraw, controls_2x, false, 2.f)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_FullRedraw, meters_64_strips_2x, true, 2.f)->Unit(benchmark::kMillisecond);

}  // namespace
