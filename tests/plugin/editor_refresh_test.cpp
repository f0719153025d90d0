// The open editor follows the engine and the whole group: several instances made through the VST3
// interfaces in one process, processing speech, each with its editor open, refreshed by the idle tick.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "editor/gain_displays.h"
#include "editor/level_meter_control.h"
#include "editor/voice_floor_handle.h"
#include "framework/icontrols.h"
#include "plugin/factory.h"
#include "plugin/sorvo_auto_mixer.h"
#include "support/plugin_sandbox.h"
#include "support/speech.h"
#include "tools/vst3_host.h"

namespace {

using namespace iplug::igraphics;
using sorvo::host::Plugin;
using sorvo::host::RunLoop;
namespace Vst = Steinberg::Vst;

// Internal linkage gives this file its own pointer, so it does not clash with the one of the same
// name in the layout test when both are linked into one program.
const auto* const sandbox = addPluginSandbox();

constexpr int kBlock = 480;  // 10 ms at 48 kHz; the editor is refreshed every second block
// The group label takes this colour while the microphone is alone or the group is full, and kGrey
// otherwise. The first number is alpha, so kGrey is a near-white at 133 of 255, about half opaque.
const IColor kAmber(255, 255, 176, 32);
const IColor kGrey(133, 250, 250, 250);

// A microphone as the tests see it: the hosted plugin, a direct view of the class behind it, and
// the signal it will be fed.
struct Mic {
    std::unique_ptr<Plugin> plugin;
    // Does not own anything: it points at the component inside plugin and is valid as long as that
    // lives. Moving a Mic keeps it valid, since the unique_ptr moves and the object behind it
    // stays put.
    SorvoAutoMixer* mixer = nullptr;
    // May be shorter than the range given to run(), which then feeds silence.
    std::vector<double> input;
};

class EditorRefresh : public ::testing::Test {
protected:
    void SetUp() override { SetResourceDir(SORVO_RESOURCES_DIR); }
    // All editors close before the first instance is destroyed, while the whole group still
    // exists. The null test covers an instance whose cast failed in add().
    void TearDown() override {
        for (Mic& m : mics)
            if (m.mixer) m.mixer->CloseEditor();
        mics.clear();
    }

    // An instance through the factory, processing mono at 48 kHz, its editor open on the meters view.
    Mic& add(const std::string& name, int group, std::uint32_t colour = 0) {
        // The order is that of a host: create, start processing, name the channel, then open the
        // editor. The EXPECTs do not stop the function, so a failed step is reported but the next
        // ones still run.
        std::string error;
        Mic m;
        m.plugin = Plugin::create(sorvoautomixer::plugin::pluginFactory(), error, &loop);
        EXPECT_TRUE(m.plugin) << error;
        Plugin::Setup setup;
        // Has to agree with run(), which calls process64() with buffers of double.
        setup.sampleSize = Vst::kSample64;
        setup.inChannels = 1;
        setup.outChannels = 1;
        // The same constant sets the length of the blocks in run(), so the plugin never receives
        // more samples than it was prepared for.
        setup.maxBlock = kBlock;
        EXPECT_TRUE(m.plugin->start(setup, &error)) << error;
        m.mixer = dynamic_cast<SorvoAutoMixer*>(m.plugin->component());
        EXPECT_NE(m.mixer, nullptr);
        // The new microphone is not in the vector yet, so size() + 1 numbers the channels from 1:
        // the third one added gets 3.
        m.plugin->setChannelContext(name, static_cast<Steinberg::int64>(mics.size()) + 1, colour);
        // Parameters are queued in normalised form, so the group number has to be converted first;
        // a raw 2 would lie outside 0 to 1.
        m.plugin->queueParam(kGroup, m.plugin->toNormalized(kGroup, group));
        m.mixer->OpenEditor(m.mixer->CreateGraphics());
        m.mixer->showView(true);
        mics.push_back(std::move(m));
        return mics.back();
    }

