/*
 * Checks the view a microphone computes from the reports of its group: the adopted settings, the
 * power share gain, the floor holder and the priority talker. A report reaches a view by one path:
 * the slot is claimed, the heartbeat is raised, the report is written to the table, and then
 * view() scans the table through a Reader and takes the own report as an argument. Tests that
 * follow a microphone over several hops do this with the fixture's put() and hop(), while
 * table-driven tests build a new table and reader per case. plainView() computes the same result
 * in a slower, direct way and serves as the reference for random groups, compared bit by bit. The
 * last tests cover the bounded exp sum behind the share, and that scanning and viewing neither
 * allocate nor lock.
 */
#include "engine/group_view.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <memory>
#include <mutex>
#include <vector>

#include "support/rt_guard.h"

namespace sorvoautomixer::automix {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// A talking microphone of group 0 in project 1; its raw score is levelDb + 120.
MicReport mic(float levelDb) {
    // The talking flag keeps its default here. PriorityTalkerMustBeTalking relies on that default
    // being off, so a test that wants a priority talker has to set the flag itself.
    MicReport r;
    r.valid = true;
    r.active = true;
    r.group = 0;
    r.projectId = 1;
    r.levelDb = levelDb;
    r.floorDb = -80.0f;
    r.referenceDb = -120.0f;
    return r;
}

// Holds one table, one reader and a beat counter per slot. GoogleTest builds a new fixture for
// each TEST_F, so no slot, heartbeat or reader state carries over from one test to the next.
class GroupViewTest : public ::testing::Test {
protected:
    // Publishes r as the current report of slot (claiming the slot if it is free).
    void put(int slot, MicReport r) {
        auto& claim = table.slots[static_cast<std::size_t>(slot)].claim;
        // The lowest bit of the claim marks the slot as taken. Adding 3 to an even value sets that
        // bit and also moves the value on: a free slot goes 0 to 3, and one that left (3 cleared
        // to 2) comes back as 5, not as the 3 it had before.
        if (!(claim.load() & 1u)) claim.store(claim.load() + 3u);
        // The heartbeat must rise before the write, because a report whose heartbeat stands still
        // goes stale for the readers. r is a copy, so the caller's report keeps its old heartbeat.
        r.heartbeat = ++beats[static_cast<std::size_t>(slot)];
        table.write(slot, r);
    }
    // One hop of the microphone in slot: publish its own report, then compute its view.
    GroupView hop(int slot, const MicReport& own) {
        put(slot, own);
        // The reader's clock is the own heartbeat just published, so staleness of the others is
        // counted in hops of this microphone and not in time.
        reader.ownCounter = beats[static_cast<std::size_t>(slot)];
        return view(reader, slot, own);
    }

