// Which track an instance sits on: REAPER's extension interface (a stand-in host context answering it
// with fake track functions), the host's channel context, the label and colour published into the group
// table, REAPER's anticipative-processing flag, the project identity and the accent colour from them.

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "plugin/accents.h"
#include "plugin/factory.h"
#include "plugin/sorvo_auto_mixer.h"
#include "support/plugin_sandbox.h"
#include "tools/vst3_host.h"

namespace {

// Drives a SorvoAutoMixer against two fake hosts, a REAPER host context and a VST3 channel
// attribute list, and checks what it derives from them about its track. The fakes go in through
// initialize and setChannelContextInfos; the tests then query the instance directly, call
// publishLabel or pollDawColour, or run OnIdle by hand. Published labels are read back from the
// process-wide GroupTable at the instance's slot. The fixture's fake REAPER is shared by the
// instances a test creates in turn, so its settings and its reference count carry over from one
// table case to the next.
static auto* const sandbox = addPluginSandbox();

using iplug::igraphics::IColor;
using GroupTable = sorvoautomixer::automix::GroupTable;

// ---- a REAPER stand-in ----

struct FakeTrack {
    std::string name;
    bool nameCallWorks = true;
    // Differs from the index 5 that the label test gives the channel, so the number in a label
    // shows which source it came from.
    double number = 3;
    // Counts as a custom colour only with 0x1000000 added; the low 24 bits alone are treated as no
    // colour.
    double customColour = 0;
    double perfFlags = 0;
    // A log besides the value itself, so a test can tell a flag that was never written from one
    // written again with the same value.
    std::vector<double> perfFlagWrites;
    void* project = nullptr;
};

// Answers only a read of P_NAME. An unnamed track still returns true with an empty buffer, which
// is a different case from a failed call. strncpy pads with zeros, so 511 bytes of the caller's
// buffer are written however short the name is.
bool fakeGetSetString(void* track, const char* key, char* buffer, bool set) {
    auto* t = static_cast<FakeTrack*>(track);
    if (set || std::strcmp(key, "P_NAME") != 0 || !t->nameCallWorks) return false;
    std::strncpy(buffer, t->name.c_str(), 511);
    return true;
}
// Everything comes back as a double, as in REAPER's own call, and an unknown key reads as 0.
double fakeGetValue(void* track, const char* key) {
    auto* t = static_cast<FakeTrack*>(track);
    if (std::strcmp(key, "IP_TRACKNUMBER") == 0) return t->number;
    if (std::strcmp(key, "I_CUSTOMCOLOR") == 0) return t->customColour;
    if (std::strcmp(key, "I_PERFFLAGS") == 0) return t->perfFlags;
    return 0.0;
}
// Native colours of this stand-in are 0x00BBGGRR.
void fakeColorFromNative(int colour, int* r, int* g, int* b) {
    *r = colour & 0xFF;
    *g = (colour >> 8) & 0xFF;
    *b = (colour >> 16) & 0xFF;
}
// Stores the new value as well as logging it, so a later read through fakeGetValue sees the flags
// as the plug-in left them.
bool fakeSetValue(void* track, const char* key, double value) {
    auto* t = static_cast<FakeTrack*>(track);
    if (std::strcmp(key, "I_PERFFLAGS") != 0) return false;
    t->perfFlags = value;
    t->perfFlagWrites.push_back(value);
    return true;
}
// A null value means a read, so a call that passes something to set gets null back.
void* fakeGetSetInfo(void* track, const char* key, void* value) {
    auto* t = static_cast<FakeTrack*>(track);
    return std::strcmp(key, "P_PROJECT") == 0 && !value ? t->project : nullptr;
}

// A host context that answers REAPER's interface; lives on the test's stack and counts its references.
class FakeReaper : public IReaperHostApplication {
public:
    // Follows the COM rule that each successful query hands out a reference, which the caller must
    // release. TearDown relies on this to find references that were not returned.
    Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID iid, void** obj) override {
        if (Steinberg::FUnknownPrivate::iidEqual(iid, Steinberg::FUnknown::iid) ||
            Steinberg::FUnknownPrivate::iidEqual(iid, IReaperHostApplication::iid)) {
            // Queries for FUnknown count too, so the expected total of one covers both interface
            // ids.
            ++queries;
            addRef();
            *obj = this;
            return Steinberg::kResultOk;
        }
        *obj = nullptr;
        return Steinberg::kNoInterface;
    }
    Steinberg::uint32 PLUGIN_API addRef() override { return static_cast<Steinberg::uint32>(++refs); }
    // Never deletes at zero, because the object is a member of the fixture and not on the heap.
    Steinberg::uint32 PLUGIN_API release() override { return static_cast<Steinberg::uint32>(--refs); }
    void* PLUGIN_API getReaperApi(const char* name) override {
        // Logged before the withheld check, so a name that is refused still appears in the list of
        // lookups.
        lookups.push_back(name);
        if (withheld.count(name)) return nullptr;
        const std::map<std::string, void*> functions{
            {"GetSetMediaTrackInfo_String", reinterpret_cast<void*>(&fakeGetSetString)},
            {"GetMediaTrackInfo_Value", reinterpret_cast<void*>(&fakeGetValue)},
            {"ColorFromNative", reinterpret_cast<void*>(&fakeColorFromNative)},
            {"SetMediaTrackInfo_Value", reinterpret_cast<void*>(&fakeSetValue)},
            {"GetSetMediaTrackInfo", reinterpret_cast<void*>(&fakeGetSetInfo)}};
        const auto found = functions.find(name);
        return found == functions.end() ? nullptr : found->second;
    }
    // Only kind 1 yields the track; other kinds, or a missing track, give null. The calling thread
    // is recorded even when the answer is null, so a mere attempt to ask is visible to the thread
    // test.
    void* PLUGIN_API getReaperParent(Steinberg::uint32 kind) override {
        {
            // The framework's idle thread could arrive here while the test's thread uses the set,
            // hence the mutex.
            std::lock_guard lock(threadsMutex);
            parentThreads.insert(std::this_thread::get_id());
        }
        return kind == 1 && hasTrack ? &track : nullptr;
    }

