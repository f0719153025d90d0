// The measuring blocks run on the audio thread: no allocation, no lock, no hidden resources.

#include <gtest/gtest.h>

#include <cmath>
#include <type_traits>
#include <vector>

#include "engine/input_trim.h"
#include "engine/level_meter.h"
#include "engine/leveller.h"
#include "engine/room_tone.h"
#include "engine/side_chain.h"
#include "support/bursty_speech.h"
#include "support/rt_guard.h"

namespace {

using namespace sorvoautomixer::automix;
using sorvoautomixer::dsp::InputTrim;

// Plain values: copying one copies its whole state, and nothing needs releasing.
template <typename T>
constexpr bool kPlain = std::is_trivially_copyable_v<T>&& std::is_trivially_destructible_v<T>;
static_assert(kPlain<SideChain> && kPlain<LevelMeter> && kPlain<RoomTone> && kPlain<Leveller> && kPlain<InputTrim>);

// Each pass sends one second of two-channel speech sample by sample through the trim, side chain,
// meters and leveller, with the room tones fed once per hop. The blocks are prepared once, so
// their state carries over from one block size to the next.
TEST(MeasuringBlocks, AudioPathAllocatesNothingAndTakesNoLock) {
    const double rate = 48000.0;
    const auto left = sorvotest::burstySpeech(48000, rate, -24.0, 31);
    const auto right = sorvotest::burstySpeech(48000, rate, -30.0, 32);

    SideChain sc;
    sc.prepare(rate, SideChainSettings{});
    LevelMeter voice, levellerMeter;
    voice.prepare(rate, 0.05f, -1.0f, 0.02f);
    levellerMeter.prepare(rate, 0.15f, 0.5f, 0.15f);
    RoomTone floorTone, inputTone;
    floorTone.prepare(250, 50);
    floorTone.restart();
    inputTone.prepare(250, 50);
    inputTone.restart();
    Leveller lev;
    lev.prepare(rate);
    // No microphone control step runs here, so the ride limit, the enabled state and the open gate
    // are set by hand.
    lev.rideMaxDb = 6.0f;
    lev.rideDisabled = false;
    lev.rideGate = 1.0f;
    InputTrim trim;
    trim.coef = InputTrim::coefficientFor(rate);

    for (const int blockSize : {1, 64, 4096}) {
        // The trim is handed these buffers to write to, so each pass needs fresh copies, made
        // before the guard starts because copying a vector allocates.
        std::vector<double> l = left, r = right;
        RtGuard guard;
        double hopEnergy = 0.0;
        for (int start = 0; start < 48000; start += blockSize) {
            // The last block may be short: at 4096 it holds 48000 - 11 * 4096 = 2944 frames.
            const int n = std::min(blockSize, 48000 - start);
            double* block[2] = {l.data() + start, r.data() + start};
            trim.process(block, 2, n, start < 24000 ? 3.0 : -3.0);
            const double* in[2] = {block[0], block[1]};
            for (int t = 0; t < n; ++t) {
                sc.process(in, 2, t);
                const float rms = static_cast<float>(std::sqrt((in[0][t] * in[0][t] + in[1][t] * in[1][t]) / 2));
                voice.update(rms, 1.0f);
                lev.ride(rms, levellerMeter, 0.0f);
                hopEnergy += static_cast<double>(rms) * rms;
                // Counted from the start of the signal, so hops may straddle blocks: at 64, the
                // second hop ends at t = 31 of the second block.
                if ((start + t + 1) % 48 == 0) {
                    // The small offset keeps the logarithm finite: zero power reads as -140 dB,
                    // the bound checked at the end.
                    floorTone.measure(static_cast<float>(10 * std::log10(sc.floorPower + 1e-14)));
                    inputTone.measure(static_cast<float>(10 * std::log10(hopEnergy / 48 + 1e-20)));
                    hopEnergy = 0.0;
                }
            }
        }
        guard.stop();
        EXPECT_TRUE(guard.clean()) << "block size " << blockSize << ": " << guard.describe();
    }
    EXPECT_TRUE(voice.valid());
    EXPECT_GT(floorTone.floor, -140.0f);
    EXPECT_NE(lev.rideOutputDb, 0.0f);
}

}  // namespace
