// No allocation and no lock anywhere in the plug-in's process() call, watched from our dlopen host
// at block sizes 1 to 4096, both sample sizes, every bus layout and the unusual paths (parameter
// changes, bypass, prefetch, a guard trip with the engine's reset, the host's bypass).
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "support/bursty_speech.h"
#include "support/plugin_sandbox.h"
#include "support/rt_guard.h"
#include "tools/vst3_host.h"

using sorvo::host::Module;
using sorvo::host::Plugin;
using namespace Steinberg;

namespace {

// Instances stay off the network and the user's folders.
const auto* const sandbox = addPluginSandbox();

class RealtimeTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        module = Module::load(SORVO_BUNDLE_PATH, error);
        ASSERT_TRUE(module) << error;
    }
    std::unique_ptr<Module> module;
};

TEST_F(RealtimeTest, TheGuardSeesAllocationsAndLocksInsideThePlugin) {
    if (!RtGuard::kCounting) GTEST_SKIP() << "not counted in a sanitizer build";
    std::string error;
    auto p = Plugin::create(*module, error);
    ASSERT_TRUE(p) << error;
    // A new largest block size makes the plug-in size its buffers again; the host allocates nothing here.
    Vst::ProcessSetup setup{Vst::kRealtime, Vst::kSample32, 5000, 48000.0};
    RtGuard guard;
    p->processor()->setupProcessing(setup);
    guard.stop();
    EXPECT_GE(guard.allocations(), 2u);
    // Handing over the component handler takes the plug-in's handler lock.
    RtGuard lockGuard;
    p->controller()->setComponentHandler(nullptr);
    lockGuard.stop();
    EXPECT_GE(lockGuard.locks(), 1u);
}

TEST_F(RealtimeTest, ProcessNeverAllocatesOrLocks) {
    std::string error;
    const auto signal = sorvotest::burstySpeech(2 * 4096 + 100, 48000.0, -26.0, 21);
    struct Layout {
        int in, out;
    } layouts[] = {{1, 1}, {1, 2}, {2, 2}};
    for (Steinberg::int32 size : {Vst::kSample32, Vst::kSample64}) {
        for (const Layout& layout : layouts) {
            auto p = Plugin::create(*module, error);
            ASSERT_TRUE(p) << error;
            auto neighbour = Plugin::create(*module, error);  // another mic of the group to read and share with
            Plugin::Setup setup;
            setup.sampleSize = size;
            setup.maxBlock = 4096;
            setup.inChannels = layout.in;
            setup.outChannels = layout.out;
            ASSERT_TRUE(p->start(setup, &error)) << error;
            ASSERT_TRUE(neighbour->start(setup, &error)) << error;

            std::vector<double> in64(2 * 4096), out64(2 * 4096);
            std::vector<float> in32(2 * 4096), out32(2 * 4096);
            for (size_t i = 0; i < 4096; ++i) {
                in64[i] = in64[4096 + i] = signal[i];
                in32[i] = in32[4096 + i] = static_cast<float>(signal[i]);
            }
            const double* i64[2] = {in64.data(), in64.data() + 4096};
            double* o64[2] = {out64.data(), out64.data() + 4096};
            const float* i32[2] = {in32.data(), in32.data() + 4096};
            float* o32[2] = {out32.data(), out32.data() + 4096};

            int step = 0;
            for (int frames : {1, 2, 31, 64, 255, 256, 257, 1000, 4095, 4096}) {
                for (int repeat = 0; repeat < 3; ++repeat, ++step) {
                    // Vary what the block carries: parameter changes, plug-in bypass, prefetch, a NaN, host bypass.
                    switch (step % 6) {
                        case 1:
                            p->queueParam(9, step % 12 < 6 ? 0.3 : 0.7);  // Output
                            p->queueParam(7, 0.6);                        // Input
                            p->queueParam(1, 0.5, frames - 1);            // Range
                            break;
                        case 2:
                            p->queueParam(0, 1.0);
                            break;  // plug-in bypass on
                        case 3:
                            p->queueParam(0, 0.0);
                            p->setNextProcessMode(Vst::kPrefetch);
                            break;
                        case 4:
                            in64[0] = std::nan("");
                            in32[0] = NAN;
                            break;
                        case 5:
                            p->queueParam(65536, 1.0);
                            break;  // host bypass
                        default:
                            p->queueParam(65536, 0.0);
                            break;
                    }
                    neighbour->process32(i32, o32, std::min(frames, 4096));
                    RtGuard guard;
                    const auto result =
                        size == Vst::kSample64 ? p->process64(i64, o64, frames) : p->process32(i32, o32, frames);
                    guard.stop();
                    in64[0] = signal[0];
                    in32[0] = static_cast<float>(signal[0]);
                    ASSERT_EQ(result, kResultOk);
                    ASSERT_TRUE(guard.clean())
                        << guard.describe() << " at " << frames << " frames, " << (size == Vst::kSample64 ? 64 : 32)
                        << "-bit, " << layout.in << "-" << layout.out << ", step " << step % 6;
                }
            }
            // A block without output buses still runs the plug-in's state forward.
            {
                Vst::ProcessData noOutputs;
                noOutputs.symbolicSampleSize = size;
                noOutputs.numSamples = 5000;
                RtGuard guard;
                p->processor()->process(noOutputs);
                guard.stop();
                EXPECT_TRUE(guard.clean()) << guard.describe();
            }
            // Stopping processing resets without allocating once the shape is known.
            RtGuard guard;
            p->processor()->setProcessing(false);
            guard.stop();
            EXPECT_TRUE(guard.clean()) << guard.describe();
        }
    }
}

}  // namespace
