// The bundle in our dlopen host: loaded like a host loads it, several instances in one process,
// driven through the VST3 interfaces only.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <vector>

#include "support/bursty_speech.h"
#include "support/plugin_sandbox.h"
#include "support/speech.h"
#include "tools/vst3_host.h"

using sorvo::host::Module;
using sorvo::host::Plugin;
using namespace Steinberg;

namespace {

// Instances stay off the network and the user's folders.
const auto* const sandbox = addPluginSandbox();

// Parameter IDs as the host sees them.
constexpr Vst::ParamID kBypassId = 0, kRangeId = 1, kGroupId = 2, kInputId = 7, kOutputId = 9, kHostBypassId = 65536;

// gtest builds a new fixture for each test, so the bundle is loaded afresh by SetUp. Plugins are
// locals of the test bodies and go away before the module member does, which matters because their
// code lives in that module.
class HostTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        module = Module::load(SORVO_BUNDLE_PATH, error);
        // A fatal failure here makes gtest skip the test body, so no body dereferences a null
        // module.
        ASSERT_TRUE(module) << error;
    }
    // Uses EXPECT because gtest's ASSERT macros need a function returning void. A failed creation
    // is recorded and gives null; a failed start is recorded too, but the instance is still
    // returned.
    std::unique_ptr<Plugin> make(const Plugin::Setup& setup) {
        std::string error;
        auto p = Plugin::create(*module, error);
        EXPECT_TRUE(p) << error;
        if (p) {
            EXPECT_TRUE(p->start(setup, &error)) << error;
        }
        return p;
    }
    // Asks for 64-bit samples, so that tests with the gain at unity can compare output and input
    // for exact equality instead of within a float's rounding.
    static Plugin::Setup setup64(int in = 2, int out = 2, int maxBlock = 480) {
        Plugin::Setup s;
        s.sampleSize = Vst::kSample64;
        s.inChannels = in;
        s.outChannels = out;
        s.maxBlock = maxBlock;
        return s;
    }
    // Sets a parameter by its plain value; applied with the next block.
    static void setPlain(Plugin& p, Vst::ParamID id, double plain) { p.queueParam(id, p.toNormalized(id, plain)); }

    std::unique_ptr<Module> module;
};

// Runs a signal (the same on every input channel) through p in blocks; returns every output channel.
std::vector<std::vector<double>> run(Plugin& p, const std::vector<double>& signal, int block) {
    // The scratch buffers have two channels whatever the setup, so both pointer arrays are filled
    // even for mono; the extra channel is not copied to the result. With no inputs the plug-in
    // gets a null input pointer.
    const int nIn = p.setup().inChannels, nOut = p.setup().outChannels;
    std::vector<std::vector<double>> out(static_cast<size_t>(nOut), std::vector<double>(signal.size()));
    std::vector<std::vector<double>> inBuf(2, std::vector<double>(static_cast<size_t>(block)));
    std::vector<std::vector<double>> outBuf(2, std::vector<double>(static_cast<size_t>(block)));
    for (size_t start = 0; start < signal.size(); start += static_cast<size_t>(block)) {
        // The last block may be shorter than the others: 1000 samples in blocks of 480 are sent as
        // 480, 480 and 40.
        const int n = static_cast<int>(std::min(static_cast<size_t>(block), signal.size() - start));
        const double* ip[2];
        double* op[2];
        for (int c = 0; c < 2; ++c) {
            std::copy_n(signal.begin() + static_cast<long>(start), n, inBuf[static_cast<size_t>(c)].begin());
            ip[c] = inBuf[static_cast<size_t>(c)].data();
            op[c] = outBuf[static_cast<size_t>(c)].data();
        }
        p.process64(nIn > 0 ? ip : nullptr, op, n);
        for (int c = 0; c < nOut; ++c)
            std::copy_n(outBuf[static_cast<size_t>(c)].begin(), n,
                        out[static_cast<size_t>(c)].begin() + static_cast<long>(start));
    }
    return out;
}

// Level over the half-open range [from, to), which must not be empty because its length is the
// divisor. The tiny constant keeps the logarithm finite: pure silence reads as -300 dB.
double rmsDb(const std::vector<double>& x, size_t from, size_t to) {
    double sum = 0.0;
    for (size_t i = from; i < to; ++i) sum += x[i] * x[i];
    return 10.0 * std::log10(sum / static_cast<double>(to - from) + 1e-30);
}

TEST_F(HostTest, PassesTheConformanceChecks) {
    const auto result = sorvo::host::checkConformance(*module);
    for (const auto& failure : result.failed) ADD_FAILURE() << failure;
    // An empty list of failures would also come from a run that checked nothing, so a minimum
    // number of passed checks is required as well.
    EXPECT_GT(result.passed.size(), 50u);
}

