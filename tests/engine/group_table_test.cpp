/*
 * Exercises a shared table of 64 slots in which each owner publishes a report and a label for the
 * others to scan. The tests follow one path: claimSlot() hands out a slot, write() and
 * writeLabel() fill its two parts, read(), readLabel() and Reader::forEach() take them out again,
 * and releaseSlot() gives the slot back. Generations tell a new owner's data from the old owner's,
 * and a sequence number per part tells a finished write from one in progress. The fixture tests
 * look at raw words as well as results, so they pin the memory layout too; the last two use the
 * process-wide table.
 */
#include "engine/group_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

namespace sorvoautomixer::automix {
namespace {

using Word = GroupTable::Word;

// The word at a byte offset of a slot, as another build of the plug-in would address it.
std::uint32_t wordAt(const GroupTable::Slot& slot, std::size_t offset) {
    // The offset must be a multiple of 4 and lie inside the slot, since nothing here checks it.
    // Callers pass the offsets as plain numbers, so a field that moves inside Slot makes a test
    // fail instead of being followed silently.
    return reinterpret_cast<const Word*>(reinterpret_cast<const char*>(&slot) + offset)->load();
}

// Flattens the slots word by word, claim and sequence words included. Two equal snapshots
// therefore mean that not even a counter moved, which is stronger than comparing the reports.
std::vector<std::uint32_t> snapshot(const GroupTable& table) {
    std::vector<std::uint32_t> words;
    for (const auto& slot : table.slots)
        for (std::size_t offset = 0; offset < sizeof slot; offset += 4) words.push_back(wordAt(slot, offset));
    return words;
}

// The two halves of each 64-bit value differ, so swapped or dropped words show up: heartbeat
// 0x00000001FFFFFFFF splits into 0xFFFFFFFF and 1. One flag stays false so that the flags are not
// all alike.
MicReport sampleReport() {
    MicReport r;
    r.valid = true;
    r.active = true;
    r.priority = true;
    r.group = 2;
    r.levelDb = -23.5f;
    r.floorDb = -61.25f;
    r.referenceDb = -120.0f;
    r.weightDb = 3.0f;
    r.feedback = 0.25f;
    r.talking = true;
    r.voiceFast = false;
    r.floorToken = 0x0000000500000007ull;
    r.heartbeat = 0x00000001FFFFFFFFull;
    r.projectId = 0xDEADBEEF12345678ull;
    r.rangeDb = 12.0f;
    r.rideDb = 4.5f;
    r.targetDb = -18.0f;
    r.settingsVersion = 0x0000000900000003ull;
    r.gainDb = -7.75f;
    return r;
}

// Uses EXPECT rather than ASSERT, so one run lists every field that differs. A field added to
// MicReport has to be added here as well, or the round-trip tests will not notice when it is lost.
void expectSameReport(const MicReport& a, const MicReport& b) {
    EXPECT_EQ(a.valid, b.valid);
    EXPECT_EQ(a.active, b.active);
    EXPECT_EQ(a.priority, b.priority);
    EXPECT_EQ(a.group, b.group);
    // Bit patterns, so NaN and signed zero round-trip too.
    EXPECT_EQ(std::bit_cast<std::uint32_t>(a.levelDb), std::bit_cast<std::uint32_t>(b.levelDb));
    EXPECT_EQ(std::bit_cast<std::uint32_t>(a.floorDb), std::bit_cast<std::uint32_t>(b.floorDb));
    EXPECT_EQ(std::bit_cast<std::uint32_t>(a.referenceDb), std::bit_cast<std::uint32_t>(b.referenceDb));
    EXPECT_EQ(std::bit_cast<std::uint32_t>(a.weightDb), std::bit_cast<std::uint32_t>(b.weightDb));
    EXPECT_EQ(std::bit_cast<std::uint32_t>(a.feedback), std::bit_cast<std::uint32_t>(b.feedback));
    EXPECT_EQ(a.talking, b.talking);
    EXPECT_EQ(a.voiceFast, b.voiceFast);
    EXPECT_EQ(a.floorToken, b.floorToken);
    EXPECT_EQ(a.heartbeat, b.heartbeat);
    EXPECT_EQ(a.projectId, b.projectId);
    EXPECT_EQ(std::bit_cast<std::uint32_t>(a.rangeDb), std::bit_cast<std::uint32_t>(b.rangeDb));
    EXPECT_EQ(std::bit_cast<std::uint32_t>(a.rideDb), std::bit_cast<std::uint32_t>(b.rideDb));
    EXPECT_EQ(std::bit_cast<std::uint32_t>(a.targetDb), std::bit_cast<std::uint32_t>(b.targetDb));
    EXPECT_EQ(a.settingsVersion, b.settingsVersion);
    EXPECT_EQ(std::bit_cast<std::uint32_t>(a.gainDb), std::bit_cast<std::uint32_t>(b.gainDb));
}

// Each test gets its own table, so no test depends on what another claimed.
class GroupTableTest : public ::testing::Test {
protected:
    // Must stay declared before the reference below: members are initialised in declaration order,
    // and the reference binds to the object this pointer owns.
    std::unique_ptr<GroupTable> owned = std::make_unique<GroupTable>();
    GroupTable& table = *owned;
};

TEST_F(GroupTableTest, ReportWordsSitAtTheirOffsets) {
    ASSERT_EQ(table.claimSlot(), 0);
    const MicReport r = sampleReport();
    table.write(0, r);
    const auto& s = table.slots[0];

    // The claim word is the generation times two, plus one while the slot is in use: 1 * 2 + 1 =
    // 3.
    EXPECT_EQ(wordAt(s, 0x00), 3u);  // in use, generation 1
    // A sequence rises by two per write and is odd while the write is under way, so an even value
    // marks a finished report.
    EXPECT_EQ(wordAt(s, 0x04), 2u);  // one completed write
    // The four flags that are true fill the low four bits, voiceFast is false and adds nothing,
    // and the group sits in bits 8 to 15: 0x0F + 0x200 = 0x20F.
    EXPECT_EQ(wordAt(s, 0x08), 0x1u | 0x2u | 0x4u | 0x8u | (2u << 8));
    EXPECT_EQ(wordAt(s, 0x0C), std::bit_cast<std::uint32_t>(-23.5f));
    EXPECT_EQ(wordAt(s, 0x10), std::bit_cast<std::uint32_t>(-61.25f));
    EXPECT_EQ(wordAt(s, 0x14), std::bit_cast<std::uint32_t>(-120.0f));
    EXPECT_EQ(wordAt(s, 0x18), std::bit_cast<std::uint32_t>(3.0f));
    EXPECT_EQ(wordAt(s, 0x1C), std::bit_cast<std::uint32_t>(0.25f));
    EXPECT_EQ(wordAt(s, 0x20), 7u);  // 64-bit values: low word first
    EXPECT_EQ(wordAt(s, 0x24), 5u);
    EXPECT_EQ(wordAt(s, 0x28), 0xFFFFFFFFu);
    EXPECT_EQ(wordAt(s, 0x2C), 1u);
    EXPECT_EQ(wordAt(s, 0x30), 0x12345678u);
    EXPECT_EQ(wordAt(s, 0x34), 0xDEADBEEFu);
    // Each report carries the generation of the claim it was written under, here 1 to match claim
    // word 3. It is what ties the report to its owner.
    EXPECT_EQ(wordAt(s, 0x38), 1u);  // reportGeneration
    EXPECT_EQ(wordAt(s, 0x3C), std::bit_cast<std::uint32_t>(12.0f));
    EXPECT_EQ(wordAt(s, 0x40), 3u);
    EXPECT_EQ(wordAt(s, 0x44), 9u);
    EXPECT_EQ(wordAt(s, 0x48), std::bit_cast<std::uint32_t>(4.5f));
    EXPECT_EQ(wordAt(s, 0x4C), std::bit_cast<std::uint32_t>(-18.0f));
    EXPECT_EQ(wordAt(s, 0x50), std::bit_cast<std::uint32_t>(-7.75f));
    // The label part is untouched by a report.
    for (std::size_t offset = 0x54; offset < 0x90; offset += 4) EXPECT_EQ(wordAt(s, offset), 0u) << offset;

    // Only the group's low byte reaches the flags word; the other bits stay 0.
    MicReport wide;
    // With just this flag set the low byte is 0x01, so whatever else appears in the word comes
    // from the group.
    wide.valid = true;
    wide.active = false;
    for (std::int32_t group : {260, -1}) {
        wide.group = group;
        table.write(0, wide);
        // 260 is 0x104 and keeps 0x04, giving 0x0401; -1 keeps 0xFF, giving 0xFF01. Without the
        // mask the sign bits of -1 would spill over the upper half of the word.
        EXPECT_EQ(wordAt(s, 0x08), 0x1u | ((static_cast<std::uint32_t>(group) & 0xFFu) << 8)) << group;
    }
    // Three completed writes since the claim, two steps each.
    EXPECT_EQ(wordAt(s, 0x04), 6u);
}

TEST_F(GroupTableTest, LabelWordsSitAtTheirOffsets) {
    ASSERT_EQ(table.claimSlot(), 0);
    GroupTable::Label label;
    std::strcpy(label.text, "Vox 1");
    label.hasColour = 1;
    label.r = 0x12;
    label.g = 0x34;
    label.b = 0x56;
    table.writeLabel(0, label);
    const auto& s = table.slots[0];

    // The label has a sequence of its own, so this 2 counts one label write and is independent of
    // the report's sequence at 0x04.
    EXPECT_EQ(wordAt(s, 0x54), 2u);
    char text[48];
    // Twelve words of four bytes make the 48 text bytes, from 0x58 up to the colour word at 0x88.
    // Copying each word with memcpy keeps its bytes in memory order, whatever the byte order of
    // the machine.
    for (int w = 0; w < 12; ++w) {
        const std::uint32_t word = wordAt(s, 0x58 + 4 * static_cast<std::size_t>(w));
        std::memcpy(text + 4 * w, &word, 4);
    }
    EXPECT_EQ(std::memcmp(text, "Vox 1\0\0\0", 8), 0);  // the slot holds the bytes in text order
    // One byte each from the top: hasColour 0x01, then r 0x12, g 0x34 and b 0x56.
    EXPECT_EQ(wordAt(s, 0x88), 0x01123456u);
    // The label's own generation, kept apart from the report's because an owner may have published
    // one part and not the other.
    EXPECT_EQ(wordAt(s, 0x8C), 1u);
    // Starts at 0x04 because the claim word at 0x00 is already 3. The report part must stay zero
    // when only a label is written.
    for (std::size_t offset = 0x04; offset < 0x54; offset += 4) EXPECT_EQ(wordAt(s, offset), 0u) << offset;
}

TEST_F(GroupTableTest, ReportsRoundTrip) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        const char* name;
        MicReport report;
        // The group expected back, held apart from the report because the table keeps one unsigned
        // byte of it: 260 returns as 4 and -1 as 255.
        std::int32_t groupRead;
    };
    std::vector<Case> cases;
    cases.push_back({"sample", sampleReport(), 2});
    {
        MicReport r;  // defaults, written as invalid
        // read() still succeeds for this one. Its result says that a complete report of the
        // current owner was found, while the valid flag inside is the owner's own statement.
        cases.push_back({"defaults", r, 0});
    }
    {
        MicReport r = sampleReport();
        r.group = 260;  // only the low byte is stored
        cases.push_back({"group 260", r, 4});
    }
    {
        MicReport r = sampleReport();
        r.group = -1;
        cases.push_back({"group -1", r, 255});
    }
    {
        MicReport r = sampleReport();
        r.active = false;
        r.priority = false;
        r.talking = false;
        r.voiceFast = true;
        // NaN compares unequal to itself and -0.0f equal to 0.0f, so these values only prove
        // something because expectSameReport() compares bits.
        r.levelDb = nan;
        r.floorDb = -inf;
        r.rangeDb = inf;
        r.gainDb = -0.0f;
        r.floorToken = std::numeric_limits<std::uint64_t>::max();
        r.heartbeat = 0;
        // Only the top bit of the high word is set, which would vanish if that word were lost or
        // cut short.
        r.settingsVersion = 1ull << 63;
        cases.push_back({"extremes", r, 2});
    }
    ASSERT_EQ(table.claimSlot(), 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        table.write(0, c.report);
        MicReport got;
        // Starting from the opposite values means a flag that read() forgot to set cannot match by
        // chance.
        got.valid = !c.report.valid;  // make sure every field is overwritten
        got.active = !c.report.active;
        // Any value other than 1 will do; it shows that read() really stores the generation.
        unsigned generation = 99;
        ASSERT_TRUE(table.read(0, got, generation));
        // Rewriting the report leaves the generation alone; it moves when the slot is claimed
        // again.
        EXPECT_EQ(generation, 1u);
        MicReport expected = c.report;
        expected.group = c.groupRead;
        expectSameReport(got, expected);
    }
}

