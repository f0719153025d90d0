// Instances used from several threads at once, as hosts do: the audio thread processes while the
// host's thread saves and restores state, moves parameters and sends the channel context, and each
// instance's idle timer runs on its own. Runs until both threads have done their share of work
// (support/soak.h), never for a fixed time. Run under ThreadSanitizer in CI.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "support/bursty_speech.h"
#include "support/plugin_sandbox.h"
#include "support/soak.h"
#include "tools/vst3_host.h"

using sorvo::host::Module;
using sorvo::host::Plugin;
using namespace Steinberg;

namespace {

// Instances stay off the network and the user's folders.
const auto* const sandbox = addPluginSandbox();

TEST(InstanceConcurrencyTest, AudioHostAndIdleThreadsTogether) {
    std::string error;
    auto module = Module::load(SORVO_BUNDLE_PATH, error);
    ASSERT_TRUE(module) << error;
    std::vector<std::unique_ptr<Plugin>> mics;
    for (int m = 0; m < 3; ++m) {
        mics.push_back(Plugin::create(*module, error));
        ASSERT_TRUE(mics.back()) << error;
        Plugin::Setup setup;
        setup.maxBlock = 256;
        ASSERT_TRUE(mics.back()->start(setup, &error)) << error;
    }
    const auto signal = sorvotest::burstySpeech(48000, 48000.0, -26.0, 31);
    std::atomic<bool> stop{false};
    std::atomic<bool> finite{true};
    std::atomic<long> blocks{0};
    std::atomic<long> rounds{0};

    std::thread audio([&] {
        std::vector<float> in(512), out(512);
        size_t pos = 0;
        while (!stop.load()) {
            for (size_t m = 0; m < mics.size(); ++m) {
                for (size_t i = 0; i < 256; ++i)
                    in[i] = in[256 + i] = static_cast<float>(signal[(pos + i) % signal.size()]);
                if (blocks % 7 == 0) mics[m]->queueParam(9, (blocks % 14 == 0) ? 0.4 : 0.6);   // Output
                if (blocks % 11 == 0) mics[m]->queueParam(1, (blocks % 22 == 0) ? 0.2 : 0.5);  // Range
                const float* ip[2] = {in.data(), in.data() + 256};
                float* op[2] = {out.data(), out.data() + 256};
                mics[m]->process32(ip, op, 256);
                for (float x : out)
                    if (!std::isfinite(x)) finite = false;
            }
            pos += 256;
            ++blocks;
        }
    });

    std::thread hostThread([&] {
        int round = 0;
        while (!stop.load()) {
            Plugin& p = *mics[static_cast<size_t>(round) % mics.size()];
            const auto state = p.getState();
            p.controller()->setParamNormalized(static_cast<Vst::ParamID>(round % 11), (round % 3) * 0.5);
            p.controller()->getParamNormalized(static_cast<Vst::ParamID>((round + 5) % 11));
            p.setChannelContext("Mic " + std::to_string(round % 5), round % 5,
                                0xFF000000u | static_cast<uint32_t>(round));
            p.setState(state);
            rounds = ++round;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });

    // Blocks for every instance on the audio thread, state and parameter rounds on the host's.
    const auto minBlocks = static_cast<long>(sorvotest::soakWork(2000));
    const auto minRounds = static_cast<long>(sorvotest::soakWork(150));
    const auto start = std::chrono::steady_clock::now();
    const bool done = sorvotest::waitUntilDone([&] { return blocks >= minBlocks && rounds >= minRounds; });
    stop = true;
    audio.join();
    hostThread.join();
    const double seconds = sorvotest::secondsSince(start);
    EXPECT_TRUE(finite.load());
    EXPECT_TRUE(done) << "not enough work done before the deadline (" << seconds << " s): " << blocks
                      << " audio blocks, " << rounds << " host rounds; wanted " << minBlocks << ", " << minRounds;
    std::printf("soak figures: %.2f s: %ld audio blocks of 3 instances, %ld host rounds\n", seconds, blocks.load(),
                rounds.load());
}

}  // namespace
