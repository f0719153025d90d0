// Howl detector: settings validation, bin range, snapshot and transform, schedule and spread work,
// prominence, and the decision on synthetic signals.
#include "engine/feedback_detector.h"

#include "support/howl_signals.h"
#include "support/rt_guard.h"

#include <gtest/gtest.h>

#include <complex>
#include <cstring>
#include <functional>
#include <string>

namespace {

using namespace howltest;
using Settings = Detector::Settings;

// ---------------------------------------------------------------------------------------------------------
// Settings

struct Rejection {
    // One row of a settings table. The detector's defaults are taken as good, so a row states just
    // what it spoils, and the text it expects is compared in full.
    const char* name;
    // Edits a default-constructed Settings in place. Because it is a function and not a stored
    // Settings, a row can derive one field from another, as the rows with a guard of 2^63 and with
    // sustained equal to growing persistence do.
    std::function<void(Settings&)> change;
    const char* message;
};

// Turns the outcome of configure into a string that the table tests can compare. The message is
// copied out of the exception before it is destroyed. An exception of any other type is not caught
// here, so it fails the calling test instead of passing for a rejection.
std::string rejectionOf(const Settings& s) {
    auto d = std::make_unique<Detector>();
    try {
        d->configure(s);
    } catch (const std::invalid_argument& e) {
        return e.what();
    }
    return "";
}

// Walks the checks in configure with one bad value at a time. A guard of 30 against a
// neighbourhood of 24 is reported as a buffer problem, while equality, 24 against 24, gets the
// guard message. Anyone who reorders or rewrites these comparisons has to keep that split, since
// callers see the text.
TEST(FeedbackDetectorSettings, EachBadSettingIsRejectedWithItsMessage) {
    const char* rate = "detector sample rate must be positive";
    const char* range = "detector frequency range is invalid";
    const char* hop = "detector hop is outside the window";
    const char* buffer = "detector floor window exceeds its buffer";
    const char* smoothing = "detector bin smoothing must be in (0, 1]";
    const char* guard = "detector floor neighbourhood must exceed its guard";
    const char* frames = "detector persistence must contain frames";
    const char* sustained = "detector sustained persistence must not be shorter than its growing one";
    const char* narrow = "detector range is too narrow for its neighbourhood";
    // Plain const floats can't be read inside a lambda without a capture, which is why the rows
    // using them capture by reference. That is valid because the rows run inside this function,
    // while both values are still alive.
    const float inf = INFINITY, nan = NAN;
    // NaN rows matter because any ordered comparison with NaN is false: a check written as "reject
    // if rate <= 0" would let NaN through. The checks therefore have to be of a form that fails
    // for it. The rows with a huge guard do the same for unsigned arithmetic, where 2 * 2^63 wraps
    // to 0 and would make the required width look tiny.
    const std::vector<Rejection> cases = {
        {"rate 0", [](Settings& s) { s.sampleRate = 0; }, rate},
        {"rate negative", [](Settings& s) { s.sampleRate = -48000; }, rate},
        {"rate NaN", [&](Settings& s) { s.sampleRate = nan; }, rate},
        {"rate infinite", [&](Settings& s) { s.sampleRate = inf; }, rate},
        {"minHz 0", [](Settings& s) { s.minHz = 0; }, range},
        {"minHz NaN", [&](Settings& s) { s.minHz = nan; }, range},
        {"maxHz infinite", [&](Settings& s) { s.maxHz = inf; }, range},
        {"minHz = maxHz", [](Settings& s) { s.minHz = s.maxHz = 1000; }, range},
        {"maxHz above half the rate", [](Settings& s) { s.maxHz = 24001; }, range},
        {"hop 0", [](Settings& s) { s.hop = 0; }, hop},
        {"hop 4096", [](Settings& s) { s.hop = 4096; }, hop},
        {"hop 2049", [](Settings& s) { s.hop = 2049; }, hop},
        {"guard 30 > neighbourhood 24", [](Settings& s) { s.guardBins = 30; }, buffer},
        {"neighbourhood 65 beyond guard 0", [](Settings& s) { s.guardBins = 0, s.neighbourhoodBins = 65; }, buffer},
        {"smoothing 0", [](Settings& s) { s.binSmoothing = 0; }, smoothing},
        {"smoothing above 1", [](Settings& s) { s.binSmoothing = 1.0001f; }, smoothing},
        {"smoothing NaN", [&](Settings& s) { s.binSmoothing = nan; }, smoothing},
        {"guard 24 = neighbourhood 24", [](Settings& s) { s.guardBins = 24; }, guard},
        {"growing persistence 0", [](Settings& s) { s.growingPersistence = 0; }, frames},
        {"sustained 10 < growing 24", [](Settings& s) { s.sustainedPersistence = 10; }, sustained},
        {"4000..4100 Hz at 48 kHz", [](Settings& s) { s.minHz = 4000, s.maxHz = 4100; }, narrow},
        {"guard 2^63 (twice it wraps to 0)",
         [](Settings& s) { s.guardBins = std::uint64_t{1} << 63, s.neighbourhoodBins = s.guardBins + 24; }, narrow},
        {"guard 2048", [](Settings& s) { s.guardBins = 2048, s.neighbourhoodBins = 2072; }, narrow},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Settings are built anew for each row, so one row's bad value can't leak into the next
        // and hide which check fired.
        Settings s;
        c.change(s);
        EXPECT_EQ(rejectionOf(s), c.message);
    }
}

// The order of the checks is part of what a user sees. A rate of 0 together with a minHz of 0 has
// to be reported as a bad rate, because the frequency range can't be judged without a usable rate.
// Moving a check in configure changes which message comes out here.
TEST(FeedbackDetectorSettings, TheFirstFailingCheckNamesTheProblemWhenSeveralAreBad) {
    const std::vector<Rejection> cases = {
        {"rate before range", [](Settings& s) { s.sampleRate = 0, s.minHz = 0; },
         "detector sample rate must be positive"},
        {"range before hop", [](Settings& s) { s.minHz = 0, s.hop = 0; }, "detector frequency range is invalid"},
        {"hop before buffer", [](Settings& s) { s.hop = 0, s.guardBins = 30; }, "detector hop is outside the window"},
        {"buffer before smoothing", [](Settings& s) { s.guardBins = 30, s.binSmoothing = 0; },
         "detector floor window exceeds its buffer"},
        {"smoothing before guard", [](Settings& s) { s.guardBins = 24, s.binSmoothing = 0; },
         "detector bin smoothing must be in (0, 1]"},
        {"guard before persistence", [](Settings& s) { s.guardBins = 24, s.growingPersistence = 0; },
         "detector floor neighbourhood must exceed its guard"},
        {"persistence before sustained", [](Settings& s) { s.growingPersistence = 0, s.sustainedPersistence = 0; },
         "detector persistence must contain frames"},
        {"sustained before narrow range",
         [](Settings& s) { s.sustainedPersistence = 1, s.minHz = 4000, s.maxHz = 4100; },
         "detector sustained persistence must not be shorter than its growing one"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Settings s;
        c.change(s);
        EXPECT_EQ(rejectionOf(s), c.message);
    }
}

// The accepted side of the limits that the rejection table tests from outside: a hop of 2048
// passes where 2049 fails, 64 bins beyond the guard pass where 65 fail, and a maxHz of 24000
// passes where 24001 fails. Together they catch a < that turns into a <=, or the reverse.
TEST(FeedbackDetectorSettings, LimitsThatAreStillAccepted) {
    const std::vector<std::pair<const char*, std::function<void(Settings&)>>> cases = {
        {"hop 1", [](Settings& s) { s.hop = 1; }},
        {"hop 2048", [](Settings& s) { s.hop = 2048; }},
        {"smoothing 1", [](Settings& s) { s.binSmoothing = 1; }},
        {"neighbourhood exactly 64 beyond the guard", [](Settings& s) { s.guardBins = 0, s.neighbourhoodBins = 64; }},
        {"sustained equal to growing", [](Settings& s) { s.sustainedPersistence = s.growingPersistence; }},
        {"maxHz exactly half the rate", [](Settings& s) { s.maxHz = 24000; }},
    };
    for (const auto& [name, change] : cases) {
        SCOPED_TRACE(name);
        Settings s;
        change(s);
        EXPECT_EQ(rejectionOf(s), "");
    }
}

// The search width is unsigned and has no upper limit, so adding it to a bin can wrap: 128 + (2^64
// - 1) gives 127. The search must clip to the analysed range before it adds or subtracts. A width
// of 2048 already covers every bin, so the larger widths have to give the same decisions as that
// one.
TEST(FeedbackDetectorSettings, AnOversizedHarmonicSearchActsLikeTheWholeRange) {
    std::vector<double> x(samplesForDecisions(10), 0.0);
    addSine(x, 3000.0, 0.1);
    addSine(x, 1500.0, 0.01);  // a sub-harmonic region that the wide windows reach
    addNoise(x, 1e-4, 20);
    std::vector<std::vector<Decision>> runs;
    for (std::uint64_t width : {std::uint64_t{2048}, std::uint64_t{1} << 40, ~std::uint64_t{0}}) {
        Settings s;
        s.harmonicSearchBins = width;
        auto d = makeDetector(s);
        runs.push_back(feed(*d, x));  // finishes: the search never walks past the range
    }
    // The run with width 2048 is the reference. Sizes are asserted first because the loop below
    // indexes both lists with the same counter.
    for (std::size_t r = 1; r < runs.size(); ++r) {
        ASSERT_EQ(runs[r].size(), runs[0].size());
        for (std::size_t i = 0; i < runs[0].size(); ++i) {
            EXPECT_EQ(runs[r][i].run, runs[0][i].run);
            EXPECT_EQ(runs[r][i].detected, runs[0][i].detected);
        }
    }
}

// A bin is rate / 2048 wide: 23.4375 Hz at 48 kHz, 46.875 Hz at 96 kHz. The same band therefore
// covers half as many bins at the doubled rate, which is why 4 to 512 becomes 2 to 256. In the
// wide case 24000 Hz falls exactly on bin 1024 and is pulled back to 1023, and 1 Hz would round
// down to bin 0 but starts at 1.
TEST(FeedbackDetectorSettings, BinRangeFollowsRateAndFrequencies) {
    struct Case {
        Settings s;
        std::uint64_t first, last;
    };
    Settings wide;
    wide.minHz = 1.0f;
    wide.maxHz = 24000.0f;
    const std::vector<Case> cases = {
        {channelSettings(48000.0), 4, 512},
        {channelSettings(44100.0), 4, 557},
        {channelSettings(96000.0), 2, 256},
        {wide, 1, 1023},  // bin 0 and the top bin are never analysed
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.s.sampleRate);
        auto d = makeDetector(c.s);
        EXPECT_EQ(d->firstBin, c.first);
        EXPECT_EQ(d->lastBin, c.last);
    }
}

// A failed configure must not leave the old settings running. The detector is first brought to a
// verdict, so that the test can tell a verdict that was dropped from one that was never there.
TEST(FeedbackDetectorSettings, ARejectedDetectorIgnoresInputUntilConfiguredAgain) {
    auto d = makeDetector();
    std::vector<double> x(samplesForDecisions(10), 0.0);
    addSine(x, 3000.0, 0.1);
    addNoise(x, 1e-4, 1);
    feed(*d, x);
    ASSERT_TRUE(d->detected);

    Settings bad;
    bad.hop = 0;
    EXPECT_THROW(d->configure(bad), std::invalid_argument);
    EXPECT_FALSE(d->detected);
    // Pushing into the rejected detector is allowed and has no effect. The input is the same one
    // that set the verdict before, so an empty list of decisions shows that the detector is idle
    // and not just undecided.
    const auto ignored = feed(*d, x);
    EXPECT_TRUE(ignored.empty());
    EXPECT_FALSE(d->detected);

    d->configure(Settings{});
    // Index 7 is the same first detection that a fresh detector gives for a strong sine, so
    // nothing from the earlier run or the failed call shortens or lengthens the wait.
    EXPECT_EQ(firstDetection(feed(*d, x)), 7);
}

// ---------------------------------------------------------------------------------------------------------
// Snapshot and transform

// Windowed frame and power spectrum computed directly from the definition, in double.
std::vector<double> naivePower(const std::vector<double>& frame) {
    const std::size_t n = frame.size();
    std::vector<double> p(n / 2 + 1);
    for (std::size_t k = 0; k <= n / 2; ++k) {
        std::complex<double> acc = 0.0;
        // The product k * t is reduced modulo n in integers before it becomes an angle. A full
        // turn changes nothing, so k = 3 and t = 1000 gives 3000 % 2048 = 952 with the same
        // result, and the small angle keeps the sine and cosine accurate.
        for (std::size_t t = 0; t < n; ++t)
            acc += frame[t] * std::polar(1.0, -2.0 * kPi * static_cast<double>(k * t % n) / static_cast<double>(n));
        p[k] = std::norm(acc);
    }
    return p;
}

// Checks the path from ring to spectrum stage by stage: the windowed frame, its RMS, then the
// power after the transform. The band is opened to bins 1 to 1023 so that nearly the whole
// spectrum is compared.
TEST(FeedbackDetectorSpectrum, SnapshotMatchesADirectTransformOfTheWindowedRing) {
    Settings s;
    s.minHz = 1.0f;
    s.maxHz = 24000.0f;
    struct Case {
        const char* name;
        std::function<void(std::vector<double>&)> make;
    };
    const std::vector<Case> cases = {
        {"sine between bins plus a weaker one",
         [](std::vector<double>& x) {
             addSine(x, 1234.5, 0.5);
             addSine(x, 9000.0, 0.01);
         }},
        {"white noise", [](std::vector<double>& x) { addNoise(x, 0.2, 9); }},
        {"ramp (order of the ring matters)",
         [](std::vector<double>& x) {
             for (std::size_t i = 0; i < x.size(); ++i) x[i] = static_cast<double>(i % 3000) / 3000.0 - 0.5;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto d = makeDetector(s);
        std::vector<double> x(2048 + 700, 0.0);  // the ring has wrapped when the snapshot is taken
        // With a phase of 0 the first snapshot falls on index 2047 and the next one a hop later,
        // on 2559, which is the last sample pushed. By then 512 samples have overwritten the start
        // of the ring, so a frame copied without starting at the oldest sample would come out
        // rotated.
        c.make(x);
        // Feed up to the sample that takes the snapshot after the first fill (phase 0, hop 512): sample 2048.
        for (std::size_t i = 0; i < 2048 + 512; ++i) d->push(static_cast<float>(x[i]));
        // The decision is still 511 samples away, so the snapshot has been taken and its work is
        // unfinished. The frame is compared here, before finishTransform is called.
        ASSERT_TRUE(d->pending);
        // Oldest first: the snapshot saw samples 512 .. 2559.
        std::vector<double> frame(2048);
        double sumSquares = 0.0;
        for (std::size_t n = 0; n < 2048; ++n) {
            // The input is narrowed to float as push received it and then widened again, so the
            // reference squares the same values as the detector. The RMS is taken before the
            // window is applied, while the frame is stored after it.
            const double v = static_cast<float>(x[512 + n]);
            sumSquares += v * v;
            // The divisor is 2047, not 2048, which makes the window symmetric with zeros at both
            // ends. A reference with 2048 would differ slightly from the detector's table over
            // most of the frame.
            frame[n] = v * (0.5 - 0.5 * std::cos(2.0 * kPi * static_cast<double>(n) / 2047.0));
            ASSERT_NEAR(d->frame[n], frame[n], 1e-6);
        }
        EXPECT_NEAR(d->frameRms, std::sqrt(sumSquares / 2048.0), 1e-6);
        d->finishTransform();  // the transform's steps that the hop spreads over its first half
        const auto p = naivePower(frame);
        double peak = 0.0;
        for (double v : p) peak = std::max(peak, v);
        for (std::uint64_t k = d->firstBin; k <= d->lastBin; ++k) {
            // The tolerance has two parts. Rounding in a transform scales with the strongest bin
            // and reaches the weak ones too, so 2e-5 of the peak is allowed everywhere. The second
            // part, 1e-4 of the bin itself, covers relative error in the strong bins.
            ASSERT_NEAR(d->power[k], p[k], 2e-5 * peak + 1e-4 * p[k]) << "bin " << k;
        }
    }
}

// The frame RMS of every snapshot is the sum of squares of the ring's samples, added oldest first in
// double, exactly (long hops keep running sums as the samples come in), also across a clear.
TEST(FeedbackDetectorSpectrum, FrameRmsIsTheOrderedSumOfEverySnapshot) {
    struct Case {
        std::uint64_t hop;
        std::uint64_t phase;
    };
    // The cases place the snapshot at different points of the ring and include hops above, at and
    // just below 512, so that sums gathered over several windows at once and sums taken in one go
    // have to agree with the same reference.
    for (const Case c : {Case{512, 0}, Case{512, 480}, Case{700, 13}, Case{2048, 5}, Case{511, 7}, Case{100, 0}}) {
        SCOPED_TRACE("hop " + std::to_string(c.hop) + " phase " + std::to_string(c.phase));
        Settings s = channelSettings(kRate);
        s.hop = c.hop;
        s.phase = c.phase;
        auto d = makeDetector(s);
        std::vector<double> x(2048 + 9 * 2048, 0.0);
        addNoise(x, 0.05, 21);
        addSine(x, 1000.0, 0.2);
        std::vector<float> fed;
        std::size_t snapshots = 0;
        for (std::size_t i = 0; i < x.size(); ++i) {
            // The clear comes halfway, at sample 10240, with sums in progress for the longer hops.
            // The reference list is emptied too, so a sum that kept any sample from before the
            // clear would differ.
            if (i == x.size() / 2) {
                d->clear();
                fed.clear();
            }
            // The factor climbs from 1 to 1.976 and starts over every 977 samples, so the level
            // differs from window to window and a sum taken over the wrong window shows up.
            const float v = static_cast<float>(x[i] * (1.0 + 1e-3 * static_cast<double>(i % 977)));
            fed.push_back(v);
            const bool was = d->pending;
            const std::uint64_t before = d->remaining;
            d->push(v);
            // Detects that this push took a snapshot. Usually pending goes from false to true. If
            // it was already true, the count of remaining samples jumps up instead of falling, and
            // without that second test such a snapshot would go unchecked.
            if (d->pending && (!was || d->remaining > before)) {
                ++snapshots;
                double sum = 0.0;
                // The start index can't wrap below zero, because a snapshot needs a full ring and
                // so at least 2048 samples since the last clear.
                for (std::size_t n = fed.size() - 2048; n < fed.size(); ++n)
                    sum += static_cast<double>(fed[n]) * static_cast<double>(fed[n]);
                // Equality is exact on purpose. Adding doubles in another order can change the
                // last bits, so running sums have to add the squares oldest first, just as this
                // loop does. Subtracting old samples from one rolling sum would not pass.
                ASSERT_EQ(d->frameRms, static_cast<float>(std::sqrt(sum / 2048.0))) << "sample " << i;
            }
        }
        // Guards against a test that compares nothing. The longest hop, 2048 with phase 5, takes
        // snapshots at 2052, 4100, 6148 and 8196 in each half, 8 in total.
        EXPECT_GE(snapshots, 6u);
    }
}

// A periodic Hann window would leave about 2.4e-6 at the last sample instead of 0, and its halves
// would not mirror. Here the maximum lies between samples 1023 and 1024, so neither reaches
// exactly 1 by formula, and the centre is tested against 0.9999.
TEST(FeedbackDetectorSpectrum, WindowIsTheSymmetricHann) {
    auto d = makeDetector();
    EXPECT_EQ(d->tables->window[0], 0.0f);
    EXPECT_EQ(d->tables->window[2047], 0.0f);
    for (std::size_t n = 0; n < 1024; ++n) ASSERT_EQ(d->tables->window[n], d->tables->window[2047 - n]) << n;
    EXPECT_GT(d->tables->window[1023], 0.9999f);
}

// Follows the detector's progress from push to push to show that no single sample carries much
// more than its share of the bins, and that the work is finished when the decision needs it.
TEST(FeedbackDetectorSpectrum, ProminenceWorkIsSpreadEvenlyAndDoneBeforeTheDecision) {
    struct Case {
        std::uint64_t hop;
        std::uint64_t phase;
    };
    for (const Case c : {Case{512, 0}, Case{512, 96}, Case{100, 0}, Case{2, 0}, Case{2048, 5}}) {
        SCOPED_TRACE("hop " + std::to_string(c.hop) + " phase " + std::to_string(c.phase));
        Settings s = channelSettings(kRate);
        s.hop = c.hop;
        s.phase = c.phase;
        auto d = makeDetector(s);
        // Long enough for exactly three decisions: the third comes on the last sample but one, and
        // the final sample can take only a fourth snapshot.
        std::vector<double> x(2048 + c.phase % c.hop + 3 * c.hop, 0.0);
        addNoise(x, 0.1, 4);
        addSine(x, 2000.0, 0.3);
        const std::uint64_t bins = d->lastBin - d->firstBin + 1;
        // The share is rounded up over hop - 1 samples, because the bins must be done one sample
        // before the decision, plus one bin of slack. For 509 bins and a hop of 100 this is (509 +
        // 98) / 99 + 1 = 7. For a hop of 2 it is 510, so one push may do the whole range. The max
        // keeps the divisor from becoming 0.
        const std::uint64_t most = (bins + c.hop - 2) / std::max<std::uint64_t>(1, c.hop - 1) + 1;
        std::size_t snapshotAt = 0, decisions = 0;
        for (std::size_t i = 0; i < x.size(); ++i) {
            const bool was = d->pending;
            // When no snapshot was pending, progress still belongs to the previous hop, so the
            // count starts from the first bin. Otherwise the difference taken after the push would
            // compare two different snapshots.
            const std::uint64_t before = was ? d->progress : d->firstBin;
            d->push(static_cast<float>(x[i]));
            if (!was && d->pending) {
                snapshotAt = i;
                if (decisions == 0) {
                    EXPECT_EQ(i, 2047 + c.phase % c.hop);  // the first snapshot waits for the phase
                }
            }
            if (d->pending) {
                EXPECT_LE(d->progress - before, most);  // never much more than an even share
                // The snapshot's own sample counts as the first of the hop, so this condition
                // picks sample hop - 1. With a hop of 2 that is the snapshot sample itself, and
                // the whole range has to be done within that push.
                if (i - snapshotAt + 2 == c.hop) {
                    EXPECT_EQ(d->progress, d->lastBin + 1);  // all done one sample early
                }
            }
            // The decision clears pending, and the prominences are checked in that same step,
            // before the next snapshot can replace the power they are compared with. Bins that the
            // bound ruled out may hold a value other than the exact one, which is why the check is
            // not plain equality.
            if (was && !d->pending) {
                ++decisions;
                EXPECT_EQ(i - snapshotAt + 1, c.hop);  // the decision is the hop's last sample
                for (std::uint64_t k = d->firstBin; k <= d->lastBin; ++k)
                    ASSERT_TRUE(keptProminenceIsRight(*d, k))
                        << "bin " << k << ": " << d->prominence[k] << " for " << referenceProminence(*d, k);
            }
        }
        EXPECT_EQ(decisions, 3u);
    }
}

// Near the ends of the range one side of the neighbourhood is cut off. The median then has fewer
// values, and it must not read bins outside the range, which are not part of the analysed
// spectrum.
TEST(FeedbackDetectorSpectrum, EdgeBinsUseOnlyTheNeighboursInsideTheRange) {
    Settings s = channelSettings(kRate);
    s.minProminenceDb = -1000.0f;  // every bin may be a peak: all prominences are worked out
    s.guardBins = 3;
    s.neighbourhoodBins = 24;
    auto d = makeDetector(s);
    std::vector<double> x(samplesForDecisions(1), 0.0);
    addNoise(x, 0.1, 5);
    feed(*d, x);
    // First bin: only upper neighbours; a bin just inside the guard of the lower edge likewise.
    for (std::uint64_t k : {d->firstBin, d->firstBin + 2, d->firstBin + 4, d->lastBin - 3, d->lastBin})
        EXPECT_EQ(d->prominence[k], referenceProminence(*d, k)) << k;

    // A narrow range: every bin still has a neighbour on at least one side.
    Settings narrow = channelSettings(kRate);
    narrow.minHz = 1000.0f;
    narrow.maxHz = 1200.0f;  // bins 43..51
    narrow.minProminenceDb = -1000.0f;
    narrow.guardBins = 3;
    narrow.neighbourhoodBins = 24;
    auto e = makeDetector(narrow);
    // At 23.4375 Hz per bin, 1000 to 1200 Hz is 42.7 to 51.2. In this 9-bin range the middle bin,
    // 47, has only 43 and 51 beyond a guard of 3. One more guard bin would leave it with no
    // neighbour and its median with no values.
    feed(*e, x);
    EXPECT_EQ(e->firstBin, 43u);
    EXPECT_EQ(e->lastBin, 51u);
    for (std::uint64_t k = 43; k <= 51; ++k) EXPECT_EQ(e->prominence[k], referenceProminence(*e, k)) << k;
}

// The slot shifts the schedule by 32 samples per step and repeats after 16, so slots 0 and 16
// decide together, and slot 31 waits as long as slot 15, 480 samples. For slot 7 the first
// decision falls on 2047 + 224 + 511 = 2782. Later decisions follow every 512 samples whatever the
// phase.
TEST(FeedbackDetectorSchedule, NoDecisionBeforeTheRingIsFullAndThePhaseHasPassed) {
    for (int slot : {0, 1, 7, 15, 16, 31}) {
        SCOPED_TRACE(slot);
        auto d = makeDetector(channelSettings(kRate, slot));
        std::vector<double> x(samplesForDecisions(3) + 15 * 32, 0.0);
        addNoise(x, 0.01, 2);
        const auto ds = feed(*d, x);
        const std::size_t phase = static_cast<std::size_t>(slot & 15) * 32;
        ASSERT_GE(ds.size(), 3u);
        EXPECT_EQ(ds[0].sample, 2047 + phase + 511);
        EXPECT_EQ(ds[1].sample, ds[0].sample + 512);
        EXPECT_EQ(ds[2].sample, ds[1].sample + 512);

        // clear() starts the whole wait again.
        d->clear();
        const auto again = feed(*d, x);
        ASSERT_FALSE(again.empty());
        EXPECT_EQ(again[0].sample, 2047 + phase + 511);
    }
}

// The smallest hop leaves no samples over which to spread work, so one push takes the snapshot,
// transforms it, works out the prominences and decides. The run is 1 at index 2047, when the ring
// fills, and reaches 8 at index 2054, where the verdict is set.
TEST(FeedbackDetectorSchedule, HopOfOneDecidesOnEverySampleOnceTheRingIsFull) {
    Settings s = channelSettings(kRate);
    s.hop = 1;
    auto d = makeDetector(s);
    std::vector<double> x(2048 + 20, 0.0);
    addSine(x, 3000.0, 0.1);
    addNoise(x, 1e-4, 19);
    for (std::size_t i = 0; i < x.size(); ++i) {
        d->push(static_cast<float>(x[i]));
        EXPECT_FALSE(d->pending);  // snapshot and decision in the same sample
        EXPECT_EQ(d->run, i < 2047 ? 0u : i - 2046) << i;
        EXPECT_EQ(d->detected, i >= 2047 + 7) << i;
    }
}

// ---------------------------------------------------------------------------------------------------------
// Decision

// The index of the decision at which a track started that is still running at decision `at`.
void expectDetectedAtRun(const std::vector<Decision>& ds, std::uint64_t run) {
    const long at = firstDetection(ds);
    ASSERT_GE(at, 0) << "never detected";
    EXPECT_EQ(ds[static_cast<std::size_t>(at)].run, run);
    // One uninterrupted track up to that decision.
    ASSERT_GE(at + 1, static_cast<long>(run));
    for (std::uint64_t i = 0; i < run; ++i) EXPECT_EQ(ds[static_cast<std::size_t>(at) - i].run, run - i);
}

// A peak of at least 65 dB counts as strong and needs 8 decisions, at each rate and slot. The slot
// delays the schedule but not the count, so the first detection has index 7 throughout.
TEST(FeedbackDetectorDecision, StrongSteadySineIsFlaggedAtTheEighthCandidateDecision) {
    struct Case {
        double rate;
        int slot;
        double hz;
        double positionTolerance;  // bins
    };
    // Near the bottom of the range the bins have neighbours on one side only, so the most prominent bin may
    // be the one next to the strongest.
    for (const Case c : {Case{48000.0, 0, 3000.0, 0.05}, Case{44100.0, 5, 3000.0, 0.05},
                         Case{96000.0, 15, 7000.0, 0.05}, Case{48000.0, 9, 150.0, 0.6}}) {
        SCOPED_TRACE(std::to_string(c.rate) + " Hz, slot " + std::to_string(c.slot) + ", sine " + std::to_string(c.hz));
        auto d = makeDetector(channelSettings(c.rate, c.slot));
        // The extra 480 samples cover the largest phase, that of slot 15, so this case also gets
        // its 20 decisions.
        std::vector<double> x(samplesForDecisions(20) + 480, 0.0);
        addSine(x, c.hz, 0.1, c.rate);
        addNoise(x, 1e-4, 3);
        const auto ds = feed(*d, x);
        ASSERT_GE(ds.size(), 20u);
        EXPECT_GE(ds[0].maxProminence, 65.0f);
        EXPECT_EQ(firstDetection(ds), 7);
        expectDetectedAtRun(ds, 8);
        for (std::size_t i = 7; i < ds.size(); ++i) EXPECT_TRUE(ds[i].detected) << i;  // and it stays set
        // The position is in bins, hz * 2048 / rate: 3000 Hz at 48 kHz is 128, and 7000 Hz at 96
        // kHz is about 149.3. For 150 Hz the true value is 6.4, and the wide tolerance of 0.6
        // accepts the bin beside the strongest one.
        EXPECT_NEAR(d->trackPos, c.hz * 2048.0 / c.rate, c.positionTolerance);
    }
}

// Between 45 and 65 dB the number of frames required depends on whether the peak grew. Both halves
// use the same sine and end over the same floor, so only the history differs: growth leads to a
// verdict at run 24, and no growth delays it to run 96.
TEST(FeedbackDetectorDecision, ModerateSineNeedsTwentyFourFramesWhenItGrewAndNinetySixWhenItDidNot) {
    // A 3 kHz sine about 52 dB above a white floor: a candidate, but not strong.
    const double amplitude = 0.1, quietFloor = 0.0055, loudFloor = 0.05;
    {
        SCOPED_TRACE("grew: the sine appears over a settled floor");
        auto d = makeDetector();
        const std::size_t start = samplesForDecisions(60);
        std::vector<double> x(samplesForDecisions(130), 0.0);
        addNoise(x, quietFloor, 6);
        // The sine is made in its own buffer and then added at the offset, so that it begins at
        // the start of its wave and not with a jump.
        std::vector<double> sine(x.size() - start, 0.0);
        addSine(sine, 3000.0, amplitude);
        for (std::size_t i = 0; i < sine.size(); ++i) x[start + i] += sine[i];
        const auto ds = feed(*d, x);
        const long at = firstDetection(ds);
        ASSERT_GE(at, 0);
        EXPECT_GE(ds[static_cast<std::size_t>(at)].maxProminence, 45.0f);
        EXPECT_LT(ds[static_cast<std::size_t>(at)].maxProminence, 65.0f);
        EXPECT_EQ(d->growthCount, 8u);
        expectDetectedAtRun(ds, 24);
    }
    {
        SCOPED_TRACE("did not grow: the sine was there all along, only the floor fell");
        auto d = makeDetector();
        const std::size_t drop = samplesForDecisions(120);
        std::vector<double> x(samplesForDecisions(250), 0.0);
        addSine(x, 3000.0, amplitude);
        // The loud floor is about 19 dB above the quiet one (0.05 / 0.0055 is about 9.1). The 52
        // dB peak therefore stands only about 33 dB out of it, below the 45 dB a candidate needs,
        // and the track can't begin until the floor drops.
        addNoise(x, loudFloor, 7, 0, drop);
        addNoise(x, quietFloor, 8, drop);
        const auto ds = feed(*d, x);
        for (std::size_t i = 0; i < 110; ++i) ASSERT_EQ(ds[i].run, 0u) << "not a candidate under the loud floor";
        const long at = firstDetection(ds);
        ASSERT_GE(at, 0);
        // The peak's prominence jumps when the floor falls, but its own power does not. Growth
        // must be measured on the power, or this case would be flagged at run 24.
        EXPECT_LT(d->growthCount, 8u);
        EXPECT_LT(ds[static_cast<std::size_t>(at)].maxProminence, 65.0f);
        expectDetectedAtRun(ds, 96);
    }
}

// Pure or steady peaks between bin 11 and the upper end of the band are flagged at run 17 instead
// of 8. The last four rows separate the two signs of a voice: a strong second harmonic alone still
// passes at 17, and so does wavering alone, but both together hold the verdict back for the whole
// signal.
TEST(FeedbackDetectorDecision, VoiceBandPeaksWaitForTheVoiceGuard) {
    struct Case {
        const char* name;
        double hz;
        double secondHarmonic;  // amplitude relative to the fundamental
        double vibratoHz;       // depth of a 5 Hz vibrato
        std::uint64_t run;      // run at the first detection, 0 = never
    };
    const std::vector<Case> cases = {
        {"3 kHz, outside the band", 3000.0, 0.0, 0.0, 8},
        {"240 Hz: bin 10 lies below the band", 240.0, 0.0, 0.0, 8},
        {"260 Hz: bin 11 lies inside", 260.0, 0.0, 0.0, 17},
        {"500 Hz pure", 500.0, 0.0, 0.0, 17},
        {"1050 Hz pure", 1050.0, 0.0, 0.0, 17},
        {"1200 Hz: above the band", 1200.0, 0.0, 0.0, 8},
        {"500 Hz steady with a strong second harmonic", 500.0, 0.1, 0.0, 17},
        {"500 Hz wavering, pure", 500.0, 0.0, 3.0, 17},
        {"500 Hz wavering with a strong second harmonic", 500.0, 0.1, 3.0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto d = makeDetector();
        std::vector<double> x(samplesForDecisions(60), 0.0);
        const double hz = c.hz, depth = c.vibratoHz;
        // The 3 Hz depth at 500 Hz is only about 0.13 bin, so the wavering shows in the refined
        // position and not in the bin number. The second harmonic wavers twice as far in Hz, as
        // the harmonic of a real voice does.
        addTone(x,
                {[=](std::size_t i) { return hz + depth * std::sin(2.0 * kPi * 5.0 * static_cast<double>(i) / kRate); },
                 [](std::size_t) { return 0.1; }});
        if (c.secondHarmonic > 0.0)
            addTone(x, {[=](std::size_t i) {
                            return 2.0 * (hz + depth * std::sin(2.0 * kPi * 5.0 * static_cast<double>(i) / kRate));
                        },
                        [&](std::size_t) { return 0.1 * c.secondHarmonic; }});
        addNoise(x, 1e-4, 10);
        const auto ds = feed(*d, x);
        EXPECT_GE(ds[5].run, 1u) << "a candidate";
        if (c.run == 0) {
            EXPECT_EQ(firstDetection(ds), -1);
            // Without this, a track that kept breaking off would also give no detection and the
            // case would pass for the wrong reason.
            EXPECT_GT(ds.back().run, 17u) << "tracked all along, only the guard refused it";
        } else {
            expectDetectedAtRun(ds, c.run);
        }
    }
}

// The table shows what disqualifies a peak: two harmonics in range that are strong enough. The 2
// kHz tone has its 3rd and 5th at 6 and 10 kHz and is refused. The 3 kHz tone with the same levels
// has its 5th at 15 kHz, beyond the band, so one harmonic is left and it stays a candidate. Two
// harmonics at -40 dB are too weak to count.
TEST(FeedbackDetectorDecision, HarmonicRichTonesAreNeverCandidates) {
    struct Case {
        const char* name;
        double hz;
        std::vector<double> harmonics;  // amplitudes of harmonics 1, 2, 3, ...
        bool candidate;
    };
    const std::vector<Case> cases = {
        {"200 Hz, six harmonics", 200.0, {1.0, 0.6, 0.45, 0.35, 0.25, 0.2}, false},
        {"1500 Hz, 2nd and 3rd at -12 dB", 1500.0, {1.0, 0.25, 0.25}, false},
        {"2 kHz, 3rd and 5th at -20 dB", 2000.0, {1.0, 0.0, 0.1, 0.0, 0.1}, false},
        {"3 kHz, 3rd at -20 dB, 5th out of range", 3000.0, {1.0, 0.0, 0.1, 0.0, 0.1}, true},
        {"3 kHz, only the 2nd at -20 dB", 3000.0, {1.0, 0.1}, true},
        {"3 kHz, 2nd and 3rd at -40 dB", 3000.0, {1.0, 0.01, 0.01}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto d = makeDetector();
        std::vector<double> x(samplesForDecisions(30), 0.0);
        for (std::size_t h = 0; h < c.harmonics.size(); ++h)
            if (c.harmonics[h] > 0.0) addSine(x, c.hz * static_cast<double>(h + 1), 0.1 * c.harmonics[h]);
        addNoise(x, 1e-4, 11);
        const auto ds = feed(*d, x);
        if (c.candidate) {
            expectDetectedAtRun(ds, 8);
        } else {
            for (const auto& dec : ds) {
                // A run of 0 could also come from a peak that isn't prominent enough. This line
                // excludes that, so the zero must be due to the harmonics.
                EXPECT_GE(dec.maxProminence, 45.0f) << "prominent enough to matter";
                ASSERT_EQ(dec.run, 0u);
            }
        }
    }
}

// A strong 3 kHz peak (bin 128) over a louder but less prominent tone at one of its sub-harmonics: the
// tone sits in a band of dense low-level partials, so the 3 kHz bin stays the most prominent one. A
// region at one half or one third of the peak holding more than twice its power makes the peak a
// harmonic of something else; at one quarter, or at 1.44 times the power, it does not.
TEST(FeedbackDetectorDecision, PowerAtOneHalfOrOneThirdOfThePeakRejectsIt) {
    struct Case {
        const char* name;
        double subHz;   // centre of the band of partials, and of the tone when it has one
        double subAmp;  // 0: the band alone
        bool candidate;
    };
    const Case cases[] = {
        {"band at 1 kHz alone", 1000.0, 0.0, true},
        {"1 kHz at 1.44 times the power", 1000.0, 0.12, true},
        {"1 kHz (one third) at four times the power", 1000.0, 0.2, false},
        {"1.5 kHz (one half) at four times the power", 1500.0, 0.2, false},
        {"750 Hz (one quarter) at four times the power", 750.0, 0.2, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto d = makeDetector();
        std::vector<double> x(samplesForDecisions(30), 0.0);
        addSine(x, 3000.0, 0.1);
        if (c.subAmp > 0.0) addSine(x, c.subHz, c.subAmp);
        Noise phases(17);
        // The partials are 4 Hz apart and span 400 Hz on either side, so about six fall in each
        // bin. They lift the median around the sub-harmonic tone, which lowers its prominence
        // without adding much to its power. The varied phases keep them from adding up to a pulse.
        for (int i = 0; i < 200; ++i) {
            const double hz = c.subHz - 400.0 + 4.0 * i, phase = 3.0 * phases.next();
            for (std::size_t n = 0; n < x.size(); ++n)
                x[n] += 2e-4 * std::sin(2.0 * kPi * hz * static_cast<double>(n) / kRate + phase);
        }
        addNoise(x, 1e-4, 13);
        const auto ds = feed(*d, x);
        if (c.candidate) {
            expectDetectedAtRun(ds, 8);
            EXPECT_NEAR(ds.back().trackPos, 128.0f, 0.5f);
        } else {
            for (const auto& dec : ds) {
                // Shows that the most prominent peak would have passed the strong limit, so the
                // track stays at 0 because of the power at the sub-harmonic. Power goes with the
                // square of the amplitude: 0.12 against 0.1 gives 1.44, and 0.2 gives 4.
                EXPECT_GE(dec.maxProminence, 65.0f) << "strong enough to be flagged if it counted";
                ASSERT_EQ(dec.run, 0u) << dec.trackPos << " " << dec.maxProminence;
            }
        }
    }
}

TEST(FeedbackDetectorDecision, MovingPeaks) {
    // All about 52 dB prominent (not strong) and grown, unless said otherwise.
    struct Case {
        const char* name;
        std::function<double(std::size_t)> hz;
        double floor;
        long detectedRun;  // 0 = never
    };
    const auto frameOf = [](std::size_t i) { return static_cast<double>(i) / kHop; };
    const double bin = kRate / 2048.0;
    const std::vector<Case> cases = {
        {"gliding up 0.1 bin per frame: monotonic", [=](std::size_t i) { return 3000.0 + 0.1 * bin * frameOf(i); },
         0.0055, 24},
        {"gliding down 0.15 bin per frame: monotonic", [=](std::size_t i) { return 6000.0 - 0.15 * bin * frameOf(i); },
         0.0055, 24},
        {"wavering by a bin back and forth: neither steady nor monotonic",
         [=](std::size_t i) { return 3000.0 + bin * std::sin(2.0 * kPi * frameOf(i) / 12.0); }, 0.0055, 0},
        {"the same wavering when strong",
         [=](std::size_t i) { return 3000.0 + bin * std::sin(2.0 * kPi * frameOf(i) / 12.0); }, 1e-4, 8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto d = makeDetector();
        const std::size_t start = samplesForDecisions(60);
        std::vector<double> x(samplesForDecisions(200), 0.0);
        addNoise(x, c.floor, 12);
        std::vector<double> tone(x.size() - start, 0.0);
        addTone(tone, {c.hz, [](std::size_t) { return 0.1; }});
        // The tone's frequency functions count from its own start, so a glide begins at its stated
        // frequency when the tone enters and not 60 decisions earlier.
        for (std::size_t i = 0; i < tone.size(); ++i) x[start + i] += tone[i];
        const auto ds = feed(*d, x);
        if (c.detectedRun == 0) {
            EXPECT_EQ(firstDetection(ds), -1);
            EXPECT_GT(ds.back().run, 96u) << "tracked all along";
        } else {
            expectDetectedAtRun(ds, static_cast<std::uint64_t>(c.detectedRun));
        }
    }
}

// The second tone is about 16 dB above the first while it is on, so the most prominent peak
// switches roughly every 6 frames. With an offset above 3 bins each switch starts a new track, and
// 6 frames are too few for the 8 a strong peak needs. With an offset of 2 bins the track carries
// over and the verdict comes at 8.
TEST(FeedbackDetectorDecision, APeakThatJumpsMoreThanThreeBinsRestartsItsTrack) {
    // A strong 3 kHz sine, and a stronger one `offset` bins higher that fades in and out every 6 frames, so
    // the most prominent peak moves back and forth between them.
    struct Case {
        double offset;
        bool restarts;
    };
    for (const Case c : {Case{5.0, true}, Case{-4.0, true}, Case{2.0, false}}) {
        SCOPED_TRACE(c.offset);
        auto d = makeDetector();
        const double bin = kRate / 2048.0;
        std::vector<double> x(samplesForDecisions(40), 0.0);
        // One period is 12 hops: a raised-cosine rise, full level until 6 hops, a matching fall,
        // then silence. The smooth edges avoid clicks, whose wide spectrum would lift the floor
        // and cost the peak its candidacy.
        const auto envelope = [](std::size_t i) {
            const double t = static_cast<double>(i % (12 * kHop)), on = 6.0 * kHop, ramp = 1024.0;
            if (t < ramp) return 0.5 - 0.5 * std::cos(kPi * t / ramp);
            if (t < on) return 1.0;
            if (t < on + ramp) return 0.5 + 0.5 * std::cos(kPi * (t - on) / ramp);
            return 0.0;
        };
        addSine(x, 3000.0, 0.05);
        addTone(x, {[=](std::size_t) { return 3000.0 + c.offset * bin; },
                    [&](std::size_t i) { return 0.3 * envelope(i); }});
        addNoise(x, 1e-4, 13);
        const auto ds = feed(*d, x);
        std::size_t restarts = 0;
        for (std::size_t i = 1; i < ds.size(); ++i) {
            ASSERT_GT(ds[i].run, 0u) << "every frame is a candidate";
            if (ds[i].run == 1) {
                ++restarts;
                EXPECT_GT(std::fabs(ds[i].trackPos - ds[i - 1].trackPos), 3.0f);
            }
        }
        if (c.restarts) {
            EXPECT_GE(restarts, 5u);
            EXPECT_EQ(firstDetection(ds), -1);
        } else {
            EXPECT_EQ(restarts, 0u);
            expectDetectedAtRun(ds, 8);
        }
    }
}

// The level test works on the snapshot's RMS, apart from the prominence test. The noise is so
// faint that the faded sine still stands out strongly, which leaves the level as the one reason
// for the track to end.
TEST(FeedbackDetectorDecision, AQuietSnapshotEndsTheTrack) {
    // A strong 3 kHz sine that fades smoothly to a quiet level for 9 frames and back. RMS of a sine =
    // amplitude / sqrt(2): 0.0035 -> 0.00247 (below 0.003), 0.0045 -> 0.00318 (above).
    struct Case {
        double quietAmplitude;
        bool ends;
    };
    for (const Case c : {Case{0.0035, true}, Case{0.0045, false}}) {
        SCOPED_TRACE(c.quietAmplitude);
        auto d = makeDetector();
        const double quietFrom = static_cast<double>(samplesForDecisions(5));
        const double quietTo = static_cast<double>(samplesForDecisions(14)), ramp = 1536.0;
        // The fade is linear in the logarithm. Halfway to 0.0035 the amplitude is sqrt(0.1 *
        // 0.0035), about 0.0187, and not the mean of about 0.052, so the change is even in dB and
        // adds little to the neighbouring bins.
        const auto amplitude = [&](std::size_t i) {
            const double t = static_cast<double>(i);
            double m = 0.0;  // 0 loud .. 1 quiet, a raised-cosine move in dB
            if (t >= quietFrom && t < quietFrom + ramp)
                m = 0.5 - 0.5 * std::cos(kPi * (t - quietFrom) / ramp);
            else if (t >= quietFrom + ramp && t < quietTo)
                m = 1.0;
            else if (t >= quietTo && t < quietTo + ramp)
                m = 0.5 + 0.5 * std::cos(kPi * (t - quietTo) / ramp);
            return std::exp(std::log(0.1) + (std::log(c.quietAmplitude) - std::log(0.1)) * m);
        };
        std::vector<double> x(samplesForDecisions(30), 0.0);
        addTone(x, {[](std::size_t) { return 3000.0; }, amplitude});
        addNoise(x, 1e-6, 15);
        const auto ds = feed(*d, x, 0, true);
        // The fade begins before the eighth decision, but that decision's frame still holds loud
        // samples, so both cases reach a verdict first. The quiet part then tests whether an
        // existing verdict is withdrawn.
        EXPECT_EQ(firstDetection(ds), 7);
        expectDetectedAtRun(ds, 8);
        std::size_t ended = 0;
        for (std::size_t i = 8; i < ds.size(); ++i) {
            // Exact, also for the quiet snapshots whose prominences the detector never works out.
            EXPECT_GE(ds[i].referenceMaxProminence, 65.0f) << "the peak itself stays strong";
            if (ds[i].run == 0) {
                ++ended;
                EXPECT_FALSE(ds[i].detected);
            }
        }
        if (c.ends) {
            // A quiet snapshot sets the run to 0 and drops the verdict at once. When the level
            // returns, counting begins again from 1, so the last run stays below 20 although there
            // are about 30 decisions.
            EXPECT_GE(ended, 3u);
            EXPECT_TRUE(ds.back().detected) << "a new track once the level is back";
            EXPECT_LT(ds.back().run, 20u);
        } else {
            EXPECT_EQ(ended, 0u);
            EXPECT_EQ(ds.back().run, ds.size());
        }
    }
}

// The refined position comes from the peak bin and its neighbours. The sine on bin 4 sits on the
// first analysed bin, which has no analysed neighbour below it, so the position must be exactly 4,
// with a tolerance of 0. The sine at 128.5 lies midway and may be reached from either bin by the
// full half step.
TEST(FeedbackDetectorDecision, PositionIsRefinedByAtMostHalfABinAndNotAtTheEdges) {
    struct Case {
        double bins;        // sine frequency in bins
        float expectedPos;  // tracked position at the first candidate decision
        float tolerance;
    };
    Settings s = channelSettings(kRate);
    for (const Case c :
         {Case{128.0, 128.0f, 0.02f}, Case{128.3, 128.3f, 0.1f}, Case{128.5, 128.5f, 0.1f}, Case{4.0, 4.0f, 0.0f}}) {
        SCOPED_TRACE(c.bins);
        auto d = makeDetector(s);
        std::vector<double> x(samplesForDecisions(1), 0.0);
        addSine(x, c.bins * kRate / 2048.0, 0.1);
        addNoise(x, 1e-4, 16);
        const auto ds = feed(*d, x);
        ASSERT_EQ(ds.size(), 1u);
        ASSERT_EQ(ds[0].run, 1u);
        EXPECT_NEAR(ds[0].trackPos, c.expectedPos, c.tolerance);
    }
}

// After a clear the detector must behave as if newly made. The second feed shows this better than
// the fields do: any history, partly filled ring or run left over would move the first detection
// away from index 7.
TEST(FeedbackDetectorDecision, ClearDropsTheVerdictAndTheTrack) {
    auto d = makeDetector();
    std::vector<double> x(samplesForDecisions(10), 0.0);
    addSine(x, 3000.0, 0.1);
    addNoise(x, 1e-4, 17);
    feed(*d, x);
    ASSERT_TRUE(d->detected);
    d->clear();
    EXPECT_FALSE(d->detected);
    EXPECT_EQ(d->run, 0u);
    EXPECT_FALSE(d->primed);
    EXPECT_EQ(firstDetection(feed(*d, x)), 7);
}

// ---------------------------------------------------------------------------------------------------------
// Feeding in runs

// Everything a later sample or decision reads, compared bit for bit (`at` names the sample in a failure).
void expectSameState(const Detector& a, const Detector& b, std::size_t at) {
    // The arguments are taken by reference so that arrays keep their type and sizeof covers the
    // whole array instead of a pointer. Comparing bytes also tells 0 from -0 and accepts equal NaN
    // patterns, which == would not.
    auto same = [](const auto& x, const auto& y) { return std::memcmp(&x, &y, sizeof x) == 0; };
    ASSERT_TRUE(same(a.ring, b.ring)) << at;
    ASSERT_TRUE(same(a.power, b.power)) << at;
    ASSERT_TRUE(same(a.smoothedPower, b.smoothedPower)) << at;
    ASSERT_TRUE(same(a.prominence, b.prominence)) << at;
    ASSERT_TRUE(same(a.windowSums, b.windowSums)) << at;
    ASSERT_TRUE(same(a.history, b.history)) << at;
    // Gathers the single values so that one comparison covers them and a failure prints both
    // lists. The integers need a cast because braces refuse a narrowing conversion to double.
    const auto scalars = [](const Detector& d) {
        return std::vector<double>{double(d.writeIndex),
                                   double(d.filled),
                                   double(d.sinceSnapshot),
                                   double(d.countdown),
                                   double(d.run),
                                   d.trackPos,
                                   d.driftSum,
                                   d.driftAbsSum,
                                   d.frameRms,
                                   double(d.growthCount),
                                   double(d.detected),
                                   double(d.primed),
                                   double(d.remaining),
                                   double(d.pending),
                                   double(d.progress),
                                   double(d.shareEnd),
                                   double(d.shareRemainder),
                                   double(d.transformStep),
                                   double(d.transformCountdown),
                                   double(d.untilWindowStart),
                                   double(d.windowsStarted),
                                   double(d.snapshotsTaken)};
    };
    ASSERT_EQ(scalars(a), scalars(b)) << at;
}

// pushRun over runs of every length gives what push gives sample by sample: while the ring fills, through
// the first snapshot's delay, with and without running sums, with the transform spread or at once, over
// silence, noise and a growing howl that is detected.
TEST(FeedbackDetectorRuns, FeedingInRunsMatchesFeedingSampleBySample) {
    struct Case {
        const char* name;
        std::uint64_t hop, phase;
    };
    const Case cases[] = {{"channel hop", 512, 96},    {"long hop", 1024, 0},     {"odd hop", 700, 333},
                          {"no running sums", 300, 7}, {"whole window", 2048, 5}, {"transform at once", 100, 0}};
    // Silence, quiet noise (no snapshot loud enough for a candidate), then a howl over faint noise.
    std::vector<float> x(samplesForDecisions(60));
    Noise n(23);
    for (std::size_t i = 0; i < x.size(); ++i) {
        const double t = static_cast<double>(i) / kRate;
        const double v = i < 12000 ? 1e-3 * n.next() : 0.1 * std::sin(2.0 * kPi * 2500.0 * t) + 1e-4 * n.next();
        x[i] = i < 3000 ? 0.0f : static_cast<float>(v);
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Settings s = channelSettings(kRate);
        s.hop = c.hop;
        s.phase = c.phase;
        auto one = makeDetector(s), runs = makeDetector(s);
        std::uint64_t lengths = 0x9E3779B97F4A7C15ull;
        bool detected = false;
        for (std::size_t at = 0; at < x.size();) {
            // A simple generator with well-defined unsigned wrap-around gives the same lengths
            // each time, so a failure can be repeated. The high bits are used because the low bits
            // of such a generator repeat quickly. Lengths run from 1 to 97, cut to what is left,
            // so run boundaries drift against every hop in the table.
            lengths = lengths * 6364136223846793005ull + 1442695040888963407ull;
            const std::size_t k = std::min<std::size_t>(x.size() - at, 1 + (lengths >> 33) % 97);
            for (std::size_t i = at; i < at + k; ++i) one->push(x[i]);
            runs->pushRun(x.data() + at, k);
            at += k;
            expectSameState(*one, *runs, at);
            // Remembers whether the verdict was set at some point, so that the comparison is known
            // to have covered the decision logic and not just silence.
            detected = detected || one->detected;
        }
        EXPECT_TRUE(detected);
    }
}

// ---------------------------------------------------------------------------------------------------------
// Real-time rules

TEST(FeedbackDetectorRealTime, FeedingNeverAllocatesOrLocks) {
    auto d = makeDetector();
    std::vector<float> x(samplesForDecisions(12));
    Noise n(18);
    for (std::size_t i = 0; i < x.size(); ++i)
        x[i] =
            static_cast<float>(0.1 * std::sin(2.0 * kPi * 3000.0 * static_cast<double>(i) / kRate) + 1e-4 * n.next());
    RtGuard guard;
    for (float v : x) d->push(v);  // snapshots, transforms, prominence shares and decisions
    d->clear();
    // These 3000 samples fill the ring and end after its first snapshot, so the clear that follows
    // is also exercised in the middle of a hop.
    for (std::size_t i = 0; i < 3000; ++i) d->push(x[i]);
    d->clear();
    // Blocks of 64 samples, with the last one shortened so that the read stays inside the vector
    // when its size is not a multiple of 64.
    for (std::size_t i = 0; i < x.size(); i += 64) d->pushRun(x.data() + i, std::min<std::size_t>(64, x.size() - i));
    // The guard is stopped before the result is checked, because reporting a failure builds
    // strings and would count as an allocation itself.
    guard.stop();
    EXPECT_TRUE(guard.clean()) << guard.describe();
}

}  // namespace