TEST_F(GroupTableTest, ClaimsInSlotOrderUntilFull) {
    // ASSERT stops at the first wrong index, since the rest of the test relies on slots 0 to 63
    // all being taken.
    for (int i = 0; i < 64; ++i) ASSERT_EQ(table.claimSlot(), i);
    const auto full = snapshot(table);
    EXPECT_EQ(table.claimSlot(), -1);  // the 65th instance
    // An owner that got no slot holds -1 and hands it back on release, so this call must change
    // nothing. The snapshot taken before the failed claim covers both calls.
    table.releaseSlot(-1);             // ... and its destruction
    EXPECT_EQ(snapshot(table), full);

    // Opens one gap in the middle of a full table: the next claim must find exactly that slot, and
    // the one after it must fail again.
    table.releaseSlot(17);
    EXPECT_EQ(table.claimSlot(), 17);
    EXPECT_EQ(table.claimSlot(), -1);
}

TEST_F(GroupTableTest, ClaimSkipsSlotsInUse) {
    // A slot in use is skipped; free slots are found behind it.
    table.slots[0].claim.store(3);
    // 7 is 3 * 2 + 1, so the slot is in use at generation 3. Being odd is what makes a claim word
    // taken, not one particular value.
    table.slots[1].claim.store(7);
    EXPECT_EQ(table.claimSlot(), 2);
    EXPECT_EQ(table.slots[2].claim.load(), 3u);
}

