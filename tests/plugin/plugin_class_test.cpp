// The plug-in class in process: registration, parameter table, output display, guard switch, slot
// claims, reset rules, prefetch and the output guard's engine restart. Instances come from the
// module's factory and are driven through their VST3 interfaces; the test reads their members.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "plugin/factory.h"
#include "plugin/sorvo_auto_mixer.h"
#include "support/bursty_speech.h"
#include "support/plugin_sandbox.h"
#include "tools/vst3_host.h"

using sorvo::host::Plugin;
using namespace Steinberg;

namespace {

// Instances stay off the network and the user's folders.
const auto* const sandbox = addPluginSandbox();

// The host owns the plug-in; plug is a second, non-owning view of the same object for reading its
// members, valid only as long as host lives. It stays null if creation or the cast fails.
struct Instance {
    std::unique_ptr<Plugin> host;
    SorvoAutoMixer* plug = nullptr;
};

// Takes the factory linked into the test program instead of loading a bundle, which is what makes
// the cast to the concrete class and the reading of its members possible.
Instance makeInstance() {
    IPluginFactory* factory = sorvoautomixer::plugin::pluginFactory();
    std::string error;
    Instance i;
    i.host = Plugin::create(factory, error);
    // pluginFactory() hands out a counted reference, so it has to be given back whether or not the
    // creation worked.
    factory->release();
    EXPECT_TRUE(i.host) << error;
    if (i.host) i.plug = dynamic_cast<SorvoAutoMixer*>(i.host->component());
    return i;
}

// Channel counts stay at the defaults of Plugin::Setup; tests that need mono change inChannels on
// the returned copy before starting.
Plugin::Setup stereo64(int maxBlock = 512, double rate = 48000.0) {
    Plugin::Setup s;
    s.sampleRate = rate;
    s.maxBlock = maxBlock;
    s.sampleSize = Vst::kSample64;
    return s;
}

// Runs a mono signal through both channels of a 64-bit instance in blocks; returns channel 0's output.
std::vector<double> run(Plugin& p, const std::vector<double>& in, int block) {
    std::vector<double> out(in.size());
    std::vector<double> a(static_cast<size_t>(block)), b(static_cast<size_t>(block)), oa(a.size()), ob(a.size());
    for (size_t start = 0; start < in.size(); start += static_cast<size_t>(block)) {
        // The last block is cut to what is left, so the signal length need not be a multiple of
        // the block size.
        const int n = static_cast<int>(std::min(static_cast<size_t>(block), in.size() - start));
        std::copy_n(in.begin() + static_cast<long>(start), n, a.begin());
        std::copy_n(in.begin() + static_cast<long>(start), n, b.begin());
        const double* ip[2] = {a.data(), b.data()};
        double* op[2] = {oa.data(), ob.data()};
        p.process64(ip, op, n);
        std::copy_n(oa.begin(), n, out.begin() + static_cast<long>(start));
    }
    return out;
}

TEST(PluginFactoryTest, RegistersOneEffectClass) {
    IPluginFactory* factory = sorvoautomixer::plugin::pluginFactory();
    PFactoryInfo info;
    ASSERT_EQ(factory->getFactoryInfo(&info), kResultOk);
    EXPECT_STREQ(info.vendor, "Sorvolith");
    EXPECT_STREQ(info.email, "");
    EXPECT_EQ(info.flags, 16);
    EXPECT_EQ(factory->countClasses(), 1);

    void* obj = nullptr;
    // A successful queryInterface adds a reference of its own, which f2->release() returns;
    // without that, the count checked at the end would be one too high.
    ASSERT_EQ(factory->queryInterface(IPluginFactory2::iid, &obj), kResultOk);
    auto* f2 = static_cast<IPluginFactory2*>(obj);
    PClassInfo2 ci;
    ASSERT_EQ(f2->getClassInfo2(0, &ci), kResultOk);
    const uint8_t expectedId[16] = {0xF2, 0xAE, 0xE7, 0x0D, 0x00, 0xDE, 0x4F, 0x4E,
                                    'S',  'v',  'l',  't',  'S',  'v',  'A',  'm'};
    EXPECT_EQ(std::memcmp(ci.cid, expectedId, 16), 0);
    EXPECT_EQ(ci.cardinality, 2147483647);
    EXPECT_STREQ(ci.category, "Audio Module Class");
    EXPECT_STREQ(ci.name, "SorvoAuto-mixer");
    EXPECT_EQ(ci.classFlags, 2u);
    EXPECT_STREQ(ci.subCategories, "Fx|Dynamics");
    EXPECT_STREQ(ci.vendor, "");
    EXPECT_STREQ(ci.version, "1.0.0");
    EXPECT_STREQ(ci.sdkVersion, "VST 3.8.1");
    f2->release();

    // Asked again: the same object with one more reference.
    IPluginFactory* again = sorvoautomixer::plugin::pluginFactory();
    EXPECT_EQ(again, factory);
    // The three are factory, again and this addRef. The three releases that follow bring the count
    // back to where it was before the test.
    EXPECT_EQ(factory->addRef(), 3u);
    factory->release();
    again->release();
    factory->release();
}

TEST(PluginParametersTest, TableOfElevenParameters) {
    Instance i = makeInstance();
    ASSERT_TRUE(i.plug);
    // One row per parameter as the plug-in declares it. Output has no unit label because its text
    // already ends in dB: a host that appends the label would otherwise show the unit twice.
    struct Row {
        int index;
        const char* name;
        double def, min, max;
        bool stepped;
        const char* label;
        const char* shownAtDefault;
    } rows[] = {
        {kBypass, "Bypass", 0, 0, 1, true, "", "off"},
        {kRange, "Range", 10, 0, 30, false, "dB", "10.0"},
        {kGroup, "Group", 0, 0, 3, true, "", "A"},
        {kWeight, "Weight", 0, -12, 12, false, "dB", "0.0"},
        {kPriority, "Priority", 0, 0, 1, true, "", "off"},
        {kRide, "Ride", 0, 0, 12, false, "dB", "0.0"},
        {kTarget, "Target", -20, -60, -6, false, "dB", "-20.0"},
        {kInput, "Input", 0, -24, 24, false, "dB", "0.0"},
        {kVoiceFloor, "Voice Floor", -50, -80, 0, false, "dB", "-50.0"},
        {kOutput, "Output", 0, -24, 24, false, "", "0.0 dB"},
        {kAutoNoiseFloor, "Auto Noise Floor", 0, 0, 1, true, "", "off"},
    };
    Vst::IEditController* ec = i.host->controller();
    // The eleven of the table plus the framework's host bypass, which sits at index 11 but has the
    // ID 65536, so index and ID agree only for the plug-in's own parameters.
    ASSERT_EQ(ec->getParameterCount(), 12);
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const iplug::IParam* p = i.plug->GetParam(r.index);
        EXPECT_STREQ(p->GetName(), r.name);
        EXPECT_DOUBLE_EQ(p->Value(), r.def);
        EXPECT_DOUBLE_EQ(p->GetMin(), r.min);
        EXPECT_DOUBLE_EQ(p->GetMax(), r.max);
        EXPECT_EQ(p->GetStepped(), r.stepped);
        EXPECT_EQ(p->Unit(), iplug::kUnitCustom);
        Vst::ParameterInfo info;
        ASSERT_EQ(ec->getParameterInfo(r.index, info), kResultOk);
        EXPECT_EQ(info.id, static_cast<Vst::ParamID>(r.index));
        EXPECT_EQ(sorvo::host::toUtf8(info.title), r.name);
        EXPECT_EQ(sorvo::host::toUtf8(info.units), r.label);
        // VST3 counts the steps between values and not the values: Group runs from 0 to 3, so its
        // four choices are three steps, and an on/off parameter has one. Zero means continuous.
        EXPECT_EQ(info.stepCount, r.stepped ? static_cast<int>(r.max - r.min) : 0);
        EXPECT_EQ(info.unitId, 0);
        Vst::String128 text;
        // Asks for the text of the default through the normalized value, so the conversion to
        // plain and the formatting are both covered.
        ASSERT_EQ(ec->getParamStringByValue(info.id, info.defaultNormalizedValue, text), kResultOk);
        EXPECT_EQ(sorvo::host::toUtf8(text), r.shownAtDefault);
    }
    Vst::ParameterInfo bypass;
    ASSERT_EQ(ec->getParameterInfo(11, bypass), kResultOk);
    EXPECT_EQ(bypass.id, 65536u);
    EXPECT_EQ(sorvo::host::toUtf8(bypass.title), "Bypass");
    EXPECT_TRUE(bypass.flags & Vst::ParameterInfo::kIsBypass);
    // The mapping is linear over the range: -20 lies 40 dB above the minimum of -60, in a range 54
    // dB wide, which gives about 0.741.
    EXPECT_DOUBLE_EQ(ec->plainParamToNormalized(kTarget, -20.0), 40.0 / 54.0);
}