    // Runs every microphone's input block by block, interleaved like a host's audio thread, with an idle
    // tick for every instance each 20 ms.
    void run(size_t from, size_t to) {
        std::vector<double> in(kBlock), out(kBlock);
        // Whole blocks are processed and a shorter rest at the end is left out: run(0, 48000)
        // makes 100 blocks, run(0, 1000) makes two and drops 40 samples.
        for (size_t start = from; start + kBlock <= to; start += kBlock) {
            // All microphones get the same stretch of time before the next one begins, so their
            // shared group state advances in step. Running one input to its end first would leave
            // the others far behind.
            for (Mic& m : mics) {
                // Clearing first gives silence after the end of an input and fills the rest of a
                // block the input covers in part; the buffer is shared by the microphones, so old
                // samples would otherwise leak across.
                std::fill(in.begin(), in.end(), 0.0);
                if (start < m.input.size())
                    std::copy_n(m.input.begin() + static_cast<long>(start),
                                std::min<size_t>(kBlock, m.input.size() - start), in.begin());
                const double* ip[1] = {in.data()};
                double* op[1] = {out.data()};
                m.plugin->process64(ip, op, kBlock);
            }
            // Ticks come after every microphone has processed the block, on odd block numbers
            // counted from sample 0. Twenty blocks therefore give ten ticks, 20 ms apart.
            if ((start / kBlock) % 2 == 1)
                for (Mic& m : mics) m.mixer->OnIdle();
        }
    }

    static IGraphics& ui(const Mic& m) { return *m.mixer->GetUI(); }
    // The cast is not checked, so this needs an open editor; the same holds for text() below.
    static GroupStripsControl& strips(const Mic& m) {
        return *dynamic_cast<GroupStripsControl*>(ui(m).GetControlWithTag(kGroupStripsTag));
    }
    static ITextControl& text(const Mic& m, int tag) {
        return *dynamic_cast<ITextControl*>(ui(m).GetControlWithTag(tag));
    }
    // Asks the plugin for the name it shows, so the tests compare strips with the label in use and
    // do not depend on how the channel name is turned into one.
    static std::string label(const Mic& m) {
        WDL_FastString l;
        m.mixer->trackLabel(l);
        return l.Get();
    }

