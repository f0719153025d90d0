// Where the plug-in calls its host: every component-handler call comes from the host's user-interface
// thread (the loop the host context offers), never from the audio thread; with no run loop at all the
// instances share one framework thread that never calls the handler, and the values it adopts reach the
// host through the next block's outputParameterChanges. A host restoring a state never runs alongside an
// idle tick. Runs under ThreadSanitizer as well.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

#include "plugin/factory.h"
#include "plugin/sorvo_auto_mixer.h"
#include "presets/preset_file.h"
#include "support/soak.h"
#include "tools/vst3_host.h"

namespace {

using namespace std::chrono_literals;
using sorvo::host::Plugin;

constexpr int kBlock = 480;

struct Instance {
    std::unique_ptr<Plugin> host;
    SorvoAutoMixer* plug = nullptr;
};

Instance make(sorvo::host::RunLoop* contextLoop) {
    Steinberg::IPluginFactory* factory = sorvoautomixer::plugin::pluginFactory();
    std::string error;
    Instance i;
    i.host = Plugin::create(factory, error, contextLoop);
    factory->release();
    EXPECT_TRUE(i.host) << error;
    i.plug = dynamic_cast<SorvoAutoMixer*>(i.host->component());
    Plugin::Setup setup;
    setup.maxBlock = kBlock;
    EXPECT_TRUE(i.host->start(setup));
    return i;
}

// Runs both instances' blocks on an audio thread of its own; the first block after `move` is set queues
// Range = 21 dB on instance a. Records what b reported in outputParameterChanges.
class AudioThread {
public:
    AudioThread(Instance& a, Instance& b) : a_(a), b_(b) {
        thread_ = std::thread([this] { run(); });
    }
    ~AudioThread() { stop(); }
    void stop() {
        quit_ = true;
        if (thread_.joinable()) thread_.join();
    }
    std::thread::id id() const { return id_.load(); }
    std::atomic<bool> move{false};
    std::atomic<double> reportedRange{-1.0};  // b's Range from its outputParameterChanges, normalised

private:
    void run() {
        id_ = std::this_thread::get_id();
        std::vector<float> silence(kBlock, 0.f), out(2 * kBlock);
        const float* in[2] = {silence.data(), silence.data()};
        float* op[2] = {out.data(), out.data() + kBlock};
        bool moved = false;
        while (!quit_) {
            if (move && !moved) {
                a_.host->queueParam(kRange, a_.host->toNormalized(kRange, 21.0));
                moved = true;
            }
            a_.host->process32(in, op, kBlock);
            b_.host->process32(in, op, kBlock);
            double value = 0.0;
            if (b_.host->outputChanges().last(kRange, value)) reportedRange = value;
            std::this_thread::sleep_for(2ms);
        }
    }
    Instance& a_;
    Instance& b_;
    std::atomic<bool> quit_{false};
    std::atomic<std::thread::id> id_{};
    std::thread thread_;
};

TEST(UiThread, WithTheHostContextLoopEveryHandlerCallIsOnTheLoopThread) {
    auto* loop = new sorvo::host::RunLoop;
    {
        Instance a = make(loop), b = make(loop);
        EXPECT_TRUE(a.plug->GetIdleTimer().onRunLoop());
        EXPECT_EQ(iplug::IdleTimer::frameworkThreadCount(), 0);  // nobody needs the framework's thread
        AudioThread audio(a, b);
        loop->runFor(100ms);
        b.host->handler().clear();
        audio.move = true;
        // This thread is the host's user-interface thread: it pumps the loop.
        EXPECT_TRUE(loop->runUntil([&] { return std::fabs(b.host->plain(kRange) - 21.0) < 1e-6; }, 20s));
        loop->runFor(100ms);
        audio.stop();
        const auto edits = b.host->handler().edits();
        ASSERT_EQ(edits.size(), 3u);  // begin, perform, end
        for (const auto& thread : b.host->handler().threads()) {
            EXPECT_EQ(thread, std::this_thread::get_id());
            EXPECT_NE(thread, audio.id());
        }
        for (const auto& thread : a.host->handler().threads()) EXPECT_NE(thread, audio.id());
    }
    EXPECT_EQ(loop->timerCount(), 0u);
    loop->release();
}

TEST(UiThread, WithoutAnyRunLoopOneFrameworkThreadTicksAndTheHostHearsThroughTheBlocks) {
    Instance a = make(nullptr), b = make(nullptr), c = make(nullptr);
    EXPECT_FALSE(a.plug->GetIdleTimer().onRunLoop());
    EXPECT_EQ(iplug::IdleTimer::frameworkThreadCount(), 1);  // one for all three
    AudioThread audio(a, b);
    std::this_thread::sleep_for(100ms);
    b.host->handler().clear();
    audio.move = true;
    const double wanted = b.host->toNormalized(kRange, 21.0);
    const auto end = std::chrono::steady_clock::now() + 20s;
    while (std::fabs(audio.reportedRange.load() - wanted) > 1e-9 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(5ms);
    audio.stop();
    EXPECT_NEAR(audio.reportedRange.load(), wanted, 1e-9);
    EXPECT_NEAR(b.host->plain(kRange), 21.0, 1e-6);
    // No call into either host's handler from the framework's thread (nor from the audio thread).
    EXPECT_TRUE(b.host->handler().edits().empty());
    EXPECT_TRUE(a.host->handler().threads().empty());
}

TEST(UiThread, TheFactorysHostContextLoopServesInstancesWhoseContextHasNone) {
    auto* loop = new sorvo::host::RunLoop;
    auto* context = new sorvo::host::HostApplication(loop);
    Steinberg::IPluginFactory* factory = sorvoautomixer::plugin::pluginFactory();
    ASSERT_TRUE(sorvo::host::setFactoryHostContext(factory, context));
    {
        Instance a = make(nullptr);
        EXPECT_TRUE(a.plug->GetIdleTimer().onRunLoop());
        EXPECT_EQ(iplug::IdleTimer::frameworkThreadCount(), 0);
        EXPECT_EQ(loop->timerCount(), 1u);
        loop->runFor(100ms);
    }
    EXPECT_EQ(loop->timerCount(), 0u);
    ASSERT_TRUE(sorvo::host::setFactoryHostContext(factory, nullptr));
    {
        Instance b = make(nullptr);
        EXPECT_FALSE(b.plug->GetIdleTimer().onRunLoop());  // no loop any more: the framework's thread
        EXPECT_EQ(iplug::IdleTimer::frameworkThreadCount(), 1);
    }
    factory->release();
    context->release();
    loop->release();
}

TEST(UiThread, TheFrameworkThreadEndsWithTheLastInstanceAndComesBackWithTheNext) {
    {
        Instance a = make(nullptr);
        EXPECT_EQ(iplug::IdleTimer::frameworkThreadCount(), 1);
    }
    EXPECT_EQ(iplug::IdleTimer::frameworkThreadCount(), 0);
    Instance b = make(nullptr);
    EXPECT_EQ(iplug::IdleTimer::frameworkThreadCount(), 1);
}

TEST(UiThread, AStateRestoredNeverRunsBesideTheEditorsWork) {
    // The host restores states from this thread while the user-interface thread applies presets (the
    // editor's work holds the tick lock, as the view does for its events and frames) and the framework's
    // thread ticks. Both sides touch the preset state (applyingFactory, storedEditorWidth, the snapshot
    // request); ThreadSanitizer reports any access that the tick lock does not order.
    Instance a = make(nullptr);
    a.plug->GetParam(kWeight)->Set(3.0);
    const std::vector<uint8_t> first = a.host->getState();
    a.plug->GetParam(kWeight)->Set(-3.0);
    const std::vector<uint8_t> second = a.host->getState();
    sorvolith::presets::SavedPreset preset;
    preset.name = "Preset";
    preset.state.assign(first.begin(), first.end());

    std::atomic<bool> quit{false};
    std::atomic<int> applied{0};
    std::thread ui([&] {
        while (!quit) {
            {
                auto hold = a.plug->GetIdleTimer().holdTicks();
                a.plug->applyPreset(preset, applied % 2 == 0);
            }
            ++applied;
            std::this_thread::sleep_for(1ms);
        }
    });
    // Both sides do their share of rounds (not a fixed time, which a loaded machine fills with less).
    const auto want = static_cast<int>(sorvotest::soakWork(200));
    const auto start = std::chrono::steady_clock::now();
    const auto deadline = start + sorvotest::soakDeadline();
    int restores = 0;
    while ((restores < want || applied < want) && std::chrono::steady_clock::now() < deadline) {
        ASSERT_TRUE(a.host->setState(restores % 2 ? second : first));
        ++restores;
        std::this_thread::sleep_for(1ms);
    }
    quit = true;
    ui.join();
    EXPECT_GE(restores, want) << "deadline passed after " << sorvotest::secondsSince(start) << " s";
    EXPECT_GE(applied.load(), want) << "deadline passed after " << sorvotest::secondsSince(start) << " s";
    std::printf("soak figures: %.2f s: %d restores, %d presets applied\n", sorvotest::secondsSince(start), restores,
                applied.load());
    // A restore called from inside the plug-in's own user-interface work (a host answering an edit with a
    // state, say) runs at once instead of waiting for itself.
    {
        auto hold = a.plug->GetIdleTimer().holdTicks();
        EXPECT_TRUE(a.host->setState(second));
    }
    EXPECT_EQ(a.plug->GetParam(kWeight)->Value(), -3.0);
}

}  // namespace
