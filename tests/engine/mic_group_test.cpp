// Several microphones of one group automixing real speech (espeak-ng voices) with crosstalk between the
// microphones and steady room noise, all Mics run in one process in small blocks.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "engine/group_table.h"
#include "engine/mic.h"
#include "mic_rig.h"
#include "support/speech.h"

namespace {

using namespace mictest;

constexpr double kRate = 48000.0;
constexpr int kBlock = 64;

const std::vector<std::string>& sentences() {
    static const std::vector<std::string> texts = {
        "Let us look at the numbers before we decide.",
        "The new schedule works well for everybody.",
        "Could you send the minutes round by Friday?",
        "We should ask the engineers about the bridge.",
    };
    return texts;
}

// Speech of sentence `text` by standard voice `voice`, at `rate`, scaled to `rmsDb` dBFS. Made once per
// program and kept.
const std::vector<double>& speech(int voice, int text, double rate = kRate, double rmsDb = -26.0) {
    static std::map<std::tuple<int, int, double, double>, std::vector<double>> cache;
    auto key = std::make_tuple(voice, text, rate, rmsDb);
    auto it = cache.find(key);
    if (it == cache.end()) {
        auto s = sorvotest::speak(sentences()[static_cast<std::size_t>(text)], rate,
                                  sorvotest::standardVoices()[static_cast<std::size_t>(voice)]);
        sorvotest::scaleToRmsDb(s, rmsDb);
        it = cache.emplace(key, std::move(s)).first;
    }
    return it->second;
}

// The first `length` seconds of a speech clip.
std::vector<double> clip(const std::vector<double>& x, double length, double rate = kRate) {
    return {x.begin(),
            x.begin() + static_cast<std::ptrdiff_t>(std::min(x.size(), static_cast<std::size_t>(length * rate)))};
}

double seconds(const std::vector<double>& x, double rate = kRate) {
    return static_cast<double>(x.size()) / rate;
}

// The howl detector is the costliest part of a Mic; scenarios that are not about howl run without it to
// keep the program quick (the howl scenario runs it on speech and checks that speech raises no alarm).
MicTiming withoutHowlDetector() {
    MicTiming t;
    t.detectorEnabled = false;
    return t;
}

// One talker in a scene: speech at `mic`, starting at `start` seconds, `gainDb` louder than made.
struct Talk {
    int mic;
    const std::vector<double>* speech;
    double start;
    double gainDb = 0.0;
};

// The microphone signals of a room: each talker reaches its own microphone directly and every other one
// quieter (crossDb, 2 dB less per further microphone) and later (1.5 ms plus 1 ms per microphone of
// distance); every microphone has its own steady room noise at noiseDb.
std::vector<std::vector<double>> scene(int mics, double length, const std::vector<Talk>& talks, double rate = kRate,
                                       double noiseDb = -62.0, double crossDb = -12.0) {
    const auto n = static_cast<std::size_t>(length * rate);
    std::vector<std::vector<double>> out;
    for (int m = 0; m < mics; ++m)
        out.push_back(sorvotest::roomNoise(n, rate, noiseDb, 101 + static_cast<std::uint64_t>(m)));
    for (const Talk& t : talks) {
        for (int m = 0; m < mics; ++m) {
            const int distance = std::abs(m - t.mic);
            const double g = t.gainDb + (distance == 0 ? 0.0 : crossDb - 2.0 * (distance - 1));
            const double delay = distance == 0 ? 0.0 : (1.5 + distance) * 1e-3;
            const auto offset = static_cast<std::size_t>((t.start + delay) * rate);
            for (std::size_t i = 0; i < t.speech->size() && offset + i < n; ++i)
                out[static_cast<std::size_t>(m)][offset + i] += sorvotest::dbToGain(g) * (*t.speech)[i];
        }
    }
    return out;
}

void load(Rig& rig, std::vector<std::vector<double>> signals) {
    for (int m = 0; m < rig.size(); ++m) rig.setInput(m, std::move(signals[static_cast<std::size_t>(m)]));
}

// End of the last block in which any microphone reported fast voice.
double groupSilenceStart(Rig& rig) {
    double last = 0.0;
    for (int m = 0; m < rig.size(); ++m)
        for (const Point& p : rig[m].trace)
            if (p.report.voiceFast) last = std::max(last, p.time);
    return last;
}

// --- One talker ---------------------------------------------------------------------------------------

struct OneTalkerCase {
    int voice;
    int text;
    int talker;
    bool stereo;  // each microphone as a stereo pair (the right side a little quieter and later)
};

class OneTalker : public ::testing::TestWithParam<OneTalkerCase> {};

TEST_P(OneTalker, TalkerStaysNearUnityWhileTheOthersFallToMinusRange) {
    const auto c = GetParam();
    Rig rig(kRate, 4, withoutHowlDetector());
    const auto s = clip(speech(c.voice, c.text), 1.9);
    const double start = 0.3, end = start + seconds(s);
    auto signals = scene(4, end + 0.2, {{c.talker, &s, start}});
    if (c.stereo) {
        for (int m = 0; m < 4; ++m) {
            auto& left = signals[static_cast<std::size_t>(m)];
            std::vector<double> right(left.size(), 0.0);
            for (std::size_t i = 7; i < left.size(); ++i) right[i] = 0.7 * left[i - 7];
            rig.setInput(m, std::vector<std::vector<double>>{left, right});
        }
    } else {
        load(rig, std::move(signals));
    }
    rig.run(kBlock);

    const float range = rig.mic(0).rangeDb;
    const double from = start + 0.5;
    EXPECT_GT(rig.mic(c.talker).floorToken, 0u) << "the talker never took the floor";
    EXPECT_EQ(rig.at(0, end).view.winner, rig[c.talker].slot);
    for (int m = 0; m < 4; ++m) {
        const double g = medianOf(rig.window(m, from, end), [](const Point& p) { return p.gainDb; });
        const double out = rig.outputGainDb(m, from, end);
        if (m == c.talker) {
            EXPECT_GT(g, -1.5) << "talker mic " << m;
            EXPECT_GT(out, -1.5) << "talker mic output " << m;
        } else {
            EXPECT_LT(g, -range + 1.0) << "mic " << m;
            EXPECT_GT(g, -range - 0.01) << "mic " << m;
            EXPECT_LT(out, -range + 1.5) << "mic output " << m;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Voices, OneTalker,
                         ::testing::Values(OneTalkerCase{0, 0, 0, false}, OneTalkerCase{2, 1, 2, false},
                                           OneTalkerCase{3, 2, 3, true}));

// --- Two talkers share ----------------------------------------------------------------------------------

TEST(MicGroup, TwoTalkersShareAndTheAdmittedPowerGainsSumToUnity) {
    Rig rig(kRate, 4, withoutHowlDetector());
    for (int m = 0; m < 4; ++m) rig.mic(m).rangeDb = 30.0f;  // nothing clamps while speech is on
    const auto& a = speech(1, 3);
    const auto& b = speech(4, 3);
    const double start = 0.3, end = start + std::min(seconds(a), seconds(b));
    load(rig, scene(4, end + 0.2, {{0, &a, start}, {1, &b, start}}));
    rig.run(kBlock);

    // Shares: at every block where all four are admitted and none is held at the clamp, their power
    // shares add up to one (reports lag by at most a block, so allow a little).
    int checked = 0, applied = 0;
    double talkerPower[2] = {0.0, 0.0};
    int talkerPoints = 0;
    const auto& t0 = rig[0].trace;
    for (std::size_t k = 0; k < t0.size(); ++k) {
        if (t0[k].time < start + 0.3 || t0[k].time > end) continue;
        double shares = 0.0, gains = 0.0;
        bool allAdmitted = true, unclamped = true, plainSharing = true;
        for (int m = 0; m < 4; ++m) {
            const Point& p = rig[m].trace[k];
            allAdmitted = allAdmitted && p.view.count == 4 && !p.view.priorityTalker;
            unclamped = unclamped && p.view.shareGainDb > -30.0f + 0.5f;
            plainSharing = plainSharing && p.silenceTimer < 0.25 && p.gateAmount == 0.0f;
            shares += std::pow(10.0, p.view.shareGainDb / 10.0);
            gains += std::pow(10.0, p.gainDb / 10.0);
        }
        if (!allAdmitted || !unclamped) continue;
        ++checked;
        EXPECT_NEAR(10.0 * std::log10(shares), 0.0, 0.25) << "at " << t0[k].time << " s";
        if (plainSharing) {
            ++applied;
            EXPECT_NEAR(10.0 * std::log10(gains), 0.0, 1.0) << "applied gains at " << t0[k].time << " s";
        }
        talkerPower[0] += std::pow(10.0, rig[0].trace[k].gainDb / 10.0);
        talkerPower[1] += std::pow(10.0, rig[1].trace[k].gainDb / 10.0);
        ++talkerPoints;
    }
    EXPECT_GT(checked, 400);
    EXPECT_GT(applied, 200);
    ASSERT_GT(talkerPoints, 0);
    for (int m = 0; m < 2; ++m) {
        const double db = 10.0 * std::log10(talkerPower[m] / talkerPoints);
        EXPECT_GT(db, -5.0) << "talker " << m;
        EXPECT_LT(db, -2.0) << "talker " << m;
    }
}

// --- Floor claim ----------------------------------------------------------------------------------------

TEST(MicGroup, TalkerTakesTheFloorAfterAboutClaimTimeOfBeingLoudestWithFastVoice) {
    Rig rig(kRate, 3, withoutHowlDetector());
    const auto a = clip(speech(0, 0), 1.0);
    const auto b = clip(speech(2, 1), 1.0);
    const double startA = 0.3, startB = startA + seconds(a) + 0.5;
    const double end = startB + seconds(b);
    load(rig, scene(3, end + 0.2, {{1, &a, startA}, {2, &b, startB}}));
    rig.run(kBlock);

    struct Claim {
        int mic;
        double from;
        std::uint64_t token;
    };
    for (const Claim& c : {Claim{1, startA, 1}, Claim{2, startB, 2}}) {
        const double onset =
            firstTime(rig, c.mic, c.from, [](const Point& p) { return p.report.voiceFast && p.view.isLoudest; });
        const double claimed = firstTime(rig, c.mic, c.from, [&](const Point& p) { return p.floorToken == c.token; });
        ASSERT_GE(onset, 0.0) << "mic " << c.mic << " never had fast voice while loudest";
        ASSERT_GE(claimed, 0.0) << "mic " << c.mic << " never claimed token " << c.token;
        EXPECT_GE(claimed - onset, 0.15 - 0.002) << "mic " << c.mic;
        EXPECT_LT(claimed - onset, 0.45) << "mic " << c.mic;
        // Every microphone of the group sees the new holder soon after.
        for (int m = 0; m < 3; ++m) EXPECT_EQ(rig.at(m, claimed + 0.01).view.winner, rig[c.mic].slot) << m;
    }
    EXPECT_EQ(rig.mic(1).floorToken, 1u) << "an earlier holder keeps its token";
    EXPECT_EQ(rig.mic(0).floorToken, 0u);
}

// --- Hold mode ------------------------------------------------------------------------------------------

TEST(MicGroup, HoldModeKeepsTheLastTalkerAtUnityQuarterSecondAfterTheGroupFallsSilent) {
    Rig rig(kRate, 3, withoutHowlDetector());
    // Two talkers speak together and stop at the same instant.
    const double talk = 1.5;
    const auto a = clip(speech(0, 2), talk);
    const auto b = clip(speech(2, 2), talk);
    const double start = 0.3, end = start + talk;
    load(rig, scene(3, end + 1.2, {{0, &a, start}, {1, &b, start}}));
    rig.run(kBlock);

    const double silence = groupSilenceStart(rig);
    ASSERT_GT(silence, end - 0.1);
    ASSERT_LT(silence, end + 0.1);
    const int holder = rig.at(0, silence).view.winner;
    ASSERT_TRUE(holder == rig[0].slot || holder == rig[1].slot) << "a talker holds the floor";
    const float range = rig.mic(0).rangeDb;
    for (int m = 0; m < 3; ++m) {
        const bool holds = rig[m].slot == holder;
        // Still sharing 200 ms into the silence; the holder shares with the other talker.
        if (holds) {
            EXPECT_LT(rig.at(m, silence + 0.2).gainDb, -1.0) << "holder switched to hold mode too early";
        }
        // 250 ms after the last fast voice: hold mode.
        for (double t : {silence + 0.3, silence + 1.0}) {
            if (holds) {
                EXPECT_GT(rig.at(m, t).gainDb, -0.3) << "holder at " << t - silence << " s into the silence";
            } else {
                EXPECT_LT(rig.at(m, t).gainDb, -range + 0.3) << "mic " << m << " at " << t - silence << " s";
            }
        }
        const double out = rig.outputGainDb(m, silence + 0.3, silence + 1.1);
        if (holds) {
            EXPECT_NEAR(out, 0.0, 0.3);
        } else {
            EXPECT_NEAR(out, -range, 0.5);
        }
    }
    // The switch happens at 250 ms (give or take a block and the 5 ms smoothing).
    const int h = holder == rig[0].slot ? 0 : 1;
    const double up = firstTime(rig, h, silence, [](const Point& p) { return p.gainDb > -0.5f; });
    EXPECT_GE(up - silence, 0.25 - 0.003);
    EXPECT_LT(up - silence, 0.25 + 0.03);
}

// --- Priority -------------------------------------------------------------------------------------------

TEST(MicGroup, TalkingPriorityMicrophonePushesTheOthersToMinusRange) {
    Rig rig(kRate, 3, withoutHowlDetector());
    rig.mic(0).priority = true;
    const auto& loud = speech(3, 0);            // a loud talker at mic 1 all along
    const auto prio = clip(speech(4, 1), 1.6);  // a quieter chair at the priority mic 0 in the middle
    const double startLoud = 0.2, startPrio = 0.9;
    const double endPrio = startPrio + seconds(prio);
    // The chair's microphone hears the loud talker 18 dB down: crosstalk alone, more than 12 dB under
    // the loudest, does not make it a priority talker.
    load(rig, scene(3, std::max(startLoud + seconds(loud), endPrio) + 0.2,
                    {{1, &loud, startLoud, +4.0}, {0, &prio, startPrio, -4.0}}, kRate, -62.0, -18.0));
    rig.run(kBlock);

    const float range = rig.mic(0).rangeDb;
    // Before the chair speaks, the loud talker has the floor at about unity.
    EXPECT_GT(medianOf(rig.window(1, 0.6, startPrio), [](const Point& p) { return p.gainDb; }), -1.5);

    const double from = startPrio + 0.3, to = endPrio - 0.1;
    int priorityPoints = 0, total = 0;
    for (const Point& p : rig.window(1, from, to)) {
        ++total;
        if (p.view.priorityTalker) ++priorityPoints;
    }
    EXPECT_GT(priorityPoints, total * 8 / 10) << "the priority talker is seen most of the time";
    for (int m = 0; m < 3; ++m) {
        const double g = medianOf(rig.window(m, from, to), [](const Point& p) { return p.gainDb; });
        if (m == 0) {
            EXPECT_GT(g, -1.0);
        } else {
            EXPECT_LT(g, -range + 0.5) << "mic " << m;
        }
        // Hold mode never takes over while the priority talker talks (after the 5 ms smoothing).
        double seenSince = -1.0;
        for (const Point& p : rig.window(m, from, to)) {
            if (!p.view.priorityTalker) {
                seenSince = -1.0;
                continue;
            }
            if (seenSince < 0.0) seenSince = p.time;
            if (m != 0 && p.time - seenSince >= 0.015) {
                ASSERT_LT(p.gainDb, -range + 0.5f) << m << " at " << p.time;
            }
        }
    }
    // The loud talker's audio while the chair talks.
    double seenSince = -1.0;
    const double loudOut = rig.outputGainDbWhere(1, [&](const Point& p) {
        if (p.time < from || p.time >= to || !p.view.priorityTalker) {
            seenSince = -1.0;
            return false;
        }
        if (seenSince < 0.0) seenSince = p.time;
        return p.time - seenSince >= 0.015;
    });
    EXPECT_LT(loudOut, -range + 0.5);
    EXPECT_GT(rig.outputGainDb(0, from, to), -1.5);
}

// --- Voice floor and the gate amount ------------------------------------------------------------------

TEST(MicGroup, QuietMicrophonesArePulledDownWithTheGateTimeConstantAndOpenAtOnce) {
    Rig rig(kRate, 3, withoutHowlDetector());
    const auto& s = speech(1, 0);
    const double start = 1.2;
    load(rig, scene(3, start + 1.0, {{2, &s, start}}, kRate, -66.0));
    rig.run(kBlock);

    const float range = rig.mic(0).rangeDb;
    for (int m = 0; m < 3; ++m) {
        // Room noise only, 16 dB under the Voice Floor: nobody holds the floor, the gate amount rises
        // toward 1 with the 0.3 s time constant.
        for (double t : {0.15, 0.3, 0.6, 0.9}) {
            const Point& p = rig.at(m, t);
            EXPECT_NEAR(p.gateAmount, 1.0 - std::exp(-t / 0.3), 0.02) << "mic " << m << " at " << t;
            const float share = p.view.shareGainDb;
            EXPECT_NEAR(p.gainDb, share + (-range - share) * p.gateAmount, 0.3) << "mic " << m << " at " << t;
        }
        EXPECT_LT(rig.at(m, start - 0.01).gainDb, -range + 0.2);
    }
    // The talker's gate opens as soon as the speech arrives.
    const auto& input = s;
    std::size_t first = 0;
    while (first < input.size() && std::fabs(input[first]) < 0.01) ++first;
    const double onset = start + static_cast<double>(first) / kRate;
    const double open = firstTime(rig, 2, start, [](const Point& p) { return p.gateAmount == 0.0f; });
    ASSERT_GE(open, 0.0);
    EXPECT_LT(open - onset, 0.02);
    const double up = firstTime(rig, 2, start, [](const Point& p) { return p.gainDb > -2.0f; });
    EXPECT_LT(up - onset, 0.05);
}

class AutoNoiseFloor : public ::testing::TestWithParam<bool> {};

TEST_P(AutoNoiseFloor, OpensTheGateForATalkerBelowTheVoiceFloorAndUsesTheRoomTone) {
    const bool automatic = GetParam();
    Rig rig(kRate, 2, withoutHowlDetector());
    for (int m = 0; m < 2; ++m) rig.mic(m).autoNoiseFloor = automatic;
    const auto s = clip(speech(0, 3, kRate, -62.0), 2.0);  // far below the -50 dB Voice Floor
    const double start = 0.5, end = start + seconds(s);
    load(rig, scene(2, end + 0.1, {{0, &s, start}}, kRate, -78.0));
    rig.run(kBlock);

    const auto talk = rig.window(0, start + 0.3, end - 0.2);
    int talking = 0;
    for (const Point& p : talk) talking += p.report.talking ? 1 : 0;
    const double gate = medianOf(talk, [](const Point& p) { return p.gateAmount; });
    const double gain = medianOf(talk, [](const Point& p) { return p.gainDb; });
    const float roomTone = rig.at(0, end).inputFloorDb;
    // The room tone follows the quiet room, not the speech.
    EXPECT_GT(roomTone, -86.0f);
    EXPECT_LT(roomTone, -74.0f);
    if (automatic) {
        EXPECT_TRUE(rig.at(0, start + 0.5).voiceGate);
        EXPECT_GT(talking, static_cast<int>(talk.size()) / 3);
        EXPECT_LT(gate, 0.2);
        EXPECT_GT(gain, -2.0);
        EXPECT_GT(rig.mic(0).floorToken, 0u);
    } else {
        EXPECT_EQ(talking, 0) << "the manual Voice Floor keeps the gate shut";
        EXPECT_GT(gate, 0.7);
        EXPECT_EQ(rig.mic(0).floorToken, 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(OffAndOn, AutoNoiseFloor, ::testing::Bool());

// --- Bypass ---------------------------------------------------------------------------------------------

TEST(MicGroup, BypassedMicrophoneReturnsToUnityKeepsPublishingAndLeavesTheShares) {
    Rig rig(kRate, 3, withoutHowlDetector());
    const auto& a = speech(0, 1);
    const auto& b = speech(2, 2);
    const double startA = 0.2, startB = 1.0;
    const double bypassAt = 2.0;
    const double end = std::min(startA + seconds(a), startB + seconds(b));
    ASSERT_GT(end, bypassAt + 0.8);
    load(rig, scene(3, end, {{0, &a, startA}, {1, &b, startB}}));

    const auto bypassFrame = static_cast<std::size_t>(bypassAt * kRate);
    std::uint64_t tokenBefore = 0;
    std::vector<std::uint64_t> heartbeats;
    // Blocks of one hop, so the smoothing can be followed hop by hop.
    rig.run(48, [&](std::size_t frame) {
        if (frame == bypassFrame) {
            tokenBefore = rig.mic(0).floorToken;
            rig.mic(0).active = false;
        }
        if (frame > bypassFrame && frame % 4800 == 0) {
            MicReport r;
            unsigned generation = 0;
            if (GroupTable::instance().read(rig[0].slot, r, generation)) {
                EXPECT_FALSE(r.active);
                EXPECT_EQ(r.floorToken, tokenBefore);
                heartbeats.push_back(r.heartbeat);
            }
        }
    });

    ASSERT_GT(tokenBefore, 0u) << "the first talker should hold a token before the bypass";
    EXPECT_EQ(rig.mic(0).floorToken, tokenBefore);
    ASSERT_GE(heartbeats.size(), 5u);
    for (std::size_t i = 1; i < heartbeats.size(); ++i) EXPECT_EQ(heartbeats[i] - heartbeats[i - 1], 100u);

    // Back to 0 dB with the 5 ms smoothing of the gain in dB.
    const float g0 = rig.at(0, bypassAt).gainDb;
    ASSERT_LT(g0, -1.0f) << "the first talker should be sharing before the bypass";
    EXPECT_NEAR(rig.at(0, bypassAt + 0.005).gainDb, g0 * std::exp(-1.0), 0.05 * std::fabs(g0));
    EXPECT_NEAR(rig.at(0, bypassAt + 0.05).gainDb, 0.0f, 0.01f);
    EXPECT_NEAR(rig.outputGainDb(0, bypassAt + 0.06, end), 0.0, 0.01);

    // The others stop counting it: the second talker now shares only with the listening microphone.
    for (int m = 1; m < 3; ++m) {
        EXPECT_EQ(rig.at(m, bypassAt - 0.01).view.count, 3) << m;
        for (const Point& p : rig.window(m, bypassAt + 0.01, end)) ASSERT_EQ(p.view.count, 2) << m << " at " << p.time;
    }
    const double before = medianOf(rig.window(1, startB + 0.4, bypassAt), [](const Point& p) { return p.gainDb; });
    const double after = medianOf(rig.window(1, bypassAt + 0.3, end), [](const Point& p) { return p.gainDb; });
    EXPECT_GT(after, before + 1.0);
    EXPECT_GT(after, -1.5);
}

// --- Howl -----------------------------------------------------------------------------------------------

TEST(MicGroup, HowlingMicrophoneIsPulledToMinusRangeAndLosesItsLevellerBoost) {
    // The howling microphone runs the detector as the plug-in does; the listening one does not need it.
    Rig rig(kRate, 2, withoutHowlDetector());
    rig.mic(0).prepare(kRate, rig[0].slot, MicTiming{});
    for (int m = 0; m < 2; ++m) rig.mic(m).rideDb = 6.0f;  // Target -20: a quiet talker gets boosted
    const auto s = clip(sorvotest::join({speech(3, 0, kRate, -34.0), speech(3, 1, kRate, -34.0)}, 4800), 4.5);
    const double start = 0.2, end = start + seconds(s);
    const double howlOn = 2.0, howlOff = 2.8;
    ASSERT_GT(end, howlOff + 1.6);
    auto signals = scene(2, end, {{0, &s, start}});
    // A 3 kHz howl on the talker's microphone only, growing by 110 dB/s from -50 dBFS to -9 dBFS.
    for (std::size_t i = static_cast<std::size_t>(howlOn * kRate); i < static_cast<std::size_t>(howlOff * kRate); ++i) {
        const double t = static_cast<double>(i) / kRate - howlOn;
        signals[0][i] += sorvotest::dbToGain(std::min(-6.0, -47.0 + 110.0 * t)) * std::sin(2.0 * M_PI * 3000.0 * t);
    }
    load(rig, std::move(signals));
    rig.run(48);  // one hop per block: the trace shows the values the control step used

    const float range = rig.mic(0).rangeDb;
    // No howl is reported on speech alone.
    for (int m = 0; m < 2; ++m)
        for (const Point& p : rig[m].trace)
            if (p.time < howlOn || m != 0) {
                ASSERT_EQ(p.feedback, 0.0f) << "false howl on mic " << m << " at " << p.time;
            }

    const double detected = firstTime(rig, 0, howlOn, [](const Point& p) { return p.feedback > 0.9f; });
    ASSERT_GE(detected, 0.0) << "the howl was never detected";
    EXPECT_LT(detected - howlOn, 0.5);
    // The verdict is made anew every analysis frame; the amount decays slowly if one frame misses.
    const auto howling = rig.window(0, detected + 0.05, howlOff);
    for (const Point& p : howling) ASSERT_LT(p.gainDb, -range + 1.0f) << p.time;
    EXPECT_LT(medianOf(howling, [](const Point& p) { return p.gainDb; }), -range + 0.2);
    EXPECT_LT(rig.outputGainDb(0, detected + 0.05, howlOff), -range + 0.5);

    // The leveller's boost is scaled by 1 - feedback (and is gone while the microphone howls).
    float boostBefore = 0.0f;
    for (const Point& p : rig.window(0, start, howlOn)) boostBefore = std::max(boostBefore, p.rideContributionDb);
    EXPECT_GT(boostBefore, 2.0f) << "the leveller should be boosting the quiet holder";
    for (const Point& p : rig.window(0, 0.0, end - 0.01)) {  // whole hops only
        if (p.rideOutputDb > 0.0f) {
            ASSERT_LE(p.rideContributionDb, (1.0f - p.feedback) * p.rideOutputDb + 1e-5f) << p.time;
        }
        if (p.feedback > 0.99f) {
            ASSERT_LE(p.rideContributionDb, 0.0f) << p.time;
        }
    }
    // Once the feedback amount is back at 0 and the microphone has taken the floor again, the leveller's
    // whole output counts again, and it rides back up (it had measured the howl's onset).
    std::vector<Point> after;
    for (const Point& p : rig.window(0, howlOff, end - 0.01))
        if (p.feedback == 0.0f && p.view.winner == rig[0].slot && p.view.isLoudest) after.push_back(p);
    ASSERT_GT(after.size(), 100u) << "the talker should take the floor back after the howl";
    for (const Point& p : after) ASSERT_EQ(p.rideContributionDb, p.rideOutputDb) << p.time;
    float lowest = 0.0f;
    for (const Point& p : after) lowest = std::min(lowest, p.rideContributionDb);
    EXPECT_GT(after.back().rideContributionDb, lowest + 1.0f);
}

// --- Isolation --------------------------------------------------------------------------------------------

struct IsolationCase {
    const char* name;
    int otherGroup;
    bool otherProject;
};

class Isolation : public ::testing::TestWithParam<IsolationCase> {};

TEST_P(Isolation, OnlyTheSameGroupOfTheSameProjectShares) {
    const auto c = GetParam();
    Rig rig(kRate, 2, withoutHowlDetector());
    rig.mic(1).group = c.otherGroup;
    if (c.otherProject) rig.mic(1).projectId = freshProjectId();
    rig.mic(1).rangeDb = 20.0f;  // a newer Range that only its own group adopts
    rig.mic(1).settingsVersion = 5;
    const auto a = clip(speech(0, 0), 1.6);
    const auto b = clip(speech(4, 1), 1.6);
    const double start = 0.2, end = start + std::min(seconds(a), seconds(b));
    load(rig, scene(2, end, {{0, &a, start}, {1, &b, start}}));
    rig.run(kBlock);

    const bool together = c.otherGroup == 0 && !c.otherProject;
    for (int m = 0; m < 2; ++m) {
        const auto talk = rig.window(m, start + 0.5, end);
        for (const Point& p : talk) ASSERT_EQ(p.view.count, together ? 2 : 1) << "mic " << m << " at " << p.time;
        const double g = medianOf(talk, [](const Point& p) { return p.gainDb; });
        if (together) {
            EXPECT_LT(g, -1.0) << "mic " << m;
        } else {
            EXPECT_GT(g, -0.5) << "mic " << m << " should be alone in its group";
        }
    }
    EXPECT_EQ(rig.at(0, end).view.rangeDb, together ? 20.0f : 10.0f);
    EXPECT_EQ(rig.at(1, end).view.rangeDb, 20.0f);
}

INSTANTIATE_TEST_SUITE_P(Cases, Isolation,
                         ::testing::Values(IsolationCase{"same", 0, false}, IsolationCase{"otherGroup", 1, false},
                                           IsolationCase{"lastGroup", 3, false},
                                           IsolationCase{"otherProject", 0, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- Sample rates -----------------------------------------------------------------------------------------

struct RunAtRate {
    std::vector<float> gains[2];  // every 5 ms
    double claims[2] = {-1.0, -1.0};
};

RunAtRate runConversation(double rate) {
    Rig rig(rate, 2, withoutHowlDetector());
    const auto a = clip(speech(1, 2, rate), 1.3, rate);
    const auto b = clip(speech(2, 3, rate), 1.3, rate);
    const double startA = 0.3, startB = startA + seconds(a, rate) + 0.4;
    const double end = startB + seconds(b, rate);
    load(rig, scene(2, end, {{0, &a, startA}, {1, &b, startB}}, rate));
    rig.run(32);
    RunAtRate r;
    for (int m = 0; m < 2; ++m) {
        for (double t = 0.0; t < end; t += 0.005) r.gains[m].push_back(rig.at(m, t).gainDb);
        r.claims[m] = firstTime(rig, m, 0.0, [](const Point& p) { return p.floorToken > 0; });
    }
    return r;
}

class Rates : public ::testing::TestWithParam<double> {};

TEST_P(Rates, ConversationRunsTheSameInTimeAsAt48k) {
    static const RunAtRate reference = runConversation(48000.0);
    const RunAtRate r = runConversation(GetParam());
    for (int m = 0; m < 2; ++m) {
        ASSERT_GT(reference.claims[m], 0.0);
        EXPECT_NEAR(r.claims[m], reference.claims[m], 0.01) << "floor claim of mic " << m;
        const std::size_t n = std::min(r.gains[m].size(), reference.gains[m].size());
        std::size_t close = 0;
        for (std::size_t i = 0; i < n; ++i) close += std::fabs(r.gains[m][i] - reference.gains[m][i]) < 1.0f ? 1 : 0;
        EXPECT_GT(static_cast<double>(close), 0.95 * static_cast<double>(n)) << "mic " << m;
    }
}

INSTANTIATE_TEST_SUITE_P(Rates, Rates, ::testing::Values(44100.0, 96000.0),
                         [](const auto& info) { return std::to_string(static_cast<int>(info.param)); });

}  // namespace