TEST_F(HostTest, ExportsOnlyTheThreeEntryPointsAndOneFactory) {
    using GetFactory = IPluginFactory*(PLUGIN_API*)();
    auto get = reinterpret_cast<GetFactory>(module->symbol("GetPluginFactory"));
    ASSERT_NE(get, nullptr);
    IPluginFactory* again = get();
    EXPECT_EQ(again, module->factory());
    EXPECT_EQ(again->addRef(), 3u);  // the module's, this call's and this addRef
    // These two releases give back the reference from get() and the one from addRef, leaving the
    // module's own count as it was.
    again->release();
    again->release();
    // A mangled C++ member function of the framework must not be resolvable from outside; the
    // lookup has to give null.
    EXPECT_EQ(module->symbol("_ZN5iplug9IPlugVST37processERN9Steinberg3Vst11ProcessDataE"), nullptr);
}

TEST_F(HostTest, MonoInputFeedsBothOutputs) {
    auto p = make(setup64(1, 2));
    setPlain(*p, kRangeId, 0.0);  // range 0: the engine's gain stays at unity
    // The comparison below is exact from the first sample, which holds because multiplying by a
    // gain of exactly 1 changes no bits.
    const auto in = sorvotest::whiteNoise(9600, -20.0, 11);
    const auto out = run(*p, in, 480);
    for (size_t i = 0; i < in.size(); ++i) {
        ASSERT_EQ(out[0][i], in[i]) << i;
        ASSERT_EQ(out[1][i], in[i]) << i;
    }
}

TEST_F(HostTest, InputTrimAndOutputGainApplyIn32BitBlocks) {
    Plugin::Setup s;
    s.maxBlock = 256;
    auto p = make(s);
    setPlain(*p, kRangeId, 0.0);
    setPlain(*p, kInputId, 6.0);
    setPlain(*p, kOutputId, -12.0);
    const auto noise = sorvotest::whiteNoise(48000, -30.0, 12);
    std::vector<float> in(noise.begin(), noise.end()), out(in.size() * 2);
    std::vector<float> left(1000), right(1000), oleft(1000), oright(1000);
    // Sends 48 calls of 1000 frames although 256 was announced. The left output alone is kept for
    // the comparison.
    for (size_t start = 0; start + 1000 <= in.size(); start += 1000) {  // longer than the largest block
        std::copy_n(in.begin() + static_cast<long>(start), 1000, left.begin());
        std::copy_n(in.begin() + static_cast<long>(start), 1000, right.begin());
        const float* ip[2] = {left.data(), right.data()};
        float* op[2] = {oleft.data(), oright.data()};
        p->process32(ip, op, 1000);
        std::copy_n(oleft.begin(), 1000, out.begin() + static_cast<long>(start));
    }
    // Both gains were set after the reset, so they ramp; by 0.5 s both have settled.
    const double gain = std::pow(10.0, (6.0 - 12.0) / 20.0);
    for (size_t i = 24000; i < 48000; ++i) ASSERT_NEAR(out[i], in[i] * gain, 1e-6) << i;
}

TEST_F(HostTest, BypassSettlesToTheInput) {
    auto p = make(setup64());
    setPlain(*p, kInputId, 12.0);
    setPlain(*p, kOutputId, 6.0);
    const auto in = sorvotest::whiteNoise(96000, -40.0, 13);
    auto out = run(*p, in, 480);
    // Trim and output gain add up to 18 dB. Even if the automixer takes off its whole default
    // Range of 10 dB, about 8 dB remain, so a margin of 5 dB tells active from bypassed.
    EXPECT_GT(rmsDb(out[0], 48000, 96000) - rmsDb(in, 48000, 96000), 5.0);  // not the input while active
    setPlain(*p, kBypassId, 1.0);
    out = run(*p, in, 480);
    // The plug-in's own Bypass parameter is judged on the second half only, since it moves to the
    // input gradually; the small tolerance allows for what is left of that move.
    for (size_t i = 48000; i < in.size(); ++i) ASSERT_NEAR(out[0][i], in[i], 1e-9 + 1e-6 * std::fabs(in[i])) << i;
    // The host's own bypass passes the input untouched.
    setPlain(*p, kBypassId, 0.0);
    // queueParam takes a normalized value, hence no conversion. Both bypass changes are queued
    // before the same block, and the result must equal the input from the first sample, with no
    // transition and despite the trims still being set.
    p->queueParam(kHostBypassId, 1.0);
    out = run(*p, in, 480);
    EXPECT_EQ(out[0], in);
    EXPECT_EQ(out[1], in);
}

