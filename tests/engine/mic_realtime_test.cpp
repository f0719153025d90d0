// The microphone channel on the audio thread: no heap allocation and no lock inside process() (nor in
// reset(), which the plug-in calls on the audio thread when its output guard trips), at any block size.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/group_table.h"
#include "engine/mic.h"
#include "support/rt_guard.h"

namespace {

using sorvoautomixer::automix::GroupTable;
using sorvoautomixer::automix::Mic;
using sorvoautomixer::automix::MicTiming;

struct Instance {
    std::unique_ptr<Mic> mic;
    GroupTable::Reader reader;
    int slot = -1;
};

// Talk-like bursts over noise, with a 3 kHz tone on the first microphone so that the howl detector
// tracks, decides and drives the feedback amount.
double sample(int mic, int channel, long n, double rate) {
    const double t = static_cast<double>(n) / rate;
    std::uint64_t x =
        static_cast<std::uint64_t>(n) * 0x9E3779B97F4A7C15ull + static_cast<std::uint64_t>(mic * 2 + channel);
    x ^= x >> 29;
    x *= 0xBF58476D1CE4E5B9ull;
    x ^= x >> 32;
    const double noise = (static_cast<double>(x >> 11) * 0x1.0p-53 - 0.5) * 0.002;
    const double burst =
        std::fmod(t + 0.13 * mic, 0.4) < 0.25 ? 0.1 * std::sin(2.0 * M_PI * (180.0 + 40 * mic) * t) : 0.0;
    const double howl = mic == 0 && t > 0.1 ? 0.2 * std::sin(2.0 * M_PI * 3000.0 * t) : 0.0;
    return noise + burst + howl;
}

class MicRealtime : public ::testing::TestWithParam<int> {};

TEST_P(MicRealtime, ProcessAllocatesNothingAndTakesNoLock) {
    const int block = GetParam();
    constexpr double rate = 48000.0;
    constexpr int kMics = 3;
    const long total = static_cast<long>(0.35 * rate);  // past the detector's first decisions
    static std::uint64_t project = 0x7E57'0000;
    ++project;

    auto& table = GroupTable::instance();
    std::vector<Instance> mics(kMics);
    for (int i = 0; i < kMics; ++i) {
        Instance& in = mics[static_cast<std::size_t>(i)];
        in.slot = table.claimSlot();
        ASSERT_GE(in.slot, 0);
        in.mic = std::make_unique<Mic>();
        in.mic->prepare(rate, in.slot, MicTiming{});
        in.mic->projectId = project;
        in.mic->rideDb = 6.0f;  // the leveller runs
        in.mic->priority = i == 2;
        in.mic->autoNoiseFloor = i == 1;
        in.reader.table = &table;
        in.reader.staleLimit = 100;
    }

    // All audio made up front; the guarded loop only copies it into fixed buffers.
    std::vector<std::vector<double>> source(kMics * 2, std::vector<double>(static_cast<std::size_t>(total)));
    for (int i = 0; i < kMics; ++i)
        for (int c = 0; c < 2; ++c)
            for (long n = 0; n < total; ++n)
                source[static_cast<std::size_t>(i * 2 + c)][static_cast<std::size_t>(n)] = sample(i, c, n, rate);
    std::vector<std::vector<double>> buffers(2, std::vector<double>(static_cast<std::size_t>(block)));
    double* io[2] = {buffers[0].data(), buffers[1].data()};
    bool feedbackSeen = false;

    RtGuard guard;
    for (long at = 0; at < total; at += block) {
        const int frames = static_cast<int>(std::min<long>(block, total - at));
        for (int i = 0; i < kMics; ++i) {
            for (int c = 0; c < 2; ++c)
                std::copy_n(source[static_cast<std::size_t>(i * 2 + c)].begin() + at, frames,
                            buffers[static_cast<std::size_t>(c)].begin());
            Instance& in = mics[static_cast<std::size_t>(i)];
            in.mic->active = !(i == 1 && at > total / 2 && at < total * 3 / 4);  // a bypass on the way
            in.mic->process(io, io, i == 2 ? 1 : 2, frames, in.reader);
            feedbackSeen = feedbackSeen || in.mic->feedback > 0.0f;
        }
    }
    mics[0].mic->reset();  // as after a tripped output guard
    mics[0].mic->process(io, io, 2, std::min(block, 64), mics[0].reader);
    guard.stop();

    for (Instance& in : mics) table.releaseSlot(in.slot);
    EXPECT_TRUE(guard.clean()) << guard.describe();
    EXPECT_TRUE(feedbackSeen) << "the howl path should have run";
    if (!RtGuard::kCounting) GTEST_SKIP() << "allocation and lock counting is off in sanitizer builds";
}

INSTANTIATE_TEST_SUITE_P(BlockSizes, MicRealtime, ::testing::Values(1, 7, 64, 480, 4096));

}  // namespace