TEST_F(GroupTableTest, ReclaimRaisesTheGenerationAndHidesTheOldReport) {
    ASSERT_EQ(table.claimSlot(), 0);
    MicReport r = sampleReport();
    table.write(0, r);
    GroupTable::Label label;
    std::strcpy(label.text, "old owner");
    table.writeLabel(0, label);

    table.releaseSlot(0);
    // Release clears the in-use bit but keeps the generation: 1 * 2 + 0 = 2. Resetting to 0 would
    // make the next owner generation 1 again, and the old report would pass as its own.
    EXPECT_EQ(table.slots[0].claim.load(), 2u);
    MicReport got;
    unsigned generation = 0;
    EXPECT_FALSE(table.read(0, got, generation)) << "a released slot reads as absent";

    ASSERT_EQ(table.claimSlot(), 0);
    EXPECT_EQ(table.slots[0].claim.load(), 5u);  // generation 2, in use
    EXPECT_FALSE(table.read(0, got, generation)) << "the report of generation 1 is gone";
    GroupTable::Label gotLabel;
    EXPECT_FALSE(table.readLabel(0, gotLabel)) << "so is its label";

    // Differs from the sample's heartbeat, so the read below cannot be satisfied by the first
    // owner's report.
    r.heartbeat = 1;
    table.write(0, r);
    ASSERT_TRUE(table.read(0, got, generation));
    EXPECT_EQ(generation, 2u);
    EXPECT_EQ(got.heartbeat, 1u);
    table.releaseSlot(0);
    // Generation 2 with the in-use bit cleared: 2 * 2 + 0.
    EXPECT_EQ(table.slots[0].claim.load(), 4u);
}

