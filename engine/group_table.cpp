#include "engine/group_table.h"

#include <bit>
#include <cstddef>
#include <cstring>

namespace sorvoautomixer::automix {

namespace {

using namespace group_table_detail;

inline void storeFloat(GroupTable::Word& word, float value) {
    word.store(std::bit_cast<std::uint32_t>(value), dataStore);
}

inline void store64(GroupTable::Word (&words)[2], std::uint64_t value) {
    words[0].store(static_cast<std::uint32_t>(value), dataStore);
    words[1].store(static_cast<std::uint32_t>(value >> 32), dataStore);
}

struct RawLabel {
    std::uint32_t text[GroupTable::kLabelBytes / 4];
    std::uint32_t colour, generation;
};

inline void loadLabel(const GroupTable::Slot& s, RawLabel& l) {
    for (int w = 0; w < GroupTable::kLabelBytes / 4; ++w) l.text[w] = s.labelText[w].load(dataLoad);
    l.colour = s.labelColour.load(dataLoad);
    l.generation = s.labelGeneration.load(dataLoad);
}

}  // namespace

GroupTable& GroupTable::instance() {
    // Constant-initialised: no allocation, no construction order, nothing to tear down. The table starts
    // 4 bytes before a 16-byte boundary, 60 bytes into a cache line: every slot's report part (80 bytes
    // from offset 4) then lies on exactly two cache lines, where a table on a line boundary puts every
    // fourth one on three. Each hop every instance writes its report and reads all the others, so each
    // line less is one transfer between cores less.
    struct alignas(64) Placed {
        std::uint32_t lead[15] = {};
        GroupTable table;
    };
    static_assert(offsetof(Placed, table) == 60);
    static constinit Placed placed;
    return placed.table;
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
    releaseFence();

    const std::uint32_t flags = (report.valid ? kValid : 0u) | (report.active ? kActive : 0u) |
                                (report.priority ? kPriority : 0u) | (report.talking ? kTalking : 0u) |
                                (report.voiceFast ? kVoiceFast : 0u) |
                                ((static_cast<std::uint32_t>(report.group) & 0xFFu) << kGroupShift);
    s.flags.store(flags, dataStore);
    storeFloat(s.levelDb, report.levelDb);
    storeFloat(s.floorDb, report.floorDb);
    storeFloat(s.referenceDb, report.referenceDb);
    storeFloat(s.weightDb, report.weightDb);
    storeFloat(s.feedback, report.feedback);
    store64(s.floorToken, report.floorToken);
    store64(s.heartbeat, report.heartbeat);
    store64(s.projectId, report.projectId);
    s.reportGeneration.store(claim >> 1, dataStore);
    storeFloat(s.rangeDb, report.rangeDb);
    store64(s.settingsVersion, report.settingsVersion);
    storeFloat(s.rideDb, report.rideDb);
    storeFloat(s.targetDb, report.targetDb);
    storeFloat(s.gainDb, report.gainDb);

    s.reportSequence.store(sequence + 2u, std::memory_order_release);
}

void GroupTable::writeLabel(int slot, const Label& label) {
    if (!inRange(slot)) return;
    Slot& s = slots[static_cast<std::size_t>(slot)];
    const std::uint32_t claim = s.claim.load(relaxed);
    const std::uint32_t sequence = s.labelSequence.load(relaxed) & ~1u;
    s.labelSequence.store(sequence + 1u, relaxed);
    releaseFence();

    // Bytes go into the words in memory order, so the slot holds the text as it reads.
    char text[kLabelBytes];
    std::memcpy(text, label.text, sizeof text);
    text[kLabelBytes - 1] = 0;
    for (int w = 0; w < kLabelBytes / 4; ++w) {
        std::uint32_t word;
        std::memcpy(&word, text + 4 * w, sizeof word);
        s.labelText[w].store(word, dataStore);
    }
    const std::uint32_t colour = (label.hasColour ? kHasColour : 0u) | (std::uint32_t{label.r} << 16) |
                                 (std::uint32_t{label.g} << 8) | std::uint32_t{label.b};
    s.labelColour.store(colour, dataStore);
    s.labelGeneration.store(claim >> 1, dataStore);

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
