#include "engine/group_view.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "engine/cpu_features.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace sorvoautomixer::automix {

namespace {

inline float raw(const MicReport& r) {
    return r.levelDb - r.referenceDb + r.weightDb;
}

// The raw score minus the howl amount's share of it (only a positive score is reduced).
inline float penalised(const MicReport& r) {
    const float score = raw(r);
    return score - (score > 0.0f ? score : 0.0f) * r.feedback;
}

// The report words the view reads, loaded inside one seqlock attempt; 64-bit values are joined as they
// are loaded, so nothing is stored in halves and read back whole.
struct Words {
    std::uint32_t flags, levelDb, floorDb, referenceDb, weightDb, feedback;
    std::uint64_t floorToken, heartbeat, projectId;
    std::uint32_t generation, rangeDb;
    std::uint64_t settingsVersion;
    std::uint32_t rideDb, targetDb;
};

// Joined in a register: left to itself the compiler may keep the halves apart and later read them back
// from the stack as one 64-bit load, which no store forwards to.
[[gnu::always_inline]] inline std::uint64_t joined(std::uint32_t low, std::uint32_t high) {
    std::uint64_t value = group_table_detail::join64(low, high);
    asm("" : "+r"(value));
    return value;
}

[[gnu::always_inline]] inline void loadWords(const GroupTable::Slot& s, Words& w) {
    using namespace group_table_detail;
    w.flags = s.flags.load(dataLoad);
    w.levelDb = s.levelDb.load(dataLoad);
    w.floorDb = s.floorDb.load(dataLoad);
    w.referenceDb = s.referenceDb.load(dataLoad);
    w.weightDb = s.weightDb.load(dataLoad);
    w.feedback = s.feedback.load(dataLoad);
    w.floorToken = joined(s.floorToken[0].load(dataLoad), s.floorToken[1].load(dataLoad));
    w.heartbeat = joined(s.heartbeat[0].load(dataLoad), s.heartbeat[1].load(dataLoad));
    w.projectId = joined(s.projectId[0].load(dataLoad), s.projectId[1].load(dataLoad));
    w.generation = s.reportGeneration.load(dataLoad);
    w.rangeDb = s.rangeDb.load(dataLoad);
    w.settingsVersion = joined(s.settingsVersion[0].load(dataLoad), s.settingsVersion[1].load(dataLoad));
    w.rideDb = s.rideDb.load(dataLoad);
    w.targetDb = s.targetDb.load(dataLoad);
}

// Finite from the bit pattern: an exponent below all ones.
inline bool finiteBits(std::uint32_t bits) {
    return (bits & 0x7F800000u) != 0x7F800000u;
}

inline float asFloat(std::uint32_t bits) {
    return std::bit_cast<float>(bits);
}

constexpr double kLn10Over10 = 0.23025850929940456840;  // 10^(x/10) = exp(x ln10 / 10)

#if defined(__x86_64__)
// exp(x) for |x| <= kFastLimit, four at a time, within a few units in the last place: x = n ln2 + r with
// |r| <= ln2/2 (ln2 in two parts, the first exact in any product with n), exp(r) by its Taylor series to
// r^12 (the tail is below 2e-16 of the sum), times 2^n built in the exponent bits. The series is summed in
// pairs and powers of r (Estrin's scheme) rather than by Horner's rule: five dependent steps instead of
// twelve, so the four terms of one call and those of the next overlap in the processor.
constexpr double kFastLimit = 700.0;

__attribute__((target("avx"), always_inline)) inline __m256d c(double v) {
    return _mm256_set1_pd(v);
}
__attribute__((target("avx"), always_inline)) inline __m256d add(__m256d a, __m256d b) {
    return _mm256_add_pd(a, b);
}
__attribute__((target("avx"), always_inline)) inline __m256d mul(__m256d a, __m256d b) {
    return _mm256_mul_pd(a, b);
}

__attribute__((target("avx"), always_inline)) inline __m256d fastExp4(__m256d x) {
    const __m256d t = add(mul(x, c(1.4426950408889634074)), c(0x1.8p52));  // rounds x log2(e) to an integer
    const __m256d n = _mm256_sub_pd(t, c(0x1.8p52));
    const __m256d r =
        _mm256_sub_pd(_mm256_sub_pd(x, mul(n, c(6.93147180369123816490e-01))), mul(n, c(1.90821492927058770002e-10)));
    const __m256d r2 = mul(r, r);
    const __m256d r4 = mul(r2, r2);
    const __m256d r8 = mul(r4, r4);
    // Coefficients 1/k! in pairs: (1/k! + r/(k+1)!).
    const __m256d p0 = add(c(1.0), r);
    const __m256d p2 = add(c(0.5), mul(r, c(1.0 / 6.0)));
    const __m256d p4 = add(c(1.0 / 24.0), mul(r, c(1.0 / 120.0)));
    const __m256d p6 = add(c(1.0 / 720.0), mul(r, c(1.0 / 5040.0)));
    const __m256d p8 = add(c(1.0 / 40320.0), mul(r, c(1.0 / 362880.0)));
    const __m256d p10 = add(c(1.0 / 3628800.0), mul(r, c(1.0 / 39916800.0)));
    const __m256d q0 = add(p0, mul(p2, r2));                                       // terms 0..3
    const __m256d q4 = add(p4, mul(p6, r2));                                       // terms 4..7
    const __m256d q8 = add(add(p8, mul(p10, r2)), mul(c(1.0 / 479001600.0), r4));  // terms 8..12
    const __m256d p = add(add(q0, mul(q4, r4)), mul(q8, r8));
    // 2^n: the integer's bits plus the exponent bias, moved into the exponent field (two halves: AVX has
    // no 256-bit integer arithmetic).
    const __m256i bits = _mm256_castpd_si256(t);
    const __m128i bias = _mm_set1_epi64x(1023);
    const __m128i low = _mm_slli_epi64(_mm_add_epi64(_mm256_castsi256_si128(bits), bias), 52);
    const __m128i high = _mm_slli_epi64(_mm_add_epi64(_mm256_extractf128_si256(bits, 1), bias), 52);
    return mul(p, _mm256_castsi256_pd(_mm256_insertf128_si256(_mm256_castsi128_si256(low), high, 1)));
}

// Adds the lanes of x that `used` selects to total, and notes whether all of x is in the fast range.
__attribute__((target("avx"), always_inline)) inline void accumulate(__m256d x, __m256d used, __m256d& total,
                                                                     __m256d& inRange) {
    const __m256d magnitude = _mm256_castsi256_pd(_mm256_set1_epi64x(0x7FFFFFFFFFFFFFFFll));
    inRange =
        _mm256_and_pd(inRange, _mm256_cmp_pd(_mm256_and_pd(x, magnitude), _mm256_set1_pd(kFastLimit), _CMP_LE_OQ));
    total = _mm256_add_pd(total, _mm256_and_pd(fastExp4(x), used));
}

// The sum of exp(args[i]) by fastExp4; false when an argument is out of range or not a number.
__attribute__((target("avx"))) bool fastSum(const double* args, int terms, double& sum) {
    __m256d total = _mm256_setzero_pd();
    __m256d inRange = _mm256_castsi256_pd(_mm256_set1_epi64x(-1));
    const __m256d all = _mm256_castsi256_pd(_mm256_set1_epi64x(-1));
    int e = 0;
    for (; e + 4 <= terms; e += 4) accumulate(_mm256_loadu_pd(args + e), all, total, inRange);
    if (e < terms) {
        // The last one to three terms, the unused lanes masked out of the sum.
        alignas(32) double lanes[4] = {0.0, 0.0, 0.0, 0.0};
        alignas(32) std::int64_t used[4] = {0, 0, 0, 0};
        for (int k = 0; e + k < terms; ++k) {
            lanes[k] = args[e + k];
            used[k] = -1;
        }
        accumulate(_mm256_load_pd(lanes),
                   _mm256_castsi256_pd(_mm256_load_si256(reinterpret_cast<const __m256i*>(used))), total, inRange);
    }
    alignas(32) double parts[4];
    _mm256_store_pd(parts, total);
    sum = (parts[0] + parts[1]) + (parts[2] + parts[3]);
    return _mm256_movemask_pd(inRange) == 0xF;
}
#else
inline bool fastSum(const double*, int, double&) {
    return false;
}
#endif
}  // namespace