    FakeTrack track;
    bool hasTrack = true;
    std::set<std::string> withheld;
    std::vector<std::string> lookups;
    // Starts at 1 for the fixture's own hold, so a balanced instance brings it back to 1 and not
    // to 0.
    int refs = 1;
    int queries = 0;
    std::mutex threadsMutex;
    std::set<std::thread::id> parentThreads;  // threads that asked for the track
};

// A channel context as a host hands it over: only the keys given are present.
class ChannelInfo : public Steinberg::Vst::IAttributeList {
public:
    std::optional<std::u16string> name;
    // An empty optional stands for a key the host did not supply, which the getters report as
    // kResultFalse and not as a zero value.
    std::optional<Steinberg::int64> index, colour;

    Steinberg::tresult PLUGIN_API getString(AttrID id, Steinberg::Vst::TChar* out, Steinberg::uint32 bytes) override {
        if (std::strcmp(id, Steinberg::Vst::ChannelContext::kChannelNameKey) != 0 || !name)
            return Steinberg::kResultFalse;
        // The size comes in bytes while the text is in two-byte units, and one unit is kept for
        // the terminator. With 256 bytes there are 128 units, so at most 127 are copied.
        const size_t units = std::min<size_t>(name->size(), bytes / 2 - 1);
        std::memcpy(out, name->data(), units * 2);
        out[units] = 0;
        return Steinberg::kResultTrue;
    }
    Steinberg::tresult PLUGIN_API getInt(AttrID id, Steinberg::int64& value) override {
        // The nullopt branch makes the whole expression a temporary optional, so field refers to a
        // copy that the const reference keeps alive. An unknown key ends up empty and is refused
        // like an absent one.
        const auto& field = std::strcmp(id, Steinberg::Vst::ChannelContext::kChannelIndexKey) == 0   ? index
                            : std::strcmp(id, Steinberg::Vst::ChannelContext::kChannelColorKey) == 0 ? colour
                                                                                                     : std::nullopt;
        if (!field) return Steinberg::kResultFalse;
        value = *field;
        return Steinberg::kResultTrue;
    }
    Steinberg::tresult PLUGIN_API setInt(AttrID, Steinberg::int64) override { return Steinberg::kResultFalse; }
    Steinberg::tresult PLUGIN_API setFloat(AttrID, double) override { return Steinberg::kResultFalse; }
    Steinberg::tresult PLUGIN_API getFloat(AttrID, double&) override { return Steinberg::kResultFalse; }
    Steinberg::tresult PLUGIN_API setString(AttrID, const Steinberg::Vst::TChar*) override {
        return Steinberg::kResultFalse;
    }
    Steinberg::tresult PLUGIN_API setBinary(AttrID, const void*, Steinberg::uint32) override {
        return Steinberg::kResultFalse;
    }
    Steinberg::tresult PLUGIN_API getBinary(AttrID, const void*&, Steinberg::uint32&) override {
        return Steinberg::kResultFalse;
    }
    Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID, void** obj) override {
        *obj = nullptr;
        return Steinberg::kNoInterface;
    }
    // The counts are constants because the object is a local of HostInfo::channel and dies when
    // that function returns, whatever references were taken.
    Steinberg::uint32 PLUGIN_API addRef() override { return 1; }
    Steinberg::uint32 PLUGIN_API release() override { return 1; }
};

