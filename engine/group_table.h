#pragma once

// The process-wide table through which all plug-in instances of one host process meet.
//
// 64 fixed slots; each holds a claim word, one MicReport and one Label. Each data part has its own
// sequence counter (one writer, any number of readers, bounded retries). Nothing here locks,
// allocates or makes a system call, so the whole table is usable from the audio thread.
//
// The slot layout below is a binary contract between instances (possibly of different builds loaded
// into one process): every word is a 32-bit atomic, 64-bit values are two words (low word first),
// floats are stored as their IEEE-754 bit patterns.

#include <array>
#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace sorvoautomixer::automix {

// One microphone's published state for one hop.
struct MicReport {
    bool valid = false;  // produced by the engine; readers skip reports without it
    bool active = true;  // takes part in sharing (not bypassed)
    bool priority = false;
    std::int32_t group = 0;  // 0..3 written; only the low byte is stored, a read gives 0..255
    float levelDb = -140.0f;
    float floorDb = -140.0f;
    float referenceDb = -140.0f;
    float weightDb = 0.0f;
    float feedback = 0.0f;  // howl amount 0..1
    bool talking = false;
    bool voiceFast = false;
    std::uint64_t floorToken = 0;
    std::uint64_t heartbeat = 0;
    std::uint64_t projectId = 0;
    float rangeDb = 10.0f;
    float rideDb = 0.0f;
    float targetDb = -20.0f;
    std::uint64_t settingsVersion = 0;
    float gainDb = 0.0f;
};

class GroupTable {
public:
    static constexpr int kSlots = 64;
    static constexpr int kLabelBytes = 48;  // the text holds at most 47 bytes and a NUL
    static constexpr int kReadAttempts = 4;

    using Word = std::atomic<std::uint32_t>;

    // Flag bits of the report's flags word.
    static constexpr std::uint32_t kValid = 1u << 0;
    static constexpr std::uint32_t kActive = 1u << 1;
    static constexpr std::uint32_t kPriority = 1u << 2;
    static constexpr std::uint32_t kTalking = 1u << 3;
    static constexpr std::uint32_t kVoiceFast = 1u << 4;
    static constexpr int kGroupShift = 8;
    // Claim word: bit 0 in use, bits 1..31 the generation.
    static constexpr std::uint32_t kInUse = 1u;
    // Colour word: bit 24 hasColour, then red, green, blue.
    static constexpr std::uint32_t kHasColour = 1u << 24;

    // 36 words, 144 bytes. Offsets are checked below.
    struct Slot {
        Word claim{0};
        // Report part.
        Word reportSequence{0};
        Word flags{0};
        Word levelDb{0};
        Word floorDb{0};
        Word referenceDb{0};
        Word weightDb{0};
        Word feedback{0};
        Word floorToken[2]{};
        Word heartbeat[2]{};
        Word projectId[2]{};
        Word reportGeneration{0};
        Word rangeDb{0};
        Word settingsVersion[2]{};
        Word rideDb{0};
        Word targetDb{0};
        Word gainDb{0};
        // Label part.
        Word labelSequence{0};
        Word labelText[kLabelBytes / 4]{};
        Word labelColour{0};
        Word labelGeneration{0};
    };

    // One slot's published label.
    struct Label {
        char text[kLabelBytes] = {};  // NUL-terminated UTF-8, at most 47 bytes
        std::uint8_t hasColour = 0;
        std::uint8_t r = 0;
        std::uint8_t g = 0;
        std::uint8_t b = 0;
    };

    // One reader's view of the table, with its own staleness memory. Belongs to one thread. Starts on a
    // cache line of its own and fills its last one: the scan writes its memory every hop, and a line it
    // shared with data another thread writes would travel between the cores at every such write.
    struct alignas(64) Reader {
        struct Seen {
            std::uint32_t lastGeneration = 0;
            std::uint64_t lastHeartbeat = 0;
            std::uint64_t changedAt = 0;  // ownCounter at the last change

