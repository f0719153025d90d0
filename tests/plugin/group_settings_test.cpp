// Range, Ride and Target kept in step across a group: the version raise of a user change, the follow-up
// of a newer authority, and several instances in one process driven through their VST3 interfaces, with
// their idle ticks run by the test so that ticks can be counted.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "plugin/factory.h"
#include "plugin/preset_actions.h"
#include "plugin/sorvo_auto_mixer.h"
#include "support/plugin_sandbox.h"
#include "tools/vst3_host.h"

namespace {

static auto* const sandbox = addPluginSandbox();

using sorvo::host::ComponentHandler;
using sorvo::host::Plugin;
using Edit = ComponentHandler::Edit;

// Records what the editor's controls would be sent.
class RecordingMixer : public SorvoAutoMixer {
public:
    RecordingMixer() : SorvoAutoMixer(iplug::InstanceInfo{}) {}
    void SendParameterValueFromDelegate(int paramIdx, double value, bool normalized) override {
        delegateSends.push_back({paramIdx, value, normalized});
    }
    struct Send {
        int param;
        double value;
        bool normalized;
    };
    std::vector<Send> delegateSends;
};

// The host's side of the edits, outliving the instance that holds it.
class HostEdits : public Steinberg::Vst::IComponentHandler {
public:
    Steinberg::tresult PLUGIN_API beginEdit(Steinberg::Vst::ParamID id) override { return add(Edit::kBegin, id, 0.0); }
    Steinberg::tresult PLUGIN_API performEdit(Steinberg::Vst::ParamID id, Steinberg::Vst::ParamValue v) override {
        return add(Edit::kPerform, id, v);
    }
    Steinberg::tresult PLUGIN_API endEdit(Steinberg::Vst::ParamID id) override { return add(Edit::kEnd, id, 0.0); }
    Steinberg::tresult PLUGIN_API restartComponent(Steinberg::int32) override { return Steinberg::kResultOk; }
    Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID, void** obj) override {
        *obj = nullptr;
        return Steinberg::kNoInterface;
    }
    Steinberg::uint32 PLUGIN_API addRef() override { return 1; }
    Steinberg::uint32 PLUGIN_API release() override { return 1; }
    std::vector<Edit> edits() const { return edits_; }
    void clear() { edits_.clear(); }

private:
    Steinberg::tresult add(Edit::Kind kind, Steinberg::Vst::ParamID id, double v) {
        edits_.push_back({kind, id, v});
        return Steinberg::kResultOk;
    }
    std::vector<Edit> edits_;
};

class GroupSettings : public ::testing::Test {
protected:
    void SetUp() override { plug.setComponentHandler(&host); }
    void setGroup(std::uint64_t version, float range, float ride, float target) {
        plug.groupSettingsVersion = version;
        plug.groupRangeDb = range;
        plug.groupRideDb = ride;
        plug.groupTargetDb = target;
    }
    // A user change as the editor makes it: the value, then the framework's notice.
    void userSets(int param, double plain) {
        plug.GetParam(param)->Set(plain);
        plug.OnParamChange(param, iplug::kUI, -1);
    }

    HostEdits host;
    HostEdits* handler = &host;
    RecordingMixer plug;
};

TEST_F(GroupSettings, OnlyAChangeBeyondAFiftiethRaisesTheVersion) {
    struct Case {
        int param;
        double value;
        std::uint64_t own, group, expected;
    };
    const Case cases[] = {
        {kRange, 10.04, 0, 0, 0}, {kRange, 10.06, 0, 0, 1}, {kRange, 9.9, 2, 5, 6},     {kRange, 10.06, 7, 5, 8},
        {kRide, 0.05, 0, 0, 0},   {kRide, 0.06, 3, 0, 4},   {kTarget, -20.04, 0, 0, 0}, {kTarget, -21.0, 0, 9, 10},
        {kWeight, 12.0, 0, 0, 0}, {kGroup, 3.0, 0, 0, 0},   {kInput, 24.0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.param << " = " << c.value);
        for (int p : {kRange, kRide, kTarget}) plug.GetParam(p)->SetToDefault();
        setGroup(c.group, 10.0f, 0.0f, -20.0f);
        plug.settingsVersion = c.own;
        userSets(c.param, c.value);
        EXPECT_EQ(plug.settingsVersion.load(), c.expected);
    }
}