std::string labelOf(const SorvoAutoMixer& plug) {
    WDL_String text;
    plug.trackLabel(text);
    return text.Get();
}

// Turns the false return of trackColour into an empty optional, so a missing colour can be
// compared like any other expected value. Alpha is fixed at 255, so comparisons rest on red, green
// and blue alone.
std::optional<IColor> colourOf(const SorvoAutoMixer& plug) {
    int r = -1, g = -1, b = -1;
    if (!plug.trackColour(r, g, b)) return std::nullopt;
    return IColor(255, r, g, b);
}

class HostInfo : public ::testing::Test {
protected:
    // The instance has to go first, since it may still hold the host context when the test body
    // ends. The count is not reset between the cases of a test, so a reference leaked by any
    // replaced instance shows up here as well.
    void TearDown() override {
        plug.reset();
        EXPECT_EQ(reaper.refs, 1) << "every reference the instance took is given back";
    }
    SorvoAutoMixer& inReaper() {
        EXPECT_EQ(plug->initialize(&reaper), Steinberg::kResultOk);
        return *plug;
    }
    // The name and index keys are present on each call, while an empty colour leaves its key out
    // altogether. The name is given as UTF-8 and converted, because VST3 strings are UTF-16.
    void channel(const std::string& name, Steinberg::int64 index, std::optional<Steinberg::int64> colour) {
        ChannelInfo info;
        info.name = sorvo::host::toUtf16(name);
        info.index = index;
        info.colour = colour;
        plug->setChannelContextInfos(&info);
    }

    FakeReaper reaper;  // outlives the instance
    std::unique_ptr<SorvoAutoMixer> plug = std::make_unique<SorvoAutoMixer>(iplug::InstanceInfo{});
};

TEST_F(HostInfo, InitializeTakesReaperOnceAndLooksUpTheFiveFunctionsInOrder) {
    inReaper();
    EXPECT_EQ(plug->initialize(&reaper), Steinberg::kResultOk);  // controller side of the same object
    EXPECT_EQ(reaper.queries, 1);
    EXPECT_EQ(reaper.lookups,
              (std::vector<std::string>{"GetSetMediaTrackInfo_String", "GetMediaTrackInfo_Value", "ColorFromNative",
                                        "SetMediaTrackInfo_Value", "GetSetMediaTrackInfo"}));
    EXPECT_EQ(plug->reaperHost.load(), &reaper);
    plug->terminate();
}