TEST_F(GroupTableTest, ClaimedButUnwrittenSlotReadsAsAbsent) {
    ASSERT_EQ(table.claimSlot(), 0);
    MicReport got = sampleReport();
    unsigned generation = 77;
    EXPECT_FALSE(table.read(0, got, generation));
    // A failed read leaves both outputs as they were, so a caller must check the result before it
    // uses either of them.
    EXPECT_EQ(generation, 77u);
    expectSameReport(got, sampleReport());  // left as the caller prepared it
    GroupTable::Label label;
    EXPECT_FALSE(table.readLabel(0, label));
}

TEST_F(GroupTableTest, WriteInProgressIsNeverRead) {
    ASSERT_EQ(table.claimSlot(), 0);
    MicReport r = sampleReport();
    table.write(0, r);

    // A writer stopped between its two sequence stores.
    auto& sequence = table.slots[0].reportSequence;
    // Takes the sequence from 2 to 3. The odd value alone has to turn readers away.
    sequence.store(sequence.load() + 1);
    table.slots[0].heartbeat[0].store(12345);  // a half-written field
    MicReport got;
    unsigned generation = 0;
    // Nothing finishes the write between these calls, so repeating them must not make the
    // half-written report readable.
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(table.read(0, got, generation));
    // The stored report is valid, so a true here would mean that words of the unfinished write had
    // leaked into the output.
    EXPECT_FALSE(got.valid);

    // Label readers are not disturbed by the report's write.
    GroupTable::Label label;
    std::strcpy(label.text, "still readable");
    table.writeLabel(0, label);
    GroupTable::Label gotLabel;
    ASSERT_TRUE(table.readLabel(0, gotLabel));
    EXPECT_STREQ(gotLabel.text, "still readable");

    // The next completed write makes the slot readable again.
    r.heartbeat = 42;
    table.write(0, r);
    // The interrupted write left the sequence at 3. A writer that just added two would end at 5,
    // still odd, and the slot would stay unreadable; it has to end on an even number from an odd
    // start too.
    EXPECT_EQ(sequence.load() % 2, 0u);
    ASSERT_TRUE(table.read(0, got, generation));
    EXPECT_EQ(got.heartbeat, 42u);
}

