// The microphone's control step, one hop at a time, on a table of its own: the measured levels, the voice
// meter and the neighbours' reports are set exactly, so each rule of the gain decision shows on its own
// (floor holder and voice-gate pull-down, the clamps to -Range, the ride gate, the silence and claim
// timers, the gate amount's level, the input-power smoothing and the bypassed branch).

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "engine/group_table.h"
#include "engine/mic.h"

namespace {

using sorvoautomixer::automix::GroupTable;
using sorvoautomixer::automix::Mic;
using sorvoautomixer::automix::MicReport;
using sorvoautomixer::automix::MicTiming;

double fromDb(double db) {
    return std::pow(10.0, db / 10.0);
}

// What a neighbour in the same group publishes; levels in dB as the engine reports them.
struct Neighbour {
    float levelDb = -140.0f;
    float weightDb = 0.0f;
    bool voiceFast = false;
    std::uint64_t floorToken = 0;
};

class MicControl : public ::testing::Test {
protected:
    void SetUp() override {
        slot = table->claimSlot();
        MicTiming timing;
        timing.detectorEnabled = false;  // the howl amount is set by hand
        mic->prepare(48000.0, slot, timing);
        reader.table = table.get();
        reader.staleLimit = 100;
    }

    // The side chain's envelopes as the hop ends: speech level, room-tone input and fast voice.
    void levels(double levelDb, double floorDb = -80.0, double voiceDb = -140.0) {
        mic->sideChain.levelPower = fromDb(levelDb);
        mic->sideChain.floorPower = fromDb(floorDb);
        mic->sideChain.voicePower = fromDb(voiceDb);
    }
    // A warmed-up voice meter at this level (dB).
    void voiceMeter(float db) {
        mic->voiceMeter.count = mic->voiceMeter.warmupSamples + 1;
        mic->voiceMeter.meanSquare = static_cast<float>(fromDb(db));
    }
    // A steady full-band input power (dB), so the hop's smoothing leaves it where it is.
    void inputPower(double db) {
        mic->inputPower = fromDb(db);
        mic->hopEnergy = fromDb(db) * mic->hop;
    }
    // With Auto Noise Floor the voice gate is open, so fast voice counts: the room-tone input is at -80 dB.
    void fastVoice(bool on) {
        mic->autoNoiseFloor = true;
        mic->sideChain.floorPower = fromDb(-80.0);
        mic->sideChain.voicePower = fromDb(on ? -40.0 : -90.0);
    }
    int addNeighbour(const Neighbour& n) {
        const int s = table->claimSlot();
        MicReport r;
        r.valid = true;
        r.levelDb = n.levelDb;
        r.floorDb = -80.0f;
        r.referenceDb = -120.0f;
        r.weightDb = n.weightDb;
        r.voiceFast = n.voiceFast;
        r.talking = n.voiceFast;
        r.floorToken = n.floorToken;
        r.heartbeat = 1;
        table->write(s, r);
        return s;
    }

    // One control step; the gain it decided before the 5 ms smoothing.
    float step() {
        mic->gainDb = 0.0f;
        mic->control(reader, 1);
        return static_cast<float>(mic->gainDb / mic->gainCoef);
    }