    std::unique_ptr<GroupTable> owned = std::make_unique<GroupTable>();
    // Members are initialised in the order they are declared: owned first, then the reference to
    // it, then the reader that takes the table's address. Changing the order would leave the
    // reader with a bad pointer.
    GroupTable& table = *owned;
    GroupTable::Reader reader{.table = &table};
    std::array<std::uint64_t, 64> beats{};
};

// A view nobody has filled must change nothing in the sound: both gains are 0 dB. The winner is -1
// because 0 is a real slot.
TEST(GroupViewDefaults, DefaultViewIsNeutral) {
    const GroupView v;
    EXPECT_EQ(v.count, 0);
    EXPECT_FALSE(v.anyVoiceFast);
    EXPECT_FALSE(v.priorityTalker);
    EXPECT_FALSE(v.isLoudest);
    EXPECT_EQ(v.winner, -1);
    EXPECT_EQ(v.maxToken, 0u);
    EXPECT_EQ(v.shareGainDb, 0.0f);
    EXPECT_EQ(v.holdGainDb, 0.0f);
    EXPECT_EQ(v.rangeDb, 10.0f);
    EXPECT_EQ(v.rideDb, 0.0f);
    EXPECT_EQ(v.targetDb, -20.0f);
    EXPECT_EQ(v.settingsVersion, 0u);
}

// The share is -10 log10 of the sum of 10^((score - own score) / 10) over the group, held between
// -Range and 0. The own microphone contributes 1 to the sum, so two equal talkers give -10
// log10(2) = -3.0103 dB.
TEST_F(GroupViewTest, PowerShare) {
    struct Case {
        const char* name;
        float own;
        std::vector<float> others;  // levels of the other microphones (slots 1..)
        float rangeDb;
        float share;
        bool loudest;
    };
    // Another microphone 20 dB louder gives -10 log10(1 + 100) = -20.0432 dB, which a Range of 10
    // cuts to -10 and a Range of 30 lets through. In the Range 45 case the sum is 1 + 1000, or
    // -30.0043 dB, so the expected -30 within 1e-3 shows that Range was limited to 30.
    const Case cases[] = {
        {"alone", -30, {}, 10, 0.0f, true},
        {"two equal talkers", -30, {-30}, 10, -3.0103f, true},
        {"three equal talkers", -30, {-30, -30}, 10, -4.7712f, true},
        {"other 20 dB louder, clamped to -Range", -30, {-10}, 10, -10.0f, false},
        {"other 20 dB louder, wide Range", -30, {-10}, 30, -20.0432f, false},
        {"own 20 dB louder", -10, {-30}, 10, -0.0432f, true},
        {"equal within the tolerance", -30, {-30.00005f}, 10, -3.0103f, true},
        {"Range above 30 acts as 30", -30, {0}, 45, -30.0f, false},
        {"negative Range acts as 0", -30, {0}, -5, 0.0f, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new table and reader per case keep the microphones of the previous case, which may
        // have had more of them, out of the count.
        GroupTable fresh;
        GroupTable::Reader r{.table = &fresh};
        MicReport own = mic(c.own);
        own.rangeDb = c.rangeDb;
        own.heartbeat = 1;
        // These cases write to the table without put(), so they claim the slot and set the
        // heartbeat themselves. 3 is the value put() gives a slot that was free.
        fresh.slots[0].claim.store(3);
        fresh.write(0, own);
        for (std::size_t i = 0; i < c.others.size(); ++i) {
            MicReport other = mic(c.others[i]);
            // Each member carries the case's Range, so the expected value does not depend on whose
            // settings the group adopts.
            other.rangeDb = c.rangeDb;
            other.heartbeat = 1;
            fresh.slots[i + 1].claim.store(3);
            fresh.write(static_cast<int>(i + 1), other);
        }
        const GroupView v = view(r, 0, own);
        EXPECT_EQ(v.count, static_cast<int>(c.others.size() + 1));
        EXPECT_NEAR(v.shareGainDb, c.share, 1e-3);
        EXPECT_EQ(v.isLoudest, c.loudest);
        EXPECT_FALSE(v.priorityTalker);
    }
}

// Feedback takes its fraction off a positive score. Other microphones enter the sum with the
// reduced score, while the own term stays raw, so howl never moves the own share by itself.
TEST_F(GroupViewTest, FeedbackLowersOthersScoresButNeverTheOwnShare) {
    // Alone with howl: its own term is its raw score, so the share stays 0, but it is not the loudest.
    MicReport own = mic(-30);
    own.feedback = 0.5f;
    GroupView v = hop(3, own);
    EXPECT_EQ(v.shareGainDb, 0.0f);
    // The loudest test compares the own reduced score, 90 - 90 * 0.5 = 45, with the highest term
    // of the sum, which here is the own raw 90.
    EXPECT_FALSE(v.isLoudest);

    // A howling neighbour of equal level counts with half its score (90 -> 45), so it barely matters.
    MicReport howler = mic(-30);
    howler.feedback = 0.5f;
    put(1, howler);
    own.feedback = 0.0f;
    v = hop(3, own);
    EXPECT_EQ(v.count, 2);
    // The neighbour's term is 10^((45 - 90) / 10) = 10^-4.5, so the share is only about 0.0001 dB
    // below zero.
    EXPECT_NEAR(v.shareGainDb, -10.0 * std::log10(1.0 + std::pow(10.0, -4.5)), 1e-4);
    EXPECT_TRUE(v.isLoudest);

    // A score below zero is not reduced by feedback: alone, it stays the loudest.
    GroupTable fresh;
    GroupTable::Reader r{.table = &fresh};
    MicReport quiet = mic(-130);  // raw -10
    quiet.feedback = 1.0f;
    quiet.heartbeat = 1;
    fresh.slots[0].claim.store(3);
    fresh.write(0, quiet);
    v = view(r, 0, quiet);
    EXPECT_TRUE(v.isLoudest);
    EXPECT_EQ(v.shareGainDb, 0.0f);
}

TEST_F(GroupViewTest, OtherGroupsAndProjectsChangeNothing) {
    MicReport own = mic(-30);
    own.settingsVersion = 1;
    // The baseline is taken while the table holds nothing but the own report; the later view must
    // give the same numbers with three strangers present.
    const GroupView alone = hop(4, own);

    MicReport otherGroup = mic(0);
    otherGroup.group = 1;
    // Each field is chosen to show if the report leaked in: version 9 beats the own 1, token 50
    // beats no token, and a level of 0 dB would push the share down to -Range.
    otherGroup.settingsVersion = 9;
    otherGroup.rangeDb = 25;
    otherGroup.floorToken = 50;
    otherGroup.voiceFast = true;
    put(0, otherGroup);
    MicReport otherProject = otherGroup;
    otherProject.group = 0;
    otherProject.projectId = 2;
    put(1, otherProject);
    MicReport groupByLowByte = otherGroup;
    groupByLowByte.group = 256;    // stored as its low byte: reads as group 0 ...
    groupByLowByte.projectId = 3;  // ... but in another project
    put(2, groupByLowByte);

    const GroupView v = hop(4, own);
    EXPECT_EQ(v.count, alone.count);
    EXPECT_EQ(v.shareGainDb, alone.shareGainDb);
    EXPECT_EQ(v.winner, -1);
    EXPECT_EQ(v.maxToken, 0u);
    EXPECT_FALSE(v.anyVoiceFast);
    EXPECT_EQ(v.rangeDb, 10.0f);
    EXPECT_EQ(v.settingsVersion, 1u);
}

// Settings are taken from a report before its active flag is looked at. A bypassed microphone
// therefore still passes on its settings, but adds nothing to the count, the share, the floor or
// the voice flag.
TEST_F(GroupViewTest, InactiveMemberHandsOverSettingsOnly) {
    MicReport bypassed = mic(0);
    bypassed.active = false;
    bypassed.settingsVersion = 7;
    bypassed.rangeDb = 20;
    bypassed.rideDb = 6;
    bypassed.targetDb = -14;
    bypassed.floorToken = 3;
    bypassed.voiceFast = true;
    put(2, bypassed);

    MicReport own = mic(-30);
    own.settingsVersion = 6;
    const GroupView v = hop(5, own);
    EXPECT_EQ(v.count, 1);
    // Nobody holds the floor, since the own token was never set and the bypassed token 3 is
    // ignored. The hold gain is still -Range: only the holder is let through at 0 dB.
    EXPECT_EQ(v.winner, -1);
    EXPECT_EQ(v.maxToken, 0u);
    EXPECT_FALSE(v.anyVoiceFast);
    EXPECT_EQ(v.shareGainDb, 0.0f);
    EXPECT_TRUE(v.isLoudest);
    EXPECT_EQ(v.rangeDb, 20.0f);
    EXPECT_EQ(v.rideDb, 6.0f);
    EXPECT_EQ(v.targetDb, -14.0f);
    EXPECT_EQ(v.settingsVersion, 7u);
    EXPECT_EQ(v.holdGainDb, -20.0f);  // the adopted Range sets the floor gain
}

// The highest settings version wins, and among equal versions the lowest slot, the own slot
// included. Since the members apply the same rule to the same reports, they can settle on one set
// of settings without talking to each other.
TEST_F(GroupViewTest, GroupSettingsChoice) {
    struct Member {
        int slot;
        std::uint64_t version;
        float rangeDb;
    };
    struct Case {
        const char* name;
        Member own;
        std::vector<Member> others;
        float rangeDb;
        std::uint64_t version;
        int count;
    };
    // Take "lowest of several": the own slot 5 starts as the authority with version 3, slot 1 has
    // the same version and is lower, so its Range 25 is adopted, and slot 2 then fails against
    // slot 1. In the NaN case slot 1 is refused without its version 5 being recorded, so version 4
    // from slot 3 can still win over the own 1.
    const Case cases[] = {
        {"higher version wins", {0, 1, 10}, {{9, 2, 20}}, 20, 2, 2},
        {"own higher version stands", {9, 3, 10}, {{0, 2, 20}}, 10, 3, 2},
        {"equal versions: lower slot beats the own", {5, 3, 10}, {{2, 3, 20}}, 20, 3, 2},
        {"equal versions: own lower slot stands", {2, 3, 10}, {{5, 3, 20}}, 10, 3, 2},
        {"equal versions: lowest of several", {5, 3, 10}, {{1, 3, 25}, {2, 3, 20}}, 25, 3, 3},
        {"highest version, then lowest slot", {0, 1, 10}, {{3, 4, 15}, {6, 4, 16}, {7, 2, 17}}, 15, 4, 4},
        {"non-finite Range takes no part but is an entry", {5, 1, 10}, {{1, 5, kNaN}, {3, 4, 14}}, 14, 4, 3},
        {"infinite Range likewise", {5, 1, 10}, {{1, 5, kInf}}, 10, 1, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GroupTable fresh;
        GroupTable::Reader r{.table = &fresh};
        auto publish = [&](const Member& m) {
            MicReport report = mic(-30);
            report.settingsVersion = m.version;
            report.rangeDb = m.rangeDb;
            // Ride and target are derived from the Range, so settings mixed from two members would
            // fail the checks below. With a NaN or infinite Range all three values are unusable
            // together.
            report.rideDb = m.rangeDb / 10;
            report.targetDb = -m.rangeDb;
            report.heartbeat = 1;
            fresh.slots[static_cast<std::size_t>(m.slot)].claim.store(3);
            fresh.write(m.slot, report);
            return report;
        };
        for (const Member& m : c.others) publish(m);
        // The returned report is also the argument to view(), so the table and the argument agree
        // about the own microphone.
        const MicReport own = publish(c.own);
        const GroupView v = view(r, c.own.slot, own);
        EXPECT_EQ(v.rangeDb, c.rangeDb);
        EXPECT_EQ(v.rideDb, c.rangeDb / 10);  // all four settings come from the same member
        EXPECT_EQ(v.targetDb, -c.rangeDb);
        EXPECT_EQ(v.settingsVersion, c.version);
        EXPECT_EQ(v.count, c.count);
    }
}

// The floor goes to the largest non-zero token, and on a tie to the lowest slot. The holder gets a
// hold gain of 0 and the others -Range, here -10, which also applies when nobody holds the floor.
TEST_F(GroupViewTest, FloorHolder) {
    struct Case {
        const char* name;
        std::vector<std::pair<int, std::uint64_t>> tokens;  // slot, floorToken (slot 0 is the own)
        int winner;
        std::uint64_t maxToken;
        float holdGainDb;
    };
    const Case cases[] = {
        {"equal tokens: lower slot", {{0, 0}, {7, 5}, {2, 5}}, 2, 5, -10},
        {"no tokens: nobody", {{0, 0}, {3, 0}, {4, 0}}, -1, 0, -10},
        {"largest token", {{0, 4}, {3, 9}, {6, 2}}, 3, 9, -10},
        {"own largest token holds", {{0, 11}, {3, 9}}, 0, 11, 0},
        {"own ties with a higher slot", {{0, 9}, {3, 9}}, 0, 9, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GroupTable fresh;
        GroupTable::Reader r{.table = &fresh};
        MicReport own;
        for (auto [slot, token] : c.tokens) {
            MicReport report = mic(-30);
            report.floorToken = token;
            report.heartbeat = 1;
            fresh.slots[static_cast<std::size_t>(slot)].claim.store(3);
            fresh.write(slot, report);
            // view() takes the own report as an argument as well as from the table, so the one
            // written to slot 0 is kept.
            if (slot == 0) own = report;
        }
        const GroupView v = view(r, 0, own);
        EXPECT_EQ(v.winner, c.winner);
        EXPECT_EQ(v.maxToken, c.maxToken);
        EXPECT_EQ(v.holdGainDb, c.holdGainDb);
    }
}

// A talking priority microphone takes effect when its score is at most 12 dB below the highest
// one, with the limit itself included. At -22 its score is 98, and the loud microphone at -10
// scores 110, so 98 >= 110 - 12 holds; at -23 it is 97 and does not.
TEST_F(GroupViewTest, PriorityTalker) {
    struct Case {
        const char* name;
        float priorityLevel;  // a talking priority microphone in slot 1; the loudest other is at -10; Range 30
        bool ownPriority;
        bool priorityTalker;
        float share;
        bool loudest;
    };
    const Case cases[] = {
        // Everybody shares: 10 log10(1 + 10^0.7 + 10^2).
        {"13 dB below the loudest: no effect", -23, false, false, -20.2535f, false},
        {"12 dB below the loudest: others drop to -Range", -22, false, true, -30.0f, false},
        // Own priority at -30 shares with the -22 priority talker only: 10 log10(1 + 10^0.8).
        {"priority microphones share among themselves", -22, true, true, -8.6389f, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GroupTable fresh;
        GroupTable::Reader r{.table = &fresh};
        auto publish = [&](int slot, MicReport report) {
            report.heartbeat = 1;
            fresh.slots[static_cast<std::size_t>(slot)].claim.store(3);
            fresh.write(slot, report);
        };
        MicReport talker = mic(c.priorityLevel);
        talker.priority = true;
        talker.talking = true;
        publish(1, talker);
        publish(2, mic(-10));  // loud, without priority
        MicReport own = mic(-30);
        own.priority = c.ownPriority;
        // All reports here leave the settings version at its default, so they tie and the lowest
        // slot decides. The own microphone sits in slot 0, which is why its Range of 30 stands;
        // from a higher slot it could be replaced by a neighbour's.
        own.rangeDb = 30;
        publish(0, own);
        const GroupView v = view(r, 0, own);
        EXPECT_EQ(v.priorityTalker, c.priorityTalker);
        EXPECT_NEAR(v.shareGainDb, c.share, 1e-3);
        EXPECT_EQ(v.isLoudest, c.loudest);
    }
}

// Both flags are needed on the same microphone. Here one has priority without talking and the
// other talks without priority, so the two equal levels share as usual.
TEST_F(GroupViewTest, PriorityTalkerMustBeTalking) {
    MicReport silentPriority = mic(-10);
    silentPriority.priority = true;
    put(1, silentPriority);
    MicReport own = mic(-10);
    own.talking = true;  // talking without priority sets nothing
    const GroupView v = hop(0, own);
    EXPECT_FALSE(v.priorityTalker);
    EXPECT_NEAR(v.shareGainDb, -3.0103f, 1e-3);
}

// One non-finite value would spread through the sum to the gain of the whole group, so such a
// report is turned away before it is counted. Its voice flag and token are dropped with it, and
// token 8 would otherwise win the floor.
TEST_F(GroupViewTest, NonFiniteLevelsAreNotAdmitted) {
    struct Case {
        const char* name;
        float level, floor, reference;
    };
    const Case cases[] = {
        {"NaN level", kNaN, -80, -120},
        {"infinite level", kInf, -80, -120},
        {"NaN floor", -10, kNaN, -120},
        {"infinite reference", -10, -80, -kInf},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GroupTable fresh;
        GroupTable::Reader r{.table = &fresh};
        MicReport bad = mic(c.level);
        bad.floorDb = c.floor;
        bad.referenceDb = c.reference;
        bad.voiceFast = true;
        bad.floorToken = 8;
        bad.heartbeat = 1;
        fresh.slots[1].claim.store(3);
        fresh.write(1, bad);
        MicReport own = mic(-30);
        own.heartbeat = 1;
        fresh.slots[0].claim.store(3);
        fresh.write(0, own);
        const GroupView v = view(r, 0, own);
        EXPECT_EQ(v.count, 1);
        EXPECT_EQ(v.shareGainDb, 0.0f);
        EXPECT_EQ(v.winner, -1);
        EXPECT_FALSE(v.anyVoiceFast);
    }
}

// With no active member the view stops after the settings, before the gains are worked out. That
// is why the hold gain is 0 here and not -18, even though the Range of 18 was adopted.
TEST_F(GroupViewTest, NoEntriesKeepsGainsAtZeroButAdoptsSettings) {
    MicReport other = mic(-30);
    other.active = false;
    other.settingsVersion = 3;
    other.rangeDb = 18;
    put(1, other);
    MicReport own = mic(-30);
    own.active = false;
    const GroupView v = hop(0, own);
    EXPECT_EQ(v.count, 0);
    EXPECT_EQ(v.shareGainDb, 0.0f);
    EXPECT_EQ(v.holdGainDb, 0.0f);
    EXPECT_EQ(v.winner, -1);
    EXPECT_FALSE(v.isLoudest);
    EXPECT_EQ(v.rangeDb, 18.0f);
    EXPECT_EQ(v.settingsVersion, 3u);
}

TEST_F(GroupViewTest, AnyVoiceFast) {
    put(1, mic(-40));
    MicReport fast = mic(-50);
    fast.voiceFast = true;
    EXPECT_FALSE(hop(0, mic(-30)).anyVoiceFast);
    put(2, fast);
    EXPECT_TRUE(hop(0, mic(-30)).anyVoiceFast);
}

TEST_F(GroupViewTest, OwnFieldsComeFromTheArgument) {
    MicReport own = mic(-30);
    // The expected share is -23.01 dB, so a Range of 30 is needed to keep it from being cut off.
    own.rangeDb = 30;
    put(1, own);
    put(0, own);
    own.levelDb = -50;  // the argument, not the table, gives the own raw score
    // The counter is set by hand because hop() would publish the changed level and make table and
    // argument equal again.
    reader.ownCounter = beats[0];
    const GroupView v = view(reader, 0, own);
    // Table entries: own slot and slot 1 both at raw 90; own raw from the argument is 70.
    EXPECT_NEAR(v.shareGainDb, -10.0 * std::log10(2.0 * 100.0), 1e-3);
}

TEST_F(GroupViewTest, StaleMicrophoneLeavesTheShare) {
    put(1, mic(-30));  // publishes once, then stops
    MicReport own = mic(-30);
    GroupView v;
    // These are 101 hops. The neighbour's only heartbeat is first seen at own counter 1, so at 101
    // it is 100 hops old and still counts; the next hop makes it 101 and drops it.
    for (int hopIndex = 0; hopIndex <= 100; ++hopIndex) v = hop(0, own);
    EXPECT_EQ(v.count, 2);
    v = hop(0, own);
    EXPECT_EQ(v.count, 1);
    EXPECT_EQ(v.shareGainDb, 0.0f);
}

TEST_F(GroupViewTest, SixtyFourEntriesAtMostWithTheLastPlaceKeptForTheOwn) {
    for (int i = 0; i < 64; ++i) put(i, mic(-30));
    reader.ownCounter = 1;
    EXPECT_EQ(view(reader, 63, mic(-30)).count, 64);
    // Without a slot of its own among them, the 64th report is turned away.
    GroupTable::Reader other{.table = &table, .ownCounter = 1};
    // Slot -1 matches no entry, so the place kept for the own microphone stays empty. 63 equal
    // terms give -10 log10(63) = -17.99 dB, which the Range cuts to -10.
    const GroupView v = view(other, -1, mic(-30));
    EXPECT_EQ(v.count, 63);
    EXPECT_NEAR(v.shareGainDb, -10.0f, 1e-6);
}

// The view as a plain reading of the group through Reader::forEach and whole MicReports, kept beside the
// engine's scan (which reads the slot words itself and skips work slot order settles) to show both agree.
GroupView plainView(const GroupTable::Reader& reader, int slot, const MicReport& own) {
    // The own argument is the first authority on settings, and reports from the table can only
    // replace it. If no usable report wins, the own settings stand.
    GroupView result;
    result.rangeDb = own.rangeDb;
    result.rideDb = own.rideDb;
    result.targetDb = own.targetDb;
    result.settingsVersion = own.settingsVersion;
    const auto raw = [](const MicReport& r) { return r.levelDb - r.referenceDb + r.weightDb; };
    const auto penalised = [&](const MicReport& r) {
        const float score = raw(r);
        return score - (score > 0.0f ? score : 0.0f) * r.feedback;
    };
    // -1 means the own argument still supplies the settings, so a tie is decided against the own
    // slot; afterwards it is decided against the slot adopted last.
    int authority = -1;
    float maxScore = -1e9f;
    std::uint64_t heldToken = 0;
    struct Entry {
        float score;
        bool priority, talking;
    };
    std::vector<Entry> entries;
    reader.forEach([&](int i, const MicReport& r) {
        if (r.group != own.group || r.projectId != own.projectId) return;
        bool adopt = false;
        if (r.settingsVersion > result.settingsVersion)
            adopt = true;
        else if (r.settingsVersion == result.settingsVersion && i != slot)
            adopt = authority == -1 ? i < slot : i < authority;
        // The finite check sits after the choice and guards the version too. If the version of an
        // unusable report were stored, it would block usable settings with a lower version.
        if (adopt && std::isfinite(r.rangeDb) && std::isfinite(r.rideDb) && std::isfinite(r.targetDb)) {
            result.rangeDb = r.rangeDb;
            result.rideDb = r.rideDb;
            result.targetDb = r.targetDb;
            result.settingsVersion = r.settingsVersion;
            authority = i;
        }
        if (!r.active || !std::isfinite(r.levelDb) || !std::isfinite(r.referenceDb) || !std::isfinite(r.floorDb))
            return;
        // The 64th place can only go to the own slot, so a full group never crowds out the
        // microphone the view is for.
        if (result.count >= 64 || (result.count == 63 && i != slot)) return;
        const float score = penalised(r);
        // The own entry goes into the sum raw, while maxScore below takes the reduced score even
        // for the own slot. Both halves matter for agreement with the engine.
        entries.push_back({i == slot ? raw(r) : score, r.priority, r.talking});
        ++result.count;
        maxScore = std::max(maxScore, score);
        result.anyVoiceFast = result.anyVoiceFast || r.voiceFast;
        result.maxToken = std::max(result.maxToken, r.floorToken);
        // heldToken starts at 0 and the comparison is strict, so a token of 0 never takes the
        // floor.
        if (r.floorToken > heldToken) {
            heldToken = r.floorToken;
            result.winner = i;
        } else if (r.floorToken == heldToken && r.floorToken != 0 && i < result.winner) {
            result.winner = i;
        }
    });
    if (result.count == 0) return result;
    // This needs a second pass, because the highest score is known only after the whole group has
    // been read.
    for (const Entry& e : entries)
        if (e.priority && e.talking && e.score >= maxScore - 12.0f) result.priorityTalker = true;
    const float range = std::clamp(result.rangeDb, 0.0f, 30.0f);
    double sum = 0.0;
    float top = -1e9f;
    for (const Entry& e : entries) {
        if (result.priorityTalker && !e.priority) continue;
        // The factor is ln(10) / 10, which turns a difference in dB into a power ratio: exp(10 *
        // 0.230259) = 10.
        sum += std::exp((static_cast<double>(e.score) - static_cast<double>(raw(own))) * 0.23025850929940456840);
        top = std::max(top, e.score);
    }
    float share = -range;
    // A microphone without priority keeps -Range while a priority talker is in effect. The test on
    // sum also sends a NaN sum to -Range, since any comparison with NaN is false.
    if ((!result.priorityTalker || own.priority) && sum > 0.0) {
        share = static_cast<float>(-10.0 * std::log10(sum));
        result.isLoudest = penalised(own) >= top - 1e-4f;
    }
    result.shareGainDb = share < -range ? -range : (share < 0.0f ? share : 0.0f);  // -0 becomes +0
    // For a view with slot -1 and nobody holding the floor, both sides are -1 and the gain is 0.
    // The random test below uses such slots, so the engine has to match this as well.
    result.holdGainDb = result.winner == slot ? 0.0f : -range;
    return result;
}

// Random groups over many hops: members of two groups and two projects joining, going quiet (stale),
// leaving and coming back, with tied tokens, priorities, howl amounts, unusable levels and settings.
TEST_F(GroupViewTest, AgreesBitForBitWithAPlainReadingOfTheGroup) {
    // A fixed non-zero seed makes each run produce the same groups, so a failure comes back at the
    // same hop. Zero would not work, as the shifts and xors would stay at zero forever.
    std::uint64_t state = 0x243F6A8885A308D3ull;
    const auto next = [&](std::uint64_t n) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state % n;
    };
    const auto pick = [&](std::initializer_list<float> values) {
        return *(values.begin() + static_cast<std::ptrdiff_t>(next(values.size())));
    };
    // Each side has its own reader with the same limit, so neither scan can affect what the other
    // considers stale. The limit of 20 is short enough for quiet microphones to expire often
    // within 400 hops.
    GroupTable::Reader plain{.table = &table, .staleLimit = 20};
    reader.staleLimit = 20;
    std::array<bool, 64> quiet{};
    const auto bits = [](float f) { return std::bit_cast<std::uint32_t>(f); };
    int compared = 0;
    for (std::uint64_t hopIndex = 1; hopIndex <= 400; ++hopIndex) {
        for (int i = 0; i < 64; ++i) {
            auto& claim = table.slots[static_cast<std::size_t>(i)].claim;
            if (next(200) == 0) claim.store(claim.load() & ~1u);  // leaves
            if (next(50) == 0) quiet[static_cast<std::size_t>(i)] = !quiet[static_cast<std::size_t>(i)];
            // A skipped microphone keeps its claim and its last report, with the heartbeat
            // standing still. One in four skips is a short gap; the quiet flag flips once in 50
            // hops on average, which is long enough to go stale.
            if (quiet[static_cast<std::size_t>(i)] || next(4) == 0) continue;
            MicReport r = mic(pick({-20.0f, -35.5f, -50.0f, -80.0f, -30.25f, kNaN}));
            r.valid = next(20) != 0;
            r.active = next(10) != 0;
            r.priority = next(8) == 0;
            r.talking = next(2) == 0;
            r.voiceFast = next(5) == 0;
            r.group = static_cast<std::int32_t>(next(2));
            r.projectId = 1 + next(2);
            r.weightDb = pick({0.0f, 3.0f, -6.0f});
            r.feedback = pick({0.0f, 0.0f, 0.5f, 1.0f});
            r.floorDb = pick({-80.0f, -80.0f, kInf});
            r.referenceDb = pick({-120.0f, -120.0f, -90.0f});
            r.floorToken = next(4);
            // Only versions 0 to 2 and tokens 0 to 3 are drawn, so ties, where the slot order
            // decides, come up all the time.
            r.settingsVersion = next(3);
            r.rangeDb = pick({10.0f, 20.0f, 40.0f, -5.0f, kNaN});
            r.rideDb = pick({0.0f, 6.0f, kNaN});
            r.targetDb = pick({-20.0f, -18.0f});
            put(i, r);
        }
        for (int k = 0; k < 4; ++k) {
            const int slot = static_cast<int>(next(66)) - 1;  // -1 and 64: a view without a slot of its own
            // This own report is not written to the table. In most views it differs from what the
            // slot holds, which tests that both sides take the same fields from the argument and
            // the same ones from the table.
            MicReport own = mic(pick({-20.0f, -40.0f, -60.0f}));
            own.group = static_cast<std::int32_t>(next(2));
            own.projectId = 1 + next(2);
            own.priority = next(4) == 0;
            own.feedback = pick({0.0f, 0.5f});
            own.settingsVersion = next(3);
            own.rangeDb = pick({10.0f, 25.0f});
            reader.ownCounter = plain.ownCounter = hopIndex;
            const GroupView a = view(reader, slot, own);
            const GroupView b = plainView(plain, slot, own);
            SCOPED_TRACE(::testing::Message() << "hop " << hopIndex << " slot " << slot);
            ASSERT_EQ(a.count, b.count);
            ASSERT_EQ(a.anyVoiceFast, b.anyVoiceFast);
            ASSERT_EQ(a.priorityTalker, b.priorityTalker);
            ASSERT_EQ(a.isLoudest, b.isLoudest);
            ASSERT_EQ(a.winner, b.winner);
            ASSERT_EQ(a.maxToken, b.maxToken);
            ASSERT_EQ(bits(a.shareGainDb), bits(b.shareGainDb));
            // Comparing bits also tells -0 from +0, and the hold gain can be -0 when the Range is
            // limited to 0.
            ASSERT_EQ(bits(a.holdGainDb), bits(b.holdGainDb));
            ASSERT_EQ(bits(a.rangeDb), bits(b.rangeDb));
            ASSERT_EQ(bits(a.rideDb), bits(b.rideDb));
            ASSERT_EQ(bits(a.targetDb), bits(b.targetDb));
            ASSERT_EQ(a.settingsVersion, b.settingsVersion);
            compared += a.count > 1 ? 1 : 0;
        }
    }
    EXPECT_GT(compared, 1000);  // most views had company
}

// The share is worked out from a fast sum whose error is bounded, and again through libm only when the
// bound leaves the float in doubt. Groups of every size with levels anywhere on the float grid, weights
// far out of range, a lone microphone, hops that repeat the last one's arguments, and shares found right at
// a float's rounding edge must all give the plain reading's float.
TEST_F(GroupViewTest, ShareIsThePlainReadingsFloatWhereverItFalls) {
    std::uint64_t state = 0x9E3779B97F4A7C15ull;
    const auto uniform = [&] {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        // The shift leaves 53 random bits, as many as a double holds exactly, and the scaling by
        // 2^-53 puts them in [0, 1).
        return static_cast<double>(state >> 11) * 0x1p-53;
    };
    const auto bits = [](float f) { return std::bit_cast<std::uint32_t>(f); };
    GroupTable::Reader plain{.table = &table};
    std::uint64_t hopIndex = 0;
    std::array<float, 64> levels{};
    std::array<float, 64> weights{};
    // Sets up a group of the given size from levels and weights, with the own microphone in slot
    // 0, and compares both views. Slots beyond the size are released, so groups can shrink from
    // one call to the next.
    const auto compare = [&](int members) {
        for (int i = 0; i < 64; ++i) {
            auto& claim = table.slots[static_cast<std::size_t>(i)].claim;
            if (i >= members) {
                claim.store(claim.load() & ~1u);
                continue;
            }
            MicReport r = mic(levels[static_cast<std::size_t>(i)]);
            r.weightDb = weights[static_cast<std::size_t>(i)];
            r.feedback = i % 7 == 3 ? 0.25f : 0.0f;
            put(i, r);
        }
        MicReport own = mic(levels[0]);
        own.weightDb = weights[0];
        reader.ownCounter = plain.ownCounter = ++hopIndex;
        const GroupView a = view(reader, 0, own);
        const GroupView b = plainView(plain, 0, own);
        // A failed ASSERT inside a lambda only leaves the lambda. The test runs on and may report
        // further mismatches, so the message carries the size and the hop.
        ASSERT_EQ(bits(a.shareGainDb), bits(b.shareGainDb)) << members << " members, hop " << hopIndex;
        ASSERT_EQ(a.isLoudest, b.isLoudest) << members << " members, hop " << hopIndex;
    };
    const auto level = [&] { return static_cast<float>(-100.0 + 95.0 * uniform()); };

    for (int round = 0; round < 3000; ++round) {
        const int members = 1 + round % 64;
        if (round % 5 != 4)  // every fifth hop repeats the last one's levels
            for (float& l : levels) l = level();
        compare(members);
        // Compares the same levels with the same group size twice in a row, so the second view
        // gets the arguments of the first.
        if (round % 5 == 3) compare(members);
    }
    // Terms beyond what the fast exp covers (weights of thousands of dB), and a lone microphone whose share
    // is -10 log10(1) = -0, which rounds to a float of either sign from the bound's two ends.
    for (const float weight : {4000.0f, -4000.0f, kNaN}) {
        // With +4000 the term overflows to infinity and the share ends at -Range; with -4000 the
        // term becomes 0 and drops out; with NaN the whole sum is NaN and the plain reading falls
        // back to -Range.
        weights[2] = weight;
        compare(20);
    }
    weights[2] = 0.0f;
    compare(1);
    // Groups whose exact share lies within 1e-11 dB of the midpoint between two floats: there the fast sum
    // cannot settle the float.
    int edges = 0;
    for (int tries = 0; tries < 3000000 && edges < 8; ++tries) {
        for (int i = 0; i < 12; ++i) levels[static_cast<std::size_t>(i)] = level();
        double sum = 0.0;
        for (int i = 0; i < 12; ++i)
            sum +=
                std::exp((static_cast<double>(levels[static_cast<std::size_t>(i)]) - static_cast<double>(levels[0])) *
                         0.23025850929940456840);
        const double g = -10.0 * std::log10(sum);
        const float f = static_cast<float>(g);
        const float next = std::nextafter(f, g < static_cast<double>(f) ? -1e9f : 1e9f);
        const double midpoint = 0.5 * (static_cast<double>(f) + static_cast<double>(next));
        if (g > -1.0 || std::fabs(g - midpoint) > 1e-11) continue;
        ++edges;
        compare(12);
    }
    EXPECT_GT(edges, 0);
}

// The fast share commits to a float only where its error bound cannot reach a rounding edge.
TEST(GroupViewShare, TheFastSumDeclinesAtAFloatsRoundingEdge) {
    if (!group_view_detail::fastShareAvailable()) GTEST_SKIP() << "no AVX: the view always takes libm's sum";
    for (const float f : {-0.5f, -3.0103f, -17.25f, -29.9f}) {
        // The midpoint between two neighbouring floats is where rounding flips from one to the
        // other, so an error of any size makes the result uncertain.
        const double midpoint = 0.5 * (static_cast<double>(f) + static_cast<double>(std::nextafter(f, 0.0f)));
        // Terms whose sum gives that midpoint: -10 log10(8 exp(x)) = midpoint.
        for (const double offset : {0.0, 1e-12, -1e-12}) {
            // Solves the equation above for x. For a share of -3.0103 dB the eight terms must add
            // up to 2, so each is 0.25 and x is about -1.386.
            const double x = -(midpoint + offset) / 10.0 * std::log(10.0) - std::log(8.0);
            const double args[8] = {x, x, x, x, x, x, x, x};
            float share = 1.0f;
            EXPECT_FALSE(group_view_detail::boundedShare(args, 8, share)) << f << " " << offset;
        }
        // Well inside a float's interval it commits, to the float of the sum through libm.
        const double x = -static_cast<double>(f) / 10.0 * std::log(10.0) - std::log(8.0);
        const double args[8] = {x, x, x, x, x, x, x, x};
        double sum = 0.0;
        for (const double a : args) sum += std::exp(a);
        float share = 1.0f;
        ASSERT_TRUE(group_view_detail::boundedShare(args, 8, share)) << f;
        EXPECT_EQ(share, static_cast<float>(-10.0 * std::log10(sum))) << f;
    }
    // exp(800) is beyond what a double can hold. It stands sixth, after five ordinary terms, so
    // the check has to cover the terms after the first group of four as well.
    const double outOfRange[] = {0.0, 0.0, 0.0, 0.0, 0.0, 800.0}, notANumber[] = {std::nan("")};
    float share = 1.0f;
    EXPECT_FALSE(group_view_detail::boundedShare(outOfRange, 6, share));
    EXPECT_FALSE(group_view_detail::boundedShare(notANumber, 1, share));
}

// The bound above rests on every fast term lying within 1e-14 of the exact exp, over the whole range.
TEST(GroupViewShare, EveryFastTermIsWithinItsBoundOfTheExactExp) {
    if (!group_view_detail::fastShareAvailable()) GTEST_SKIP() << "no AVX: the view always takes libm's sum";
    double worst = 0.0, worstAt = 0.0;
    const auto check = [&](double x) {
        double sum = 0.0;
        ASSERT_TRUE(group_view_detail::fastExpSum(&x, 1, sum)) << x;
        // The reference is computed in long double. Where that type is no wider than double, its
        // rounding error of about 1e-16 is still far below the 1e-14 being tested.
        const long double exact = std::exp(static_cast<long double>(x));
        const double error = static_cast<double>(std::fabs((static_cast<long double>(sum) - exact) / exact));
        if (error > worst) worst = error, worstAt = x;
    };
    // Dense around zero and the reduction's edges (r = +-ln2/2), then across the range.
    for (int k = -20000; k <= 20000; ++k) check(k * 1e-4);
    for (int n = -1010; n <= 1010; ++n)
        for (const double edge : {-0.5, 0.5})
            for (const double nudge : {-1e-9, 0.0, 1e-9}) {
                const double x = (n + edge) * 0.69314718055994530942 + nudge;
                // The outermost edges lie at about 1010.5 * 0.6931 = 700.4, just outside the
                // tested range of -700 to 700, so they are skipped.
                if (std::fabs(x) <= 700.0) check(x);
            }
    for (int k = 0; k <= 140000; ++k) check(-700.0 + k * 0.01);
    EXPECT_LT(worst, 1e-14) << "at " << worstAt;
    // Sums of several terms, the tail masked: the same terms in any count from 1 to 9.
    const double args[9] = {-3.5, 0.0, 2.25, -40.0, 11.0, -0.125, 600.0, -650.0, 1.0};
    for (int terms = 1; terms <= 9; ++terms) {
        long double exact = 0.0L;
        for (int e = 0; e < terms; ++e) exact += std::exp(static_cast<long double>(args[e]));
        double sum = 0.0;
        ASSERT_TRUE(group_view_detail::fastExpSum(args, terms, sum)) << terms;
        EXPECT_LT(static_cast<double>(std::fabs((sum - exact) / exact)), 1e-14) << terms;
    }
}

// ---- real-time rules ----

TEST(RtGuardSelfTest, CountsAllocationsAndLocks) {
    if (!RtGuard::kCounting) GTEST_SKIP() << "sanitizer build: the guard counts nothing";
    // Storing the pointer in a volatile variable keeps the compiler from removing the matching new
    // and delete, which would leave nothing to count.
    static void* volatile sink;
    std::mutex mutex;
    RtGuard guard;
    // Makes two allocations, the vector object and its buffer of 100 ints, and the delete below
    // frees both. Locking counts once, and unlocking adds nothing.
    std::vector<int>* v = new std::vector<int>(100);
    sink = v;
    delete v;
    mutex.lock();
    mutex.unlock();
    guard.stop();
    EXPECT_EQ(guard.allocations(), 2u);
    EXPECT_EQ(guard.deallocations(), 2u);
    EXPECT_EQ(guard.locks(), 1u);
    EXPECT_FALSE(guard.clean());
    // Nothing is counted after stop, nor on other threads' behalf.
    sink = new int(3);
    delete static_cast<int*>(sink);
    EXPECT_EQ(guard.allocations(), 2u);
}

TEST_F(GroupViewTest, ScanAndViewAllocateNothingAndTakeNoLock) {
    for (int i = 0; i < 64; ++i) {
        MicReport r = mic(-30.0f - static_cast<float>(i));
        r.group = i % 2;
        r.floorToken = static_cast<std::uint64_t>(i % 5);
        r.priority = i == 7;
        r.talking = true;
        put(i, r);
    }
    // Everything the loop uses is created before the guard starts, so only the table and view
    // calls are measured.
    GroupTable::Label label;
    std::strcpy(label.text, "Lectern");
    MicReport own = mic(-20);
    own.talking = true;
    GroupView v;
    MicReport got;
    unsigned generation = 0;
    GroupTable::Label gotLabel;
    bool ok = true;

    RtGuard guard;
    for (int hopIndex = 0; hopIndex < 10; ++hopIndex) {
        own.heartbeat = ++beats[7];
        table.write(7, own);
        reader.ownCounter = own.heartbeat;
        v = view(reader, 7, own);
        // The call stands before "&& ok" so that it runs on each hop; the other way round, one
        // failure would skip the later reads and leave them unmeasured.
        ok = table.read(7, got, generation) && ok;
        table.writeLabel(7, label);
        ok = table.readLabel(7, gotLabel) && ok;
    }
    // The guard has to stop before the checks, since GoogleTest may allocate memory itself.
    guard.stop();
    EXPECT_TRUE(guard.clean()) << guard.describe();
    EXPECT_TRUE(ok);
    // Group 0 has the 32 even slots plus slot 7, whose first report in group 1 was replaced by the
    // own one. The others published only once, but the loop runs just 10 hops, too few for them to
    // go stale.
    EXPECT_EQ(v.count, 33);  // the even slots and the own
}

}  // namespace
}  // namespace sorvoautomixer::automix