TEST_F(GroupTableTest, LabelWriteInProgressIsNeverRead) {
    ASSERT_EQ(table.claimSlot(), 0);
    GroupTable::Label label;
    std::strcpy(label.text, "first");
    table.writeLabel(0, label);
    auto& sequence = table.slots[0].labelSequence;
    // The same interruption as for the report, now on the label's sequence, to show that the two
    // parts do not block each other in this direction either.
    sequence.store(sequence.load() + 1);
    GroupTable::Label got;
    EXPECT_FALSE(table.readLabel(0, got));

    // Reports stay readable meanwhile.
    table.write(0, sampleReport());
    MicReport report;
    unsigned generation = 0;
    EXPECT_TRUE(table.read(0, report, generation));

    std::strcpy(label.text, "second");
    // Starts from an odd sequence, so this also checks that a label write recovers from one that
    // was cut short.
    table.writeLabel(0, label);
    ASSERT_TRUE(table.readLabel(0, got));
    EXPECT_STREQ(got.text, "second");
}

// A reader retries up to four times, back to back: a report (or label) rewritten during three attempts in a
// row is still read on the fourth, one rewritten during four is skipped for this scan. The writer here
// completes one whole write while each attempt loads the words.
TEST_F(GroupTableTest, ReadsRetryFourTimesWhileWritesKeepLanding) {
    using group_table_detail::RawReport;
    ASSERT_EQ(table.claimSlot(), 0);
    GroupTable::Slot& slot = table.slots[0];
    // Goes past the limit of four on purpose: 3 is the last count that succeeds, 4 the first that
    // fails, and 5 and 6 show that no further attempts are made.
    for (int writesDuringReads = 0; writesDuringReads <= 6; ++writesDuringReads) {
        SCOPED_TRACE(writesDuringReads);
        MicReport r = sampleReport();
        table.write(0, r);
        int loads = 0;
        RawReport raw{};
        // The callback runs once per attempt, between the two looks at the sequence. Writing after
        // the load moves the sequence on by two, so it is even again but changed, and the attempt
        // must be thrown away.
        const bool ok = group_table_detail::readConsistent(slot.reportSequence, raw, [&](RawReport& into) {
            group_table_detail::loadReport(slot, into);
            // With 2 writes, the first two loads are each followed by a write with heartbeat 1 and
            // then 2, and the third load is left alone. That gives three loads and heartbeat 2.
            if (loads++ < writesDuringReads) {
                r.heartbeat = static_cast<std::uint64_t>(loads);
                table.write(0, r);
            }
        });
        EXPECT_EQ(ok, writesDuringReads < 4);
        // One load more than there were writes, capped at four: 3 writes take 4 loads, and 6
        // writes also stop at 4.
        EXPECT_EQ(loads, std::min(writesDuringReads + 1, 4));
        if (ok) {
            // The words of the attempt that succeeded: those of the last completed write.
            const std::uint64_t expected =
                writesDuringReads == 0 ? sampleReport().heartbeat : static_cast<std::uint64_t>(writesDuringReads);
            // The raw report still holds the two halves as separate words, low word first, so they
            // are joined before the comparison.
            EXPECT_EQ(group_table_detail::join64(raw.heartbeat[0], raw.heartbeat[1]), expected);
        }
    }
}