    // Declared before mics and therefore destroyed after them; the plugins are created with a
    // pointer to it.
    RunLoop loop;  // never run: the test calls the idle ticks itself
    std::vector<Mic> mics;
};

TEST_F(EditorRefresh, ThreeMicsOfAGroupSeeTheTalkerHoldTheFloor) {
    const double rate = 48000.0;
    std::vector<double> talk;
    try {
        talk = sorvotest::speak("Good morning everyone. Let us begin with the first item on the list.", rate);
    } catch (const std::exception& e) {
        // Speech synthesis may throw; this turns the exception into a test failure and leaves the
        // test body.
        FAIL() << e.what();
    }
    sorvotest::scaleToRmsDb(talk, -26.0);
    const size_t n = talk.size();
    const char* names[] = {"Lectern", "Panel left", "Panel right"};
    for (int k = 0; k < 3; ++k) {
        // The colour is packed as alpha, red, green, blue. For k = 1 it is 0xFF2028C0, since 40 is
        // 0x28, and it must reach the strip as IColor(255, 0x20, 40, 0xC0).
        Mic& m = add(names[k], 0, 0xFF000000u | (0x20u << 16) | (static_cast<unsigned>(40 * k) << 8) | 0xC0u);
        m.input = sorvotest::roomNoise(n, rate, -65.0, 40 + static_cast<std::uint64_t>(k));
        // The panel microphones pick up the talker at a tenth of the amplitude, 20 dB down: about
        // -46 dB against -26 dB at the lectern, yet still well above the noise at -65 dB.
        sorvotest::addInto(m.input, talk, k == 0 ? 1.0 : 0.1);
    }
    // Stops halfway so that the meter is read in the middle of the speech; after the second half
    // it might already have fallen back.
    run(0, n / 2);
    // The talker's input meter stands well off the bottom while the talker speaks.
    auto* meter = dynamic_cast<LevelMeterControl*>(ui(mics[0]).GetControlWithTag(kInputMeterTag));
    ASSERT_NE(meter, nullptr);
    EXPECT_GT(meter->GetTrackValue(0), 0.3);
    EXPECT_GT(meter->GetPeakValue(0), meter->GetTrackValue(0));
    run(n / 2, n);

    // Every editor lists the three microphones in slot order, the talker's dot lit.
    for (size_t k = 0; k < 3; ++k) {
        SCOPED_TRACE(names[k]);
        // All three editors must agree on order, names and floor holder. Just isSelf depends on
        // whose editor it is: it is set where j equals k.
        const auto& s = strips(mics[k]).strips;
        ASSERT_EQ(s.size(), 3u);
        for (size_t j = 0; j < 3; ++j) {
            EXPECT_EQ(s[j].name, label(mics[j]));
            EXPECT_EQ(s[j].isSelf, j == k);
            EXPECT_EQ(s[j].holdsFloor, j == 0);
            EXPECT_TRUE(s[j].hasColour);
        }
        EXPECT_EQ(s[1].colour, IColor(255, 0x20, 40, 0xC0));
        EXPECT_NEAR(s[0].gainDb, 0.0, 1.5);
        EXPECT_LT(s[1].gainDb, -7.0);
        EXPECT_GT(s[1].gainDb, -10.5);
        EXPECT_EQ(strips(mics[k]).message, "");
        EXPECT_EQ(std::string(text(mics[k], kGroupLabelTag).GetStr()), std::string("THE GROUP \xC2\xB7 A"));
        EXPECT_EQ(text(mics[k], kGroupLabelTag).GetText().mFGColor, kGrey);
        EXPECT_EQ(std::string(text(mics[k], kTitleTag).GetStr()), label(mics[k]));
        // The own floor light and gain readout.
        EXPECT_EQ(ui(mics[k]).GetControlWithTag(kLightTag)->GetValue(), k == 0 ? 1.0 : 0.0);
        // rfind(text, 0) == 0 means "begins with". The talker's readout may be 0.0 or a signed
        // value that begins with 0, so under 1 dB as printed; the others must begin with the minus
        // sign, \xE2\x88\x92 in UTF-8. The literal is split before "0." because the hex escape
        // would otherwise take in the 0.
        const std::string gain = text(mics[k], kGainTextTag).GetStr();
        if (k == 0)
            EXPECT_TRUE(gain == "0.0 dB" ||
                        gain.rfind("\xE2\x88\x92"
                                   "0.",
                                   0) == 0 ||
                        gain.rfind("+0.", 0) == 0)
                << gain;
        else
            EXPECT_EQ(gain.rfind("\xE2\x88\x92", 0), 0u) << gain;
    }

    // A bypassed microphone leaves the others' strips within the staleness limit and shows itself first.
    mics[2].plugin->queueParam(kBypass, 1.0);
    // Twenty blocks are 200 ms with ten ticks, which has to be enough for the bypassed microphone
    // to disappear from the other two editors.
    run(0, 20 * kBlock);
    for (size_t k = 0; k < 2; ++k) {
        const auto& s = strips(mics[k]).strips;
        ASSERT_EQ(s.size(), 2u) << k;
        EXPECT_EQ(s[0].name, label(mics[0]));
        EXPECT_EQ(s[1].name, label(mics[1]));
    }
    const auto& own = strips(mics[2]).strips;
    ASSERT_EQ(own.size(), 3u);
    // In slot order this microphone came last, so its place at index 0 shows that the own strip is
    // put in front while bypassed. It still lists the other two, and its gain reads as unity.
    EXPECT_TRUE(own[0].isSelf);
    EXPECT_EQ(own[0].name, label(mics[2]));
    EXPECT_FLOAT_EQ(own[0].gainDb, 0.f);
    EXPECT_EQ(std::string(text(mics[2], kGroupLabelTag).GetStr()), std::string("THE GROUP \xC2\xB7 A"));
}

TEST_F(EditorRefresh, OtherGroupsStayOutAndAMicAloneIsToldSo) {
    std::vector<double> noise = sorvotest::roomNoise(48000, 48000.0, -50.0, 5);
    // Two microphones in group 0 and one in group 1 get the same noise, so the differences checked
    // below come from the group and not from the signal.
    for (int k = 0; k < 2; ++k) add("A" + std::to_string(k), 0).input = noise;
    Mic& b = add("B0", 1);
    b.input = noise;
    run(0, noise.size());

    for (size_t k = 0; k < 2; ++k) {
        const auto& s = strips(mics[k]).strips;
        ASSERT_EQ(s.size(), 2u);
        for (const auto& strip : s) EXPECT_NE(strip.name, label(b));
    }
    const std::string letterB = "B";
    EXPECT_EQ(strips(b).strips.size(), 1u);
    EXPECT_EQ(std::string(text(b, kGroupLabelTag).GetStr()), "THE GROUP \xC2\xB7 " + letterB + " \xC2\xB7 ALONE");
    EXPECT_EQ(text(b, kGroupLabelTag).GetText().mFGColor, kAmber);
    // Groups are numbered from 0 and lettered from A, so group 1 appears as B here and as C for
    // group 2 in the next test.
    EXPECT_EQ(strips(b).message, "Alone in group B: is it running in another process?");

    // Joined by a second microphone, the label turns grey again and the message goes.
    add("B1", 1).input = noise;
    run(0, noise.size() / 2);
    EXPECT_EQ(std::string(text(b, kGroupLabelTag).GetStr()), "THE GROUP \xC2\xB7 B");
    EXPECT_EQ(text(b, kGroupLabelTag).GetText().mFGColor, kGrey);
    EXPECT_EQ(strips(b).message, "");
}

TEST_F(EditorRefresh, AnInstanceWithoutASlotReportsTheGroupFull) {
    std::vector<std::unique_ptr<SorvoAutoMixer>> others;
    // An instance has its slot, or -1, as soon as it is constructed. The loop keeps those that got
    // one, so the table stays full for the rest of the test; the first without a slot is destroyed
    // on break.
    while (true) {
        auto plug = std::make_unique<SorvoAutoMixer>(iplug::InstanceInfo{});
        if (plug->slot < 0) break;
        others.push_back(std::move(plug));
    }
    ASSERT_GE(others.size(), 60u);
    Mic& full = add("Overflow", 2);
    // Makes sure the hosted instance really found the table full before its display is judged.
    ASSERT_EQ(full.mixer->slot, -1);
    full.input = sorvotest::roomNoise(9600, 48000.0, -50.0, 3);
    run(0, full.input.size());
    EXPECT_EQ(std::string(text(full, kGroupLabelTag).GetStr()), "THE GROUP \xC2\xB7 C \xC2\xB7 FULL");
    EXPECT_EQ(text(full, kGroupLabelTag).GetText().mFGColor, kAmber);
    EXPECT_EQ(strips(full).message, "The group is full: this mic passes at unity.");
    // Without a slot it lists no other microphone, but it still shows itself under its own label.
    ASSERT_EQ(strips(full).strips.size(), 1u);
    EXPECT_TRUE(strips(full).strips[0].isSelf);
    EXPECT_EQ(strips(full).strips[0].name, label(full));
}

// The scan itself, against reports written straight into the group table.
class GroupScan : public ::testing::Test {
protected:
    using GroupTable = sorvoautomixer::automix::GroupTable;
    using MicReport = sorvoautomixer::automix::MicReport;