// Every field of every parameter as the host reads it through getParameterInfo, with the plain range at
// both ends, against the plug-in's parameter table; the framework's own host bypass comes last.
TEST(PluginParametersTest, EveryFieldAsTheHostSeesIt) {
    Instance i = makeInstance();
    ASSERT_TRUE(i.plug);
    using PI = Vst::ParameterInfo;
    constexpr Steinberg::int32 kAuto = PI::kCanAutomate;
    // The rows stand in host index order, because the loop below uses the index to find its row.
    // Defaults are normalized: Voice Floor is (-50 + 80) / 80 = 0.375, and Weight and the two
    // gains sit in the middle at 0.5.
    struct Row {
        Vst::ParamID id;
        const char* title;
        const char* units;
        Steinberg::int32 stepCount;
        double defaultNormalized, min, max;
        Steinberg::int32 flags;
    };
    const Row rows[] = {
        {kBypass, "Bypass", "", 1, 0.0, 0, 1, kAuto},
        {kRange, "Range", "dB", 0, 10.0 / 30.0, 0, 30, kAuto},
        {kGroup, "Group", "", 3, 0.0, 0, 3, kAuto | PI::kIsList},
        {kWeight, "Weight", "dB", 0, 0.5, -12, 12, kAuto},
        {kPriority, "Priority", "", 1, 0.0, 0, 1, kAuto},
        {kRide, "Ride", "dB", 0, 0.0, 0, 12, kAuto},
        {kTarget, "Target", "dB", 0, 40.0 / 54.0, -60, -6, kAuto},
        {kInput, "Input", "dB", 0, 0.5, -24, 24, kAuto},
        {kVoiceFloor, "Voice Floor", "dB", 0, 30.0 / 80.0, -80, 0, kAuto},
        {kOutput, "Output", "", 0, 0.5, -24, 24, kAuto},
        {kAutoNoiseFloor, "Auto Noise Floor", "", 1, 0.0, 0, 1, kAuto},
        {iplug::kBypassParamID, "Bypass", "", 1, 0.0, 0, 1, kAuto | PI::kIsBypass},
    };
    Vst::IEditController* ec = i.host->controller();
    // Fatal on purpose: the loop runs to the host's count, and a larger count would read past the
    // end of rows.
    ASSERT_EQ(ec->getParameterCount(), static_cast<Steinberg::int32>(std::size(rows)));
    for (Steinberg::int32 index = 0; index < ec->getParameterCount(); ++index) {
        const Row& r = rows[index];
        SCOPED_TRACE(testing::Message() << index << " " << r.title);
        PI info;
        // Fills the struct with garbage first, so a field that getParameterInfo leaves unwritten
        // shows up instead of passing as a zero.
        std::memset(&info, 0xAB, sizeof info);
        ASSERT_EQ(ec->getParameterInfo(index, info), kResultOk);
        EXPECT_EQ(info.id, r.id);
        EXPECT_EQ(sorvo::host::toUtf8(info.title), r.title);
        EXPECT_EQ(sorvo::host::toUtf8(info.shortTitle), r.title);
        EXPECT_EQ(sorvo::host::toUtf8(info.units), r.units);
        EXPECT_EQ(info.stepCount, r.stepCount);
        EXPECT_DOUBLE_EQ(info.defaultNormalizedValue, r.defaultNormalized);
        EXPECT_EQ(info.unitId, 0);  // the root unit
        EXPECT_EQ(info.flags, r.flags);
        // Both ends are checked through the controller because ParameterInfo carries no plain
        // range. Together with the default they would reveal swapped or shifted limits.
        EXPECT_DOUBLE_EQ(ec->normalizedParamToPlain(r.id, 0.0), r.min);
        EXPECT_DOUBLE_EQ(ec->normalizedParamToPlain(r.id, 1.0), r.max);
        EXPECT_DOUBLE_EQ(ec->getParamNormalized(r.id), r.defaultNormalized);
    }
}