// A previous owner's label stays hidden after the slot is claimed again, also once the new owner reports,
// until the new owner publishes a label of its own.
TEST_F(GroupTableTest, APreviousOwnersLabelStaysHiddenUntilTheNewOwnerPublishes) {
    ASSERT_EQ(table.claimSlot(), 0);
    GroupTable::Label label;
    std::strcpy(label.text, "Pulpit");
    label.hasColour = 1;
    // A colour the next owner does not set, so the zero expected for r at the end shows that
    // nothing of this label shines through.
    label.r = 200;
    table.writeLabel(0, label);
    table.releaseSlot(0);

    ASSERT_EQ(table.claimSlot(), 0);
    GroupTable::Label got;
    EXPECT_FALSE(table.readLabel(0, got));
    MicReport r = sampleReport();
    r.heartbeat = 1;
    table.write(0, r);
    EXPECT_FALSE(table.readLabel(0, got)) << "a report of the new owner does not bring the old label back";
    // A label write stopped half-way by the old owner's last writer cannot surface either.
    table.slots[0].labelSequence.store(table.slots[0].labelSequence.load() + 1);
    // Two reasons to refuse now apply at once: the label belongs to generation 1, and its sequence
    // is odd.
    EXPECT_FALSE(table.readLabel(0, got));

    GroupTable::Label fresh;
    std::strcpy(fresh.text, "Choir");
    table.writeLabel(0, fresh);
    ASSERT_TRUE(table.readLabel(0, got));
    EXPECT_STREQ(got.text, "Choir");
    EXPECT_EQ(got.hasColour, 0);
    EXPECT_EQ(got.r, 0);
    // Publishing stamps the label with the second claim's generation, which is what makes it
    // readable.
    EXPECT_EQ(table.slots[0].labelGeneration.load(), 2u);
}

TEST_F(GroupTableTest, LabelsRoundTrip) {
    struct Case {
        const char* name;
        std::vector<char> text;  // 48 bytes as written
        std::uint8_t hasColour, r, g, b;
        const char* expected;
    };
    // All 48 bytes are text, so the last one has to give way to the terminator and 47 characters
    // come back.
    std::vector<char> full(48, 'x');  // no terminator at all
    std::vector<char> empty(48, 0);
    std::vector<char> utf8(48, 0);
    // The 14 bytes are 1 + 2 + 4 + 3 + 4, and the zeros already in the buffer end the string. The
    // literal is split after \xBC because the c that follows is a hex digit and would be read as
    // part of the escape.
    std::memcpy(utf8.data(),
                "K\xC3\xBC"
                "che \xE2\x80\x94 Mic",
                14);
    // Copies three bytes, the terminator included, so the z bytes from index 3 on lie behind the
    // end of the string.
    std::vector<char> garbageAfterNul(48, 'z');
    std::memcpy(garbageAfterNul.data(), "ab", 3);
    // Must outlive the cases, which keep only the pointer from c_str().
    const std::string fortySeven(47, 'x');
    const Case cases[] = {
        {"48 bytes without terminator", full, 1, 255, 0, 128, fortySeven.c_str()},
        {"empty, no colour", empty, 0, 0, 0, 0, ""},
        {"utf-8", utf8, 1, 1, 2, 3,
         "K\xC3\xBC"
         "che \xE2\x80\x94 Mic"},
        {"bytes after the terminator", garbageAfterNul, 0, 0, 0, 0, "ab"},
    };
    ASSERT_EQ(table.claimSlot(), 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GroupTable::Label label;
        // Copies the full 48 bytes rather than using strcpy, because one case has no terminator to
        // stop at.
        std::memcpy(label.text, c.text.data(), 48);
        label.hasColour = c.hasColour;
        label.r = c.r;
        label.g = c.g;
        label.b = c.b;
        table.writeLabel(0, label);
        GroupTable::Label got;
        // Filled with a visible character so that a terminator missing from the result is not
        // hidden by zeros already there.
        std::memset(got.text, 'q', sizeof got.text);
        ASSERT_TRUE(table.readLabel(0, got));
        EXPECT_STREQ(got.text, c.expected);
        EXPECT_EQ(got.text[47], 0);
        // The slot itself never holds a byte 47 other than 0, whatever the reader does.
        const std::uint32_t lastWord = table.slots[0].labelText[11].load();
        char lastBytes[4];
        std::memcpy(lastBytes, &lastWord, 4);
        EXPECT_EQ(lastBytes[3], 0);
        EXPECT_EQ(got.hasColour, c.hasColour);
        EXPECT_EQ(got.r, c.r);
        EXPECT_EQ(got.g, c.g);
        EXPECT_EQ(got.b, c.b);
    }
}

