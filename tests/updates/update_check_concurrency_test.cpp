// The update check used as the plug-in uses it: the worker thread runs check-and-reload while the
// user-interface thread switches the check off and on and reads the notice under the check's mutex.
#include "updates/update_check.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>

#include "support/local_http_server.h"
#include "support/temp_folder.h"

namespace {

using sorvolith::updates::Config;
using sorvolith::updates::UpdateCheck;

TEST(UpdateCheckThreads, WorkerAndInterfaceThreadShareTheCheck) {
    sorvotest::dropProxySettings();
    ::unsetenv("SORVOLITH_UPDATES_URL");
    TempFolder data;
    sorvotest::LocalHttpServer server([](const sorvotest::HttpRequest&) {
        return sorvotest::reply(200, R"({"sorvoauto-mixer":{"version":"1.0.1","page":"/sorvoauto-mixer"}})");
    });

    std::atomic<long long> now{1765000000};
    Config config;
    config.product = "sorvoauto-mixer";
    config.version = "1.0.0";
    config.folder = sorvolith::updates::dataFolder(data.path());
    config.feedUrl = server.url("/feed.json");
    config.clock = [&now] { return now.fetch_add(600); };  // every check is due
    UpdateCheck check(std::move(config));

    constexpr int kRounds = 40;
    std::thread worker([&] {
        for (int i = 0; i < kRounds; ++i) {
            check.checkIfDue();
            check.reload();
        }
    });
    int lastRevision = 0;
    for (int i = 0; i < kRounds; ++i) {
        bool enabled = false;
        {
            std::lock_guard<std::mutex> lock(check.mutex);
            EXPECT_GE(check.revision, lastRevision);  // never goes back
            lastRevision = check.revision;
            enabled = check.enabled;
            if (!check.enabled) {
                EXPECT_FALSE(check.notice.has_value());
            }
        }
        check.setEnabled(!enabled);
    }
    worker.join();

    check.setEnabled(true);
    check.checkIfDue();
    check.reload();
    std::lock_guard<std::mutex> lock(check.mutex);
    EXPECT_TRUE(check.enabled);
    ASSERT_TRUE(check.notice.has_value());
    EXPECT_EQ(check.notice->version, "1.0.1");
    EXPECT_GT(check.revision, lastRevision);
    // Concurrent writers each replace the whole record; no temporary file is left behind.
    for (const auto& e : std::filesystem::directory_iterator(check.config.folder)) {
        EXPECT_EQ(e.path().filename(), "updates.json");
    }
}

}  // namespace