TEST_F(GroupSettings, NothingIsRaisedWhileAPresetIsAppliedOrAgainstANonNumber) {
    plug.applyingPreset = true;
    userSets(kRange, 25.0);
    EXPECT_EQ(plug.settingsVersion.load(), 0u);
    plug.applyingPreset = false;
    plug.groupRangeDb = std::nanf("");
    userSets(kRange, 26.0);
    EXPECT_EQ(plug.settingsVersion.load(), 0u);
}

TEST_F(GroupSettings, AFollowerTellsTheHostAndTheEditorWhatDiffers) {
    plug.GetParam(kRange)->Set(10.0);
    plug.GetParam(kRide)->Set(3.0);
    plug.GetParam(kTarget)->Set(-30.0);
    setGroup(4, 20.0f, 3.0005f, -20.0f);
    plug.followGroupSettings();
    EXPECT_EQ(plug.settingsVersion.load(), 4u);  // adopted although Ride needed nothing

    const double range = 20.0 / 30.0, target = 40.0 / 54.0;
    const std::vector<Edit> expected{{Edit::kBegin, kRange, 0.0},       {Edit::kPerform, kRange, range},
                                     {Edit::kEnd, kRange, 0.0},         {Edit::kBegin, kTarget, 0.0},
                                     {Edit::kPerform, kTarget, target}, {Edit::kEnd, kTarget, 0.0}};
    const auto edits = handler->edits();
    ASSERT_EQ(edits.size(), expected.size());
    for (size_t i = 0; i < edits.size(); ++i) {
        EXPECT_EQ(edits[i].kind, expected[i].kind) << i;
        EXPECT_EQ(edits[i].id, expected[i].id) << i;
        EXPECT_NEAR(edits[i].value, expected[i].value, 1e-7) << i;
    }
    ASSERT_EQ(plug.delegateSends.size(), 2u);
    EXPECT_EQ(plug.delegateSends[0].param, kRange);
    EXPECT_NEAR(plug.delegateSends[0].value, range, 1e-7);
    EXPECT_TRUE(plug.delegateSends[0].normalized);
    EXPECT_EQ(plug.delegateSends[1].param, kTarget);
    EXPECT_NEAR(plug.delegateSends[1].value, target, 1e-7);

    EXPECT_NEAR(plug.GetParam(kRange)->Value(), 20.0, 1e-6);
    EXPECT_NEAR(plug.GetParam(kTarget)->Value(), -20.0, 1e-6);
    EXPECT_EQ(plug.GetParam(kRide)->Value(), 3.0);
    EXPECT_EQ(plug.settingsVersion.load(), 4u);  // following raised nothing

    handler->clear();
    plug.followGroupSettings();  // the same version again: nothing
    setGroup(3, 5.0f, 0.0f, -10.0f);
    plug.followGroupSettings();  // an older one: nothing
    EXPECT_TRUE(handler->edits().empty());
}

TEST_F(GroupSettings, GroupValuesOutsideTheRangeAreSentClamped) {
    setGroup(1, 45.0f, -3.0f, -20.0f);
    plug.followGroupSettings();
    EXPECT_EQ(plug.GetParam(kRange)->Value(), 30.0);
    EXPECT_EQ(plug.GetParam(kRide)->Value(), 0.0);
    ASSERT_EQ(plug.delegateSends.size(), 2u);  // Ride's -3 differs, and goes out clamped to 0
    EXPECT_EQ(plug.delegateSends[0].value, 1.0);
    EXPECT_EQ(plug.delegateSends[1].value, 0.0);
}

// Instances made by the module's factory and driven by the test host; the idle ticks are the test's.
class GroupOfInstances : public ::testing::Test {
protected:
    struct Member {
        std::unique_ptr<Plugin> host;
        SorvoAutoMixer* plug = nullptr;
    };

