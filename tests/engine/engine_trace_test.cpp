// Recorded trace of the whole microphone channel: several groups of Mics fed
// with speech (espeak-ng), a growing howl, noise, silence and a stepped sine,
// block by block, and every output the engine produces (output samples, gains,
// the reports in the group table, the group view, the howl detector's verdicts
// and decisions, meters, room tones and the leveller) compared bit for bit
// against engine_trace.golden.
//
// The golden file holds, per Mic and per stream, one 64-bit hash of the exact
// bit patterns for every second of audio (so a mismatch names the stream and
// the second where it starts), plus a few sampled values written as hexadecimal
// floats. Optimisations of the engine must leave it unchanged.
//
// To record the file again (only when the engine's results are meant to
// change):
//   SORVO_TRACE_RECORD=1 ./engine_engine_trace_test
#include <gtest/gtest.h>

#include <bit>
#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "engine/group_table.h"
#include "engine/mic.h"
#include "support/howl_signals.h"
#include "support/speech.h"

namespace {

using sorvoautomixer::automix::GroupTable;
using sorvoautomixer::automix::Mic;
using sorvoautomixer::automix::MicTiming;

// 64-bit hash over the exact bit patterns of the values fed to it.
class Hash {
public:
    void word(std::uint64_t w) {
        h_ ^= w;
        h_ *= 0x100000001B3ull;
        h_ ^= h_ >> 29;
    }
    void add(double v) { word(std::bit_cast<std::uint64_t>(v)); }
    void add(float v) { word(std::bit_cast<std::uint32_t>(v)); }
    void add(bool v) { word(v ? 1u : 0u); }
    void add(std::int32_t v) { word(static_cast<std::uint32_t>(v)); }
    void add(std::int64_t v) { word(static_cast<std::uint64_t>(v)); }
    void add(std::uint32_t v) { word(v); }
    void add(std::uint64_t v) { word(v); }
    template <typename... T>
    void all(const T&... v) {
        (add(v), ...);
    }
    std::uint64_t value() const { return h_; }

private:
    std::uint64_t h_ = 0xCBF29CE484222325ull;
};

std::string hexFloat(double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%a", v);
    return buf;
}

// One Mic of a scenario and what it is fed.
struct Input {
    std::vector<std::vector<double>> channels;
    bool detector = true;
    std::int32_t group = 0;
    bool priority = false;
    float weightDb = 0.0f;
    bool autoNoiseFloor = false;
    std::uint64_t settingsVersion = 1;
};

struct Scenario {
    std::string name;
    double rate = 48000.0;
    int block = 64;
    std::uint64_t projectId = 0;
    std::vector<Input> mics;
};

// Runs a scenario and writes its trace lines ("<scenario> <mic> <stream>
// <second> <hash>" and
// "<scenario> <mic> sample <time> <values>") to out.
void trace(const Scenario& sc, std::vector<std::string>& out) {
    auto& table = GroupTable::instance();
    struct Live {
        std::unique_ptr<Mic> mic = std::make_unique<Mic>();
        GroupTable::Reader reader;
        int slot = -1;
        std::map<std::string, Hash> streams;
    };
    std::vector<Live> live(sc.mics.size());
    std::size_t length = 0;
    for (std::size_t m = 0; m < sc.mics.size(); ++m) {
        const Input& in = sc.mics[m];
        Live& l = live[m];
        l.slot = table.claimSlot();
        ASSERT_GE(l.slot, 0);
        MicTiming timing;
        timing.detectorEnabled = in.detector;
        l.mic->prepare(sc.rate, l.slot, timing);
        l.mic->projectId = sc.projectId;
        l.mic->group = in.group;
        l.mic->priority = in.priority;
        l.mic->weightDb = in.weightDb;
        l.mic->autoNoiseFloor = in.autoNoiseFloor;
        l.mic->rideDb = 6.0f;  // the leveller runs
        l.mic->settingsVersion = in.settingsVersion;
        l.reader.table = &table;
        l.reader.staleLimit = static_cast<std::uint64_t>(0.1 / l.mic->hopLength + 0.5);
        for (const auto& c : in.channels) length = std::max(length, c.size());
    }

    const auto second = static_cast<std::size_t>(sc.rate);
    const auto sampleEvery = static_cast<std::size_t>(sc.rate / 4);
    std::vector<double> buffer;
    std::vector<double*> pointers;
    auto flush = [&](std::size_t chunk) {
        for (std::size_t m = 0; m < live.size(); ++m)
            for (auto& [name, h] : live[m].streams) {
                char line[160];
                std::snprintf(line, sizeof line, "%s %zu %s %zu %016" PRIx64, sc.name.c_str(), m, name.c_str(), chunk,
                              h.value());
                out.emplace_back(line);
                h = Hash{};
            }
    };

    std::size_t chunk = 0;
    for (std::size_t at = 0; at < length; at += static_cast<std::size_t>(sc.block)) {
        const int frames = static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(sc.block), length - at));
        for (std::size_t m = 0; m < live.size(); ++m) {
            const Input& in = sc.mics[m];
            Live& l = live[m];
            Mic& mic = *l.mic;
            const int n = static_cast<int>(in.channels.size());
            buffer.assign(static_cast<std::size_t>(n * frames), 0.0);
            pointers.resize(static_cast<std::size_t>(n));
            for (int c = 0; c < n; ++c) {
                pointers[static_cast<std::size_t>(c)] = buffer.data() + c * frames;
                const auto& src = in.channels[static_cast<std::size_t>(c)];
                for (int t = 0; t < frames; ++t)
                    if (at + static_cast<std::size_t>(t) < src.size())
                        pointers[static_cast<std::size_t>(c)][t] = src[at + static_cast<std::size_t>(t)];
            }
            mic.process(pointers.data(), pointers.data(), n, frames, l.reader);

            Hash& o = l.streams["out"];
            for (double v : buffer) o.add(v);

            l.streams["gain"].all(mic.gainDb, mic.linearGain, mic.linearStep, mic.claimTimer, mic.silenceTimer,
                                  mic.floorToken, mic.gateAmount, mic.voiceGate, mic.heartbeat, mic.samplesIntoHop);

            // The detector's verdict and decisions. The tracked position and drift
            // are live only while a track runs (a frame that is no candidate restarts
            // them before they are read again).
            const Mic::Detector& d = mic.detector;
            Hash& h = l.streams["howl"];
            h.all(mic.feedback, d.detected, d.run, d.growthCount, d.primed, d.frameRms);
            if (d.run > 0) h.all(d.trackPos, d.driftSum, d.driftAbsSum, d.history[d.run % d.kHistory]);
            Hash& sp = l.streams["spectrum"];
            for (std::uint64_t k = d.firstBin; k <= d.lastBin; ++k) sp.add(d.smoothedPower[k]);

            // The report as it stands in the table (the generation depends on earlier
            // claims of the slot).
            const GroupTable::Slot& s = table.slots[static_cast<std::size_t>(l.slot)];
            Hash& r = l.streams["table"];
            for (const GroupTable::Word* w = &s.flags; w <= &s.gainDb; ++w)
                if (w != &s.reportGeneration) r.add(w->load(std::memory_order_relaxed));

            const auto& v = mic.lastView;
            l.streams["view"].all(v.count, v.anyVoiceFast, v.priorityTalker, v.isLoudest, v.winner, v.maxToken,
                                  v.shareGainDb, v.holdGainDb, v.rangeDb, v.rideDb, v.targetDb, v.settingsVersion);

            Hash& me = l.streams["meters"];
            for (const auto* lm : {&mic.levellerMeter, &mic.voiceMeter}) me.all(lm->meanSquare, lm->peak, lm->count);
            me.all(mic.sideChain.fastPower, mic.sideChain.levelPower, mic.sideChain.floorPower,
                   mic.sideChain.voicePower, mic.inputPower, mic.hopEnergy);
            for (const auto* rt : {&mic.sideChainRoomTone, &mic.inputRoomTone}) {
                me.all(rt->floor, rt->runningMin, rt->count, rt->index, rt->warmupLeft, rt->started);
                for (float x : rt->mins) me.add(x);
            }

            l.streams["leveller"].all(mic.rideMaxDb, mic.rideTargetDb, mic.rideDesiredDb, mic.rideSmoothedDb,
                                      mic.smoothedCrestDb, mic.gateEnvelope, mic.rideOutputDb, mic.holdLeft,
                                      mic.feedbackActive, mic.rideDisabled, mic.decimation, mic.rideGate,
                                      mic.rideContributionDb);

            const std::size_t end = at + static_cast<std::size_t>(frames);
            if (end / sampleEvery != at / sampleEvery) {
                char line[256];
                std::snprintf(line, sizeof line, "%s %zu sample %zu gain %s feedback %s level %s share %s ride %s",
                              sc.name.c_str(), m, end, hexFloat(mic.gainDb).c_str(), hexFloat(mic.feedback).c_str(),
                              hexFloat(mic.report.levelDb).c_str(), hexFloat(v.shareGainDb).c_str(),
                              hexFloat(mic.rideOutputDb).c_str());
                out.emplace_back(line);
            }
        }
        const std::size_t end = at + static_cast<std::size_t>(frames);
        if (end / second != chunk) {
            flush(chunk);
            chunk = end / second;
        }
    }
    flush(chunk);
    for (Live& l : live) table.releaseSlot(l.slot);
}