TEST(PluginParametersTest, OutputDisplay) {
    // The sign follows the rounded value and not the raw one: 0.049 and -0.049 both round to zero
    // and show no sign, while 0.05 and -0.05 round away from zero to +0.1 and -0.1.
    struct Case {
        double value;
        const char* text;
    } cases[] = {
        {0.0, "0.0 dB"},    {0.049, "0.0 dB"},  {-0.049, "0.0 dB"}, {0.05, "+0.1 dB"},
        {-0.05, "-0.1 dB"}, {24.0, "+24.0 dB"}, {-6.0, "-6.0 dB"},
    };
    for (const Case& c : cases) {
        WDL_String text;
        sorvoautomixer::plugin::outputDisplay(c.value, text);
        EXPECT_STREQ(text.Get(), c.text) << c.value;
    }
}

TEST(PluginGuardSwitchTest, OnlyExactlyOffSwitchesTheGuardOff) {
    // A null value stands for a variable that is not set, which is a different case from one set
    // to an empty text. The comparison is exact, so other case or a trailing space leaves the
    // guard on.
    struct Case {
        const char* value;
        bool enabled;
    } cases[] = {
        {"off", false}, {"OFF", true}, {"0", true}, {"", true}, {nullptr, true}, {"off ", true},
    };
    for (const Case& c : cases) {
        if (c.value)
            setenv("SORVOLITH_OUTPUT_GUARD", c.value, 1);
        else
            unsetenv("SORVOLITH_OUTPUT_GUARD");
        EXPECT_EQ(sorvoautomixer::plugin::outputGuardFromEnvironment(), c.enabled) << (c.value ? c.value : "(unset)");
        // The instance is made after the variable is set, because it takes the switch over at
        // creation. This checks that the plug-in uses the same answer as the function above.
        Instance i = makeInstance();
        ASSERT_TRUE(i.plug);
        EXPECT_EQ(i.plug->outputGuardEnabled, c.enabled);
    }
    // The environment belongs to the whole process, so the value of the last case would otherwise
    // be seen by the tests that run after this one.
    unsetenv("SORVOLITH_OUTPUT_GUARD");
}

