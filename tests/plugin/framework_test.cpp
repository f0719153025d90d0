// The platform layer on its own: parameters, chunks, text, the meter queue, the idle timer and the
// editor-delegate calls of a minimal plug-in driven through its VST3 interfaces in process.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

#include "framework/ibyte_chunk.h"
#include "framework/idle_timer.h"
#include "framework/iparam.h"
#include "framework/ipeak_avg_sender.h"
#include "framework/iplug_vst3.h"
#include "framework/paths.h"
#include "framework/wdl_string.h"
#include "pluginterfaces/gui/iplugview.h"
#include "tools/vst3_host.h"

using namespace std::chrono_literals;
using iplug::IParam;

namespace {

// Exercises the framework's parts singly, then together in a whole plug-in. Parameters, chunks,
// strings and meter packets are checked as plain values, while the path tests change the process
// environment and put it back. IdleTimer is tried against a FakeRunLoop whose ticks the test fires
// by hand. In the last group the host library creates a TestPlug through TestFactory and drives
// it, and the tests read what the plug-in recorded. Global atomics carry idle ticks and
// destruction out of a plug-in that may already be gone; they persist between tests, so a test
// resets the flags or counts from a starting value.
TEST(IParamTest, DoubleMapsLinearlyWithoutSteppingAndClamps) {
    IParam p;
    p.InitDouble("Target", -20.0, -60.0, -6.0, 0.1, "dB");
    EXPECT_DOUBLE_EQ(p.Value(), -20.0);
    // (-20 + 60) / (-6 + 60) = 40 / 54.
    EXPECT_DOUBLE_EQ(p.GetNormalized(), 40.0 / 54.0);
    EXPECT_FALSE(p.GetStepped());
    p.Set(-20.04);  // not stepped: kept as given
    EXPECT_DOUBLE_EQ(p.Value(), -20.04);
    p.Set(-100.0);
    EXPECT_DOUBLE_EQ(p.Value(), -60.0);
    // Normalised values are clamped to 0..1 first or last with the same outcome: 2.0 lands on the
    // maximum of -6.
    p.SetNormalized(2.0);
    EXPECT_DOUBLE_EQ(p.Value(), -6.0);
    p.Set(std::nan(""));  // a NaN never replaces the value
    EXPECT_DOUBLE_EQ(p.Value(), -6.0);
    // -60 + 0.5 * 54 = -33. This is a pure conversion and leaves the stored value as it was.
    EXPECT_DOUBLE_EQ(p.FromNormalized(0.5), -33.0);
}

TEST(IParamTest, SwitchesAndListsAreSteppedWithTexts) {
    IParam sw;
    sw.InitBool("Bypass", false);
    EXPECT_TRUE(sw.GetStepped());
    EXPECT_EQ(sw.NDisplayTexts(), 2);
    // A switch has just the steps 0 and 1, so 0.6 rounds up to on.
    sw.SetNormalized(0.6);
    EXPECT_DOUBLE_EQ(sw.Value(), 1.0);
    WDL_String text;
    sw.GetDisplay(text);
    EXPECT_STREQ(text.Get(), "on");

    IParam list;
    list.InitEnum("Group", 0, {"A", "B", "C", "D"});
    EXPECT_DOUBLE_EQ(list.GetMax(), 3.0);
    // Plain values are rounded to a step as well: 2.4 becomes 2, the third entry.
    list.Set(2.4);
    EXPECT_DOUBLE_EQ(list.Value(), 2.0);
    list.SetNormalized(0.5);  // 1.5 rounds to 2
    EXPECT_DOUBLE_EQ(list.Value(), 2.0);
    list.GetDisplay(text);
    EXPECT_STREQ(text.Get(), "C");
    double plain = -1.0;
    // The text lookup ignores case, so "d" finds "D" at index 3; a text outside the list is
    // refused rather than mapped to a neighbour.
    EXPECT_TRUE(list.StringToValue("d", plain));
    EXPECT_DOUBLE_EQ(plain, 3.0);
    EXPECT_FALSE(list.StringToValue("E", plain));
}

TEST(IParamTest, DisplayUsesTheStepPrecisionOrTheDisplayFunction) {
    IParam floor;
    floor.InitDouble("Voice Floor", -50.0, -80.0, 0.0, 0.5, "dB");
    WDL_String text;
    // The step of 0.5 needs one decimal, hence "-49.5". The value to show is passed in, so the
    // parameter itself need not be changed.
    floor.GetDisplay(-49.5, text);
    EXPECT_STREQ(text.Get(), "-49.5");
    IParam out;
    out.InitDouble("Output", 0.0, -24.0, 24.0, 0.1, "", 0, "", IParam::ShapeLinear(), iplug::kUnitCustom,
                   [](double v, WDL_String& t) { t.SetFormatted(32, "<%.2f>", v); });
    out.GetDisplay(3.0, text);
    EXPECT_STREQ(text.Get(), "<3.00>");
    double plain = 0.0;
    // Parsing accepts a leading space, a plus sign and a trailing unit, even though this parameter
    // was given no unit. Text without a number is refused.
    EXPECT_TRUE(out.StringToValue(" +6.0 dB", plain));
    EXPECT_DOUBLE_EQ(plain, 6.0);
    EXPECT_FALSE(out.StringToValue("loud", plain));
}

TEST(IByteChunkTest, ReadsStayInsideTheChunk) {
    iplug::IByteChunk chunk;
    const int32_t tag = 0x53415331;
    const double value = -20.5;
    // Put and PutStr return the chunk's new size. The string takes a 4-byte length plus its 2
    // characters, so the sizes run 4, 10 and 18.
    EXPECT_EQ(chunk.Put(&tag), 4);
    EXPECT_EQ(chunk.PutStr("ab"), 10);
    EXPECT_EQ(chunk.Put(&value), 18);
    EXPECT_EQ(chunk.GetData()[0], 0x31);  // little-endian

    int32_t readTag = 0;
    std::string text;
    double readValue = 0.0;
    // Each read returns the position after what it read, which is the start of the next one; the
    // reads must follow the order of the writes.
    int pos = chunk.Get(&readTag, 0);
    pos = chunk.GetStr(text, pos);
    pos = chunk.Get(&readValue, pos);
    EXPECT_EQ(pos, 18);
    EXPECT_EQ(readTag, tag);
    EXPECT_EQ(text, "ab");
    EXPECT_EQ(readValue, value);
    // 11 + 8 = 19, one byte more than the 18 in the chunk.
    EXPECT_EQ(chunk.Get(&readValue, 11), -1);  // would end past the chunk
    EXPECT_EQ(chunk.Get(&readValue, -1), -1);

    iplug::IByteChunk lying;
    // The length prefix claims 2^30 bytes while the chunk ends right after it. GetStr must check
    // the claim against what is left before it reads or allocates.
    const int32_t huge = 1 << 30;
    lying.Put(&huge);
    EXPECT_EQ(lying.GetStr(text, 0), -1);
}

TEST(WdlStringTest, FormattedTextIsCutToTheBuffer) {
    WDL_String s;
    // A buffer of 8 holds 7 characters and the terminating zero.
    s.SetFormatted(8, "%s", "0123456789");
    EXPECT_STREQ(s.Get(), "0123456");
    s.Set("abc");
    s.AppendFormatted(16, "#%d", 3);
    EXPECT_STREQ(s.Get(), "abc#3");
}

TEST(AppSupportPathTest, FollowsXdgThenHomeThenTheAccount) {
    const char* xdg = std::getenv("XDG_DATA_HOME");
    const char* home = std::getenv("HOME");
    // The texts are copied because setenv may overwrite what getenv pointed to. Afterwards the raw
    // pointers serve just to tell a variable that was unset from one that was set.
    const std::string savedXdg = xdg ? xdg : "", savedHome = home ? home : "";
    WDL_String path;
    setenv("XDG_DATA_HOME", "/tmp/sorvo-xdg", 1);
    iplug::AppSupportPath(path);
    EXPECT_STREQ(path.Get(), "/tmp/sorvo-xdg");
    setenv("XDG_DATA_HOME", "relative", 1);
    setenv("HOME", "/tmp/sorvo-home", 1);
    iplug::AppSupportPath(path);
    EXPECT_STREQ(path.Get(), "/tmp/sorvo-home/.local/share");
    // Without HOME the folder still lies under the account's home, never relative to the working folder.
    unsetenv("HOME");
    // XDG_DATA_HOME is still "relative" here, so both variables are ruled out and the account's
    // home is the last resort.
    iplug::AppSupportPath(path);
    EXPECT_EQ(path.Get()[0], '/');
    EXPECT_TRUE(std::string(path.Get()).ends_with("/.local/share")) << path.Get();
    // A relative HOME is no home: the folder never lies relative to the working folder.
    setenv("HOME", "relative-home", 1);
    iplug::AppSupportPath(path);
    EXPECT_EQ(path.Get()[0], '/') << path.Get();
    // An unset variable is removed again rather than set to empty, since the two are different
    // states for later code in this process.
    if (xdg)
        setenv("XDG_DATA_HOME", savedXdg.c_str(), 1);
    else
        unsetenv("XDG_DATA_HOME");
    if (home)
        setenv("HOME", savedHome.c_str(), 1);
    else
        unsetenv("HOME");
}

// A relative or empty XDG_DATA_HOME is never the data folder, whatever HOME says or lacks: the folder is
// then the home's (HOME when absolute, else the account's) .local/share.
TEST(AppSupportPathTest, ARelativeXdgDataHomeIsNeverTaken) {
    const char* xdg = std::getenv("XDG_DATA_HOME");
    const char* home = std::getenv("HOME");
    const std::string savedXdg = xdg ? xdg : "", savedHome = home ? home : "";
    const struct {
        const char* xdg;
        const char* home;  // nullptr: unset
    } cases[] = {
        {"relative", "/tmp/sorvo-home"}, {"relative", nullptr}, {"relative", "relative-home"}, {"./data", nullptr},
        {"", "/tmp/sorvo-home"},         {"~/data", nullptr},
    };
    for (const auto& c : cases) {
        // Names the row in any failure message, as the checks below are the same for all rows.
        SCOPED_TRACE(std::string(c.xdg) + " / " + (c.home ? c.home : "(no HOME)"));
        setenv("XDG_DATA_HOME", c.xdg, 1);
        if (c.home)
            setenv("HOME", c.home, 1);
        else
            unsetenv("HOME");
        WDL_String path;
        iplug::AppSupportPath(path);
        const std::string got = path.Get();
        ASSERT_FALSE(got.empty());
        EXPECT_EQ(got[0], '/');
        EXPECT_TRUE(got.ends_with("/.local/share")) << got;
        // The exact folder is known just for an absolute HOME. Otherwise it depends on the account
        // running the test, so the checks above settle for its shape.
        if (c.home && c.home[0] == '/') {
            EXPECT_EQ(got, std::string(c.home) + "/.local/share");
        }
    }
    if (xdg)
        setenv("XDG_DATA_HOME", savedXdg.c_str(), 1);
    else
        unsetenv("XDG_DATA_HOME");
    if (home)
        setenv("HOME", savedHome.c_str(), 1);
    else
        unsetenv("HOME");
}

TEST(IPeakAvgSenderTest, OnePacketPerWindowWithLevelAndHeldPeak) {
    // The 5.0f is the window in milliseconds: 48000 * 0.005 = 240 samples, as asserted below.
    iplug::IPeakAvgSender<1, 64> sender(-90.0, true, 5.0f, 1.0f, 100.0f, 500.0f);
    sender.Reset(48000.0);
    ASSERT_EQ(sender.WindowSamples(), 240);
    std::vector<double> x(1000, 0.5);
    // One loud sample in the first window. It lifts that window's mean or RMS to about 0.502, so
    // the 0.51 limit on the level would expose a level taken from the peak. The four windows span
    // 20 ms, well inside the hold time, so every packet still shows the peak of 0.9.
    x[10] = 0.9;
    double* channels[1] = {x.data()};
    sender.ProcessBlock(channels, 1000, 2, 1, 0);
    decltype(sender)::Data data;
    int packets = 0;
    while (sender.Pop(data)) {
        ++packets;
        EXPECT_EQ(data.ctrlTag, 2);
        EXPECT_EQ(data.nChans, 1);
        EXPECT_GT(data.vals[0], 0.4f);
        EXPECT_LE(data.vals[0], 0.51f);
        EXPECT_FLOAT_EQ(data.peaks[0], 0.9f);  // held for 500 ms
    }
    EXPECT_EQ(packets, 4);  // 1000 samples = 4 full windows of 240
    // Pins the packet's size, which a new or widened field would change.
    EXPECT_EQ(sizeof(data), 20u);
}

TEST(IPeakAvgSenderTest, FullQueueDropsAndSilenceReadsZero) {
    iplug::IPeakAvgSender<1, 64> sender;
    sender.Reset(48000.0);
    // Input for 100 windows of 240 samples. Nothing is popped while ProcessBlock runs, so the
    // queue of 64 fills up; the surplus must be dropped without waiting, because a wait here would
    // never end.
    std::vector<double> x(240 * 100, 1e-6);  // -120 dB, below the -90 dB minimum
    double* channels[1] = {x.data()};
    sender.ProcessBlock(channels, static_cast<int>(x.size()), 2);
    decltype(sender)::Data data;
    int packets = 0;
    while (sender.Pop(data)) {
        ++packets;
        EXPECT_EQ(data.vals[0], 0.0f);
        EXPECT_EQ(data.peaks[0], 0.0f);
    }
    EXPECT_EQ(packets, 64);
}

// ---- idle timer ----

class FakeRunLoop : public Steinberg::Linux::IRunLoop {
public:
    // Event handlers are not needed for a timer, so both event calls decline.
    Steinberg::tresult PLUGIN_API registerEventHandler(Steinberg::Linux::IEventHandler*,
                                                       Steinberg::Linux::FileDescriptor) override {
        return Steinberg::kNotImplemented;
    }
    Steinberg::tresult PLUGIN_API unregisterEventHandler(Steinberg::Linux::IEventHandler*) override {
        return Steinberg::kNotImplemented;
    }
    // Keeps one handler and takes a reference on it, as a host's loop would. The test reads
    // handler and interval directly and fires the ticks itself.
    Steinberg::tresult PLUGIN_API registerTimer(Steinberg::Linux::ITimerHandler* h,
                                                Steinberg::Linux::TimerInterval ms) override {
        h->addRef();
        handler = h;
        interval = ms;
        return Steinberg::kResultOk;
    }
    // Accepts just the handler that was registered, gives back the reference taken in
    // registerTimer and clears the pointer, which tests read as the sign of detachment.
    Steinberg::tresult PLUGIN_API unregisterTimer(Steinberg::Linux::ITimerHandler* h) override {
        if (h != handler) return Steinberg::kInvalidArgument;
        handler->release();
        handler = nullptr;
        return Steinberg::kResultOk;
    }
    Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID, void** obj) override {
        *obj = nullptr;
        return Steinberg::kNoInterface;
    }
    // Counts without ever deleting, because the loop lives on a test's stack. The count starts at
    // 1, so a balanced user leaves it at 1.
    Steinberg::uint32 PLUGIN_API addRef() override { return ++refs; }
    Steinberg::uint32 PLUGIN_API release() override { return --refs; }
    Steinberg::Linux::ITimerHandler* handler = nullptr;
    Steinberg::Linux::TimerInterval interval = 0;
    int refs = 1;
};