std::vector<double> speech(const char* text, double rate, const sorvotest::Voice& voice, double db, double noiseDb,
                           std::uint64_t seed, double delaySeconds = 0.0) {
    std::vector<double> x(static_cast<std::size_t>(delaySeconds * rate), 0.0);
    std::vector<double> s = sorvotest::speak(text, rate, voice);
    sorvotest::scaleToRmsDb(s, db);
    x.insert(x.end(), s.begin(), s.end());
    sorvotest::addInto(x, sorvotest::roomNoise(x.size(), rate, noiseDb, seed));
    return x;
}

std::vector<double> noise(std::size_t n, double sigma, std::uint64_t seed) {
    std::vector<double> x(n, 0.0);
    howltest::addNoise(x, sigma, seed);
    return x;
}

// A sine that starts `fromDb` below full scale at `start` seconds and grows by
// `dbPerSecond` up to -10 dBFS.
void addGrowingHowl(std::vector<double>& x, double rate, double hz, double start, double fromDb, double dbPerSecond) {
    howltest::addTone(x,
                      {[hz](std::size_t) { return hz; },
                       [=](std::size_t i) {
                           const double s = static_cast<double>(i) / rate;
                           return s < start ? 0.0
                                            : sorvotest::dbToGain(std::min(-10.0, fromDb + dbPerSecond * (s - start)));
                       }},
                      rate);
}