TEST(PluginSlotsTest, SixtyFifthInstanceHasNoSlotAndAFreedSlotIsTakenAgain) {
    std::vector<Instance> instances;
    for (int k = 0; k < 64; ++k) {
        instances.push_back(makeInstance());
        // Slots are handed out from the lowest free number up, so the k-th instance gets slot k.
        // That holds only if no instance from elsewhere in the process is still alive.
        ASSERT_EQ(instances.back().plug->slot, k);
    }
    Instance extra = makeInstance();
    EXPECT_EQ(extra.plug->slot, -1);
    // Without a slot the engine is never prepared.
    ASSERT_TRUE(extra.host->start(stereo64()));
    EXPECT_EQ(extra.plug->preparedRate, 0.0);
    // Assigning an empty Instance destroys the old plug-in and so frees its slot. The next one
    // must get 17 because the other 63 are still taken.
    instances[17] = Instance{};
    Instance next = makeInstance();
    EXPECT_EQ(next.plug->slot, 17);
}

// Follows one instance through three starts: the first prepares the engine, the second changes
// only the block size and must keep the engine's state, the third changes the rate and must
// prepare again.
TEST(PluginResetTest, PreparesOncePerRateAndSizesTheGuard) {
    Instance i = makeInstance();
    ASSERT_TRUE(i.host->start(stereo64(256)));
    EXPECT_EQ(i.plug->preparedRate, 48000.0);
    EXPECT_EQ(i.plug->meterRate, 48000.0);
    EXPECT_EQ(i.plug->guardFrames, 256);
    EXPECT_EQ(i.plug->guardChannels, 2);
    // Frames times channels: 256 * 2 = 512 samples.
    EXPECT_EQ(i.plug->guardBuffer.size(), 512u);
    EXPECT_EQ(i.plug->groupReader.staleLimit, 100u);
    // One-pole coefficients derived from the 48 kHz rate: the trim has a time constant of 480
    // frames, or 10 ms, and the output covers 95 % of a move in 960 frames, or 20 ms.
    EXPECT_DOUBLE_EQ(i.plug->inputTrim.coef, 1.0 - std::exp(-1.0 / 480.0));
    EXPECT_DOUBLE_EQ(i.plug->outputSmoothing, 1.0 - std::exp(-3.0 / 960.0));

    // Running state survives a new block size at the same rate.
    std::vector<double> noise = sorvotest::whiteNoise(4800, -20.0, 3);
    run(*i.host, noise, 256);
    // The heartbeat counts engine steps and goes back to 0 when the engine is prepared. It must be
    // above 0 here, or the comparison after the second start would prove nothing.
    const auto heartbeat = i.plug->mic.heartbeat;
    EXPECT_GT(heartbeat, 0u);
    ASSERT_TRUE(i.host->start(stereo64(1024)));
    // An unchanged count shows that the engine was not prepared again, although the guard buffer
    // did grow to the new block size.
    EXPECT_EQ(i.plug->mic.heartbeat, heartbeat);
    EXPECT_EQ(i.plug->guardFrames, 1024);
    // A new rate prepares again.
    ASSERT_TRUE(i.host->start(stereo64(1024, 44100.0)));
    EXPECT_EQ(i.plug->preparedRate, 44100.0);
    EXPECT_EQ(i.plug->mic.heartbeat, 0u);
    // A step is one millisecond in whole frames: 44.1 becomes 44 here, against 48 frames at 48
    // kHz.
    EXPECT_EQ(i.plug->mic.hop, 44);
}