// Polls every millisecond and returns as soon as the predicate holds. The long limit costs time
// only when a test fails, and keeps slow machines from failing it. The predicate is tried before
// the clock, so it runs at least once.
template <class Predicate>
bool eventually(Predicate predicate, std::chrono::milliseconds limit = 60s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!predicate()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

TEST(IdleTimerTest, TicksOnItsThreadThenOnTheRunLoopNeverTwoAtOnce) {
    // inside counts the callbacks now running: fetch_add returns the count before the call, so
    // anything but 0 means that another tick had not finished. The sleep within the callback keeps
    // it open long enough for a clash to show.
    std::atomic<int> ticks{0}, inside{0}, overlaps{0};
    std::atomic<std::thread::id> lastThread;
    iplug::IdleTimer timer([&] {
        if (inside.fetch_add(1) != 0) ++overlaps;
        lastThread = std::this_thread::get_id();
        ++ticks;
        std::this_thread::sleep_for(1ms);
        inside.fetch_sub(1);
    });
    timer.start();
    ASSERT_TRUE(eventually([&] { return ticks >= 3; }));
    EXPECT_NE(lastThread.load(), std::this_thread::get_id());

    FakeRunLoop loop;
    ASSERT_TRUE(timer.attachRunLoop(&loop));
    EXPECT_EQ(loop.interval, 20u);
    ASSERT_NE(loop.handler, nullptr);
    // Taken after attachRunLoop returns, so what follows measures whether the timer's own thread
    // has fallen silent.
    const int before = ticks;
    std::this_thread::sleep_for(100ms);
    EXPECT_LE(ticks - before, 1);  // at most one thread tick that had already begun
    // Two threads fire 50 ticks each at the same time. The count must rise by the full 100, so a
    // tick that meets another has to wait its turn and may not be skipped.
    std::thread hostLoop([&] {
        for (int i = 0; i < 50; ++i) loop.handler->onTimer();
    });
    for (int i = 0; i < 50; ++i) loop.handler->onTimer();
    hostLoop.join();
    EXPECT_GE(ticks.load(), before + 100);
    EXPECT_EQ(overlaps.load(), 0);

    timer.detachRunLoop();
    EXPECT_EQ(loop.handler, nullptr);
    EXPECT_EQ(loop.refs, 1);  // the loop's reference is given back
    // Counted from after the detach, so two further ticks can come only from the timer's own
    // thread.
    const int detached = ticks;
    ASSERT_TRUE(eventually([&] { return ticks >= detached + 2; }));  // back on the thread
    timer.stop();
    // Read after stop has returned. If stop did not wait for a tick in progress, the count could
    // still rise during the sleep.
    const int stopped = ticks;
    std::this_thread::sleep_for(60ms);
    EXPECT_EQ(ticks.load(), stopped);
    EXPECT_EQ(overlaps.load(), 0);
}

TEST(IdleTimerTest, ATickMayHandTheTicksBackToTheThread) {
    FakeRunLoop loop;
    std::atomic<int> ticks{0};
    // The callback needs the timer it is passed to, so it goes through a pointer that is set
    // before attachRunLoop or start can bring a tick.
    iplug::IdleTimer* self = nullptr;
    iplug::IdleTimer timer([&] {
        if (++ticks == 1 && self->onRunLoop()) self->detachRunLoop();  // e.g. the view closes during a tick
    });
    self = &timer;
    ASSERT_TRUE(timer.attachRunLoop(&loop));
    timer.start();           // the thread leaves the ticks to the loop while it is attached
    loop.handler->addRef();  // keep the handler alive across its own unregistering, as a host might
    // Detaching inside the tick clears loop.handler, so the test keeps its own pointer for the
    // release below.
    Steinberg::Linux::ITimerHandler* handler = loop.handler;
    // The callback detaches from within this call. detachRunLoop must not wait for the running
    // tick to end, since that tick is waiting for it.
    handler->onTimer();
    EXPECT_FALSE(timer.onRunLoop());
    handler->release();
    ASSERT_TRUE(eventually([&] { return ticks >= 3; }));  // the thread ticks again
    timer.stop();
}

// ---- a minimal plug-in on the framework, driven through its VST3 interfaces ----

std::atomic<int> gIdleTicks{0};
// Raised by a tick that finds gDestroyed already set.
std::atomic<bool> gIdleAfterDestruction{false};
// Global rather than a member, so it can be read once the plug-in is gone. It stays set after any
// TestPlug has been destroyed.
std::atomic<bool> gDestroyed{false};

class TestPlug : public iplug::IPlugVST3 {
public:
    // Static because its result is an argument to the base constructor, which runs before the
    // object exists. nParams must cover the indices the constructor initialises, 0 and 1.
    static iplug::Config config() {
        iplug::Config c;
        c.nParams = 2;
        c.channelIOStr = "1-1 2-2";
        return c;
    }
    TestPlug() : iplug::IPlugVST3(iplug::InstanceInfo{}, config()) {
        GetParam(0)->InitDouble("Gain", 0.0, -10.0, 10.0, 0.1, "dB");
        GetParam(1)->InitBool("Echo", false);
    }
    ~TestPlug() override { gDestroyed = true; }
    // Doubles the input, so a processed sample differs from one passed through unless it is zero.
    // An output without an input of its own takes the last connected one: with 1 in and 2 out,
    // both outputs read input 0. A null input gives silence. The frame and channel counts are kept
    // for the tests.
    void ProcessBlock(double** inputs, double** outputs, int frames) override {
        lastFrames = frames;
        lastIn = NInChansConnected();
        lastOut = NOutChansConnected();
        for (int c = 0; c < NOutChansConnected(); ++c)
            for (int i = 0; i < frames; ++i) outputs[c][i] = inputs ? inputs[std::min(c, lastIn - 1)][i] * 2.0 : 0.0;
    }
    void OnIdle() override {
        if (gDestroyed) gIdleAfterDestruction = true;
        ++gIdleTicks;
    }
    void OnParamChange(int paramIdx, iplug::EParamSource source, int) override {
        // A change that arrives on the audio thread tries to tell the host; the framework must refuse.
        if (paramIdx == 1 && source == iplug::kHost) SendParameterValueFromUI(0, 1.0);
    }
    int lastFrames = 0, lastIn = 0, lastOut = 0;
};

class TestFactory : public Steinberg::IPluginFactory {
public:
    Steinberg::tresult PLUGIN_API getFactoryInfo(Steinberg::PFactoryInfo*) override { return Steinberg::kResultOk; }
    Steinberg::int32 PLUGIN_API countClasses() override { return 1; }
    Steinberg::tresult PLUGIN_API getClassInfo(Steinberg::int32, Steinberg::PClassInfo* info) override {
        *info = Steinberg::PClassInfo(cid, Steinberg::PClassInfo::kManyInstances, kVstAudioEffectClass, "Test");
        return Steinberg::kResultOk;
    }
    // The new plug-in starts with one reference and queryInterface adds the caller's, so the
    // release here leaves the host as sole owner, or destroys the plug-in if the interface was
    // refused. The idle timer starts after construction, so its calls to the virtual OnIdle meet a
    // complete object.
    Steinberg::tresult PLUGIN_API createInstance(Steinberg::FIDString, Steinberg::FIDString iid, void** obj) override {
        auto* plug = new TestPlug;
        plug->StartIdleTimer();
        const auto r = plug->queryInterface(iid, obj);
        plug->release();
        return r;
    }
    Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID, void** obj) override {
        *obj = nullptr;
        return Steinberg::kNoInterface;
    }
    // The factory lives on a test's stack, so the counts are constant and release frees nothing.
    Steinberg::uint32 PLUGIN_API addRef() override { return 1; }
    Steinberg::uint32 PLUGIN_API release() override { return 1; }
    Steinberg::TUID cid = {1};
};