// Steps of a sine through frequencies and levels, `stepSeconds` each.
std::vector<double> steppedSine(std::size_t n, double rate, double stepSeconds) {
    struct Step {
        double hz, db;
    };
    const Step steps[] = {{500.0, -40.0}, {1000.0, -20.0}, {3000.0, -10.0}, {7000.0, -30.0}, {220.0, -60.0}};
    std::vector<double> x(n, 0.0);
    double phase = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        const auto k = static_cast<std::size_t>(static_cast<double>(i) / rate / stepSeconds) % std::size(steps);
        x[i] = sorvotest::dbToGain(steps[k].db) * std::sin(phase);
        phase += 2.0 * howltest::kPi * steps[k].hz / rate;
        if (phase > 2.0 * howltest::kPi) phase -= 2.0 * howltest::kPi;
    }
    return x;
}

const char* const kTextA =
    "Good morning everyone, and thank you for joining "
    "us today. Could the people at the back "
    "check that they can hear me clearly?";
const char* const kTextB = "The first item is the budget for next year, which is still rather tight.";
const char* const kTextC = "Sarah, would you like to say a few words about the new schedule?";

std::vector<Scenario> scenarios() {
    std::vector<Scenario> all;
    {
        // A meeting at 48 kHz: two talkers, a noisy microphone, a silent one and a
        // stepped sine.
        Scenario sc{"meeting", 48000.0, 64, 0x7AC3'0001, {}};
        const double r = sc.rate;
        auto a = speech(kTextA, r, {"en-us", 35, 150}, -24.0, -65.0, 1);
        auto b = speech(kTextB, r, {"en-gb+f2", 85, 180}, -30.0, -62.0, 2, 1.0);
        const std::size_t n = std::max(a.size(), b.size());
        a.resize(n, 0.0);
        b.resize(n, 0.0);
        sc.mics.push_back({{a, a}});
        sc.mics.push_back({{b}, true, 0, false, 3.0f});
        sc.mics.push_back({{noise(n, 0.003, 3), noise(n, 0.003, 4)}});
        sc.mics.push_back({{std::vector<double>(n, 0.0)}});
        sc.mics.push_back({{steppedSine(n, r, 0.9)}, true, 0, false, 0.0f, true});
        all.push_back(std::move(sc));
    }
    {
        // Feedback building up under a talker, and a low howl growing out of noise
        // in a pause.
        Scenario sc{"howl", 48000.0, 64, 0x7AC3'0002, {}};
        const double r = sc.rate;
        auto a = speech(kTextC, r, {"en-us", 35, 150}, -24.0, -65.0, 5);
        a.resize(a.size() + static_cast<std::size_t>(1.5 * r), 0.0);
        const std::size_t n = a.size();
        addGrowingHowl(a, r, 2500.0, 0.8, -70.0, 12.0);
        auto b = speech(kTextB, r, {"en+m3", 25, 140}, -20.0, -60.0, 6, 0.5);
        b.resize(n, 0.0);
        auto c = noise(n, 0.001, 7);
        addGrowingHowl(c, r, 700.0, 1.0, -60.0, 15.0);
        sc.mics.push_back({{a, a}});
        sc.mics.push_back({{b}, true, 0, true});  // priority
        sc.mics.push_back({{c}});
        sc.mics.push_back({{a}, false});  // the same howl without a detector
        all.push_back(std::move(sc));
    }
    {
        // 44.1 kHz in blocks of 100 frames (hops fall inside blocks), two groups,
        // automatic noise floor.
        Scenario sc{"odd-blocks", 44100.0, 100, 0x7AC3'0003, {}};
        const double r = sc.rate;
        auto a = speech(kTextA, r, {"en-us+f3", 70, 160}, -26.0, -66.0, 8);
        const std::size_t n = a.size();
        auto b = steppedSine(n, r, 0.6);
        addGrowingHowl(b, r, 4000.0, 0.5, -50.0, 20.0);
        sc.mics.push_back({{a}, true, 0, false, 0.0f, true, 2});
        sc.mics.push_back({{b, b}, true, 0});
        sc.mics.push_back({{noise(n, 0.02, 9)}, true, 1});
        sc.mics.push_back({{a}, true, 1, false, -6.0f});
        all.push_back(std::move(sc));
    }
    {
        // Sixteen synthesised microphones of one group (speech-like bursts, tones,
        // noise and silence).
        Scenario sc{"crowd", 48000.0, 64, 0x7AC3'0004, {}};
        const double r = sc.rate;
        const auto n = static_cast<std::size_t>(2.5 * r);
        for (int m = 0; m < 16; ++m) {
            std::vector<double> x = noise(n, 0.0005 * (1 + m % 3), 20 + static_cast<std::uint64_t>(m));
            const double hz = 150.0 + 37.0 * m;
            for (std::size_t i = 0; i < n; ++i) {
                const double t = static_cast<double>(i) / r;
                const bool on = std::fmod(t + 0.17 * m, 0.5 + 0.05 * m) < 0.3;
                if (on && m % 4 != 3)
                    x[i] += 0.05 * std::sin(2.0 * howltest::kPi * hz * t) * (1.0 + 0.3 * std::sin(9.0 * t));
            }
            if (m == 5) addGrowingHowl(x, r, 3300.0, 0.3, -50.0, 25.0);
            if (m == 11) std::fill(x.begin(), x.end(), 0.0);
            sc.mics.push_back({{x}, m != 7, 0, m == 2, static_cast<float>(m % 3) - 1.0f});
        }
        all.push_back(std::move(sc));
    }
    return all;
}

std::filesystem::path goldenPath() {
    return std::filesystem::path(__FILE__).parent_path() / "engine_trace.golden";
}

std::vector<std::string> readLines(const std::filesystem::path& p) {
    std::vector<std::string> lines;
    std::ifstream f(p);
    for (std::string line; std::getline(f, line);)
        if (!line.empty() && line[0] != '#') lines.push_back(line);
    return lines;
}

TEST(EngineTrace, EveryOutputMatchesTheRecordedTrace) {
    std::vector<std::string> lines;
    for (const Scenario& sc : scenarios()) {
        trace(sc, lines);
        ASSERT_FALSE(HasFatalFailure());
    }

    if (const char* record = std::getenv("SORVO_TRACE_RECORD"); record != nullptr && std::strcmp(record, "1") == 0) {
        std::ofstream f(goldenPath());
        f << "# Engine trace: <scenario> <mic> <stream> <second> <hash>, and "
             "sampled values. Written by "
             "engine_trace_test with SORVO_TRACE_RECORD=1.\n";
        for (const std::string& l : lines) f << l << '\n';
        GTEST_SKIP() << "recorded " << lines.size() << " lines to " << goldenPath();
    }

    const std::vector<std::string> golden = readLines(goldenPath());
    ASSERT_FALSE(golden.empty()) << "no recorded trace at " << goldenPath();
    ASSERT_EQ(lines.size(), golden.size());
    int reported = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (lines[i] != golden[i]) {
            ADD_FAILURE() << "differs from the recorded trace:\n  now:      " << lines[i]
                          << "\n  recorded: " << golden[i];
            if (++reported == 10) break;
        }
    }
}

}  // namespace