TEST(PluginPrefetchTest, PrefetchBlocksFreezeTheEngineAndLeaveDisplayValuesAlone) {
    Instance i = makeInstance();
    ASSERT_TRUE(i.host->start(stereo64(480)));
    // Quiet input below the voice floor: a lone mic is pulled down, so the gain is not unity.
    std::vector<double> quiet = sorvotest::whiteNoise(48000, -70.0, 5);
    run(*i.host, quiet, 480);
    // The state just before prefetching; the prefetched blocks must leave these values exactly as
    // they are.
    const float gainDb = i.plug->displayGainDb.load();
    const float autoFloor = i.plug->displayAutoVoiceFloorDb.load();
    const auto heartbeat = i.plug->mic.heartbeat;
    const double linearGain = i.plug->mic.linearGain;
    // With the gain at unity, the check that the frozen gain is still applied could not be told
    // from a plain pass-through.
    ASSERT_LT(gainDb, -3.0f);
    iplug::IPeakAvgSender<1, 64>::Data packet;
    // Empties the meter queue. Packets left over from the quiet run would otherwise look as if the
    // prefetched blocks had been metered.
    while (i.plug->inputMeterSender.Pop(packet)) {
    }

    // Far above the voice floor, so an engine that did run on these blocks would raise its gain
    // and give itself away.
    std::vector<double> loud = sorvotest::whiteNoise(480, -10.0, 6);
    std::vector<double> a = loud, b = loud, oa(480), ob(480);
    const double* ip[2] = {a.data(), b.data()};
    double* op[2] = {oa.data(), ob.data()};
    for (int k = 0; k < 5; ++k) {
        // The mode is set again before each block because it holds for the next one only. The
        // realtime block further down relies on that and sets nothing.
        i.host->setNextProcessMode(Vst::kPrefetch);
        i.host->process64(ip, op, 480);
    }
    EXPECT_EQ(i.plug->displayGainDb.load(), gainDb);
    EXPECT_EQ(i.plug->displayAutoVoiceFloorDb.load(), autoFloor);
    EXPECT_EQ(i.plug->mic.heartbeat, heartbeat);
    EXPECT_FALSE(i.plug->inputMeterSender.Pop(packet));  // nothing metered
    for (int k = 0; k < 480; ++k)
        EXPECT_DOUBLE_EQ(oa[static_cast<size_t>(k)], loud[static_cast<size_t>(k)] * linearGain);

    // A realtime block runs the engine again.
    i.host->process64(ip, op, 480);
    EXPECT_GT(i.plug->mic.heartbeat, heartbeat);
    EXPECT_TRUE(i.plug->inputMeterSender.Pop(packet));
}

