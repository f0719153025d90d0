#include "engine/group_view.h"

#include <bit>
#include <cmath>
#include <cstdint>

namespace sorvoautomixer::automix {

namespace {

inline float raw(const MicReport& r) { return r.levelDb - r.referenceDb + r.weightDb; }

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

}  // namespace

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

    int authority = -1;  // slot whose settings were adopted; -1 while the own settings stand
    float maxScore = -1e9f;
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
    // transfers overlap instead of following one another slot by slot.
    for (const GroupTable::Slot& s : reader.table->slots) {
        __builtin_prefetch(&s.claim);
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

    // Power sum relative to the own raw score; the own term is exactly 1.
    constexpr double kLn10Over10 = 0.23025850929940456840;  // 10^(x/10) = exp(x ln10 / 10)
    const float ownRaw = raw(own);
    double sum = 0.0;
    float top = -1e9f;
    // An entry whose argument is bit for bit last hop's takes last hop's value from the reader (in a group
    // whose membership holds, entry e is the same slot hop after hop).
    const auto term = [&](int e) {
        const double x = (static_cast<double>(scores[e]) - static_cast<double>(ownRaw)) * kLn10Over10;
        const std::size_t at = static_cast<std::size_t>(e);
        const std::uint64_t key = std::bit_cast<std::uint64_t>(x);
        double power;
        if (reader.expKey[at] == key) {
            power = reader.expValue[at];
        } else {
            power = std::exp(x);
            reader.expKey[at] = key;
            reader.expValue[at] = power;
        }
        sum += power;
        if (scores[e] > top) top = scores[e];
    };
    if (result.priorityTalker) {
        for (int e = 0; e < count; ++e)
            if (entryFlags[e] & GroupTable::kPriority) term(e);
    } else {
        for (int e = 0; e < count; ++e) term(e);
    }

    float share = floorGainDb;
    if ((!result.priorityTalker || own.priority) && sum > 0.0) {
        share = static_cast<float>(-10.0 * std::log10(sum));
        result.isLoudest = penalised(own) >= top - 1e-4f;
    }
    result.shareGainDb = share < floorGainDb ? floorGainDb : (share < 0.0f ? share : 0.0f);
    result.holdGainDb = result.winner == slot ? 0.0f : floorGainDb;
    return result;
}

}  // namespace sorvoautomixer::automix