TEST_F(HostTest, OutputMovesFrameByFrameAndLandsExactly) {
    // The announced block of 4800 frames lets the whole ramp happen inside one process call, so a
    // gain that moved once per block instead of per frame would fail.
    auto p = make(setup64(1, 1, 4800));
    setPlain(*p, kRangeId, 0.0);
    const std::vector<double> ones(4800, 0.5);
    // Takes the Range change and leaves the output gain resting at 0 dB, so that the ramp below
    // starts at frame 0 from a known value.
    run(*p, ones, 4800);
    setPlain(*p, kOutputId, -6.0);
    const auto out = run(*p, ones, 4800)[0];
    // One-pole step that covers 95 % in 20 ms: 960 frames at 48 kHz, a coefficient of about
    // 0.00312, with exp(-3), or 5 %, of the distance left after 960 steps.
    const double coef = 1.0 - std::exp(-3.0 / (0.02 * 48000.0));
    double current = 0.0;
    size_t landed = 0;
    for (size_t i = 0; i < out.size(); ++i) {
        // The step comes before the sample is scaled, so frame 0 already sits at about -0.019 dB.
        // Swapping the two would shift the model by one frame.
        current += (-6.0 - current) * coef;
        // A one-pole filter approaches its target without a definite end, so it snaps once within
        // 0.001 dB. From 0 to -6 dB that takes 320 * ln(6000), about 2784 steps, well inside the
        // 4800 frames.
        if (std::fabs(-6.0 - current) < 0.001) current = -6.0;
        ASSERT_NEAR(out[i], 0.5 * std::pow(10.0, current / 20.0), 1e-12) << i;
        if (current == -6.0 && landed == 0) landed = i;
    }
    EXPECT_LT(20.0 * std::log10(out[959] / 0.5), -6.0 * 0.94);  // 95 % of the move within 20 ms
    // Also shows that the landing was found at all: landed stays 0 if the model never reaches -6,
    // and the exact comparison below would then start at the beginning of the ramp.
    ASSERT_GT(landed, 960u);
    for (size_t i = landed; i < out.size(); ++i) ASSERT_EQ(out[i], 0.5 * std::pow(10.0, -6.0 / 20.0)) << i;

    // After a reset the gain starts at the parameter, without a ramp.
    p->stop();
    ASSERT_TRUE(p->start(setup64(1, 1, 4800)));
    const auto after = run(*p, ones, 4800)[0];
    EXPECT_EQ(after[0], 0.5 * std::pow(10.0, -6.0 / 20.0));
}

TEST_F(HostTest, OneNanIsReplacedByTheSavedInput) {
    auto p = make(setup64());
    setPlain(*p, kRangeId, 0.0);
    const auto warm = sorvotest::whiteNoise(4800, -20.0, 14);
    // Gets the engine running before the bad block, so the test covers a restart and not a first
    // start.
    run(*p, warm, 480);
    auto left = sorvotest::whiteNoise(480, -20.0, 15);
    auto right = sorvotest::whiteNoise(480, -20.0, 16);
    left[200] = std::nan("");
    right[300] = INFINITY;  // a saved sample beyond the largest float is written as 0
    std::vector<double> ol(480), orr(480);
    const double* ip[2] = {left.data(), right.data()};
    double* op[2] = {ol.data(), orr.data()};
    p->process64(ip, op, 480);
    for (size_t i = 0; i < 480; ++i) {
        // The whole block is replaced by the saved input, with a zero only where that channel's
        // own sample was bad: left[300] and right[200] come through unchanged.
        ASSERT_EQ(ol[i], i == 200 ? 0.0 : left[i]) << i;
        ASSERT_EQ(orr[i], i == 300 ? 0.0 : right[i]) << i;
    }
    // The engine restarted clean: the following blocks are finite and at unity again.
    const auto next = sorvotest::whiteNoise(4800, -20.0, 17);
    const auto out = run(*p, next, 480);
    for (size_t i = 0; i < next.size(); ++i) ASSERT_EQ(out[0][i], next[i]) << i;
}

TEST_F(HostTest, GuardSwitchedOffLetsNonFiniteSamplesThrough) {
    setenv("SORVOLITH_OUTPUT_GUARD", "off", 1);
    // The switch is read when an instance is created. The variable is removed before the second
    // creation and before any processing, so the two instances differ although they run side by
    // side.
    auto p = make(setup64());
    unsetenv("SORVOLITH_OUTPUT_GUARD");
    auto guarded = make(setup64());
    for (Plugin* instance : {p.get(), guarded.get()}) setPlain(*instance, kRangeId, 0.0);
    auto block = sorvotest::whiteNoise(480, -20.0, 18);
    block[10] = std::nan("");
    std::vector<double> a = block, b = block, oa(480), ob(480);
    const double* ip[2] = {a.data(), b.data()};
    double* op[2] = {oa.data(), ob.data()};
    p->process64(ip, op, 480);
    EXPECT_TRUE(std::isnan(oa[10]));
    guarded->process64(ip, op, 480);
    EXPECT_EQ(oa[10], 0.0);
}