    Member& add() {
        members.reserve(8);  // references handed out stay valid
        Steinberg::IPluginFactory* factory = sorvoautomixer::plugin::pluginFactory();
        std::string error;
        Member m;
        m.host = Plugin::create(factory, error);
        factory->release();
        EXPECT_TRUE(m.host) << error;
        m.plug = dynamic_cast<SorvoAutoMixer*>(m.host->component());
        m.plug->StopIdleTimer();
        Plugin::Setup setup;
        setup.sampleSize = Steinberg::Vst::kSample64;
        setup.maxBlock = kBlock;
        EXPECT_TRUE(m.host->start(setup));
        members.push_back(std::move(m));
        return members.back();
    }
    void block(Member& m) {
        const double* in[2] = {silence.data(), silence.data()};
        double* out[2] = {outL.data(), outR.data()};
        m.host->process64(in, out, kBlock);
    }
    // One 10 ms block on every member in slot order, then one idle tick on each.
    void round() {
        for (auto& m : members) block(m);
        for (auto& m : members) m.plug->OnIdle();
    }
    void warmUp() {
        for (int i = 0; i < 3; ++i) round();
        for (auto& m : members) m.host->handler().clear();
    }
    void setRange(Member& m, double plain) { m.host->queueParam(kRange, m.host->toNormalized(kRange, plain)); }
    // The member's edits for one parameter: begin, perform(value), end, once.
    void expectOneGesture(Member& m, int param, double normalized) {
        const auto edits = m.host->handler().edits();
        ASSERT_EQ(edits.size(), 3u);
        EXPECT_EQ(edits[0].kind, Edit::kBegin);
        EXPECT_EQ(edits[1].kind, Edit::kPerform);
        EXPECT_EQ(edits[2].kind, Edit::kEnd);
        for (const auto& e : edits) EXPECT_EQ(e.id, static_cast<Steinberg::Vst::ParamID>(param));
        EXPECT_NEAR(edits[1].value, normalized, 1e-7);
    }

    static constexpr int kBlock = 480;
    std::vector<double> silence = std::vector<double>(kBlock, 0.0);
    std::vector<double> outL = std::vector<double>(kBlock), outR = std::vector<double>(kBlock);
    std::vector<Member> members;
};

TEST_F(GroupOfInstances, RangeMovedOnOneIsFollowedByTheOthersWithinTwoTicks) {
    for (int i = 0; i < 3; ++i) add();
    warmUp();
    Member &a = members[0], &b = members[1], &c = members[2];

    setRange(a, 18.0);
    for (int tick = 0; tick < 2; ++tick) round();
    for (Member* m : {&b, &c}) {
        EXPECT_NEAR(m->host->plain(kRange), 18.0, 1e-6);
        expectOneGesture(*m, kRange, 0.6);
    }
    EXPECT_TRUE(a.host->handler().edits().empty());  // the authority follows nobody

    // Now the last follower moves Target; the first instance follows it in turn.
    for (auto& m : members) m.host->handler().clear();
    c.host->queueParam(kTarget, c.host->toNormalized(kTarget, -33.0));
    for (int tick = 0; tick < 2; ++tick) round();
    for (Member* m : {&a, &b}) {
        EXPECT_NEAR(m->host->plain(kTarget), -33.0, 1e-5);
        expectOneGesture(*m, kTarget, 27.0 / 54.0);
        EXPECT_NEAR(m->host->plain(kRange), 18.0, 1e-6);
    }
    EXPECT_TRUE(c.host->handler().edits().empty());

    for (auto& m : members) m.host->handler().clear();
    for (int tick = 0; tick < 3; ++tick) round();  // settled: nobody sends anything more
    for (auto& m : members) EXPECT_TRUE(m.host->handler().edits().empty());
}

TEST_F(GroupOfInstances, ABypassedInstanceFollowsNothingNewUntilItIsActive) {
    Member& a = add();
    Member& b = add();
    b.host->queueParam(kBypass, 1.0);
    warmUp();

    setRange(a, 4.0);
    for (int tick = 0; tick < 4; ++tick) round();
    EXPECT_EQ(b.host->plain(kRange), 10.0);
    EXPECT_TRUE(b.host->handler().edits().empty());

    b.host->queueParam(kBypass, 0.0);
    for (int tick = 0; tick < 2; ++tick) round();
    EXPECT_NEAR(b.host->plain(kRange), 4.0, 1e-6);
    expectOneGesture(b, kRange, 4.0 / 30.0);
}