TEST(PluginGuardTest, TripRestartsTheEngineAtUnity) {
    Instance i = makeInstance();
    ASSERT_TRUE(i.host->start(stereo64(480)));
    run(*i.host, sorvotest::whiteNoise(48000, -70.0, 7), 480);
    // The gain has to be clearly below unity first (0.8 is about -1.9 dB), or a restart at unity
    // could not be seen.
    ASSERT_LT(i.plug->mic.linearGain, 0.8);
    std::vector<double> block = sorvotest::whiteNoise(480, -70.0, 8);
    block[100] = std::nan("");
    std::vector<double> a = block, b = block, oa(480), ob(480);
    const double* ip[2] = {a.data(), b.data()};
    double* op[2] = {oa.data(), ob.data()};
    i.host->process64(ip, op, 480);
    // All three engine values must be back at their starting point, in both the linear and the dB
    // form of the gain, so that the next block does not continue from a state the NaN has reached.
    EXPECT_EQ(i.plug->mic.linearGain, 1.0);
    EXPECT_EQ(i.plug->mic.gainDb, 0.0f);
    EXPECT_EQ(i.plug->mic.heartbeat, 0u);
    EXPECT_EQ(oa[100], 0.0);
    // Frame 99 comes before the NaN and still equals the raw input, not the input turned down. The
    // whole block is replaced, not just the part from the bad sample on.
    EXPECT_EQ(oa[99], block[99]);
}

// The input meter sees every frame of a long block (in chunks of 256) as the RMS over the output channels.
TEST(PluginMeterTest, LongBlocksAreMeteredWholeAsTheRmsOverTheChannels) {
    Instance i = makeInstance();
    ASSERT_TRUE(i.host->start(stereo64(1024)));
    const int window = i.plug->inputMeterSender.WindowSamples();
    ASSERT_EQ(window, 240);
    // 1000 frames cover several chunks and do not divide evenly by them. The channels differ so
    // that the result tells an RMS over both from a peak (0.5) or from an average of the two
    // (0.25).
    std::vector<double> left(1000, 0.5), right(1000, 0.0), ol(1000), orr(1000);
    const double* ip[2] = {left.data(), right.data()};
    double* op[2] = {ol.data(), orr.data()};
    i.host->process64(ip, op, 1000);
    iplug::IPeakAvgSender<1, 64>::Data packet;
    int packets = 0;
    while (i.plug->inputMeterSender.Pop(packet)) {
        ++packets;
        EXPECT_EQ(packet.ctrlTag, kInputMeterTag);
        // The output channels are combined before sending, so a stereo instance still sends a
        // single meter value.
        EXPECT_EQ(packet.nChans, 1);
    }
    // Four windows of 240 frames fit into 1000, with 40 frames left waiting. If only the first
    // chunk of 256 were metered, there would be one packet.
    EXPECT_EQ(packets, 1000 / window);
    // Constant 0.5 on one of two channels: sqrt(0.25 / 2), reached within the attack.
    EXPECT_NEAR(packet.vals[0], std::sqrt(0.125), 1e-3);
}

