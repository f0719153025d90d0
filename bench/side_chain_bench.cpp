// Per-sample cost of the measuring blocks at 48 kHz: side chain (mono, stereo), the two level meters,
// the leveller, the room tone (per hop) and the input trim (settling and settled blocks).

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "engine/input_trim.h"
#include "engine/level_meter.h"
#include "engine/leveller.h"
#include "engine/room_tone.h"
#include "engine/side_chain.h"

namespace {

using namespace sorvoautomixer::automix;

constexpr double kRate = 48000.0;
constexpr int kFrames = 48000;  // one second per iteration

std::vector<double> signal(double hz, double amplitude) {
    std::vector<double> x(kFrames);
    unsigned noise = 12345;
    for (int i = 0; i < kFrames; ++i) {
        noise = noise * 1664525u + 1013904223u;
        const double n = (static_cast<double>(noise >> 8) / 16777216.0 - 0.5) * 0.01;
        x[i] = amplitude * std::sin(2.0 * 3.141592653589793 * hz * i / kRate) + n;
    }
    return x;
}

void BM_SideChain(benchmark::State& state) {
    const int channels = static_cast<int>(state.range(0));
    std::vector<std::vector<double>> data;
    std::vector<const double*> in;
    for (int c = 0; c < channels; ++c) data.push_back(signal(440.0 + 100 * c, 0.3));
    for (auto& d : data) in.push_back(d.data());
    SideChain sc;
    sc.prepare(kRate, SideChainSettings{});
    for (auto _ : state) {
        for (int t = 0; t < kFrames; ++t) sc.process(in.data(), channels, t);
        benchmark::DoNotOptimize(sc.levelPower);
    }
    state.SetItemsProcessed(state.iterations() * kFrames);
}
BENCHMARK(BM_SideChain)->Arg(1)->Arg(2)->Arg(3);

void BM_LevelMeters(benchmark::State& state) {
    // The channel's voice meter (every sample) and the leveller's meter (gated), with their reads.
    const auto x = signal(440.0, 0.3);
    LevelMeter voice, leveller;
    voice.prepare(kRate, 0.05f, -1.0f, 0.02f);
    leveller.prepare(kRate, 0.15f, 0.5f, 0.15f);
    for (auto _ : state) {
        for (int t = 0; t < kFrames; ++t) {
            const float rms = static_cast<float>(std::fabs(x[t]));
            voice.update(rms, 1.0f);
            leveller.update(rms, 1.0f);
        }
        benchmark::DoNotOptimize(voice.level());
        benchmark::DoNotOptimize(leveller.level());
    }
    state.SetItemsProcessed(state.iterations() * kFrames);
}
BENCHMARK(BM_LevelMeters);

void BM_SideChainAndMeters(benchmark::State& state) {
    // What the channel does per sample for measuring a stereo input: side chain, RMS, voice meter, and
    // per 48-sample hop the two room tones.
    const auto l = signal(440.0, 0.3), r = signal(550.0, 0.3);
    const double* in[2] = {l.data(), r.data()};
    SideChain sc;
    sc.prepare(kRate, SideChainSettings{});
    LevelMeter voice;
    voice.prepare(kRate, 0.05f, -1.0f, 0.02f);
    RoomTone side, input;
    side.prepare(250, 50);
    side.restart();
    input.prepare(250, 50);
    input.restart();
    double hopEnergy = 0.0;
    for (auto _ : state) {
        for (int t = 0; t < kFrames; ++t) {
            sc.process(in, 2, t);
            const float rms = static_cast<float>(std::sqrt((l[t] * l[t] + r[t] * r[t]) / 2));
            voice.update(rms, 1.0f);
            hopEnergy += static_cast<double>(rms) * rms;
            if ((t + 1) % 48 == 0) {
                side.measure(static_cast<float>(10 * std::log10(sc.floorPower + 1e-14)));
                input.measure(static_cast<float>(10 * std::log10(hopEnergy / 48 + 1e-20)));
                hopEnergy = 0.0;
            }
        }
        benchmark::DoNotOptimize(side.floor);
        benchmark::DoNotOptimize(input.floor);
    }
    state.SetItemsProcessed(state.iterations() * kFrames);
}
BENCHMARK(BM_SideChainAndMeters);

void BM_Leveller(benchmark::State& state) {
    const auto x = signal(440.0, 0.05);
    Leveller lev;
    lev.prepare(kRate);
    LevelMeter meter;
    meter.prepare(kRate, 0.15f, 0.5f, 0.15f);
    lev.rideMaxDb = 6.0f;
    lev.rideDisabled = false;
    lev.rideGate = 1.0f;
    for (auto _ : state) {
        for (int t = 0; t < kFrames; ++t) lev.ride(static_cast<float>(std::fabs(x[t])), meter, 0.0f);
        benchmark::DoNotOptimize(lev.rideOutputDb);
    }
    state.SetItemsProcessed(state.iterations() * kFrames);
}
BENCHMARK(BM_Leveller);

void BM_InputTrim(benchmark::State& state) {
    // range(0): 1 = settling all the time (the value changes every 100 ms), 0 = settled at -6 dB.
    const bool settling = state.range(0) != 0;
    const std::vector<double> sourceL = signal(440.0, 0.3), sourceR = signal(550.0, 0.3);
    std::vector<double> l = sourceL, r = sourceR;
    sorvoautomixer::dsp::InputTrim trim;
    trim.coef = sorvoautomixer::dsp::InputTrim::coefficientFor(kRate);
    bool flip = false;
    for (auto _ : state) {
        state.PauseTiming();  // fresh samples, so repeated gains never drift into denormals
        l = sourceL;
        r = sourceR;
        state.ResumeTiming();
        for (int start = 0; start + 64 <= kFrames; start += 64) {
            double* block[2] = {l.data() + start, r.data() + start};
            if (settling && start % 4800 == 0) flip = !flip;
            trim.process(block, 2, 64, settling && flip ? 6.0 : -6.0);
        }
        benchmark::DoNotOptimize(l.data());
        benchmark::DoNotOptimize(r.data());
    }
    state.SetItemsProcessed(state.iterations() * kFrames);
}
BENCHMARK(BM_InputTrim)->Arg(0)->Arg(1);

}  // namespace