    void SetUp() override {
        plug = std::make_unique<SorvoAutoMixer>(iplug::InstanceInfo{});
        ASSERT_GE(plug->slot, 0);
        plug->OpenEditor(plug->CreateGraphics());
        plug->showView(true);
        // One tick before the project id is read, so that the reports made by report() carry the
        // id the scan will compare with.
        plug->OnIdle();
        project = plug->projectId.load();
        for (int k = 0; k < 3; ++k) others.push_back(GroupTable::instance().claimSlot());
        // Strips come in slot order, and the tests expect self first, then others[0], others[1]
        // and others[2]. Together with the next check this also rules out a negative slot, since
        // the own one is at least 0.
        ASSERT_TRUE(std::is_sorted(others.begin(), others.end()));
        ASSERT_GT(others.front(), plug->slot);
    }
    void TearDown() override {
        // The table is a single instance for the whole process, so slots claimed by hand have to
        // be given back or later tests would find fewer free.
        for (int s : others) GroupTable::instance().releaseSlot(s);
        plug->CloseEditor();
    }
    // A report that passes the scan as it stands: valid, active, group 0, the own project. A test
    // spoils one field at a time. Token 0 means no claim to the floor.
    MicReport report(std::uint64_t heartbeat, std::uint64_t token = 0) const {
        MicReport r;
        r.valid = true;
        r.active = true;
        r.group = 0;
        r.projectId = project;
        r.heartbeat = heartbeat;
        r.floorToken = token;
        r.gainDb = -4.0f;
        return r;
    }
    // One tick with the own microphone at heartbeat own and the others' reports as given.
    const std::vector<GroupStripsControl::Strip>& tick(std::uint64_t own, const std::vector<MicReport>& reports,
                                                       std::uint64_t ownToken = 0) {
        // No audio runs here, so what is written stays in the table until the next tick. At most
        // three reports fit the claimed slots, and a slot without one keeps its last content. The
        // returned reference is the control's live list, which the next tick changes, so results
        // must be checked before calling again.
        GroupTable::instance().write(plug->slot, report(own, ownToken));
        for (size_t k = 0; k < reports.size(); ++k) GroupTable::instance().write(others[k], reports[k]);
        plug->updatePanel();
        return dynamic_cast<GroupStripsControl*>(plug->GetUI()->GetControlWithTag(kGroupStripsTag))->strips;
    }
    static std::vector<bool> holders(const std::vector<GroupStripsControl::Strip>& strips) {
        std::vector<bool> h;
        for (const auto& s : strips) h.push_back(s.holdsFloor);
        return h;
    }

