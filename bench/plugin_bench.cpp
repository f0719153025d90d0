// The plug-in's whole process() call per block against the engine's Mic::process alone, so the cost
// of the plug-in layer (conversion, trim, meter, output gain, guard) can be read off.
#include <benchmark/benchmark.h>
#include <xmmintrin.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "engine/group_table.h"
#include "engine/mic.h"
#include "plugin/sorvo_auto_mixer.h"
#include "pluginterfaces/vst/ivstparameterchanges.h"

using namespace sorvoautomixer::automix;
using namespace Steinberg;

namespace {

constexpr double kRate = 48000.0;
constexpr int kSignalFrames = 48000;

// One second of a 180 Hz sine whose amplitude swings between 0 and 0.1 three times a second, plus
// Gaussian noise. The fixed seed gives both benchmarks the same samples. The buffer is built on
// the first call, so callers fetch it before their timed loop.
const std::vector<double>& signal() {
    static const std::vector<double> s = [] {
        std::vector<double> x(kSignalFrames);
        std::mt19937 rng(7);
        std::normal_distribution<double> noise(0.0, 0.05);
        for (int i = 0; i < kSignalFrames; ++i)
            x[static_cast<size_t>(i)] =
                0.1 * std::sin(2.0 * M_PI * 180.0 * i / kRate) * (0.5 + 0.5 * std::sin(2.0 * M_PI * 3.0 * i / kRate)) +
                noise(rng);
        return x;
    }();
    return s;
}

void BM_MicProcess(benchmark::State& state) {
    const int frames = static_cast<int>(state.range(0));
    GroupTable& table = GroupTable::instance();
    const int slot = table.claimSlot();
    Mic mic;
    mic.prepare(kRate, slot, MicTiming{});
    GroupTable::Reader reader;
    reader.table = &table;
    std::vector<double> left(static_cast<size_t>(frames)), right(left.size());
    double* channels[2] = {left.data(), right.data()};
    const auto& s = signal();
    size_t pos = 0;
    // The control register belongs to the thread, so the old value is kept here and put back after
    // the loop. Otherwise the mode would carry over into whatever runs next on this thread.
    const unsigned csr = _mm_getcsr();
    _mm_setcsr(csr | 0x8040);  // flush-to-zero and denormals-are-zero, as the plug-in runs it
    for (auto _ : state) {
        // Restarts as soon as a whole block no longer fits. At 512 frames, 93 blocks reach 47616
        // and the last 384 samples are never used; at 64 frames, 750 blocks use the signal
        // exactly.
        if (pos + static_cast<size_t>(frames) > s.size()) pos = 0;
        // process() works in place and overwrites the buffers, so both channels are refilled every
        // iteration. The copy is part of the measured time, as it is in BM_PluginProcess.
        std::copy_n(s.begin() + static_cast<long>(pos), frames, left.begin());
        std::copy_n(s.begin() + static_cast<long>(pos), frames, right.begin());
        pos += static_cast<size_t>(frames);
        mic.process(channels, channels, 2, frames, reader);
        benchmark::DoNotOptimize(left.data());
    }
    _mm_setcsr(csr);
    table.releaseSlot(slot);
    state.SetItemsProcessed(state.iterations() * frames);
}

// withEngine false: every slot of the table is taken first, so the instance runs the plug-in layer
// alone (copy, trim, meter, output gain, guard, sample conversion) and no Mic.
template <Steinberg::int32 SampleSize, bool withEngine = true>
void BM_PluginProcess(benchmark::State& state) {
    std::vector<int> taken;
    // Claims until the table answers with a negative slot. This has to come before the instance is
    // created and set up, so that it finds no slot free.
    if (!withEngine)
        for (int slot; (slot = GroupTable::instance().claimSlot()) >= 0;) taken.push_back(slot);
    using Sample = std::conditional_t<SampleSize == Vst::kSample64, double, float>;
    const int frames = static_cast<int>(state.range(0));
    auto* plug = new SorvoAutoMixer(iplug::InstanceInfo{});
    plug->initialize(nullptr);
    Vst::SpeakerArrangement stereo = Vst::SpeakerArr::kStereo;
    plug->setBusArrangements(&stereo, 1, &stereo, 1);
    // The block size given here is the maximum the instance prepares for, so numSamples below must
    // not exceed it. VST3 expects arrangement and setup while the component is inactive, then
    // setActive, then setProcessing.
    Vst::ProcessSetup setup{Vst::kRealtime, SampleSize, frames, kRate};
    plug->setupProcessing(setup);
    plug->setActive(true);
    plug->setProcessing(true);

    std::vector<Sample> in(2 * static_cast<size_t>(frames)), out(in.size());
    // Both channels share one vector: at 64 frames the left is samples 0 to 63 and the right 64 to
    // 127.
    Sample* ip[2] = {in.data(), in.data() + frames};
    Sample* op[2] = {out.data(), out.data() + frames};
    Vst::AudioBusBuffers inBus{}, outBus{};
    inBus.numChannels = outBus.numChannels = 2;
    // The two pointer fields share storage in a union, so the one filled must match
    // symbolicSampleSize.
    if constexpr (SampleSize == Vst::kSample64) {
        inBus.channelBuffers64 = ip;
        outBus.channelBuffers64 = op;
    } else {
        inBus.channelBuffers32 = ip;
        outBus.channelBuffers32 = op;
    }
    Vst::ProcessData data;
    data.processMode = Vst::kRealtime;
    data.symbolicSampleSize = SampleSize;
    data.numSamples = frames;
    data.numInputs = data.numOutputs = 1;
    data.inputs = &inBus;
    data.outputs = &outBus;
    const auto& s = signal();
    size_t pos = 0;
    for (auto _ : state) {
        if (pos + static_cast<size_t>(frames) > s.size()) pos = 0;
        std::copy_n(s.begin() + static_cast<long>(pos), frames, ip[0]);
        std::copy_n(s.begin() + static_cast<long>(pos), frames, ip[1]);
        pos += static_cast<size_t>(frames);
        plug->process(data);
        benchmark::DoNotOptimize(out.data());
    }
    plug->setProcessing(false);
    plug->setActive(false);
    plug->terminate();
    // Drops the reference held since new, which frees the object; it must not be deleted as well.
    plug->release();
    // Hands the slots back only once the instance is gone, so that later benchmarks can claim
    // them. With the engine on, the list is empty.
    for (int slot : taken) GroupTable::instance().releaseSlot(slot);
    state.SetItemsProcessed(state.iterations() * frames);
}

}  // namespace

BENCHMARK(BM_MicProcess)->Arg(64)->Arg(512);
// Compare with BM_MicProcess at the same block size. In the 32-bit runs the input copy also
// narrows double to float.
BENCHMARK(BM_PluginProcess<Vst::kSample32>)->Name("BM_PluginProcess32")->Arg(64)->Arg(512);
BENCHMARK(BM_PluginProcess<Vst::kSample64>)->Name("BM_PluginProcess64")->Arg(64)->Arg(512);
BENCHMARK(BM_PluginProcess<Vst::kSample32, false>)->Name("BM_PluginLayerOnly32")->Arg(64)->Arg(512);
BENCHMARK(BM_PluginProcess<Vst::kSample64, false>)->Name("BM_PluginLayerOnly64")->Arg(64)->Arg(512);
