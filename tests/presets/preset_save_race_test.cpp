// Two processes saving names that clean to one file name ("a/b" and "a:b" both give a-b.sapreset) at the
// same moment: each save must end in a file of its own. Neither may silently replace the other's preset.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "presets/preset_folder.h"
#include "support/temp_folder.h"

namespace {

namespace fs = std::filesystem;
namespace presets = sorvolith::presets;

const presets::Format kFormat{".sapreset", "SorvoAuto-mixer preset 1", "SorvoAuto-mixer", "SorvoAuto-mixer"};

struct Report {
    std::int64_t start = 0, end = 0;  // monotonic nanoseconds around the save
    std::int32_t ok = 0;
};

std::int64_t nowNs() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

bool readAll(int fd, void* data, size_t size) {
    auto* p = static_cast<char*>(data);
    while (size > 0) {
        const ssize_t n = read(fd, p, size);
        if (n <= 0) return false;
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// A saving process: for each round number it is sent, saves name into that round's folder and reports.
struct Saver {
    pid_t pid = -1;
    int go = -1, done = -1;

    // others: pipe ends of earlier savers, closed in the child so that each child sees its own pipe's end.
    void start(const fs::path& root, const std::string& name, const std::vector<int>& others = {}) {
        int goPipe[2], donePipe[2];
        ASSERT_EQ(pipe(goPipe), 0);
        ASSERT_EQ(pipe(donePipe), 0);
        pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            for (int fd : others) ::close(fd);
            ::close(goPipe[1]);
            ::close(donePipe[0]);
            std::int32_t round;
            while (readAll(goPipe[0], &round, sizeof round)) {
                Report r;
                std::string error;
                r.start = nowNs();
                r.ok = presets::writePreset(kFormat, root / std::to_string(round), name, {1, 2, 3}, error) ? 1 : 0;
                r.end = nowNs();
                if (write(donePipe[1], &r, sizeof r) != static_cast<ssize_t>(sizeof r)) break;
            }
            _exit(0);
        }
        ::close(goPipe[0]);
        ::close(donePipe[1]);
        go = goPipe[1];
        done = donePipe[0];
    }
    void close() {
        if (go >= 0) ::close(go);
        if (done >= 0) ::close(done);
        go = done = -1;
    }
    void wait() {
        int status = 0;
        if (pid > 0) waitpid(pid, &status, 0);
    }
};

TEST(PresetSaveRace, NamesThatCleanAlikeNeverReplaceEachOther) {
    TempFolder root;
    Saver a, b;
    a.start(root.path(), "a/b");
    b.start(root.path(), "a:b", {a.go, a.done});
    ASSERT_FALSE(HasFatalFailure());

    // Until enough rounds had both saves in progress at once; the cap only ends a machine that never overlaps.
    constexpr int kOverlapsWanted = 150, kMinRounds = 300, kMaxRounds = 50000;
    int rounds = 0, overlaps = 0, lost = 0;
    while ((overlaps < kOverlapsWanted || rounds < kMinRounds) && rounds < kMaxRounds) {
        const std::int32_t round = rounds++;
        fs::create_directory(root / std::to_string(round));
        ASSERT_EQ(write(a.go, &round, sizeof round), static_cast<ssize_t>(sizeof round));
        ASSERT_EQ(write(b.go, &round, sizeof round), static_cast<ssize_t>(sizeof round));
        Report ra, rb;
        ASSERT_TRUE(readAll(a.done, &ra, sizeof ra));
        ASSERT_TRUE(readAll(b.done, &rb, sizeof rb));
        ASSERT_TRUE(ra.ok && rb.ok) << "round " << round;
        if (ra.start < rb.end && rb.start < ra.end) ++overlaps;

        std::multiset<std::string> names;
        for (const auto& p : presets::listPresets(kFormat, root / std::to_string(round))) names.insert(p.name);
        if (names != std::multiset<std::string>{"a/b", "a:b"}) ++lost;
        fs::remove_all(root / std::to_string(round));
    }
    a.close();
    b.close();
    a.wait();
    b.wait();
    std::printf("%d rounds, %d with both saves at once\n", rounds, overlaps);
    EXPECT_GE(overlaps, kOverlapsWanted);
    EXPECT_EQ(lost, 0) << "of " << rounds << " rounds";
}

}  // namespace
