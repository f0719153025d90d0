// Howl detector on real speech (espeak-ng, made at test time) in room noise: speech alone never sets the
// verdict; a sine building up under the same talker does.
#include "engine/feedback_detector.h"

#include "support/howl_signals.h"
#include "support/speech.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace {

using namespace howltest;

const char* const kText =
    "Good morning everyone, and thank you for joining us today. "
    "Before we start, could the people at the back check that they can hear me clearly?";

struct Talker {
    sorvotest::Voice voice;
    double rate;
    int slot;
    double speechDb;  // whole-signal RMS of the speech, dBFS
    double noiseDb;   // room noise, dBFS
};

std::ostream& operator<<(std::ostream& os, const Talker& t) {
    return os << t.voice.name << " pitch " << t.voice.pitch << " at " << t.rate << " Hz, speech " << t.speechDb
              << " dBFS over noise " << t.noiseDb << " dBFS";
}

// Speech of `t` over room noise, with `tailSeconds` of room noise alone after it.
std::vector<double> talk(const Talker& t, double tailSeconds = 0.0) {
    std::vector<double> x = sorvotest::speak(kText, t.rate, t.voice);
    sorvotest::scaleToRmsDb(x, t.speechDb);
    x.resize(x.size() + static_cast<std::size_t>(tailSeconds * t.rate), 0.0);
    sorvotest::addInto(x, sorvotest::roomNoise(x.size(), t.rate, t.noiseDb, static_cast<std::uint64_t>(t.slot) + 100));
    return x;
}

class SpeechIsNotHowl : public ::testing::TestWithParam<Talker> {};

TEST_P(SpeechIsNotHowl, TheVerdictIsNeverSet) {
    const Talker& t = GetParam();
    const auto x = talk(t);
    auto d = makeDetector(channelSettings(t.rate, t.slot));
    const auto ds = feed(*d, x);
    ASSERT_GT(ds.size(), 400u);  // several seconds of decisions
    std::uint64_t longest = 0;
    for (const auto& dec : ds) {
        longest = std::max(longest, dec.run);
        ASSERT_FALSE(dec.detected) << "howl reported at " << static_cast<double>(dec.sample) / t.rate << " s";
    }
    RecordProperty("longest_track", static_cast<int>(longest));
}

INSTANTIATE_TEST_SUITE_P(Voices, SpeechIsNotHowl,
                         ::testing::Values(Talker{{"en-us", 35, 150}, 48000.0, 0, -24.0, -65.0},
                                           Talker{{"en-gb", 50, 170}, 44100.0, 1, -18.0, -60.0},
                                           Talker{{"en-us+f3", 70, 160}, 48000.0, 2, -30.0, -70.0},
                                           Talker{{"en+m3", 25, 140}, 48000.0, 3, -14.0, -55.0},
                                           Talker{{"en-gb+f2", 85, 180}, 44100.0, 4, -24.0, -65.0},
                                           Talker{{"en-us+croak", 45, 155}, 96000.0, 5, -24.0, -65.0}));

struct Building {
    Talker talker;
    double hz;
    bool whileTalking;  // flagged while the talker still talks (else in the pause after)
};

std::ostream& operator<<(std::ostream& os, const Building& b) {
    return os << b.hz << " Hz under " << b.talker;
}

class HowlBuildingUnderSpeech : public ::testing::TestWithParam<Building> {};

// A sine that starts 70 dB below full scale one second in and grows by 12 dB per second (to at most
// -10 dBFS), the way a feedback loop builds up, under the talker and into a 1.5 s pause after the speech.
TEST_P(HowlBuildingUnderSpeech, IsFlagged) {
    const Building& b = GetParam();
    const Talker& t = b.talker;
    const double start = 1.0, rate = t.rate, tail = 1.5;
    std::vector<double> x = talk(t, tail);
    const double speechEnd = static_cast<double>(x.size()) / rate - tail;
    const auto level = [&](double seconds) { return std::min(-10.0, -70.0 + 12.0 * (seconds - start)); };
    addTone(x,
            {[&](std::size_t) { return b.hz; },
             [&](std::size_t i) {
                 const double s = static_cast<double>(i) / rate;
                 return s < start ? 0.0 : sorvotest::dbToGain(level(s));
             }},
            rate);
    auto d = makeDetector(channelSettings(rate, t.slot));
    const auto ds = feed(*d, x);
    const long at = firstDetection(ds);
    ASSERT_GE(at, 0) << "never flagged";
    const double when = static_cast<double>(ds[static_cast<std::size_t>(at)].sample) / rate;
    // The sine's RMS (amplitude - 3 dB) when it was flagged, against the speech's RMS.
    const double aboveSpeech = level(when) - 3.0 - t.speechDb;
    RecordProperty("flagged_at_ms", static_cast<int>(when * 1000.0));
    RecordProperty("sine_over_speech_db", static_cast<int>(aboveSpeech));
    if (b.whileTalking) {
        EXPECT_LT(when, speechEnd - 0.5) << "flagged only after the talk";
        EXPECT_LT(aboveSpeech, 12.0) << "flagged late";
    } else {
        EXPECT_LT(when, speechEnd + 1.0) << "flagged late in the pause";
    }
    // While the talker goes on, loud speech near the sine can still push a frame below the candidate
    // threshold and end the track for a moment; in the pause the verdict holds.
    const double holdsFrom = speechEnd + (b.whileTalking ? 0.25 : 1.0);
    for (const auto& dec : ds)
        if (static_cast<double>(dec.sample) / rate >= holdsFrom) {
            ASSERT_TRUE(dec.detected) << "verdict dropped at " << static_cast<double>(dec.sample) / rate << " s";
        }
}

INSTANTIATE_TEST_SUITE_P(Talkers, HowlBuildingUnderSpeech,
                         ::testing::Values(Building{{{"en-us", 35, 150}, 48000.0, 0, -24.0, -65.0}, 2500.0, true},
                                           Building{{{"en-us+f3", 70, 160}, 44100.0, 1, -24.0, -65.0}, 3150.0, true},
                                           Building{{{"en+m3", 25, 140}, 48000.0, 6, -18.0, -60.0}, 1800.0, true},
                                           // Inside the voice band the guard holds the verdict back while the talker's
                                           // pitch moves the peak; the pause gives it away.
                                           Building{{{"en-gb+f2", 85, 180}, 48000.0, 7, -24.0, -65.0}, 700.0, false}));

}  // namespace