TEST_F(GroupOfInstances, APresetBeingAppliedRaisesNothingButARestoredStateDoes) {
    Member& a = add();
    Member& b = add();
    warmUp();

    // The preset's Range, Ride and Target are not taken, and the version stays.
    iplug::IByteChunk chunk;
    a.plug->GetParam(kRange)->Set(25.0);
    a.plug->GetParam(kRide)->Set(6.0);
    a.plug->SerializeState(chunk);
    a.plug->GetParam(kRange)->Set(10.0);
    a.plug->GetParam(kRide)->Set(0.0);
    sorvolith::presets::SavedPreset preset;
    preset.name = "Loud";
    preset.state.assign(chunk.GetData(), chunk.GetData() + chunk.Size());
    const auto before = a.plug->settingsVersion.load();
    a.plug->applyPreset(preset, false);
    EXPECT_EQ(a.plug->settingsVersion.load(), before);
    for (int tick = 0; tick < 3; ++tick) round();
    EXPECT_EQ(a.host->plain(kRange), 10.0);
    EXPECT_EQ(b.host->plain(kRange), 10.0);
    EXPECT_TRUE(b.host->handler().edits().empty());

    // The same values restored as the host's state make this instance the authority.
    std::vector<std::uint8_t> state(chunk.GetData(), chunk.GetData() + chunk.Size());
    ASSERT_TRUE(a.host->setState(state));
    EXPECT_GT(a.plug->settingsVersion.load(), before);
    for (int tick = 0; tick < 2; ++tick) round();
    EXPECT_NEAR(b.host->plain(kRange), 25.0, 1e-6);
    EXPECT_NEAR(b.host->plain(kRide), 6.0, 1e-6);
}

// The shipped bundle in the dlopen host, with its own idle timers on the host context's run loop
// (pumped here, the host's user-interface thread): a moved Range reaches the other instance as one
// gesture while both process audio.
TEST(GroupInBundle, RangeMovedOnOneInstanceReachesTheOther) {
    std::string error;
    auto module = sorvo::host::Module::load(SORVO_BUNDLE_PATH, error);
    ASSERT_TRUE(module) << error;
    auto* loop = new sorvo::host::RunLoop;
    auto a = Plugin::create(module->factory(), error, loop);
    auto b = Plugin::create(module->factory(), error, loop);
    ASSERT_TRUE(a && b) << error;
    Plugin::Setup setup;
    setup.maxBlock = 480;
    ASSERT_TRUE(a->start(setup) && b->start(setup));
    std::vector<float> silence(480, 0.0f), out(960);
    const float* in[2] = {silence.data(), silence.data()};
    float* op[2] = {out.data(), out.data() + 480};
    auto blocks = [&](int n) {
        for (int i = 0; i < n; ++i) {
            a->process32(in, op, 480);
            b->process32(in, op, 480);
        }
    };
    blocks(5);
    b->handler().clear();

    a->queueParam(kRange, a->toNormalized(kRange, 21.0));
    // The idle ticks come every 20 ms from the loop; allow a slow machine plenty of time.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::abs(b->plain(kRange) - 21.0) > 1e-6 && std::chrono::steady_clock::now() < deadline) {
        blocks(1);
        loop->runOnce(std::chrono::milliseconds(2));
    }
    EXPECT_NEAR(b->plain(kRange), 21.0, 1e-6);
    loop->runFor(std::chrono::milliseconds(100));  // a few more ticks: still one gesture
    const auto edits = b->handler().edits();
    for (const auto& thread : b->handler().threads()) EXPECT_EQ(thread, std::this_thread::get_id());
    ASSERT_EQ(edits.size(), 3u);
    EXPECT_EQ(edits[0].kind, Edit::kBegin);
    EXPECT_EQ(edits[1].kind, Edit::kPerform);
    EXPECT_NEAR(edits[1].value, 0.7, 1e-7);
    EXPECT_EQ(edits[2].kind, Edit::kEnd);
    EXPECT_TRUE(a->handler().edits().empty());
    a.reset();
    b.reset();
    EXPECT_EQ(loop->timerCount(), 0u);  // both instances took their ticks off the loop
    loop->release();
}

}  // namespace
