// The update check as each plug-in instance carries it: where it keeps its files, which address it asks,
// that its worker thread goes with the instance, that the opt-out marker keeps every instance off the
// network, and that destroying an instance waits for a fetch in progress and for nothing else.
// All files live in a temporary data folder and every request goes to a server on 127.0.0.1.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "plugin/factory.h"
#include "plugin/sorvo_auto_mixer.h"
#include "support/local_http_server.h"
#include "support/temp_folder.h"
#include "tools/vst3_host.h"

using sorvo::host::Module;
using sorvo::host::Plugin;
using sorvotest::HttpReply;
using sorvotest::HttpRequest;
using sorvotest::LocalHttpServer;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
namespace fs = std::filesystem;

namespace {

constexpr const char* kFeed = R"({"sorvoauto-mixer":{"version":"1.0.1","page":"/sorvoauto-mixer"}})";

int threadCount() {
    int n = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/self/task")) ++n;
    return n;
}

// The thread count once threads that are on their way out have gone.
int quietThreadCount() {
    std::this_thread::sleep_for(milliseconds(200));
    return threadCount();
}

// Waits until the process is down to `threads` threads; the count it ended with.
int settleThreads(int threads, milliseconds limit = milliseconds(60000)) {
    const auto end = Clock::now() + limit;
    int n = threadCount();
    while (n > threads && Clock::now() < end) {
        std::this_thread::sleep_for(milliseconds(10));
        n = threadCount();
    }
    return n;
}

class EnvironmentValue {
public:
    EnvironmentValue(const char* name, const std::string& value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        ::setenv(name, value.c_str(), 1);
    }
    ~EnvironmentValue() {
        if (old_) {
            ::setenv(name_, old_->c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }

private:
    const char* name_;
    std::optional<std::string> old_;
};

class UpdateWiring : public ::testing::Test {
protected:
    UpdateWiring()
        : server([this](const HttpRequest&) {
              HttpReply r = sorvotest::reply(200, kFeed);
              r.delay = milliseconds(replyDelayMs.load());
              return r;
          }),
          home("HOME", data.path().string()),
          xdg("XDG_DATA_HOME", (data.path() / "share").string()),
          feed("SORVOLITH_UPDATES_URL", server.url("/feed.json")) {
        sorvotest::dropProxySettings();
    }

    fs::path folder() const { return data.path() / "share" / "Sorvolith" / "Updates"; }
    void writeMarker() {
        fs::create_directories(folder());
        writeWholeFile(folder() / "updates-off", "off\n");
    }

    static std::unique_ptr<Plugin> makeInstance() {
        Steinberg::IPluginFactory* factory = sorvoautomixer::plugin::pluginFactory();
        std::string error;
        auto p = Plugin::create(factory, error);
        factory->release();
        EXPECT_TRUE(p) << error;
        return p;
    }
    static SorvoAutoMixer* plugOf(Plugin& p) { return dynamic_cast<SorvoAutoMixer*>(p.component()); }

    std::atomic<int> replyDelayMs{0};
    TempFolder data;
    LocalHttpServer server;
    EnvironmentValue home, xdg, feed;
};

TEST_F(UpdateWiring, EachInstanceChecksTheProductInTheUserDataFolder) {
    auto p = makeInstance();
    ASSERT_TRUE(p);
    SorvoAutoMixer* plug = plugOf(*p);
    ASSERT_NE(plug, nullptr);
    ASSERT_TRUE(plug->updateCheck);
    const auto& config = plug->updateCheck->config;
    EXPECT_EQ(config.product, "sorvoauto-mixer");
    EXPECT_EQ(config.version, "1.0.0");
    EXPECT_EQ(config.folder, folder());
    EXPECT_EQ(config.feedUrl, server.url("/feed.json"));
    {
        std::lock_guard<std::mutex> lock(plug->updateCheck->mutex);
        EXPECT_TRUE(plug->updateCheck->enabled);
        EXPECT_FALSE(plug->updateCheck->notice.has_value());
    }
    auto q = makeInstance();
    ASSERT_TRUE(q);
    EXPECT_NE(plugOf(*q)->updateCheck, plug->updateCheck);  // instances never share a check
    const auto start = Clock::now();
    p.reset();
    q.reset();
    EXPECT_LT(Clock::now() - start, milliseconds(3000));  // no waiting out the 4 s start-up delay
    EXPECT_EQ(server.connections(), 0);
}

TEST_F(UpdateWiring, SixtyFourInstancesComeAndGoLeavingNoThreadAndNoRequest) {
    writeMarker();
    std::string error;
    auto module = Module::load(SORVO_BUNDLE_PATH, error);
    ASSERT_TRUE(module) << error;
    {
        auto warmUp = Plugin::create(*module, error);  // threads the framework keeps for the process
        ASSERT_TRUE(warmUp) << error;
    }
    const int baseline = quietThreadCount();

    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        std::vector<std::unique_ptr<Plugin>> instances;
        for (int i = 0; i < 64; ++i) {
            instances.push_back(Plugin::create(*module, error));
            ASSERT_TRUE(instances.back()) << error;
        }
        EXPECT_GE(threadCount(), baseline + 64);  // one worker each
        const auto start = Clock::now();
        instances.clear();
        EXPECT_LT(Clock::now() - start, milliseconds(3000));
        EXPECT_EQ(settleThreads(baseline), baseline);
    }
    module.reset();
    EXPECT_EQ(server.connections(), 0);
    EXPECT_FALSE(fs::exists(folder() / "updates.json"));
}

TEST_F(UpdateWiring, MarkerKeepsLiveInstancesOffTheNetwork) {
    writeMarker();
    const int baseline = quietThreadCount();
    std::vector<std::unique_ptr<Plugin>> instances;
    for (int i = 0; i < 64; ++i) {
        instances.push_back(makeInstance());
        ASSERT_TRUE(instances.back());
    }
    // Every worker has had its first run by now (4 to 10 s after start).
    std::this_thread::sleep_for(milliseconds(10500));
    for (auto& p : instances) {
        SorvoAutoMixer* plug = plugOf(*p);
        std::lock_guard<std::mutex> lock(plug->updateCheck->mutex);
        EXPECT_FALSE(plug->updateCheck->enabled);
    }
    instances.clear();
    EXPECT_EQ(server.connections(), 0);
    EXPECT_FALSE(fs::exists(folder() / "updates.json"));
    EXPECT_LE(settleThreads(baseline), baseline);
}

TEST_F(UpdateWiring, DestroyingDuringASlowFetchWaitsForItAndNoLonger) {
    replyDelayMs = 2000;
    auto p = makeInstance();
    ASSERT_TRUE(p);
    // The first run comes 4 to 10 s after construction (generous room for a loaded machine).
    const auto limit = Clock::now() + milliseconds(10000 + 60000);
    while (server.requests().empty() && Clock::now() < limit) std::this_thread::sleep_for(milliseconds(5));
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].header("Accept"), "application/json");