TEST_F(GroupTableTest, SlotsOutsideTheTableAreIgnored) {
    ASSERT_EQ(table.claimSlot(), 0);
    table.write(0, sampleReport());
    const auto before = snapshot(table);
    GroupTable::Label label;
    std::strcpy(label.text, "nowhere");
    // Covers both sides of the range 0 to 63: the nearest wrong indexes, -1 and 64, and the
    // extremes, where scaling the index before checking it could overflow.
    for (int slot : {-1, 64, 65, -64, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()}) {
        SCOPED_TRACE(slot);
        table.write(slot, sampleReport());
        table.writeLabel(slot, label);
        table.releaseSlot(slot);
        MicReport got;
        unsigned generation = 0;
        EXPECT_FALSE(table.read(slot, got, generation));
        GroupTable::Label gotLabel;
        EXPECT_FALSE(table.readLabel(slot, gotLabel));
    }
    // Slot 0 is live throughout, so an index wrongly wrapped onto it, such as 64 or -64, would
    // show as a changed word.
    EXPECT_EQ(snapshot(table), before);
}

// ---- Reader::forEach ----

class ReaderTest : public GroupTableTest {
protected:
    // Expects the slot to be claimed already. Fields other than these two keep their defaults, as
    // the scans below look only at liveness and validity.
    void publish(int slot, std::uint64_t heartbeat, bool valid = true) {
        MicReport r;
        r.valid = valid;
        r.heartbeat = heartbeat;
        table.write(slot, r);
    }
    // One scan at the given clock; returns the visited slots.
    std::vector<int> scan(std::uint64_t ownCounter) {
        // The reader has no clock of its own. The caller sets this counter before each scan, and a
        // slot's age is measured against it.
        reader.ownCounter = ownCounter;
        std::vector<int> visited;
        reader.forEach([&](int slot, const MicReport&) { visited.push_back(slot); });
        return visited;
    }
    // Keeps what it saw of each slot from one scan to the next, so the order of scans within a
    // test matters.
    GroupTable::Reader reader{.table = &table};
};

TEST_F(ReaderTest, VisitsLiveValidReportsInSlotOrder) {
    for (int i = 0; i < 6; ++i) ASSERT_EQ(table.claimSlot(), i);
    // Slot 4 is published before slot 0, so the expected order 0, 4 must come from the slot index
    // and not from the time of writing.
    publish(4, 1);
    publish(0, 1);
    publish(2, 1, /*valid=*/false);
    publish(5, 9);
    table.releaseSlot(5);  // released: gone at once
    // slot 1 and 3 claimed but never written
    std::vector<std::pair<int, std::uint64_t>> visited;
    reader.forEach([&](int slot, const MicReport& r) { visited.emplace_back(slot, r.heartbeat); });
    EXPECT_EQ(visited, (std::vector<std::pair<int, std::uint64_t>>{{0, 1}, {4, 1}}));
}

TEST_F(ReaderTest, ReaderWithoutTableVisitsNothing) {
    ASSERT_EQ(table.claimSlot(), 0);
    publish(0, 1);
    GroupTable::Reader none;
    int visits = 0;
    none.forEach([&](int, const MicReport&) { ++visits; });
    EXPECT_EQ(visits, 0);
}

TEST_F(ReaderTest, StaleSlotDropsOutAfterStaleLimitAndReturnsWithNews) {
    struct Case {
        const char* name;
        std::uint64_t staleLimit;
        std::uint64_t start;  // first ownCounter
    };
    // In the wrapping case the clock starts 41 steps before 0. Scan 100 runs at clock 59, and the
    // unsigned difference 59 - (max - 40) is still 100, so the slot counts as live just as it does
    // without a wrap.
    const Case cases[] = {
        {"limit 100", 100, 1},
        {"limit 0", 0, 1},
        {"clock wraps around", 100, std::numeric_limits<std::uint64_t>::max() - 40},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GroupTable fresh;
        GroupTable::Reader r{.table = &fresh, .staleLimit = c.staleLimit};
        ASSERT_EQ(fresh.claimSlot(), 0);
        MicReport report;
        report.valid = true;
        report.heartbeat = 7;
        fresh.write(0, report);

        std::uint64_t clock = c.start;
        int visitedScans = 0;
        // Runs four scans past the expected end: with limit 100 there are 105 scans, of which 101
        // visit the slot. With limit 0 only the first of five does.
        for (int scanIndex = 0; scanIndex < static_cast<int>(c.staleLimit) + 5; ++scanIndex, ++clock) {
            r.ownCounter = clock;
            bool visited = false;
            r.forEach([&](int, const MicReport&) { visited = true; });
            if (visited) {
                // Holds only if every earlier scan visited the slot too, so a slot that drops out
                // and comes back without news fails here.
                EXPECT_EQ(visitedScans, scanIndex) << "visits must be one unbroken run";
                ++visitedScans;
            }
        }
        // The scan that saw the change plus staleLimit further scans.
        EXPECT_EQ(visitedScans, static_cast<int>(c.staleLimit) + 1);

        report.heartbeat = 8;
        fresh.write(0, report);
        r.ownCounter = clock;
        int visits = 0;
        r.forEach([&](int, const MicReport&) { ++visits; });
        EXPECT_EQ(visits, 1) << "a new heartbeat brings the slot back at once";
    }
}