// What a tripped block carries: each output its own saved input, a saved channel 0 for outputs beyond the
// inputs, and silence for a block longer than the host announced (nothing was saved).
TEST(PluginGuardTest, TrippedBlockCarriesTheSavedInputOrSilence) {
    // Each case gets a new instance, so neither the engine restart nor the saved input of one case
    // can affect the next.
    struct Case {
        const char* name;
        int inChannels;
        int frames;
        bool silence;
    } cases[] = {
        {"stereo block within the announced size", 2, 480, false},
        {"mono input feeding two outputs", 1, 480, false},
        {"block longer than announced", 2, 600, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Instance i = makeInstance();
        Plugin::Setup setup = stereo64(480);
        setup.inChannels = c.inChannels;
        ASSERT_TRUE(i.host->start(setup));
        const size_t n = static_cast<size_t>(c.frames);
        std::vector<double> left = sorvotest::whiteNoise(n, -20.0, 21);
        std::vector<double> right = sorvotest::whiteNoise(n, -20.0, 22);
        // Only the left input is bad. In the stereo case the right output must therefore keep its
        // own sample at frame 100, although it belongs to the same tripped block.
        left[100] = std::nan("");
        // Prefilled with a value the signals do not contain, so an output the plug-in leaves
        // unwritten fails the comparison, in the silent case as well.
        std::vector<double> ol(n, 7.0), orr(n, 7.0);
        const double* ip[2] = {left.data(), right.data()};
        double* op[2] = {ol.data(), orr.data()};
        i.host->process64(ip, op, c.frames);
        // With a mono input the second output has no saved channel of its own and repeats channel
        // 0, including the zero that stands in for the NaN at frame 100.
        const std::vector<double>& secondSource = c.inChannels == 1 ? left : right;
        for (size_t k = 0; k < n; ++k) {
            // The 600-frame case exceeds the announced 480, so zeros are expected on both outputs
            // throughout, not just past frame 480.
            const double expectedLeft = c.silence || k == 100 ? 0.0 : left[k];
            const double expectedRight = c.silence || (c.inChannels == 1 && k == 100) ? 0.0 : secondSource[k];
            ASSERT_EQ(ol[k], expectedLeft) << k;
            ASSERT_EQ(orr[k], expectedRight) << k;
        }
    }
}

TEST(PluginResetTest, StoppingStartsTheOutputGainAtItsTargetAgain) {
    struct Case {
        const char* name;
        bool viaSetProcessing;
    } cases[] = {{"setProcessing(false)", true}, {"setActive(false) alone", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Instance i = makeInstance();
        ASSERT_TRUE(i.host->start(stereo64(480)));
        i.host->queueParam(kOutput, i.host->toNormalized(kOutput, -6.0));
        std::vector<double> silence(480, 0.0), out(480);
        const double* ip[2] = {silence.data(), silence.data()};
        double* op[2] = {out.data(), out.data()};
        i.host->process64(ip, op, 480);
        // 480 frames are half of the 20 ms ramp: exp(-1.5), or 22 %, of the way is left, which
        // puts the gain near -4.7 dB. Without this check, a ramp that had already ended would make
        // the final comparison pass for nothing.
        ASSERT_GT(i.plug->outputCurrentDb, -6.0);  // still moving
        // Hosts may stop in either way, and a deactivation without a preceding
        // setProcessing(false) must have the same effect.
        if (c.viaSetProcessing)
            i.host->processor()->setProcessing(false);
        else
            i.host->component()->setActive(false);
        // Read right after the stop, with no new start in between, so it is the stopping itself
        // that puts the gain at its target.
        EXPECT_EQ(i.plug->outputCurrentDb, -6.0);
    }
}

TEST(PluginProcessTest, BlocksWithoutOutputsStillAdvanceGainAndEngine) {
    Instance i = makeInstance();
    ASSERT_TRUE(i.host->start(stereo64(480)));
    i.host->queueParam(kOutput, i.host->toNormalized(kOutput, -6.0));
    std::vector<double> silence(480, 0.0), out(480);
    const double* ip[2] = {silence.data(), silence.data()};
    double* op[2] = {out.data(), out.data()};
    i.host->process64(ip, op, 480);  // takes the change; the ramp begins
    const double moving = i.plug->outputCurrentDb;
    const auto heartbeat = i.plug->mic.heartbeat;
    ASSERT_GT(moving, -6.0);
    // Built by hand because process64 passes output buffers along. The default constructor of
    // ProcessData leaves the bus and event pointers null, so a plug-in that touched a buffer here
    // would crash.
    Vst::ProcessData data;
    data.symbolicSampleSize = Vst::kSample64;
    data.numSamples = 4800;  // longer than the largest block
    data.numInputs = data.numOutputs = 0;
    ASSERT_EQ(i.host->processor()->process(data), kResultOk);
    // The ramp needs about 2784 frames in all to snap to -6 dB. With 480 done before, the 4800
    // frames of this call are enough only if the gain moves on without outputs.
    EXPECT_EQ(i.plug->outputCurrentDb, -6.0);
    // 4800 frames at 48 frames a step are exactly 100 steps. The first block held ten whole steps,
    // so no part of a step carries over to disturb the count.
    EXPECT_EQ(i.plug->mic.heartbeat, heartbeat + 100);
}

// The output bus's silence flags say which channels the block left all zero, in both sample sizes and
// while the host bypasses the plug-in; a channel with any signal is never flagged.
TEST(PluginProcessTest, SilenceFlagsMarkExactlyTheSilentOutputChannels) {
    // In flags, bit 0 stands for the left channel and bit 1 for the right, and a set bit means
    // silent: signal on the left alone gives 0x2.
    struct Case {
        const char* name;
        bool leftSignal, rightSignal, bypassed;
        Steinberg::uint64 flags;
    } cases[] = {
        {"silence on both channels", false, false, false, 0x3},
        {"signal on both channels", true, true, false, 0x0},
        {"signal on the left only", true, false, false, 0x2},
        {"signal on the right only", false, true, false, 0x1},
        {"bypassed, silence", false, false, true, 0x3},
        {"bypassed, signal on the left", true, false, true, 0x2},
    };
    for (Vst::SymbolicSampleSizes size : {Vst::kSample64, Vst::kSample32}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << c.name << (size == Vst::kSample64 ? " (64-bit)" : " (32-bit)"));
            Instance i = makeInstance();
            Plugin::Setup setup = stereo64(480);
            setup.sampleSize = size;
            ASSERT_TRUE(i.host->start(setup));
            // Queued before the first block, so even block 0 is processed in bypass and has to
            // report correct flags.
            if (c.bypassed) i.host->queueParam(iplug::kBypassParamID, 1.0);
            // Describes the input the way a host would: a bit is set where the channel really is
            // zero, so the input flags never contradict the samples.
            i.host->setInputSilenceFlags((c.leftSignal ? 0u : 1u) | (c.rightSignal ? 0u : 2u));
            const std::vector<double> noise = sorvotest::whiteNoise(480, -20.0, 5);
            const std::vector<double> zero(480, 0.0);
            const std::vector<double>& l = c.leftSignal ? noise : zero;
            const std::vector<double>& r = c.rightSignal ? noise : zero;
            // Several blocks in a row show that the flags are worked out anew and stay the same
            // for a steady signal, beyond the first block after the start.
            for (int block = 0; block < 3; ++block) {
                if (size == Vst::kSample64) {
                    // Filled with ones, so a channel counts as silent only once the plug-in has
                    // actually written zeros to it.
                    std::vector<double> ol(480, 1.0), orr(480, 1.0);
                    const double* ip[2] = {l.data(), r.data()};
                    double* op[2] = {ol.data(), orr.data()};
                    i.host->process64(ip, op, 480);
                } else {
                    std::vector<float> l32(l.begin(), l.end()), r32(r.begin(), r.end()), ol(480, 1.0f), orr(480, 1.0f);
                    const float* ip[2] = {l32.data(), r32.data()};
                    float* op[2] = {ol.data(), orr.data()};
                    i.host->process32(ip, op, 480);
                }
                EXPECT_EQ(i.host->outputSilenceFlags(), c.flags) << "block " << block;
            }
        }
    }
}

}  // namespace