    std::unique_ptr<GroupTable> table = std::make_unique<GroupTable>();
    std::unique_ptr<Mic> mic = std::make_unique<Mic>();
    GroupTable::Reader reader;
    int slot = -1;
};

// Range 10 throughout. A microphone alone has a share of 0 dB. Raw scores are level + 120 + weight; a weight
// of -12 keeps the own raw score at or below 0, where the howl amount does not stop it from being the
// loudest, so a floor holder can howl.
TEST_F(MicControl, VoiceGatePullDownSparesTheFloorHolderAndBothClampsHoldAtMinusRange) {
    struct Case {
        const char* name;
        double levelDb;
        float weightDb;
        std::uint64_t ownToken;
        bool neighbour;
        std::uint64_t neighbourToken;
        bool gateShut;   // input far below the Voice Floor: gate amount 1
        float feedback;  // before the hop's 1 ms of release
        float rideOutputDb;
        float expected;
    };
    const float share = static_cast<float>(-10.0 * std::log10(1.0 + std::pow(10.0, -0.6)));  // neighbour 6 dB down
    const Case cases[] = {
        {"alone holding the floor, gate shut: no pull-down", -40, 0, 1, false, 0, true, 0, 0, 0.0f},
        {"alone without the floor, gate shut: pulled to -Range", -40, 0, 0, false, 0, true, 0, 0, -10.0f},
        {"holder sharing with a quieter neighbour, gate shut", -40, 0, 1, true, 0, true, 0, 0, share},
        {"holder howling: the pull-down stops at -Range, then a leveller cut still applies", -110, -12, 1, true, 0,
         false, 1.0f, -1.5f, -11.5f},
        {"non-holder howling with a leveller cut: held at -Range", -110, -12, 0, true, 1, false, 1.0f, -1.5f, -10.0f},
        {"non-holder gate shut with a leveller cut: held at -Range", -40, 0, 0, true, 1, true, 0, -3.0f, -10.0f},
        {"holder with a leveller cut and no howl", -40, 0, 1, true, 0, false, 0, -3.0f, share - 3.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        table = std::make_unique<GroupTable>();
        mic = std::make_unique<Mic>();
        SetUp();
        levels(c.levelDb);
        mic->weightDb = c.weightDb;
        mic->floorToken = c.ownToken;
        if (c.neighbour) addNeighbour({static_cast<float>(c.levelDb - 6.0), c.weightDb, false, c.neighbourToken});
        if (c.gateShut) {
            mic->gateAmount = 1.0f;  // the input (silent) lies far below the Voice Floor
        } else {
            voiceMeter(-30.0f);  // well above the Voice Floor: gate amount 0
        }
        mic->feedback = c.feedback;
        mic->rideOutputDb = c.rideOutputDb;
        mic->rideSmoothedDb = c.rideOutputDb;
        EXPECT_NEAR(step(), c.expected, 1e-3f);
        EXPECT_EQ(mic->lastView.winner == slot && mic->lastView.isLoudest, c.ownToken > 0);
    }
}

TEST_F(MicControl, RideGateOpensOnlyForTheFloorHolderWithFastVoiceAndRideAboveZero) {
    struct Case {
        const char* name;
        bool holder, voiceFast;
        float rideDb;
        float gate;
    };
    const Case cases[] = {
        {"holder with fast voice", true, true, 6.0f, 1.0f},
        {"holder without fast voice", true, false, 6.0f, 0.0f},
        {"fast voice without the floor", false, true, 6.0f, 0.0f},
        {"holder with fast voice, Ride 0", true, true, 0.0f, 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        mic->reset();
        levels(-40.0);
        fastVoice(c.voiceFast);
        mic->rideDb = c.rideDb;
        mic->floorToken = c.holder ? 1 : 0;
        step();
        EXPECT_EQ(mic->report.voiceFast, c.voiceFast);
        EXPECT_EQ(mic->rideGate, c.gate);
    }
}

// The silence timer counts from the group's last fast voice: a quiet microphone whose neighbour talks
// stays out of hold mode.
TEST_F(MicControl, SilenceTimerRestartsOnAnyFastVoiceInTheGroup) {
    const int other = addNeighbour({-40.0f, 0.0f, false, 0});
    struct Case {
        bool own, neighbour;
        double expected;
    };
    const Case cases[] = {{false, false, 0.201}, {true, false, 0.0}, {false, true, 0.0}, {true, true, 0.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "own " << c.own << ", neighbour " << c.neighbour);
        MicReport r;
        unsigned generation = 0;
        ASSERT_TRUE(table->read(other, r, generation));
        r.voiceFast = c.neighbour;
        ++r.heartbeat;
        table->write(other, r);
        levels(-60.0);
        fastVoice(c.own);
        mic->silenceTimer = 0.2;
        step();
        EXPECT_NEAR(mic->silenceTimer, c.expected, 1e-12);
    }
}

// Loudest with fast voice: the claim timer rises by one hop; otherwise it falls by half a hop, never below 0.
// Reaching 150 ms takes the floor with one more than the largest token in the group.
TEST_F(MicControl, ClaimTimerRisesByAHopAndFallsByHalfAHop) {
    const int other = addNeighbour({-140.0f, 0.0f, false, 4});
    struct Case {
        const char* name;
        bool voiceFast;
        float neighbourDb;  // -140: silent; -20: louder than the own -40
        double start, expected;
        std::uint64_t token;
    };
    const Case cases[] = {
        {"loudest with fast voice", true, -140.0f, 0.1, 0.101, 0},
        {"fast voice but not the loudest", true, -20.0f, 0.1, 0.0995, 0},
        {"loudest without fast voice", false, -140.0f, 0.1, 0.0995, 0},
        {"never below zero", false, -140.0f, 0.0002, 0.0, 0},
        {"the hop that reaches the claim time takes the floor", true, -140.0f, 0.1495, 0.15, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MicReport r;
        unsigned generation = 0;
        ASSERT_TRUE(table->read(other, r, generation));
        r.levelDb = c.neighbourDb;
        ++r.heartbeat;
        table->write(other, r);
        levels(-40.0);
        fastVoice(c.voiceFast);
        mic->floorToken = 0;
        mic->claimTimer = c.start;
        step();
        EXPECT_NEAR(mic->claimTimer, c.expected, 1e-12);
        EXPECT_EQ(mic->floorToken, c.token);
    }
}

// The gate amount's target comes from the larger of the smoothed input level and the voice meter's level
// (when that meter is valid); it drops at once and rises with the 0.3 s time constant.
TEST_F(MicControl, GateAmountFollowsTheLouderOfInputAndVoiceLevel) {
    const float rise = static_cast<float>(1.0 - std::exp(-0.001 / 0.3));
    struct Case {
        const char* name;
        double inputDb;
        float voiceDb;  // 0: meter not valid
        float start, expected;
    };
    const Case cases[] = {
        {"voice above the floor, input silent: open at once", -200.0, -30.0f, 0.5f, 0.0f},
        {"input above the floor, voice below: open at once", -40.0, -70.0f, 0.5f, 0.0f},
        {"both 6 dB or more below the floor: rising toward 1", -60.0, -70.0f, 0.0f, rise},
        {"input 3 dB below the floor, no valid meter: toward one half", -53.0, 0.0f, 0.0f, 0.5f * rise},
        {"voice 3 dB below, input far below: toward one half", -200.0, -53.0f, 0.0f, 0.5f * rise},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        mic->reset();
        levels(-60.0);
        inputPower(c.inputDb);
        if (c.voiceDb != 0.0f) voiceMeter(c.voiceDb);
        mic->gateAmount = c.start;
        step();
        EXPECT_NEAR(mic->gateAmount, c.expected, 2e-6f);
    }
}

// The input power is the hop's mean square smoothed with a 10 ms time constant: ten 1 ms hops of a steady
// signal after silence bring it to 1 - 1/e of the signal's power.
TEST_F(MicControl, InputPowerSmoothsWithTenMilliseconds) {
    std::vector<double> dc(480, 0.1);
    const double* in[1] = {dc.data()};
    std::vector<double> out(480);
    double* o[1] = {out.data()};
    mic->process(in, o, 1, 480, reader);
    EXPECT_NEAR(mic->inputPower / 0.01, 1.0 - std::exp(-1.0), 1e-6);
    mic->process(in, o, 1, 480, reader);
    EXPECT_NEAR(mic->inputPower / 0.01, 1.0 - std::exp(-2.0), 1e-6);
}

// Bypassed: 0 dB, the claim timer back to 0, the leveller aiming at the microphone's own Target (the group's
// is not looked at); the floor token and the silence timer stay.
TEST_F(MicControl, BypassedMicrophoneGoesToUnityAndFollowsItsOwnTarget) {
    struct Case {
        float targetDb;
        float expectedRideTarget;
    };
    const Case cases[] = {{-30.0f, -30.0f}, {-8.0f, -8.0f}, {NAN, -25.0f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.targetDb);
        levels(-40.0);
        mic->active = false;
        mic->targetDb = c.targetDb;
        mic->rideTargetDb = -25.0f;
        mic->lastView.targetDb = -20.0f;
        mic->claimTimer = 0.1;
        mic->silenceTimer = 0.05;
        mic->floorToken = 3;
        mic->gateAmount = 1.0f;
        EXPECT_EQ(step(), 0.0f);
        EXPECT_EQ(mic->claimTimer, 0.0);
        EXPECT_EQ(mic->rideTargetDb, c.expectedRideTarget);
        EXPECT_EQ(mic->silenceTimer, 0.05);
        EXPECT_EQ(mic->floorToken, 3u);
        EXPECT_EQ(mic->lastView.winner, -1);
        EXPECT_FALSE(mic->report.active);
    }
}

// Detectors of different slots start their snapshots 32 samples apart, in 16 phases.
TEST(MicDetectorPhase, ThirtyTwoSamplesPerSlotInSixteenPhases) {
    const struct {
        int slot;
        std::uint64_t phase;
    } cases[] = {{0, 0}, {1, 32}, {5, 160}, {15, 480}, {16, 0}, {17, 32}, {63, 480}};
    auto m = std::make_unique<Mic>();
    for (const auto& c : cases) {
        m->prepare(48000.0, c.slot, MicTiming{});
        EXPECT_EQ(m->detector.settings.phase, c.phase) << c.slot;
        EXPECT_EQ(m->detector.countdown, c.phase) << c.slot;
    }
}

}  // namespace