    // Usually the reply is still on its way here; then the destruction has to wait for it (the notice
    // below shows it did). The upper bound only catches a wait for something else (the 600 s interval);
    // that no tick is waited out is held by the worker's own tests.
    const bool replyPending = server.repliesSent() == 0;
    const auto start = Clock::now();
    p.reset();
    const auto took = Clock::now() - start;
    EXPECT_LT(took, milliseconds(2000 + 60000));
    EXPECT_EQ(server.requests().size(), 1u);  // no second fetch
    EXPECT_EQ(server.repliesSent(), 1);
    std::printf("reply pending at destruction: %s; destruction took %.2f s\n", replyPending ? "yes" : "no",
                std::chrono::duration<double>(took).count());

    // The fetch was finished and stored before the instance went; the next instance shows its notice.
    auto q = makeInstance();
    ASSERT_TRUE(q);
    SorvoAutoMixer* plug = plugOf(*q);
    std::lock_guard<std::mutex> lock(plug->updateCheck->mutex);
    ASSERT_TRUE(plug->updateCheck->notice.has_value());
    EXPECT_EQ(plug->updateCheck->notice->version, "1.0.1");
    EXPECT_EQ(plug->updateCheck->notice->url, std::string(sorvolith::updates::kSiteBaseAddress) + "/sorvoauto-mixer");
}

}  // namespace