namespace group_view_detail {

bool fastShareAvailable() {
    return processorHasAvx();
}

bool fastExpSum(const double* args, int terms, double& sum) {
    return processorHasAvx() && fastSum(args, terms, sum);
}

// Each fast term is within 1e-14 of libm's, and any two orders of adding 64 positive terms stay within
// 1e-13 of each other, so the exact sum lies within a relative 4e-12 of the fast one (a wide margin), and
// its -10 log10 within 10 log10(e) x 4e-12 < 2e-11 dB. When both ends of that interval, widened by a margin
// for the logarithms' own rounding, give the same float, it is the exact path's float too: rounding to
// float is monotonic.
bool boundedShare(const double* args, int terms, float& share) {
    double sum = 0.0;
    if (!fastExpSum(args, terms, sum)) return false;
    const double g = -10.0 * std::log10(sum);
    const double reach = 2e-11 + 1e-12 + 1e-14 * std::fabs(g);
    const float a = static_cast<float>(g - reach);
    const float b = static_cast<float>(g + reach);
    if (a != b) return false;
    share = a;
    return true;
}

}  // namespace group_view_detail

// The scan reads the slots' words itself (the same seqlock reads and staleness memory as
// GroupTable::Reader::forEach) and decodes only what the view uses, only for its own group.
GroupView view(const GroupTable::Reader& reader, int slot, const MicReport& own) {
    using namespace group_table_detail;
    GroupView result;
    result.rangeDb = own.rangeDb;
    result.rideDb = own.rideDb;
    result.targetDb = own.targetDb;
    result.settingsVersion = own.settingsVersion;
    if (reader.table == nullptr) return result;

    int authority = -1;      // slot whose settings were adopted; -1 while the own settings stand
    float maxScore = -1e9f;  // of the penalised scores
    float topScore = -1e9f;  // of the entries' scores, the own one raw
    // Admitted entries: their scores and flag words, and all their flags ORed together.
    float scores[GroupTable::kSlots];
    std::uint32_t entryFlags[GroupTable::kSlots];
    std::uint32_t anyFlags = 0;
    // Kept in locals through the scan (the result is only written at the end).
    int count = 0;
    std::uint64_t maxToken = 0;  // also the token held by `winner`
    int winner = -1;
    float rangeDb = result.rangeDb, rideDb = result.rideDb, targetDb = result.targetDb;
    std::uint64_t settingsVersion = result.settingsVersion;
    const std::int32_t ownGroup = own.group;
    const std::uint64_t ownProject = own.projectId;
    const std::uint64_t now = reader.ownCounter;
    const std::uint64_t staleLimit = reader.staleLimit;

    // Other cores rewrite their slots every hop: ask for every line the scan reads at once, so the
    // transfers overlap instead of following one another slot by slot. The report part's first and last
    // words lie on its two lines wherever the table starts; the claim word, on a line only claims and
    // labels write, is normally in the cache already.
    for (const GroupTable::Slot& s : reader.table->slots) {
        __builtin_prefetch(&s.reportSequence);
        __builtin_prefetch(&s.targetDb);
    }

    for (int i = 0; i < GroupTable::kSlots; ++i) {
        const GroupTable::Slot& s = reader.table->slots[static_cast<std::size_t>(i)];
        const std::uint32_t claim = s.claim.load(std::memory_order_acquire);
        if (!(claim & GroupTable::kInUse)) continue;
        Words w;
        if (!readConsistent(s.reportSequence, w, [&s](Words& raw) { loadWords(s, raw); })) continue;
        const std::uint32_t generation = claim >> 1;
        if (w.generation != generation) continue;  // written by an earlier owner of the slot
        if (!(w.flags & GroupTable::kValid)) continue;

        if (!reader.seen[static_cast<std::size_t>(i)].fresh(generation, w.heartbeat, now, staleLimit)) continue;

        if (static_cast<std::int32_t>((w.flags >> GroupTable::kGroupShift) & 0xFFu) != ownGroup ||
            w.projectId != ownProject)
            continue;

        // Settings travel even from inactive members: highest version, then lowest slot.
        {
            bool adopt = false;
            if (w.settingsVersion > settingsVersion) {
                adopt = true;
            } else if (w.settingsVersion == settingsVersion && i != slot) {
                adopt = authority == -1 ? i < slot : i < authority;
            }
            if (adopt && finiteBits(w.rangeDb) && finiteBits(w.rideDb) && finiteBits(w.targetDb)) {
                rangeDb = asFloat(w.rangeDb);
                rideDb = asFloat(w.rideDb);
                targetDb = asFloat(w.targetDb);
                settingsVersion = w.settingsVersion;
                authority = i;
            }
        }

        if (!(w.flags & GroupTable::kActive) || !finiteBits(w.levelDb) || !finiteBits(w.referenceDb) ||
            !finiteBits(w.floorDb))
            continue;
        // The last place is kept for the own microphone. (count <= i here, so it never exceeds the last place.)
        if (count == GroupTable::kSlots - 1 && i != slot) continue;

        const float rawScore = asFloat(w.levelDb) - asFloat(w.referenceDb) + asFloat(w.weightDb);
        const float score = rawScore - (rawScore > 0.0f ? rawScore : 0.0f) * asFloat(w.feedback);
        scores[count] = i == slot ? rawScore : score;
        if (scores[count] > topScore) topScore = scores[count];
        entryFlags[count] = w.flags;
        anyFlags |= w.flags;
        ++count;
        if (score > maxScore) maxScore = score;

        // The largest non-zero token holds the floor; equal tokens go to the lower slot, which in slot
        // order is the one that got there first.
        if (w.floorToken > maxToken) {
            maxToken = w.floorToken;
            winner = i;
        }
    }
    const bool anyVoiceFast = (anyFlags & GroupTable::kVoiceFast) != 0;

    result.count = count;
    result.anyVoiceFast = anyVoiceFast;
    result.maxToken = maxToken;
    result.winner = winner;
    result.rangeDb = rangeDb;
    result.rideDb = rideDb;
    result.targetDb = targetDb;
    result.settingsVersion = settingsVersion;
    if (result.count == 0) return result;

    constexpr std::uint32_t kPriorityTalking = GroupTable::kPriority | GroupTable::kTalking;
    if (anyFlags & GroupTable::kPriority) {
        for (int e = 0; e < count; ++e) {
            if ((entryFlags[e] & kPriorityTalking) == kPriorityTalking && scores[e] >= maxScore - 12.0f) {
                result.priorityTalker = true;
                break;
            }
        }
    }

    float range = result.rangeDb;
    range = range < 0.0f ? 0.0f : (range > 30.0f ? 30.0f : range);
    const float floorGainDb = -range;

    float share = floorGainDb;
    if (!result.priorityTalker || own.priority) {
        // Power sum relative to the own raw score; the own term is exactly 1.
        const double ownRaw = raw(own);
        double args[GroupTable::kSlots];
        int terms = 0;
        float top = -1e9f;
        if (!result.priorityTalker) {
            // Every entry takes part: a plain map, which the compiler does several at a time.
            for (int e = 0; e < count; ++e) args[e] = (static_cast<double>(scores[e]) - ownRaw) * kLn10Over10;
            terms = count;
            top = topScore;
        } else {
            for (int e = 0; e < count; ++e) {
                if (!(entryFlags[e] & GroupTable::kPriority)) continue;
                args[terms++] = (static_cast<double>(scores[e]) - ownRaw) * kLn10Over10;
                if (scores[e] > top) top = scores[e];
            }
        }
        // Every argument bit for bit last hop's?
        const std::size_t argBytes = static_cast<std::size_t>(terms) * sizeof(double);
        const bool repeated = terms == reader.lastTerms && std::memcmp(args, reader.lastArgs.data(), argBytes) == 0;
        if (!repeated) {
            std::memcpy(reader.lastArgs.data(), args, argBytes);
            // The exact sum is zero only when every term underflows; the fast one's terms are all positive.
            float fast;
            if (terms >= 8 && group_view_detail::boundedShare(args, terms, fast)) {  // libm is quicker for a few
                reader.lastPositive = true;
                reader.lastShare = fast;
            } else {
                double sum = 0.0;
                for (int e = 0; e < terms; ++e) sum += std::exp(args[e]);
                reader.lastPositive = sum > 0.0;
                reader.lastShare = reader.lastPositive ? static_cast<float>(-10.0 * std::log10(sum)) : 0.0f;
            }
            reader.lastTerms = terms;
        }
        if (reader.lastPositive) {
            share = reader.lastShare;
            result.isLoudest = penalised(own) >= top - 1e-4f;
        }
    } else {
        reader.lastTerms = -1;  // no share worked out for these arguments
    }
    result.shareGainDb = share < floorGainDb ? floorGainDb : (share < 0.0f ? share : 0.0f);
    result.holdGainDb = result.winner == slot ? 0.0f : floorGainDb;
    return result;
}

}  // namespace sorvoautomixer::automix