TEST_F(HostTest, TheSixtyFifthInstancePassesAtUnity) {
    // Quiet room tone below the voice floor: an automixing mic alone in its group is pulled down.
    const auto quiet = sorvotest::whiteNoise(48000, -70.0, 19);
    std::vector<std::unique_ptr<Plugin>> instances;
    // These must stay alive while the next one is made, because the 64 slots are shared by the
    // instances in the process and one is given back on destruction.
    for (int k = 0; k < 64; ++k) instances.push_back(make(setup64(1, 1)));
    auto sixtyFifth = make(setup64(1, 1));
    const auto out = run(*sixtyFifth, quiet, 480)[0];
    // Exact equality at -70 dB shows that no automix gain was applied: an instance with a slot
    // would turn this signal down, as the second half of the test shows.
    EXPECT_EQ(out, quiet);
    // Once a slot is free again, a new instance automixes.
    instances[5].reset();
    auto next = make(setup64(1, 1));
    const auto mixed = run(*next, quiet, 480)[0];
    // Measured over the second half only, to leave the gain time to come down.
    EXPECT_LT(rmsDb(mixed, 24000, 48000) - rmsDb(quiet, 24000, 48000), -3.0);
}

TEST_F(HostTest, StateMovesParametersBetweenInstances) {
    auto a = make(setup64());
    setPlain(*a, kRangeId, 17.5);
    setPlain(*a, kGroupId, 2.0);
    setPlain(*a, kOutputId, -3.2);
    // Queued values take effect with a block, so one block of silence has to run before getState
    // can contain them.
    run(*a, std::vector<double>(480, 0.0), 480);
    const auto state = a->getState();
    auto b = make(setup64());
    ASSERT_TRUE(b->setState(state));
    EXPECT_DOUBLE_EQ(b->plain(kRangeId), 17.5);
    EXPECT_DOUBLE_EQ(b->plain(kGroupId), 2.0);
    EXPECT_DOUBLE_EQ(b->plain(kOutputId), -3.2);
    // Saving what was just loaded must give the same state again, which also covers the parameters
    // not checked by value above.
    EXPECT_EQ(b->getState(), state);
}

TEST_F(HostTest, InstancesAutomixEachOther) {
    const double rate = 48000.0;
    std::vector<double> talk;
    try {
        talk = sorvotest::speak("Good morning everyone. Let us begin with the first item on the list.", rate);
    } catch (const std::exception& e) {
        FAIL() << e.what();
    }
    sorvotest::scaleToRmsDb(talk, -26.0);
    const size_t n = talk.size();
    // Mic 0 hears the talker; mics 1 and 2 hear the talker 20 dB down, plus their own room tone.
    std::vector<std::vector<double>> inputs(3);
    for (int m = 0; m < 3; ++m) {
        // A different seed per mic keeps the three room tones from being copies of one another.
        inputs[static_cast<size_t>(m)] = sorvotest::roomNoise(n, rate, -65.0, 100 + static_cast<uint64_t>(m));
        sorvotest::addInto(inputs[static_cast<size_t>(m)], talk, m == 0 ? 1.0 : 0.1);
    }
    std::vector<std::unique_ptr<Plugin>> mics;
    for (int m = 0; m < 3; ++m) mics.push_back(make(setup64(1, 1)));
    std::vector<std::vector<double>> outputs(3, std::vector<double>(n));
    const int block = 480;
    std::vector<double> in(block), out(block);
    // Only whole blocks are processed; what is left of the speech stays zero in the outputs.
    for (size_t start = 0; start + block <= n; start += block) {
        for (size_t m = 0; m < 3; ++m) {  // one audio thread, interleaved like a host's
            std::copy_n(inputs[m].begin() + static_cast<long>(start), block, in.begin());
            const double* ip[1] = {in.data()};
            double* op[1] = {out.data()};
            mics[m]->process64(ip, op, block);
            std::copy_n(out.begin(), block, outputs[m].begin() + static_cast<long>(start));
        }
    }
    // Leaves out the first third, while the gains settle, and the unprocessed tail: for n = 100000
    // the range is 33333 to 99840.
    const size_t from = n / 3, to = n - n % block;
    const double talker = rmsDb(outputs[0], from, to) - rmsDb(inputs[0], from, to);
    EXPECT_GT(talker, -2.0);
    EXPECT_LT(talker, 1.0);
    for (size_t m = 1; m < 3; ++m) {
        // Each mic is measured against its own input, so this is the gain applied to it and not
        // the level of the bleed. It lies near the default Range of 10 dB, while the talker's mic
        // stays close to unity.
        const double quiet = rmsDb(outputs[m], from, to) - rmsDb(inputs[m], from, to);
        EXPECT_LT(quiet, -7.0) << m;
        EXPECT_GT(quiet, -11.0) << m;
    }
}

}  // namespace