TEST_F(ReaderTest, ANewOwnerWithTheSameHeartbeatCountsAsNews) {
    ASSERT_EQ(table.claimSlot(), 0);
    publish(0, 1);
    reader.staleLimit = 2;
    EXPECT_EQ(scan(10).size(), 1u);
    // The heartbeat last changed at 10, and 20 - 10 is more than the limit of 2.
    EXPECT_EQ(scan(20).size(), 0u);  // stale

    table.releaseSlot(0);
    ASSERT_EQ(table.claimSlot(), 0);
    publish(0, 1);  // the new instance starts its heartbeat again at 1
    // The heartbeat is 1 as before, so only the generation, 2 instead of 1, can mark this as a
    // change. Comparing heartbeats alone would leave the new owner unseen until its next report.
    EXPECT_EQ(scan(30), std::vector<int>{0});
    EXPECT_EQ(reader.seen[0].lastGeneration, 2u);
    // The change also restarts the age, otherwise the slot would be stale again on the next scan.
    EXPECT_EQ(reader.seen[0].changedAt, 30u);
}

// ---- the process-wide table ----

bool allZero(const GroupTable& t) {
    // Covers the claim words as well, so a true result also means that no slot was ever claimed.
    for (std::uint32_t w : snapshot(t))
        if (w != 0) return false;
    return true;
}
// Taken before main, before any test can claim a slot.
const bool kInstanceZeroAtLoad = allZero(GroupTable::instance());

TEST(GroupTableInstance, IsOneZeroedTableForTheWholeProcess) {
    EXPECT_TRUE(kInstanceZeroAtLoad);
    EXPECT_EQ(&GroupTable::instance(), &GroupTable::instance());

    GroupTable& table = GroupTable::instance();
    const int slot = table.claimSlot();
    // Accepts any slot rather than 0, because this table is shared by the whole process and others
    // may hold slots in it.
    ASSERT_GE(slot, 0);
    MicReport r = sampleReport();
    table.write(slot, r);
    MicReport got;
    unsigned generation = 0;
    EXPECT_TRUE(table.read(slot, got, generation));
    // Gives the slot back, as no fixture throws this table away after the test.
    table.releaseSlot(slot);
    EXPECT_FALSE(table.read(slot, got, generation));
}

// Every hop each instance rewrites its report part and reads everybody else's: in the process table each
// slot's report part (reportSequence .. gainDb) lies on exactly two 64-byte cache lines, and no two report
// parts share a line.
TEST(GroupTableInstance, EveryReportPartLiesOnTwoCacheLinesOfItsOwn) {
    const GroupTable& table = GroupTable::instance();
    std::uintptr_t lastLineOfPrevious = 0;
    for (int i = 0; i < GroupTable::kSlots; ++i) {
        const GroupTable::Slot& s = table.slots[static_cast<std::size_t>(i)];
        // Dividing an address by 64 gives the number of its cache line, so equal results mean a
        // shared line.
        const auto first = reinterpret_cast<std::uintptr_t>(&s.reportSequence) / 64;
        // Uses the last byte of gainDb, not the one after it; otherwise a part ending exactly on a
        // line boundary would be counted as reaching into the next line.
        const auto last = (reinterpret_cast<std::uintptr_t>(&s.gainDb) + sizeof s.gainDb - 1) / 64;
        // The part runs from 0x04 to 0x53, which is 80 bytes, so two lines are the fewest
        // possible. A start more than 48 bytes into a line would need a third.
        EXPECT_EQ(last - first, 1u) << "slot " << i;
        if (i > 0) {
            // Strictly greater, since an equal number would mean this report begins on the line
            // where the previous slot's report ends.
            EXPECT_GT(first, lastLineOfPrevious) << "slot " << i;
        }
        lastLineOfPrevious = last;
    }
}

}  // namespace
}  // namespace sorvoautomixer::automix