            // Takes a report's generation and heartbeat seen at tick now; false when the slot has brought
            // no news for more than staleLimit ticks (its instance no longer processes audio).
            bool fresh(std::uint32_t generation, std::uint64_t heartbeat, std::uint64_t now, std::uint64_t staleLimit) {
                if (generation != lastGeneration || heartbeat != lastHeartbeat) {
                    lastGeneration = generation;
                    lastHeartbeat = heartbeat;
                    changedAt = now;
                    return true;
                }
                return now - changedAt <= staleLimit;
            }
        };

        GroupTable* table = nullptr;
        std::uint64_t staleLimit = 100;  // ticks of ownCounter an unchanged slot stays visible
        std::uint64_t ownCounter = 0;    // the owner's heartbeat, set before each scan
        // Changed by forEach and the group view's scan; the scan is otherwise read-only.
        mutable std::array<Seen, kSlots> seen{};
        // The group view's last power-sum arguments (as bits) and the share they gave: a hop whose
        // arguments are bit for bit the last hop's (steady or silent microphones) reuses the share.
        mutable std::array<std::uint64_t, kSlots> lastArgs{};
        mutable std::int32_t lastTerms = -1;  // none yet
        mutable bool lastPositive = false;
        mutable float lastShare = 0.0f;

        // Calls visitor(int slot, const MicReport&) for every live report, in ascending slot order,
        // the owner's own slot included. A reader without a table visits nothing.
        template <class Visitor>
        void forEach(Visitor&& visitor) const;
    };

    constexpr GroupTable() = default;
    GroupTable(const GroupTable&) = delete;
    GroupTable& operator=(const GroupTable&) = delete;

    // The process-wide table: a static that is zero at load and never allocated, freed or cleared.
    static GroupTable& instance();

    // The first free slot in slot order, or -1 when all are in use.
    int claimSlot();
    // Clears the in-use bit and keeps the generation; a slot outside 0..63 is ignored.
    void releaseSlot(int slot);

    // Report part; written only by the slot owner's audio thread. A slot above 63 (as unsigned) does nothing.
    void write(int slot, const MicReport& report);
    // True with the report and the slot's generation when a consistent report of the slot's current
    // owner was read; otherwise false and the report is left as it was.
    bool read(int slot, MicReport& report, unsigned& generation) const;

    // Label part; written only by the slot owner's user-interface thread.
    void writeLabel(int slot, const Label& label);
    bool readLabel(int slot, Label& label) const;

    std::array<Slot, kSlots> slots{};
};

static_assert(GroupTable::Word::is_always_lock_free);
static_assert(sizeof(GroupTable::Word) == 4 && alignof(GroupTable::Word) == 4);
static_assert(std::is_standard_layout_v<GroupTable::Slot>);
static_assert(sizeof(GroupTable::Slot) == 144, "a slot is 36 words");
static_assert(sizeof(GroupTable) == 9216, "the table is 64 slots and nothing else");
static_assert(std::is_standard_layout_v<GroupTable>);
static_assert(offsetof(GroupTable, slots) == 0);
static_assert(offsetof(GroupTable::Slot, claim) == 0x00);
static_assert(offsetof(GroupTable::Slot, reportSequence) == 0x04);
static_assert(offsetof(GroupTable::Slot, flags) == 0x08);
static_assert(offsetof(GroupTable::Slot, levelDb) == 0x0C);
static_assert(offsetof(GroupTable::Slot, floorDb) == 0x10);
static_assert(offsetof(GroupTable::Slot, referenceDb) == 0x14);
static_assert(offsetof(GroupTable::Slot, weightDb) == 0x18);
static_assert(offsetof(GroupTable::Slot, feedback) == 0x1C);
static_assert(offsetof(GroupTable::Slot, floorToken) == 0x20);
static_assert(offsetof(GroupTable::Slot, heartbeat) == 0x28);
static_assert(offsetof(GroupTable::Slot, projectId) == 0x30);
static_assert(offsetof(GroupTable::Slot, reportGeneration) == 0x38);
static_assert(offsetof(GroupTable::Slot, rangeDb) == 0x3C);
static_assert(offsetof(GroupTable::Slot, settingsVersion) == 0x40);
static_assert(offsetof(GroupTable::Slot, rideDb) == 0x48);
static_assert(offsetof(GroupTable::Slot, targetDb) == 0x4C);
static_assert(offsetof(GroupTable::Slot, gainDb) == 0x50);
static_assert(offsetof(GroupTable::Slot, labelSequence) == 0x54);
static_assert(offsetof(GroupTable::Slot, labelText) == 0x58);
static_assert(offsetof(GroupTable::Slot, labelColour) == 0x88);
static_assert(offsetof(GroupTable::Slot, labelGeneration) == 0x8C);

