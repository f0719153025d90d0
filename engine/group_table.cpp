#include "engine/group_table.h"

#include <bit>
#include <cstring>

namespace sorvoautomixer::automix {

namespace {

constexpr auto relaxed = std::memory_order_relaxed;

inline bool inRange(int slot) {
    return static_cast<unsigned>(slot) < static_cast<unsigned>(GroupTable::kSlots);
}

inline void storeFloat(GroupTable::Word& word, float value) {
    word.store(std::bit_cast<std::uint32_t>(value), relaxed);
}

inline void store64(GroupTable::Word (&words)[2], std::uint64_t value) {
    words[0].store(static_cast<std::uint32_t>(value), relaxed);
    words[1].store(static_cast<std::uint32_t>(value >> 32), relaxed);
}

inline std::uint64_t join64(std::uint32_t low, std::uint32_t high) {
    return static_cast<std::uint64_t>(low) | (static_cast<std::uint64_t>(high) << 32);
}

// The report words as loaded inside one attempt; decoded only after the attempt succeeded.
struct RawReport {
    std::uint32_t flags, levelDb, floorDb, referenceDb, weightDb, feedback;
    std::uint32_t floorToken[2], heartbeat[2], projectId[2];
    std::uint32_t generation, rangeDb;
    std::uint32_t settingsVersion[2];
    std::uint32_t rideDb, targetDb, gainDb;
};

inline void loadReport(const GroupTable::Slot& s, RawReport& r) {
    r.flags = s.flags.load(relaxed);
    r.levelDb = s.levelDb.load(relaxed);
    r.floorDb = s.floorDb.load(relaxed);
    r.referenceDb = s.referenceDb.load(relaxed);
    r.weightDb = s.weightDb.load(relaxed);
    r.feedback = s.feedback.load(relaxed);
    r.floorToken[0] = s.floorToken[0].load(relaxed);
    r.floorToken[1] = s.floorToken[1].load(relaxed);
    r.heartbeat[0] = s.heartbeat[0].load(relaxed);
    r.heartbeat[1] = s.heartbeat[1].load(relaxed);
    r.projectId[0] = s.projectId[0].load(relaxed);
    r.projectId[1] = s.projectId[1].load(relaxed);
    r.generation = s.reportGeneration.load(relaxed);
    r.rangeDb = s.rangeDb.load(relaxed);
    r.settingsVersion[0] = s.settingsVersion[0].load(relaxed);
    r.settingsVersion[1] = s.settingsVersion[1].load(relaxed);
    r.rideDb = s.rideDb.load(relaxed);
    r.targetDb = s.targetDb.load(relaxed);
    r.gainDb = s.gainDb.load(relaxed);
}

struct RawLabel {
    std::uint32_t text[GroupTable::kLabelBytes / 4];
    std::uint32_t colour, generation;
};

inline void loadLabel(const GroupTable::Slot& s, RawLabel& l) {
    for (int w = 0; w < GroupTable::kLabelBytes / 4; ++w) l.text[w] = s.labelText[w].load(relaxed);
    l.colour = s.labelColour.load(relaxed);
    l.generation = s.labelGeneration.load(relaxed);
}

// Seqlock read side: up to four attempts back to back; an odd or changed sequence fails the attempt.
template <class Raw, class Load>
inline bool readConsistent(const GroupTable::Word& sequence, Raw& raw, Load load) {
    for (int attempt = 0; attempt < GroupTable::kReadAttempts; ++attempt) {
        const std::uint32_t before = sequence.load(std::memory_order_acquire);
        if (before & 1u) continue;
        load(raw);
        std::atomic_thread_fence(std::memory_order_acquire);
        if (sequence.load(relaxed) == before) return true;
    }
    return false;
}

}  // namespace

GroupTable& GroupTable::instance() {
    // Constant-initialised: no allocation, no construction order, nothing to tear down.
    static constinit GroupTable table;
    return table;
}

int GroupTable::claimSlot() {
    for (int i = 0; i < kSlots; ++i) {
        Word& claim = slots[static_cast<std::size_t>(i)].claim;
        std::uint32_t w = claim.load(std::memory_order_seq_cst);
        if (w & kInUse) continue;
        // In use and one more generation. A lost race moves on: the slot is not tried again.
        if (claim.compare_exchange_strong(w, w + 3u, std::memory_order_seq_cst)) return i;
    }
    return -1;
}

void GroupTable::releaseSlot(int slot) {
    if (!inRange(slot)) return;
    slots[static_cast<std::size_t>(slot)].claim.fetch_and(~kInUse, std::memory_order_seq_cst);
}

void GroupTable::write(int slot, const MicReport& report) {
    if (!inRange(slot)) return;
    Slot& s = slots[static_cast<std::size_t>(slot)];
    const std::uint32_t claim = s.claim.load(relaxed);
    // Normally even; odd only after a write that never finished, which this one then completes.
    const std::uint32_t sequence = s.reportSequence.load(relaxed) & ~1u;
    s.reportSequence.store(sequence + 1u, relaxed);
    std::atomic_thread_fence(std::memory_order_release);

    const std::uint32_t flags = (report.valid ? kValid : 0u) | (report.active ? kActive : 0u) |
                                (report.priority ? kPriority : 0u) | (report.talking ? kTalking : 0u) |
                                (report.voiceFast ? kVoiceFast : 0u) |
                                ((static_cast<std::uint32_t>(report.group) & 0xFFu) << kGroupShift);
    s.flags.store(flags, relaxed);
    storeFloat(s.levelDb, report.levelDb);
    storeFloat(s.floorDb, report.floorDb);
    storeFloat(s.referenceDb, report.referenceDb);
    storeFloat(s.weightDb, report.weightDb);
    storeFloat(s.feedback, report.feedback);
    store64(s.floorToken, report.floorToken);
    store64(s.heartbeat, report.heartbeat);
    store64(s.projectId, report.projectId);
    s.reportGeneration.store(claim >> 1, relaxed);
    storeFloat(s.rangeDb, report.rangeDb);
    store64(s.settingsVersion, report.settingsVersion);
    storeFloat(s.rideDb, report.rideDb);
    storeFloat(s.targetDb, report.targetDb);
    storeFloat(s.gainDb, report.gainDb);

    s.reportSequence.store(sequence + 2u, std::memory_order_release);
}

bool GroupTable::read(int slot, MicReport& report, unsigned& generation) const {
    if (!inRange(slot)) return false;
    const Slot& s = slots[static_cast<std::size_t>(slot)];
    const std::uint32_t claim = s.claim.load(std::memory_order_acquire);
    if (!(claim & kInUse)) return false;
    const std::uint32_t current = claim >> 1;

    RawReport r;
    if (!readConsistent(s.reportSequence, r, [&s](RawReport& raw) { loadReport(s, raw); })) return false;
    if (r.generation != current) return false;  // written by an earlier owner of the slot

    report.valid = (r.flags & kValid) != 0;
    report.active = (r.flags & kActive) != 0;
    report.priority = (r.flags & kPriority) != 0;
    report.talking = (r.flags & kTalking) != 0;
    report.voiceFast = (r.flags & kVoiceFast) != 0;
    report.group = static_cast<std::int32_t>((r.flags >> kGroupShift) & 0xFFu);
    report.levelDb = std::bit_cast<float>(r.levelDb);
    report.floorDb = std::bit_cast<float>(r.floorDb);
    report.referenceDb = std::bit_cast<float>(r.referenceDb);
    report.weightDb = std::bit_cast<float>(r.weightDb);
    report.feedback = std::bit_cast<float>(r.feedback);
    report.floorToken = join64(r.floorToken[0], r.floorToken[1]);
    report.heartbeat = join64(r.heartbeat[0], r.heartbeat[1]);
    report.projectId = join64(r.projectId[0], r.projectId[1]);
    report.rangeDb = std::bit_cast<float>(r.rangeDb);
    report.settingsVersion = join64(r.settingsVersion[0], r.settingsVersion[1]);
    report.rideDb = std::bit_cast<float>(r.rideDb);
    report.targetDb = std::bit_cast<float>(r.targetDb);
    report.gainDb = std::bit_cast<float>(r.gainDb);
    generation = current;
    return true;
}

void GroupTable::writeLabel(int slot, const Label& label) {
    if (!inRange(slot)) return;
    Slot& s = slots[static_cast<std::size_t>(slot)];
    const std::uint32_t claim = s.claim.load(relaxed);
    const std::uint32_t sequence = s.labelSequence.load(relaxed) & ~1u;
    s.labelSequence.store(sequence + 1u, relaxed);
    std::atomic_thread_fence(std::memory_order_release);

    // Bytes go into the words in memory order, so the slot holds the text as it reads.
    char text[kLabelBytes];
    std::memcpy(text, label.text, sizeof text);
    text[kLabelBytes - 1] = 0;
    for (int w = 0; w < kLabelBytes / 4; ++w) {
        std::uint32_t word;
        std::memcpy(&word, text + 4 * w, sizeof word);
        s.labelText[w].store(word, relaxed);
    }
    const std::uint32_t colour = (label.hasColour ? kHasColour : 0u) | (std::uint32_t{label.r} << 16) |
                                 (std::uint32_t{label.g} << 8) | std::uint32_t{label.b};
    s.labelColour.store(colour, relaxed);
    s.labelGeneration.store(claim >> 1, relaxed);

    s.labelSequence.store(sequence + 2u, std::memory_order_release);
}

bool GroupTable::readLabel(int slot, Label& label) const {
    if (!inRange(slot)) return false;
    const Slot& s = slots[static_cast<std::size_t>(slot)];
    const std::uint32_t claim = s.claim.load(std::memory_order_acquire);
    if (!(claim & kInUse)) return false;

    RawLabel l;
    if (!readConsistent(s.labelSequence, l, [&s](RawLabel& raw) { loadLabel(s, raw); })) return false;
    if (l.generation != (claim >> 1)) return false;

    std::memcpy(label.text, l.text, sizeof label.text);
    label.text[kLabelBytes - 1] = 0;
    label.hasColour = (l.colour & kHasColour) ? 1 : 0;
    label.r = static_cast<std::uint8_t>(l.colour >> 16);
    label.g = static_cast<std::uint8_t>(l.colour >> 8);
    label.b = static_cast<std::uint8_t>(l.colour);
    return true;
}

}  // namespace sorvoautomixer::automix