TEST(IPlugVST3Test, IdleRunsForTheWholeLifeAndStopsBeforeDestruction) {
    TestFactory factory;
    std::string error;
    // Earlier tests in the same process may have destroyed a plug-in and left this flag set.
    gDestroyed = false;
    gIdleAfterDestruction = false;
    auto plugin = sorvo::host::Plugin::create(&factory, error);
    ASSERT_TRUE(plugin) << error;
    // The tick count is never reset, so progress is measured from here.
    const int start = gIdleTicks;
    ASSERT_TRUE(eventually([&] { return gIdleTicks >= start + 3; }));  // no view, no processing: still ticking
    plugin.reset();
    EXPECT_TRUE(gDestroyed);
    // Time for a late tick to show itself, if the timer had outlived the plug-in.
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(gIdleAfterDestruction);
}

TEST(IPlugVST3Test, BlocksReachProcessBlockAsDoublesWithTheConnectedChannels) {
    TestFactory factory;
    std::string error;
    auto plugin = sorvo::host::Plugin::create(&factory, error);
    ASSERT_TRUE(plugin) << error;
    // The component is the TestPlug object itself, which gives the test access to its recorded
    // fields.
    auto* plug = dynamic_cast<TestPlug*>(plugin->component());
    ASSERT_NE(plug, nullptr);

    struct Case {
        int in, out, maxBlock, frames;
        Steinberg::int32 size;
    };
    // The rows cover mono to stereo in one full block, a 32-bit block of 200 frames over a maximum
    // of 64, and a 64-bit block over the same maximum.
    for (const Case& k : {Case{1, 2, 64, 64, Steinberg::Vst::kSample32}, Case{2, 2, 64, 200, Steinberg::Vst::kSample32},
                          Case{1, 1, 64, 200, Steinberg::Vst::kSample64}}) {
        sorvo::host::Plugin::Setup setup;
        setup.inChannels = k.in;
        setup.outChannels = k.out;
        setup.maxBlock = k.maxBlock;
        setup.sampleSize = k.size;
        ASSERT_TRUE(plugin->start(setup));
        // Both channels lie back to back, the second starting at k.frames. The output starts at
        // -1, which no doubled input can equal since the ramp is never negative, so a sample left
        // unwritten fails the comparison.
        std::vector<double> in(2 * static_cast<size_t>(k.frames)), out(in.size(), -1.0);
        for (size_t i = 0; i < in.size(); ++i) in[i] = 0.001 * static_cast<double>(i);
        std::vector<float> in32(in.begin(), in.end()), out32(in.size(), -1.0f);
        const size_t f = static_cast<size_t>(k.frames);
        if (k.size == Steinberg::Vst::kSample64) {
            const double* ip[2] = {in.data(), in.data() + f};
            double* op[2] = {out.data(), out.data() + f};
            plugin->process64(ip, op, k.frames);
            EXPECT_EQ(plug->lastFrames, k.frames);  // 64-bit blocks are passed whole
            for (size_t i = 0; i < f; ++i) EXPECT_DOUBLE_EQ(out[i], 2.0 * in[i]);
        } else {
            const float* ip[2] = {in32.data(), in32.data() + f};
            float* op[2] = {out32.data(), out32.data() + f};
            // 200 frames with a maximum of 64 need at least four calls, for example 64 + 64 + 64 +
            // 8. The plug-in remembers just the last call's count; the sample comparison shows
            // that the pieces join up in order.
            plugin->process32(ip, op, k.frames);
            EXPECT_LE(plug->lastFrames, k.maxBlock);  // longer 32-bit blocks come in pieces of the largest block
            for (int c = 0; c < k.out; ++c)
                for (size_t i = 0; i < f; ++i)
                    EXPECT_FLOAT_EQ(out32[static_cast<size_t>(c) * f + i],
                                    2.0f * in32[static_cast<size_t>(std::min(c, k.in - 1)) * f + i]);
        }
        EXPECT_EQ(plug->lastIn, k.in);
        EXPECT_EQ(plug->lastOut, k.out);
        // Each row brings its own setup, so processing ends before the next start.
        plugin->stop();
    }
}