    std::unique_ptr<SorvoAutoMixer> plug;
    std::uint64_t project = 0;
    std::vector<int> others;
};

TEST_F(GroupScan, TheLargestFloorTokenHoldsTheFloorAndTheLowerSlotWinsATie) {
    struct Case {
        std::uint64_t own, a, b;
        std::vector<bool> holds;  // self, a, b in slot order
    };
    // The order is self, a, b by slot. With 3, 2, 9 the largest token, b's, wins; with 0, 5, 5 the
    // tie goes to a, and with 7, 7, 1 to self, each the lower slot. When all are 0 nobody holds
    // the floor.
    const Case cases[] = {{0, 0, 0, {false, false, false}},
                          {0, 5, 5, {false, true, false}},
                          {3, 2, 9, {false, false, true}},
                          {7, 7, 1, {true, false, false}},
                          {0, 1, 0, {false, true, false}}};
    std::uint64_t beat = 1;
    for (const Case& c : cases) {
        // A new heartbeat for everyone in each case, so no strip can go missing for lack of news.
        ++beat;
        const auto& strips = tick(beat, {report(beat, c.a), report(beat, c.b)}, c.own);
        ASSERT_EQ(strips.size(), 3u);
        EXPECT_TRUE(strips[0].isSelf);
        EXPECT_EQ(holders(strips), c.holds) << c.own << " " << c.a << " " << c.b;
    }
}

TEST_F(GroupScan, OnlyLiveActiveReportsOfTheSameGroupAndProjectBecomeStrips) {
    MicReport otherProject = report(2), otherGroup = report(2), inactive = report(2), invalid = report(2);
    otherProject.projectId = project + 1;
    otherGroup.group = 1;
    inactive.active = false;
    invalid.valid = false;
    // Each of the three reports fails on a single field, so the own strip alone is left. In the
    // next tick the invalid one is still refused while the two good ones join, which makes three.
    EXPECT_EQ(tick(2, {otherProject, otherGroup, inactive}).size(), 1u);
    EXPECT_EQ(tick(3, {invalid, report(3), report(3)}).size(), 3u);
}

TEST_F(GroupScan, AMicWithoutNewsIsDroppedAfterAHundredOwnHopsAndComesBack) {
    // Sets the starting point: the value 50 was first seen at own heartbeat 1000. The age counts
    // from there in own heartbeats, so the two counters need not be close; what matters is whether
    // the other one changes.
    tick(1000, {report(50)});
    EXPECT_EQ(tick(1100, {report(50)}).size(), 2u) << "100 hops without news: still shown";
    EXPECT_EQ(tick(1101, {report(50)}).size(), 1u) << "101 hops: dropped";
    EXPECT_EQ(tick(1102, {report(51)}).size(), 2u) << "a new heartbeat brings it back";
    // While the own microphone does not process, nobody goes stale.
    for (int k = 0; k < 5; ++k) EXPECT_EQ(tick(1102, {report(51)}).size(), 2u);
}

TEST_F(GroupScan, UnlabelledMicsShowTheProductNameInGreyAndBadGainsAsZero) {
    MicReport r = report(2);
    // A gain that is not a number must not reach the display; the strip shows 0 dB instead. The
    // tick further down, with the usual -4 dB, shows that ordinary values pass unchanged.
    r.gainDb = std::nanf("");
    const auto& strips = tick(2, {r});
    ASSERT_EQ(strips.size(), 2u);
    EXPECT_EQ(strips[1].name, "SORVOAUTO-MIXER");
    EXPECT_FALSE(strips[1].hasColour);
    EXPECT_EQ(strips[1].colour, IColor(255, 185, 185, 185));
    EXPECT_FLOAT_EQ(strips[1].gainDb, 0.f);

    GroupTable::Label label;
    std::snprintf(label.text, sizeof(label.text), "%s", "Choir");
    label.hasColour = 1;
    label.r = 10;
    label.g = 200;
    label.b = 30;
    // Labels are kept in the table apart from the reports, so this one is written once and picked
    // up by the next tick.
    GroupTable::instance().writeLabel(others[0], label);
    const auto& named = tick(3, {report(3)});
    EXPECT_EQ(named[1].name, "Choir");
    EXPECT_EQ(named[1].colour, IColor(255, 10, 200, 30));
    EXPECT_FLOAT_EQ(named[1].gainDb, -4.f);
}

TEST_F(GroupScan, DisplayValuesReachTheirControls) {
    IGraphics& g = *plug->GetUI();
    struct Case {
        float rideDb, gainDb;
        double rideValue, gainValue;
        const char* gainText;
    };
    // The ride meter maps -18 to +18 dB onto 0 to 1, so -9 gives 9 / 36 = 0.25; the gain meter
    // maps -30 to +12, so -3 gives 27 / 42. Both stop at their ends, but the text does not: +20 dB
    // reads "+20.0 dB" on a full meter. -0.04 rounds to "0.0 dB" without a sign. The literals are
    // split so that the hex escape does not take in the digits after it.
    const Case cases[] = {{0.f, 0.f, 0.5, 30.0 / 42.0, "0.0 dB"},
                          {18.f, 12.f, 1.0, 1.0, "+12.0 dB"},
                          {-9.f, -30.f, 0.25, 0.0,
                           "\xE2\x88\x92"
                           "30.0 dB"},
                          {40.f, 20.f, 1.0, 1.0, "+20.0 dB"},
                          {-40.f, -3.f, 0.0, 27.0 / 42.0,
                           "\xE2\x88\x92"
                           "3.0 dB"},
                          {0.f, -0.04f, 0.5, 29.96 / 42.0, "0.0 dB"},
                          {0.f, 2.5f, 0.5, 32.5 / 42.0, "+2.5 dB"}};
    for (const Case& c : cases) {
        // The fields that processing would fill are set by hand, so updatePanel() is tested alone.
        plug->displayRideDb = c.rideDb;
        plug->displayGainDb = c.gainDb;
        plug->updatePanel();
        EXPECT_NEAR(g.GetControlWithTag(kRideMeterTag)->GetValue(), c.rideValue, 1e-6) << c.rideDb;
        EXPECT_NEAR(g.GetControlWithTag(kGainMeterTag)->GetValue(), c.gainValue, 1e-6) << c.gainDb;
        EXPECT_STREQ(dynamic_cast<ITextControl*>(g.GetControlWithTag(kGainTextTag))->GetStr(), c.gainText);
    }
    plug->displayHoldsFloor = true;
    plug->updatePanel();
    EXPECT_EQ(g.GetControlWithTag(kLightTag)->GetValue(), 1.0);
    plug->displayHoldsFloor = false;
    plug->updatePanel();
    EXPECT_EQ(g.GetControlWithTag(kLightTag)->GetValue(), 0.0);

    // The leveller's level, or -200 while it has none.
    auto* meter = dynamic_cast<LevelMeterControl*>(g.GetControlWithTag(kInputMeterTag));
    plug->displayRideLevelDb = -18.f;
    plug->displayRideLevelValid = true;
    plug->updatePanel();
    EXPECT_FLOAT_EQ(meter->levelDb, -18.f);
    // Just the flag is cleared and the old -18 dB stays in its field, so the meter has to go by
    // the flag.
    plug->displayRideLevelValid = false;
    plug->updatePanel();
    EXPECT_FLOAT_EQ(meter->levelDb, -200.f);
}

TEST_F(GroupScan, TheAutomaticFloorIsFollowedInStepsOfAtLeastFiveHundredthsOfADecibel) {
    auto* handle = dynamic_cast<VoiceFloorHandle*>(plug->GetUI()->GetControlWithTag(kVoiceFloorTag));
    ASSERT_NE(handle, nullptr);
    struct Step {
        float measured;
        bool automatic;
        float shown;
        bool autoShown;
    };
    // The steps build on one another. The difference is taken from the value shown, not the last
    // one measured: -43.30 is 0.03 away from -43.27 and is ignored, then -43.33 is 0.06 away and
    // is taken, and -43.36 is again just 0.03 away from that.
    const Step steps[] = {{-43.27f, false, -43.27f, false},
                          {-43.30f, false, -43.27f, false},
                          {-43.33f, true, -43.33f, true},
                          {-43.36f, true, -43.33f, true},
                          {-50.f, false, -50.f, false}};
    for (const Step& st : steps) {
        // Set before updatePanel(), which has to pass the state of the switch on to the handle in
        // the same call as the value.
        plug->GetParam(kAutoNoiseFloor)->Set(st.automatic ? 1.0 : 0.0);
        plug->displayAutoVoiceFloorDb = st.measured;
        plug->updatePanel();
        EXPECT_FLOAT_EQ(handle->autoFloorDb, st.shown) << st.measured;
        EXPECT_EQ(handle->autoShown, st.autoShown) << st.measured;
    }
}

}  // namespace
