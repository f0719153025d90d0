// A replacement must reach the disk in the order that survives a crash: the new file's data is flushed
// before it is renamed over the target, and the folder entry after the rename. This program stands in for
// fsync and rename (the real ones run underneath) to see the order of the calls and what each touched.

#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "presets/file_replace.h"
#include "support/temp_folder.h"

namespace {
std::vector<std::string> g_calls;
bool g_recording = false;

std::string pathOfFd(int fd) {
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char target[PATH_MAX];
    const ssize_t n = readlink(link, target, sizeof target - 1);
    return n > 0 ? std::string(target, static_cast<size_t>(n)) : std::string("?");
}
}  // namespace

extern "C" int fsync(int fd) {
    using Fn = int (*)(int);
    static const auto real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "fsync"));
    if (g_recording) g_calls.push_back("fsync " + pathOfFd(fd));
    return real(fd);
}

extern "C" int rename(const char* from, const char* to) noexcept {
    using Fn = int (*)(const char*, const char*);
    static const auto real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "rename"));
    if (g_recording) g_calls.push_back(std::string("rename ") + from + " -> " + to);
    return real(from, to);
}

namespace {

TEST(DurableReplace, FlushesDataBeforeTheRenameAndTheFolderAfterIt) {
    TempFolder dir;
    const auto folder = std::filesystem::canonical(dir.path());
    const auto path = folder / "Live.sapreset";
    writeWholeFile(path, "old");

    g_calls.clear();
    g_recording = true;
    std::string error;
    const bool ok = sorvolith::files::replaceFile(path, "new", error);
    g_recording = false;

    ASSERT_TRUE(ok) << error;
    // The temporary file is a sibling with a name of its own: Live.sapreset.<token>.partial.
    ASSERT_EQ(g_calls.size(), 3u);
    const std::string fsyncPrefix = "fsync " + path.string() + ".";
    ASSERT_EQ(g_calls[0].rfind(fsyncPrefix, 0), 0u) << g_calls[0];
    const std::string tmp = g_calls[0].substr(6);
    EXPECT_EQ(std::filesystem::path(tmp).extension(), ".partial");
    EXPECT_EQ(g_calls, (std::vector<std::string>{
                           "fsync " + tmp,
                           "rename " + tmp + " -> " + path.string(),
                           "fsync " + folder.string(),
                       }));
    EXPECT_EQ(readWholeFile(path), "new");
}

}  // namespace