TEST(IPlugVST3Test, ParameterChangesApplyBeforeTheBlockAndNeverReachTheHandlerFromAudio) {
    TestFactory factory;
    std::string error;
    auto plugin = sorvo::host::Plugin::create(&factory, error);
    ASSERT_TRUE(plugin) << error;
    auto* plug = dynamic_cast<TestPlug*>(plugin->component());
    ASSERT_TRUE(plugin->start({}));
    plugin->queueParam(0, 0.75, 10);
    plugin->queueParam(0, 0.25, 20);  // the last point of a queue wins
    // Turning Echo on makes OnParamChange send the normalised value 1.0 for Gain, which is 10 dB
    // in the range -10..10. That is why Gain is expected at 10 and not at the -5 dB its own last
    // point stands for.
    plugin->queueParam(1, 1.0);
    std::vector<float> buffer(128, 0.0f);
    const float* in[2] = {buffer.data(), buffer.data() + 64};
    float* out[2] = {buffer.data(), buffer.data() + 64};
    plugin->process32(in, out, 64);
    // Echo's change asked to send Gain to the host from the audio thread: applied, but the host not called.
    EXPECT_DOUBLE_EQ(plug->GetParam(0)->Value(), 10.0);
    EXPECT_TRUE(plugin->handler().edits().empty());

    // From the user-interface side the same calls reach the host, bracketed.
    plug->BeginInformHostOfParamChangeFromUI(0);
    // Normalised 0.5 is the middle of -10..10, so Gain ends at 0 dB. The host is told the
    // normalised value, while the parameter holds the plain one.
    plug->SendParameterValueFromUI(0, 0.5);
    plug->EndInformHostOfParamChangeFromUI(0);
    const auto edits = plugin->handler().edits();
    ASSERT_EQ(edits.size(), 3u);
    EXPECT_EQ(edits[0].kind, sorvo::host::ComponentHandler::Edit::kBegin);
    EXPECT_EQ(edits[1].kind, sorvo::host::ComponentHandler::Edit::kPerform);
    EXPECT_DOUBLE_EQ(edits[1].value, 0.5);
    EXPECT_EQ(edits[2].kind, sorvo::host::ComponentHandler::Edit::kEnd);
    EXPECT_DOUBLE_EQ(plug->GetParam(0)->Value(), 0.0);

    // Host bypass passes the input through, untouched by ProcessBlock.
    plugin->queueParam(iplug::kBypassParamID, 1.0);
    // ProcessBlock would turn 0.25 into 0.5, so an output equal to the input shows that it was
    // skipped.
    std::vector<float> src(128, 0.25f), dst(128, 0.0f);
    const float* sin[2] = {src.data(), src.data() + 64};
    float* sout[2] = {dst.data(), dst.data() + 64};
    // Cleared after the earlier block of 64 frames, so a 0 afterwards proves that no new call
    // came.
    plug->lastFrames = 0;
    plugin->process32(sin, sout, 64);
    EXPECT_EQ(plug->lastFrames, 0);
    EXPECT_EQ(dst, src);
    EXPECT_DOUBLE_EQ(plugin->normalized(iplug::kBypassParamID), 1.0);
}