// The channel context is supplied in each REAPER case, so the prefix tells the source: #3 is
// REAPER's track number and #5 the channel index. An empty track name still counts as an answer
// and gives the bare number. A failed name call, a missing track or a missing function moves the
// whole label over to the channel, never mixing the two sources.
TEST_F(HostInfo, LabelsFromReaperOrTheChannelContext) {
    struct Case {
        const char* what;
        std::string name;
        bool nameCallWorks, hasTrack;
        const char* withheld;
        std::string expected;
    };
    const Case cases[] = {
        {"named track", "Vocal", true, true, "", "#3: Vocal"},
        {"unnamed track", "", true, true, "", "#3"},
        {"name call fails", "Vocal", false, true, "", "#5: Chan"},
        {"no track yet", "Vocal", true, false, "", "#5: Chan"},
        {"no track number function", "Vocal", true, true, "GetMediaTrackInfo_Value", "#5: Chan"},
        {"no name function", "Vocal", true, true, "GetSetMediaTrackInfo_String", "#5: Chan"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        plug = std::make_unique<SorvoAutoMixer>(iplug::InstanceInfo{});
        reaper.withheld = {c.withheld};
        reaper.track.name = c.name;
        reaper.track.nameCallWorks = c.nameCallWorks;
        reaper.hasTrack = c.hasTrack;
        inReaper();
        channel("Chan", 5, std::nullopt);
        EXPECT_EQ(labelOf(*plug), c.expected);
    }
    // Outside REAPER: the channel context, or nothing at all.
    plug = std::make_unique<SorvoAutoMixer>(iplug::InstanceInfo{});
    EXPECT_EQ(labelOf(*plug), "");
    channel("Drums", 12, std::nullopt);
    EXPECT_EQ(labelOf(*plug), "#12: Drums");
    // Unlike an unnamed REAPER track, an unnamed channel gives no label at all, not even its
    // number.
    channel("", 12, std::nullopt);
    EXPECT_EQ(labelOf(*plug), "");
}

TEST_F(HostInfo, ColoursFromReaperOrTheChannelContext) {
    struct Case {
        const char* what;
        double customColour;
        std::optional<Steinberg::int64> channelColour;
        std::optional<IColor> expected;
    };
    // In the first case 0x1302010 carries the custom flag, and the fake unpacks its low bytes as
    // red 0x10, green 0x20, blue 0x30. Without the flag the same bytes are ignored and the
    // channel's ARGB value 0xFF405060 is used. A channel colour whose alpha is 0 counts as none.
    const Case cases[] = {
        {"custom colour", 0x1000000 + 0x302010, 0xFF405060, IColor(255, 0x10, 0x20, 0x30)},
        {"no custom colour: the channel's", 0x302010, 0xFF405060, IColor(255, 0x40, 0x50, 0x60)},
        {"channel colour with alpha 0", 0x302010, 0x00405060, std::nullopt},
        {"neither", 0, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new instance for each case, because an instance keeps the last channel colour it was
        // given when a later context has none.
        plug = std::make_unique<SorvoAutoMixer>(iplug::InstanceInfo{});
        reaper.track.customColour = c.customColour;
        inReaper();
        channel("Chan", 1, c.channelColour);
        EXPECT_EQ(colourOf(*plug), c.expected);
    }
}

TEST_F(HostInfo, AnticipativeProcessingIsSwitchedOffOnce) {
    struct Case {
        const char* what;
        bool reaper;
        const char* withheld;
        double flags;
        int state;
        std::vector<double> writes;
    };
    // The flag is the bit of value 2. Flags 5 (binary 101) lack it, so 7 is written and the state
    // becomes 1; flags 6 (binary 110) already have it, so nothing is written and the state is 2.
    // State 3 means the flags cannot be both read and written.
    const Case cases[] = {
        {"outside REAPER", false, "", 0, 3, {}},
        {"no way to write the flags", true, "SetMediaTrackInfo_Value", 0, 3, {}},
        {"no way to read them", true, "GetMediaTrackInfo_Value", 0, 3, {}},
        {"flag set here", true, "", 5, 1, {7}},
        {"flag already set", true, "", 6, 2, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        plug = std::make_unique<SorvoAutoMixer>(iplug::InstanceInfo{});
        reaper.withheld = {c.withheld};
        reaper.track.perfFlags = c.flags;
        reaper.track.perfFlagWrites.clear();
        if (c.reaper) inReaper();
        // Three ticks and at most one logged write show that the decision is made once and then
        // kept.
        for (int tick = 0; tick < 3; ++tick) plug->OnIdle();
        EXPECT_EQ(plug->anticipativeState, c.state);
        EXPECT_EQ(reaper.track.perfFlagWrites, c.writes);
    }

    // No track yet: state 0, tried again on every tick until there is one.
    plug = std::make_unique<SorvoAutoMixer>(iplug::InstanceInfo{});
    reaper.withheld.clear();
    reaper.track.perfFlags = 0;
    reaper.track.perfFlagWrites.clear();
    reaper.hasTrack = false;
    inReaper();
    plug->OnIdle();
    plug->OnIdle();
    EXPECT_EQ(plug->anticipativeState, 0);
    reaper.hasTrack = true;
    plug->OnIdle();
    EXPECT_EQ(plug->anticipativeState, 1);
    EXPECT_EQ(reaper.track.perfFlagWrites, std::vector<double>{2});
    reaper.track.perfFlags = 0;  // cleared behind the plug-in's back: it is not set again
    plug->OnIdle();
    EXPECT_EQ(reaper.track.perfFlagWrites.size(), 1u);
}

TEST_F(HostInfo, ProjectIdentityFollowsTheTracksProject) {
    // Only the addresses matter: they serve as two distinct project identities and the fake never
    // looks behind them.
    int projectA = 0, projectB = 0;
    plug->OnIdle();
    EXPECT_EQ(plug->projectId.load(), 0u);  // outside REAPER
    reaper.track.project = &projectA;
    inReaper();
    plug->OnIdle();
    EXPECT_EQ(plug->projectId.load(), reinterpret_cast<std::uintptr_t>(&projectA));
    reaper.hasTrack = false;
    // The project changes while the track is away, so keeping the first identity here and taking
    // the second one later are both visible.
    reaper.track.project = &projectB;
    plug->OnIdle();
    EXPECT_EQ(plug->projectId.load(), reinterpret_cast<std::uintptr_t>(&projectA));  // kept without a track
    reaper.hasTrack = true;
    plug->OnIdle();
    EXPECT_EQ(plug->projectId.load(), reinterpret_cast<std::uintptr_t>(&projectB));
}

TEST_F(HostInfo, LongLabelsAreCutBetweenWholeCharactersAt47Bytes) {
    struct Case {
        std::string name, expected;
    };
    const std::string e = "\xC3\xA9", euro = "\xE2\x82\xAC", clef = "\xF0\x9D\x84\x9E";
    auto times = [](const std::string& s, int n) {
        std::string out;
        for (int i = 0; i < n; ++i) out += s;
        return out;
    };
    // The prefix "#1: " takes 4 of the 47 bytes and leaves 43 for the name. Of the two-byte
    // characters 21 fit, making 46 bytes in all, as a 22nd would need 48. After 42 letters the
    // three-byte character would end at 45 and is dropped whole; after 40 it ends exactly at 43
    // and stays. The four-byte one would end at 44, so it goes, and the z behind it goes too
    // instead of closing the gap.
    const Case cases[] = {
        {times(e, 30), "#1: " + times(e, 21)},                  // 60 bytes of two-byte characters
        {std::string(43, 'a'), "#1: " + std::string(43, 'a')},  // exactly 47 bytes
        {std::string(44, 'a'), "#1: " + std::string(43, 'a')},  // 48 bytes
        {std::string(42, 'a') + euro, "#1: " + std::string(42, 'a')},
        {std::string(40, 'a') + euro, "#1: " + std::string(40, 'a') + euro},  // 47 bytes ending in a whole character
        {std::string(40, 'a') + clef + "z", "#1: " + std::string(40, 'a')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        channel(c.name, 1, std::nullopt);
        // Published directly, without the rest of an idle tick, so the table holds this case's
        // label when it is read back.
        plug->publishLabel();
        GroupTable::Label label;
        ASSERT_TRUE(GroupTable::instance().readLabel(plug->slot, label));
        EXPECT_EQ(std::string(label.text), c.expected);
        EXPECT_LE(std::strlen(label.text), 47u);
    }
}

// Label and colour through the test host's channel context, published by the idle tick.
TEST(HostInfoInHost, LabelAndColourReachTheGroupTableOnlyWhenTheyChange) {
    Steinberg::IPluginFactory* factory = sorvoautomixer::plugin::pluginFactory();
    std::string error;
    auto host = sorvo::host::Plugin::create(factory, error);
    factory->release();
    ASSERT_TRUE(host) << error;
    auto* plug = dynamic_cast<SorvoAutoMixer*>(host->component());
    // Ticks from the instance's own timer could publish in between and upset the count of writes.
    plug->StopIdleTimer();
    const auto& sequence = GroupTable::instance().slots[static_cast<size_t>(plug->slot)].labelSequence;
    // Each write of a label advances the sequence by two, so half the difference is the number of
    // writes. The starting value is captured when the lambda is created, which leaves out anything
    // written to the slot before.
    auto writes = [&, start = sequence.load()] { return (sequence.load() - start) / 2; };

    plug->OnIdle();  // the first publish always writes, even an empty label
    EXPECT_EQ(writes(), 1u);
    GroupTable::Label label;
    ASSERT_TRUE(GroupTable::instance().readLabel(plug->slot, label));
    EXPECT_STREQ(label.text, "");
    EXPECT_EQ(label.hasColour, 0);

    ASSERT_TRUE(host->setChannelContext("Lead \xC3\xA9", 2, 0xFF102030u));
    plug->OnIdle();
    // The second tick sees an unchanged label and colour and must not write, which keeps the total
    // at 2.
    plug->OnIdle();
    EXPECT_EQ(writes(), 2u);
    ASSERT_TRUE(GroupTable::instance().readLabel(plug->slot, label));
    EXPECT_STREQ(label.text, "#2: Lead \xC3\xA9");
    EXPECT_EQ(label.hasColour, 1);
    EXPECT_EQ(IColor(255, label.r, label.g, label.b), IColor(255, 0x10, 0x20, 0x30));
    EXPECT_STREQ(plug->lastTrackLabel.Get(), "#2: Lead \xC3\xA9");  // the editor's title follows too

    ASSERT_TRUE(host->setChannelContext("Lead \xC3\xA9", 2, 0xFF102031u));  // only the colour changes
    plug->OnIdle();
    EXPECT_EQ(writes(), 3u);
    ASSERT_TRUE(GroupTable::instance().readLabel(plug->slot, label));
    EXPECT_EQ(label.b, 0x31);
}

// ---- accent colours ----

TEST_F(HostInfo, DawColourIsBroughtIntoAReadableBrightness) {
    struct Case {
        std::optional<Steinberg::int64> colour;
        IColor expected;
    };
    // L is the weighted sum 0.2126 R + 0.7152 G + 0.0722 B, and a colour is scaled as a whole to
    // bring L between 47 and 200. Blue 100 has L 7.22, so the factor is 47 / 7.22 = 6.51 and 651
    // is clipped to 255. Red 30 has L 6.38, so the factor is 7.37 and the result 221. Near black
    // there is no usable hue to scale, and the fallback is returned.
    const Case cases[] = {
        {0xFF000064, IColor(255, 0, 0, 255)},       // L 7.22: raised to 47, clipped at 255
        {0xFFFFFFFF, IColor(255, 200, 200, 200)},   // L 255: lowered to 200
        {0xFF15E879, IColor(255, 21, 232, 121)},    // L 179.1: unchanged
        {0xFF000000, IColor(255, 21, 232, 121)},    // black: the fallback
        {0xFF010000, IColor(255, 21, 232, 121)},    // L 0.21: nearly black
        {0xFF1E0000, IColor(255, 221, 0, 0)},       // L 6.38: red 30 x 7.37
        {std::nullopt, IColor(255, 21, 232, 121)},  // no colour
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.colour ? *c.colour : -1);
        plug = std::make_unique<SorvoAutoMixer>(iplug::InstanceInfo{});
        channel("Chan", 1, c.colour);
        EXPECT_EQ(plug->resolvedAccent(255), c.expected);
    }
    // The requested alpha is passed through and plays no part in the choice of colour.
    EXPECT_EQ(plug->resolvedAccent(90).A, 90);
}

TEST_F(HostInfo, FixedAccentsAndTheirIndex) {
    // A track colour is present throughout, and it would resolve to pure blue, so matching the
    // table rows shows that the fixed accents ignore it.
    channel("Chan", 1, 0xFF000064);
    for (int i = 0; i < 5; ++i) {
        plug->setAccentIndex(i);
        const auto& row = sorvoautomixer::plugin::kAccents[static_cast<size_t>(i)];
        EXPECT_EQ(plug->resolvedAccent(255), IColor(255, row.r, row.g, row.b)) << row.name;
    }
    EXPECT_STREQ(sorvoautomixer::plugin::kAccents[5].name, "DAW color");
    for (int wrong : {7, -1}) {
        // Moves away from index 0 first, so that ending at 0 proves a wrong index resets the
        // choice and is not simply ignored.
        plug->setAccentIndex(3);
        plug->setAccentIndex(wrong);
        EXPECT_EQ(plug->accentIndex.load(), 0) << wrong;
        EXPECT_EQ(plug->resolvedAccent(255), IColor(255, 21, 232, 121));
    }
    // The calls above have already raised the flag, so it is cleared to see the effect of the next
    // call alone.
    plug->accentChanged = false;
    plug->setAccentIndex(0);  // the accent already chosen: no rebuild
    EXPECT_FALSE(plug->accentChanged.load());
    plug->setAccentIndex(1);
    EXPECT_TRUE(plug->accentChanged.load());
}

TEST_F(HostInfo, TrackColourChangesAskForOneRebuildEach) {
    // Polls once and takes the request away in the same step, so each call reports only what that
    // poll asked for. No accent is chosen beforehand: a new instance already follows the track
    // colour.
    auto pollAndTake = [&] {
        plug->pollDawColour();
        return plug->accentChanged.exchange(false);
    };
    EXPECT_FALSE(pollAndTake());  // no colour, as before: nothing
    channel("Chan", 1, 0xFF102030);
    EXPECT_TRUE(pollAndTake());
    // Kept as 0xRRGGBB, without the alpha byte of the channel colour.
    EXPECT_EQ(plug->lastDawColour, 0x102030);
    EXPECT_FALSE(pollAndTake());
    channel("Chan", 1, 0xFF102031);
    EXPECT_TRUE(pollAndTake());

    plug->setAccentIndex(2);
    // Choosing an accent raises a request of its own, which must not be mistaken for one from the
    // poll.
    plug->accentChanged = false;
    channel("Chan", 1, 0xFF405060);
    EXPECT_FALSE(pollAndTake());  // another accent is chosen: the track colour is not followed
    plug->setAccentIndex(5);
    // Takes the request made by the change of accent, so the next line sees only the poll's, where
    // the remembered 0x102031 meets the current 0x405060.
    EXPECT_TRUE(plug->accentChanged.exchange(false));
    EXPECT_TRUE(pollAndTake());  // the colour moved meanwhile
    channel("Chan", 1, std::nullopt);
    EXPECT_FALSE(pollAndTake());  // the framework keeps the last colour given
}

// One tick both polls the colour and takes the request. The remembered colour is checked too,
// since a flag that is down would also fit a tick that never polled.
TEST_F(HostInfo, IdleTickConsumesTheRebuildRequest) {
    channel("Chan", 1, 0xFF102030);
    plug->OnIdle();
    EXPECT_FALSE(plug->accentChanged.load());
    EXPECT_EQ(plug->lastDawColour, 0x102030);
}

TEST_F(HostInfo, WithoutAHostRunLoopTheIdleThreadNeverCallsReaper) {
    inReaper();
    // No run loop from the host: the ticks run on the framework's own thread, which must leave REAPER alone.
    plug->StartIdleTimer();
    // That a call never happens can only be shown by waiting, so the thread is given time for
    // several ticks.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    plug->StopIdleTimer();
    {
        // The block releases the mutex before the next tick. That tick enters getReaperParent on
        // this same thread, and locking a std::mutex twice there would hang the test.
        std::lock_guard lock(reaper.threadsMutex);
        EXPECT_TRUE(reaper.parentThreads.empty());
    }
    // The same tick on a host's thread asks REAPER for the track.
    plug->OnIdle();
    // Held until the test body ends, so terminate below runs under it and must not ask for the
    // track.
    std::lock_guard lock(reaper.threadsMutex);
    EXPECT_EQ(reaper.parentThreads, (std::set<std::thread::id>{std::this_thread::get_id()}));
    plug->terminate();
}

}  // namespace
