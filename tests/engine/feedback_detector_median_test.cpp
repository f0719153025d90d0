// Howl detector: the neighbourhood median, and the bound that rules bins out, on spectra that are hard for
// them (many equal values, a long run of one value, infinities, a NaN), against the median taken from scratch.
#include "engine/feedback_detector.h"

#include "support/howl_signals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <vector>

namespace {

using howltest::Detector;
using howltest::referenceProminence;

// Equal, or both NaN (an infinite bin over an infinite median).
bool same(float a, float b) {
    return a == b || (std::isnan(a) && std::isnan(b));
}

// Puts `fill` into the analysed bins as the snapshot would, then works out every prominence in small
// steps, as the spread over the hop does.
void evaluate(Detector& d, const std::function<double(std::uint64_t)>& fill) {
    bool nan = false;
    for (std::uint64_t k = d.firstBin; k <= d.lastBin; ++k) {
        d.power[k] = fill(k);
        nan = nan || std::isnan(d.power[k]);
    }
    d.orderedSpectrum = !nan;
    d.progress = d.firstBin;
    for (std::uint64_t end = d.firstBin; end <= d.lastBin + 1; end += 3) d.evaluateProminences(end);
    d.evaluateProminences(d.lastBin + 1);
}

std::uint64_t hash(std::uint64_t k) {
    k = (k ^ (k >> 31)) * 0x7fb5d329728ea185ull;
    return k ^ (k >> 27);
}

TEST(FeedbackDetectorMedian, MedianMatchesTheSortedNeighbourhood) {
    constexpr double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* name;
        std::function<double(std::uint64_t)> fill;
    };
    const std::vector<Case> cases = {
        {"few distinct values", [](std::uint64_t k) { return static_cast<double>(hash(k) % 4); }},
        {"two values, mostly one", [](std::uint64_t k) { return hash(k) % 7 == 0 ? 2.0 : 0.5; }},
        {"long flat run inside noise",
         [](std::uint64_t k) { return k > 100 && k < 300 ? 1e-3 : static_cast<double>(hash(k) % 1000) * 1e-6; }},
        {"all zero", [](std::uint64_t) { return 0.0; }},
        {"rising then falling", [](std::uint64_t k) { return k < 250 ? static_cast<double>(k) : 500.0 - k; }},
        {"infinities here and there",
         [](std::uint64_t k) { return hash(k) % 5 == 0 ? inf : static_cast<double>(hash(k) % 100); }},
        {"tiny and huge", [](std::uint64_t k) { return hash(k) % 2 ? 1e-300 : 1e300; }},
    };
    struct Range {
        std::uint64_t guard, neighbourhood;
    };
    // At a threshold of -1000 dB every bin is worked out; at 0 dB and at the default 45 dB only the bins
    // that can reach it, the others being ruled out by the bound.
    for (const float threshold : {-1000.0f, 0.0f, 45.0f}) {
        for (const Range r : {Range{3, 24}, Range{0, 1}, Range{0, 64}, Range{10, 12}}) {
            for (const auto& c : cases) {
                SCOPED_TRACE(std::string(c.name) + ", guard " + std::to_string(r.guard) + ", neighbourhood " +
                             std::to_string(r.neighbourhood) + ", threshold " + std::to_string(threshold));
                auto d = std::make_unique<Detector>();
                Detector::Settings s;
                s.guardBins = r.guard;
                s.neighbourhoodBins = r.neighbourhood;
                s.minProminenceDb = threshold;
                d->configure(s);
                evaluate(*d, c.fill);
                for (std::uint64_t k = d->firstBin; k <= d->lastBin; ++k) {
                    if (threshold < -300.0f)
                        ASSERT_PRED2(same, d->prominence[k], referenceProminence(*d, k)) << "bin " << k;
                    else
                        ASSERT_TRUE(howltest::keptProminenceIsRight(*d, k))
                            << "bin " << k << ": " << d->prominence[k] << " for " << referenceProminence(*d, k);
                }
            }
        }
    }
}

// A NaN has no place in an ordering: the bins before it still get their true prominence, and nothing
// goes wrong after it.
TEST(FeedbackDetectorMedian, NanInTheSpectrumLeavesTheOtherNeighbourhoodsExact) {
    auto d = std::make_unique<Detector>();
    d->configure(Detector::Settings{});
    const std::uint64_t bad = 200;
    evaluate(*d, [&](std::uint64_t k) {
        return k == bad ? std::numeric_limits<double>::quiet_NaN() : static_cast<double>(hash(k) % 1000);
    });
    const std::uint64_t reach = d->settings.neighbourhoodBins;
    for (std::uint64_t k = d->firstBin; k <= d->lastBin; ++k) {
        if (k + reach >= bad) break;
        ASSERT_EQ(d->prominence[k], referenceProminence(*d, k)) << "bin " << k;
    }
}

}  // namespace