class RecordingBox : public iplug::IMessageBoxHandler {
public:
    // Answers No to a yes/no question and OK to the rest. No differs from the result given without
    // a handler, so the test can see that the answer came from here.
    iplug::EMsgBoxResult ShowMessageBox(const char* text, const char* caption, iplug::EMsgBoxType type) override {
        lastText = text;
        lastCaption = caption;
        lastType = type;
        return type == iplug::EMsgBoxType::kMB_YESNO ? iplug::EMsgBoxResult::kNO : iplug::EMsgBoxResult::kOK;
    }
    std::string lastText, lastCaption;
    iplug::EMsgBoxType lastType = iplug::EMsgBoxType::kMB_OK;
};

TEST(IPlugVST3Test, MessageBoxesGoToTheInstalledHandler) {
    TestFactory factory;
    std::string error;
    auto plugin = sorvo::host::Plugin::create(&factory, error);
    auto* plug = dynamic_cast<TestPlug*>(plugin->component());
    // No handler is installed yet, so the call returns at once with kNoResult.
    EXPECT_EQ(plug->ShowMessageBox("t", "c", iplug::EMsgBoxType::kMB_OK), iplug::EMsgBoxResult::kNoResult);
    RecordingBox box;
    plug->SetMessageBoxHandler(&box);
    EXPECT_EQ(plug->ShowMessageBox("Replace it?", "Save preset", iplug::EMsgBoxType::kMB_YESNO),
              iplug::EMsgBoxResult::kNO);
    EXPECT_EQ(box.lastText, "Replace it?");
    EXPECT_EQ(box.lastCaption, "Save preset");
    // The box is declared after plugin and therefore destroyed first, so the plug-in must let go
    // of it before the test ends.
    plug->SetMessageBoxHandler(nullptr);
}

TEST(IPlugVST3Test, ChannelContextIsKept) {
    TestFactory factory;
    std::string error;
    auto plugin = sorvo::host::Plugin::create(&factory, error);
    auto* plug = dynamic_cast<TestPlug*>(plugin->component());
    // The last letter takes two bytes in UTF-8, while VST3 strings are UTF-16, so the name must
    // survive a conversion both ways.
    ASSERT_TRUE(plugin->setChannelContext("Vocal \xC3\xA9", 3, 0xFF102030u));
    const auto context = plug->GetChannelContext();
    EXPECT_EQ(context.name, "Vocal \xC3\xA9");
    EXPECT_EQ(context.index, 3);
    EXPECT_EQ(context.colour, 0xFF102030u);
}

}  // namespace
