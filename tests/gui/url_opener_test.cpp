// The desktop's URL opener as the plug-in starts it: a stand-in `xdg-open` in a temporary folder on PATH
// records what it was given. Only http and https addresses go out, as one argument with no shell in
// between; the host's UI thread does not wait for the opener; the child inherits no descriptors beyond
// 0..2 and is reaped.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "framework/igraphics.h"
#include "support/editor_events.h"
#include "support/temp_folder.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

std::string readFile(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class UrlOpener : public ::testing::Test {
protected:
    void SetUp() override {
        const fs::path bin = folder.path() / "bin";
        fs::create_directories(bin);
        record = folder.path() / "record";
        // Writes its pid, its arguments one per line and its open descriptors, then lingers like an opener
        // that waits for the browser it started: until the test lets it go (or a minute has passed,
        // leaving a mark that nobody let it go).
        std::ofstream script(bin / "xdg-open");
        script << "#!/bin/sh\n"
               << "out='" << record.string() << "'\n"
               << "{ echo \"pid $$\"; for a in \"$@\"; do echo \"arg $a\"; done;\n"
               << "  for f in /proc/$$/fd/*; do echo \"fd ${f##*/}\"; done; } > \"$out.tmp\"\n"
               << "mv \"$out.tmp\" \"$out\"\n"
               << "i=0; while [ ! -e \"$out.release\" ] && [ $i -lt 600 ]; do sleep 0.1; i=$((i+1)); done\n"
               << "[ -e \"$out.release\" ] || touch \"$out.unreleased\"\n";
        script.close();
        fs::permissions(bin / "xdg-open", fs::perms::owner_all);
        oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
        setenv("PATH", (bin.string() + ":" + oldPath).c_str(), 1);
        iplug::igraphics::SetURLOpener(nullptr);  // the desktop's own
    }
    void TearDown() override { setenv("PATH", oldPath.c_str(), 1); }

    bool waitForRecord() {
        const auto end = std::chrono::steady_clock::now() + 60s;
        while (!fs::exists(record) && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(5ms);
        return fs::exists(record);
    }

    TempFolder folder;
    editortest::BareDelegate plug;
    iplug::igraphics::IGraphics graphics{plug, 542, 428};
    fs::path record;
    std::string oldPath;
};

TEST_F(UrlOpener, StartsTheOpenerWithTheAddressAsOneArgumentWithoutWaitingForIt) {
    // Something only a shell would expand, in an otherwise valid address.
    const std::string url = "HTTPS://example.com/a?b=1&c=$(id)`id`;x";
    // A descriptor of the host's own that the opener must not inherit.
    const int opened0 = open("/dev/null", O_RDONLY);  // no close-on-exec, as hosts leave them
    ASSERT_GE(opened0, 3);
    const int hostFd = fcntl(opened0, F_DUPFD, 200);  // clear of the descriptors the shell uses itself
    close(opened0);
    ASSERT_GE(hostFd, 200);
    const bool opened = graphics.OpenURL(url.c_str());
    close(hostFd);
    EXPECT_TRUE(opened);
    // The opener lingers until it is let go, which happens only now: had OpenURL waited for it, it
    // would have given up waiting and left its mark.
    EXPECT_FALSE(fs::exists(record.string() + ".unreleased")) << "OpenURL waited for the opener";
    std::ofstream(record.string() + ".release").close();
    ASSERT_TRUE(waitForRecord());
    const std::string text = readFile(record);
    EXPECT_NE(text.find("arg " + url + "\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("arg ", text.find("arg ") + 1), std::string::npos) << "one argument only:\n" << text;
    EXPECT_EQ(text.find("fd " + std::to_string(hostFd) + "\n"), std::string::npos) << text;
    // Reaped once it ends: no zombie left behind.
    const std::string pid = text.substr(4, text.find('\n') - 4);
    const auto end = std::chrono::steady_clock::now() + 60s;
    bool gone = false;
    while (!gone && std::chrono::steady_clock::now() < end) {
        std::ifstream stat("/proc/" + pid + "/stat");
        gone = !stat.good();
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_TRUE(gone);
}

TEST_F(UrlOpener, RefusesEverythingButHttpAndHttps) {
    for (const char* url : {"file:///etc/passwd", "javascript:alert(1)", "ftp://example.com/", "httpx://a", "http:/a",
                            "https://a b", "https://a\nb", "https://a\tb", "", "//example.com", "-https://a"}) {
        EXPECT_FALSE(graphics.OpenURL(url)) << url;
    }
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(fs::exists(record));  // the opener never ran
}

}  // namespace