// Read-side protocol, shared with the writers in group_table.cpp.
namespace group_table_detail {

constexpr auto relaxed = std::memory_order_relaxed;

// ThreadSanitizer does not model fences. Under it the data words carry release/acquire ordering
// themselves, which gives the same guarantee in a form it understands; elsewhere they are relaxed and
// the fences order them.
#if defined(__SANITIZE_THREAD__)
#define SORVO_TABLE_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define SORVO_TABLE_TSAN 1
#endif
#endif

#ifdef SORVO_TABLE_TSAN
constexpr auto dataStore = std::memory_order_release;
constexpr auto dataLoad = std::memory_order_acquire;
inline void releaseFence() {}
inline void acquireFence() {}
#else
constexpr auto dataStore = relaxed;
constexpr auto dataLoad = relaxed;
inline void releaseFence() {
    std::atomic_thread_fence(std::memory_order_release);
}
inline void acquireFence() {
    std::atomic_thread_fence(std::memory_order_acquire);
}
#endif

inline bool inRange(int slot) {
    return static_cast<unsigned>(slot) < static_cast<unsigned>(GroupTable::kSlots);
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

[[gnu::always_inline]] inline void loadReport(const GroupTable::Slot& s, RawReport& r) {
    r.flags = s.flags.load(dataLoad);
    r.levelDb = s.levelDb.load(dataLoad);
    r.floorDb = s.floorDb.load(dataLoad);
    r.referenceDb = s.referenceDb.load(dataLoad);
    r.weightDb = s.weightDb.load(dataLoad);
    r.feedback = s.feedback.load(dataLoad);
    r.floorToken[0] = s.floorToken[0].load(dataLoad);
    r.floorToken[1] = s.floorToken[1].load(dataLoad);
    r.heartbeat[0] = s.heartbeat[0].load(dataLoad);
    r.heartbeat[1] = s.heartbeat[1].load(dataLoad);
    r.projectId[0] = s.projectId[0].load(dataLoad);
    r.projectId[1] = s.projectId[1].load(dataLoad);
    r.generation = s.reportGeneration.load(dataLoad);
    r.rangeDb = s.rangeDb.load(dataLoad);
    r.settingsVersion[0] = s.settingsVersion[0].load(dataLoad);
    r.settingsVersion[1] = s.settingsVersion[1].load(dataLoad);
    r.rideDb = s.rideDb.load(dataLoad);
    r.targetDb = s.targetDb.load(dataLoad);
    r.gainDb = s.gainDb.load(dataLoad);
}

// Seqlock read side: up to four attempts back to back; an odd or changed sequence fails the attempt.
template <class Raw, class Load>
inline bool readConsistent(const GroupTable::Word& sequence, Raw& raw, Load load) {
    for (int attempt = 0; attempt < GroupTable::kReadAttempts; ++attempt) {
        const std::uint32_t before = sequence.load(std::memory_order_acquire);
        if (before & 1u) continue;
        load(raw);
        acquireFence();
        if (sequence.load(relaxed) == before) return true;
    }
    return false;
}

}  // namespace group_table_detail

// Inline: the engine's scan reads all 64 slots every hop.
inline bool GroupTable::read(int slot, MicReport& report, unsigned& generation) const {
    using namespace group_table_detail;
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

template <class Visitor>
void GroupTable::Reader::forEach(Visitor&& visitor) const {
    if (table == nullptr) return;
    for (int i = 0; i < kSlots; ++i) {
        MicReport report;
        unsigned generation = 0;
        if (!table->read(i, report, generation) || !report.valid) continue;
        if (!seen[static_cast<std::size_t>(i)].fresh(generation, report.heartbeat, ownCounter, staleLimit)) continue;
        visitor(i, static_cast<const MicReport&>(report));
    }
}

}  // namespace sorvoautomixer::automix
