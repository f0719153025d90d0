#include "engine/room_tone.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "engine/side_chain.h"
#include "support/bursty_speech.h"

namespace {

using sorvoautomixer::automix::RoomTone;
using sorvoautomixer::automix::SideChain;
using sorvoautomixer::automix::SideChainSettings;

// The channel's set-up at 48 kHz: 1 ms hops, 250-hop sub-windows (2 s window), 50-hop warm-up.
constexpr int kSubWindow = 250;
constexpr int kWarmup = 50;

RoomTone prepared(int subWindow = kSubWindow, int warmup = kWarmup) {
    RoomTone r;
    r.prepare(subWindow, warmup);
    r.restart();
    return r;
}

void feed(RoomTone& r, float level, int hops) {
    for (int i = 0; i < hops; ++i) r.measure(level);
}

TEST(RoomTone, WarmupFollowsTheInputExactly) {
    RoomTone r = prepared();
    std::mt19937 rng(4);
    std::uniform_real_distribution<float> level(-90.0f, -20.0f);
    for (int i = 0; i < kWarmup; ++i) {
        const float x = level(rng);
        r.measure(x);
        EXPECT_EQ(r.floor, x) << "hop " << i;
    }
    // The first value after the warm-up seeds every minimum: the floor is that value, even if the
    // warm-up saw lower ones.
    r.measure(-40.0f);
    EXPECT_EQ(r.floor, -40.0f);
    for (float m : r.mins) EXPECT_EQ(m, -40.0f);
}

TEST(RoomTone, ShortBurstNeverRaisesTheFloor) {
    // A loud burst (speech, a door) shorter than one sub-window, at every phase against the sub-window grid.
    for (const int offset : {0, 1, 100, 248, 249}) {
        for (const int length : {1, 120, kSubWindow - 1}) {
            RoomTone r = prepared();
            feed(r, -60.0f, kWarmup + 3000 + offset);
            ASSERT_EQ(r.floor, -60.0f);
            float highest = r.floor;
            for (int i = 0; i < length; ++i) {
                r.measure(-15.0f);
                highest = std::max(highest, r.floor);
            }
            for (int i = 0; i < 4000; ++i) {
                r.measure(-60.0f);
                highest = std::max(highest, r.floor);
            }
            EXPECT_EQ(highest, -60.0f) << "offset " << offset << " length " << length;
        }
    }
}

TEST(RoomTone, RisingRoomToneIsFollowedAfterTheWindow) {
    // A step from -80 to -60 dB reaches the floor between 2.0 and 2.25 s (2000..2250 hops) later,
    // whatever the step's phase against the sub-windows; until then the floor stays at -80.
    for (const int offset : {0, 1, 50, 125, 249}) {
        RoomTone r = prepared();
        feed(r, -80.0f, kWarmup + 3000 + offset);
        int reached = -1;
        for (int hop = 1; hop <= 3000 && reached < 0; ++hop) {
            r.measure(-60.0f);
            if (r.floor == -60.0f)
                reached = hop;
            else
                ASSERT_EQ(r.floor, -80.0f) << "offset " << offset << " hop " << hop;
        }
        EXPECT_GE(reached, 2000) << "offset " << offset;
        EXPECT_LE(reached, 2250) << "offset " << offset;
    }
}

TEST(RoomTone, FallingRoomToneIsFollowedAtOnce) {
    RoomTone r = prepared();
    feed(r, -50.0f, kWarmup + 1000);
    r.measure(-70.0f);
    EXPECT_EQ(r.floor, -70.0f);
}

// The floor includes the minimum of the sub-window in progress, not only of the finished ones: a drop in
// the middle of a sub-window shows at once, and stays for the whole window after the level rises again.
TEST(RoomTone, ADropInsideASubWindowShowsAtOnce) {
    for (int into : {1, 100, 249}) {
        SCOPED_TRACE(into);
        RoomTone r = prepared();
        feed(r, -50.0f, kWarmup + 1 + 3 * kSubWindow);  // start, then three whole sub-windows
        feed(r, -50.0f, into - 1);
        ASSERT_EQ(r.count, into - 1);
        r.measure(-65.0f);
        EXPECT_EQ(r.floor, -65.0f);
        r.measure(-50.0f);
        EXPECT_EQ(r.floor, -65.0f);
        feed(r, -50.0f, 8 * kSubWindow - into);
        EXPECT_EQ(r.floor, -65.0f) << "still inside the window";
        feed(r, -50.0f, kSubWindow + 1);
        EXPECT_EQ(r.floor, -50.0f);
    }
}

TEST(RoomTone, RestartKeepsTheFloorUntilTheWarmupOverwritesIt) {
    RoomTone r = prepared();
    feed(r, -80.0f, kWarmup + 3000);
    r.restart();
    EXPECT_EQ(r.floor, -80.0f);
    EXPECT_EQ(r.warmupLeft, kWarmup);
    r.measure(-55.0f);
    EXPECT_EQ(r.floor, -55.0f);
    feed(r, -55.0f, kWarmup);
    // The old -80 dB minima are gone at once: the tracker starts over from the new room.
    EXPECT_EQ(r.floor, -55.0f);
    feed(r, -55.0f, 3000);
    EXPECT_EQ(r.floor, -55.0f);
}

TEST(RoomTone, DefaultsAndLimits) {
    RoomTone r;  // as constructed: no warm-up, one-hop sub-windows
    EXPECT_EQ(r.floor, -140.0f);
    r.measure(-70.0f);
    EXPECT_EQ(r.floor, -70.0f);
    // One-hop sub-windows: the floor is the lowest of the last 8 to 9 hops.
    feed(r, -30.0f, 8);
    EXPECT_EQ(r.floor, -70.0f);
    r.measure(-30.0f);
    EXPECT_EQ(r.floor, -30.0f);

    RoomTone q;
    q.prepare(0, -3);  // nonsense sizes become one hop and no warm-up
    EXPECT_EQ(q.subWindowHops, 1);
    EXPECT_EQ(q.warmupHops, 0);
}

// A room with steady noise and a talker who talks with syllable gaps and phrase pauses: the side chain's
// floor envelope, measured once per 1 ms hop as the channel does, keeps the room tone near the noise's
// own band level instead of rising to the talker.
TEST(RoomTone, TalkOverRoomNoiseKeepsTheNoiseFloor) {
    const double rate = 48000;
    const int hop = 48;
    const std::size_t frames = 8 * 48000;
    const auto noise = sorvotest::whiteNoise(frames, -70.0, 21);

    auto track = [&](const std::vector<double>& x, double* meanBandDb) {
        SideChain sc;
        sc.prepare(rate, SideChainSettings{});
        RoomTone r = prepared();
        const double* in[1] = {x.data()};
        double sum = 0.0;
        for (std::size_t t = 0; t < frames; ++t) {
            sc.process(in, 1, static_cast<int>(t));
            sum += sc.floorPower;
            if ((t + 1) % hop == 0) r.measure(static_cast<float>(10 * std::log10(sc.floorPower + 1e-14)));
        }
        if (meanBandDb) *meanBandDb = 10 * std::log10(sum / frames);
        return r.floor;
    };

    double noiseBandDb = 0.0;
    const float noiseOnly = track(noise, &noiseBandDb);
    // White noise at -70 dBFS loses the part outside 150..5000 Hz.
    EXPECT_NEAR(noiseBandDb, -70.0 + 10 * std::log10((5000.0 - 150.0) / 24000.0), 0.5);
    EXPECT_LT(noiseOnly, noiseBandDb);
    EXPECT_GT(noiseOnly, noiseBandDb - 4.0);

    for (const std::uint32_t seed : {1u, 2u, 3u}) {
        auto x = sorvotest::burstySpeech(frames, rate, -24.0, seed);
        for (std::size_t i = 0; i < frames; ++i) x[i] += noise[i];
        const float withTalk = track(x, nullptr);
        // Fewer pure-noise moments make the minimum a little less deep, but it stays at the noise.
        EXPECT_GE(withTalk, noiseOnly - 0.5f) << "seed " << seed;
        EXPECT_LE(withTalk, noiseBandDb + 1.0) << "seed " << seed;
    }
}

}  // namespace
