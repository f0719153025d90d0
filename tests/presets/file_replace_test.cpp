#include "presets/file_replace.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <ctime>
#include <string>
#include <vector>

#include "support/access_interposer.h"
#include "support/temp_folder.h"

namespace {

namespace fs = std::filesystem;
using sorvolith::files::deleteNamedFile;
using sorvolith::files::replaceFile;

bool hasPartialFiles(const fs::path& dir) {
    std::error_code ec;
    for (const auto& entry : fs::recursive_directory_iterator(dir, ec)) {
        if (entry.path().extension() == ".partial") return true;
    }
    return false;
}

TEST(ReplaceFile, CreatesMissingFoldersAndWritesExactBytes) {
    TempFolder dir;
    const fs::path path = dir.path() / "a" / "b" / "Live.sapreset";
    const std::string bytes("line\r\n\0binary\xFF", 14);
    std::string error = "untouched";
    ASSERT_TRUE(replaceFile(path, bytes, error));
    EXPECT_EQ(error, "untouched");
    EXPECT_EQ(readWholeFile(path), bytes);
    EXPECT_FALSE(hasPartialFiles(dir.path()));
}

TEST(ReplaceFile, ReplacesLongerContentAndAcceptsEmptyText) {
    TempFolder dir;
    const fs::path path = dir / "Live.sapreset";
    writeWholeFile(path, std::string(5000, 'o'));
    std::string error;
    ASSERT_TRUE(replaceFile(path, "new", error));
    EXPECT_EQ(readWholeFile(path), "new");
    ASSERT_TRUE(replaceFile(path, "", error));
    EXPECT_TRUE(fs::exists(path));
    EXPECT_EQ(fs::file_size(path), 0u);
    EXPECT_FALSE(hasPartialFiles(dir.path()));
}

// A temporary file left by another writer (running, or interrupted long ago) is not this call's to touch.
TEST(ReplaceFile, LeavesOtherTemporaryFilesAlone) {
    TempFolder dir;
    writeWholeFile(dir / "Live.sapreset.partial", std::string(100, 'x'));
    std::string error;
    ASSERT_TRUE(replaceFile(dir / "Live.sapreset", "ok", error));
    EXPECT_EQ(readWholeFile(dir / "Live.sapreset"), "ok");
    EXPECT_EQ(readWholeFile(dir / "Live.sapreset.partial"), std::string(100, 'x'));
    fs::remove(dir / "Live.sapreset.partial");
    EXPECT_FALSE(hasPartialFiles(dir.path()));
}

// Each failure must keep the old content, leave no temporary file and name the target in full.
// These set-ups fail for root as well as for ordinary users.
TEST(ReplaceFile, FailedWritesKeepTheOldFile) {
    TempFolder dir;
    writeWholeFile(dir / "plain-file", "not a folder");

    // The folder cannot be created: its parent is a regular file.
    {
        const fs::path path = dir / "plain-file" / "Presets" / "Live.sapreset";
        std::string error;
        EXPECT_FALSE(replaceFile(path, "new", error));
        EXPECT_EQ(error, "could not write " + path.string());
        EXPECT_EQ(readWholeFile(dir / "plain-file"), "not a folder");
    }
    // The temporary file cannot be created: the target's name leaves no room for its suffix.
    {
        const fs::path path = dir / (std::string(240, 'n') + ".sapreset");
        writeWholeFile(path, "old");
        std::string error;
        EXPECT_FALSE(replaceFile(path, "new", error));
        EXPECT_EQ(error, "could not write " + path.string());
        EXPECT_EQ(readWholeFile(path), "old");
    }
    // The rename fails: the target is a folder.
    {
        const fs::path path = dir / "folder.sapreset";
        fs::create_directories(path / "inside");
        std::string error;
        EXPECT_FALSE(replaceFile(path, "new", error));
        EXPECT_EQ(error, "could not write " + path.string());
        EXPECT_TRUE(fs::is_directory(path / "inside"));
    }
    EXPECT_FALSE(hasPartialFiles(dir.path()));
}

// A volume that fills up while the new content is written, made with the file-size limit (which binds
// root too): the write fails part-way and the old content stays.
TEST(ReplaceFile, FullVolumeKeepsTheOldFile) {
    TempFolder dir;
    const fs::path path = dir / "Live.sapreset";
    writeWholeFile(path, "old content");

    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    small.rlim_cur = 4096;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    std::string error;
    const bool ok = replaceFile(path, std::string(64 * 1024, 'n'), error);
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);

    EXPECT_FALSE(ok);
    EXPECT_EQ(error, "could not write " + path.string());
    EXPECT_EQ(readWholeFile(path), "old content");
    EXPECT_FALSE(hasPartialFiles(dir.path()));
}

// Permission bits do not stop root, so this one only runs for ordinary users.
TEST(ReplaceFile, ReadOnlyFolderKeepsTheOldFile) {
    if (geteuid() == 0) GTEST_SKIP() << "permission bits do not bind root";
    TempFolder dir;
    const fs::path folder = dir / "locked";
    fs::create_directory(folder);
    writeWholeFile(folder / "Live.sapreset", "old");
    ASSERT_EQ(chmod(folder.c_str(), 0555), 0);
    std::string error;
    const bool ok = replaceFile(folder / "Live.sapreset", "new", error);
    chmod(folder.c_str(), 0755);
    EXPECT_FALSE(ok);
    EXPECT_EQ(error, "could not write " + (folder / "Live.sapreset").string());
    EXPECT_EQ(readWholeFile(folder / "Live.sapreset"), "old");
    EXPECT_FALSE(hasPartialFiles(dir.path()));
}

TEST(DeleteNamedFile, DeletesOnceThenReportsTheFileName) {
    TempFolder dir;
    const fs::path path = dir / "Live.sapreset";
    writeWholeFile(path, "x");
    std::string error = "untouched";
    EXPECT_TRUE(deleteNamedFile(path, error));
    EXPECT_EQ(error, "untouched");
    EXPECT_FALSE(fs::exists(path));
    EXPECT_FALSE(deleteNamedFile(path, error));
    EXPECT_EQ(error, "could not delete Live.sapreset");
}

TEST(DeleteNamedFile, RefusesAFolderThatIsNotEmpty) {
    TempFolder dir;
    fs::create_directories(dir / "Busy.sapreset" / "inside");
    std::string error;
    EXPECT_FALSE(deleteNamedFile(dir / "Busy.sapreset", error));
    EXPECT_EQ(error, "could not delete Busy.sapreset");
    EXPECT_TRUE(fs::exists(dir / "Busy.sapreset" / "inside"));
}

// A link at the name stays a link: a replacement goes to the file it leads to, a deletion removes the link
// only. A link that leads nowhere is never followed into a new file.
TEST(ReplaceFile, KeepsALinkAndReplacesWhatItLeadsTo) {
    TempFolder dir, kept;
    writeWholeFile(kept / "Live.sapreset", "old");
    fs::create_symlink(kept / "Live.sapreset", dir / "Live.sapreset");
    std::string error;
    ASSERT_TRUE(replaceFile(dir / "Live.sapreset", "new", error)) << error;
    EXPECT_TRUE(fs::is_symlink(dir / "Live.sapreset"));
    EXPECT_EQ(readWholeFile(kept / "Live.sapreset"), "new");
    EXPECT_FALSE(hasPartialFiles(dir.path()));
    EXPECT_FALSE(hasPartialFiles(kept.path()));

    fs::create_symlink(kept / "nowhere", dir / "Dangling.sapreset");
    EXPECT_FALSE(replaceFile(dir / "Dangling.sapreset", "new", error));
    EXPECT_EQ(error, "could not write " + (dir / "Dangling.sapreset").string());
    EXPECT_TRUE(fs::is_symlink(dir / "Dangling.sapreset"));
    EXPECT_FALSE(fs::exists(kept / "nowhere"));

    // Refused just before the rename: nothing changes, and no error text.
    error = "untouched";
    bool refused = false;
    fs::path asked;
    const auto no = [&](const fs::path& target) {
        asked = target;
        return false;
    };
    EXPECT_FALSE(replaceFile(dir / "Live.sapreset", "newer", error, no, refused));
    EXPECT_TRUE(refused);
    EXPECT_EQ(error, "untouched");
    EXPECT_EQ(asked, fs::canonical(kept / "Live.sapreset"));
    EXPECT_EQ(readWholeFile(kept / "Live.sapreset"), "new");
    EXPECT_FALSE(hasPartialFiles(kept.path()));

    EXPECT_TRUE(deleteNamedFile(dir / "Live.sapreset", error));
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "Live.sapreset")));
    EXPECT_EQ(readWholeFile(kept / "Live.sapreset"), "new");
}

mode_t permissionsOf(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

// A replacement keeps who may read and write the file: a private preset stays private, a shared one shared,
// also behind a link (the file it leads to keeps its bits).
TEST(ReplaceFile, KeepsThePermissionBitsOfTheFileItReplaces) {
    const mode_t umaskBefore = ::umask(022);
    for (const mode_t mode : {0600, 0664, 0640, 0604, 0666}) {
        TempFolder dir, kept;
        writeWholeFile(dir / "Own.sapreset", "old");
        ASSERT_EQ(::chmod((dir / "Own.sapreset").c_str(), mode), 0);
        writeWholeFile(kept / "Linked.sapreset", "old");
        ASSERT_EQ(::chmod((kept / "Linked.sapreset").c_str(), mode), 0);
        fs::create_symlink(kept / "Linked.sapreset", dir / "Linked.sapreset");

        std::string error;
        for (const char* name : {"Own.sapreset", "Linked.sapreset"}) {
            ASSERT_TRUE(replaceFile(dir / name, "new", error)) << name << ": " << error;
            EXPECT_EQ(readWholeFile(dir / name), "new") << name;
            EXPECT_EQ(permissionsOf(dir / name), mode) << name << std::oct << " mode 0" << mode;
        }
        EXPECT_TRUE(fs::is_symlink(dir / "Linked.sapreset"));
    }
    // A file made anew takes the usual mode.
    TempFolder dir;
    std::string error;
    ASSERT_TRUE(replaceFile(dir / "New.sapreset", "new", error)) << error;
    EXPECT_EQ(permissionsOf(dir / "New.sapreset"), 0644u);
    ::umask(umaskBefore);
}

// A file its user may not write (protected on purpose) is not replaced, though the folder would allow the
// rename: the save fails and the file keeps its content and its mode.
TEST(ReplaceFile, RefusesAFileItsUserMayNotWrite) {
    TempFolder dir, kept;
    writeWholeFile(dir / "Locked.sapreset", "old");
    ASSERT_EQ(::chmod((dir / "Locked.sapreset").c_str(), 0444), 0);
    writeWholeFile(kept / "Locked.sapreset", "old");
    ASSERT_EQ(::chmod((kept / "Locked.sapreset").c_str(), 0444), 0);
    fs::create_symlink(kept / "Locked.sapreset", dir / "Linked.sapreset");

    std::string error;
    EXPECT_FALSE(replaceFile(dir / "Locked.sapreset", "new", error));
    EXPECT_EQ(error, "could not write " + (dir / "Locked.sapreset").string());
    EXPECT_FALSE(replaceFile(dir / "Linked.sapreset", "new", error));
    EXPECT_EQ(error, "could not write " + fs::canonical(kept / "Locked.sapreset").string());
    for (const fs::path& file : {dir / "Locked.sapreset", kept / "Locked.sapreset"}) {
        EXPECT_EQ(readWholeFile(file), "old") << file;
        EXPECT_EQ(permissionsOf(file), 0444u) << file;
    }
    EXPECT_FALSE(hasPartialFiles(dir.path()));
    EXPECT_FALSE(hasPartialFiles(kept.path()));
}

// Temporary files of writers killed midway go away with the next write into their folder: only regular
// files with the naming no one but the writer uses that were last written minutes ago. A fresh one may
// belong to a running writer; a user's file that merely looks like a temporary is never touched.
TEST(ReplaceFile, RemovesItsOwnStaleTemporariesOnly) {
    TempFolder dir;
    const auto old = fs::file_time_type::clock::now() - std::chrono::minutes(6);
    const auto recent = fs::file_time_type::clock::now() - std::chrono::minutes(4);
    const struct {
        const char* name;
        bool removed;
    } cases[] = {
        {"Live.sapreset.~sorvolith-aB3xY9cD4eF5.partial", true},
        {"Other.sapreset.~sorvolith-000000000000.partial", true},
        {"Live.sapreset.partial", false},                           // no token
        {"notes.backup.partial", false},                            // a user's file
        {"Live.sapreset.aB3xY9.partial", false},                    // no mark
        {"Live.sapreset.sorvolith-aB3xY9cD4eF5.partial", false},    // mark without its "~"
        {"Live.sapreset.~sorvolith-aB3xY9cD4eF.partial", false},    // eleven characters
        {"Live.sapreset.~sorvolith-aB3xY9cD4eF5Z.partial", false},  // thirteen
        {"Live.sapreset.~sorvolith-aB3xY9cD4e-5.partial", false},   // not a letter or digit
        {".~sorvolith-aB3xY9cD4eF5.partial", false},                // nothing before the mark
        {"Live.sapreset.~sorvolith-aB3xY9cD4eF5.partial.txt", false},
        {"notes.txt", false},
    };
    for (const auto& c : cases) {
        writeWholeFile(dir / c.name, "left");
        fs::last_write_time(dir / c.name, old);
    }
    const auto setOld = [&](const fs::path& path) {
        // The entry's own time, not a link's target's.
        const timespec times[2] = {{::time(nullptr) - 600, 0}, {::time(nullptr) - 600, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
    };
    const std::string own = ".sapreset.~sorvolith-abcdef123456.partial";
    writeWholeFile(dir / ("Fresh" + own), "running");
    fs::last_write_time(dir / ("Fresh" + own), recent);
    fs::create_directory(dir / ("Dir" + own));
    setOld(dir / ("Dir" + own));
    writeWholeFile(dir / "target.txt", "kept");
    fs::create_symlink(dir / "target.txt", dir / ("Link" + own));
    setOld(dir / ("Link" + own));
    fs::create_symlink(dir / "nowhere", dir / ("Dangling" + own));
    setOld(dir / ("Dangling" + own));
    ASSERT_EQ(::mkfifo((dir / ("Pipe" + own)).c_str(), 0600), 0);
    setOld(dir / ("Pipe" + own));

    std::string error;
    ASSERT_TRUE(replaceFile(dir / "Live.sapreset", "ok", error)) << error;
    for (const auto& c : cases) EXPECT_EQ(fs::exists(dir / c.name), !c.removed) << c.name;
    EXPECT_TRUE(fs::exists(dir / ("Fresh" + own)));
    EXPECT_TRUE(fs::is_directory(dir / ("Dir" + own)));
    EXPECT_TRUE(fs::is_symlink(dir / ("Link" + own)));
    EXPECT_TRUE(fs::is_symlink(dir / ("Dangling" + own)));
    EXPECT_TRUE(fs::is_fifo(dir / ("Pipe" + own)));
    EXPECT_EQ(readWholeFile(dir / "target.txt"), "kept");
    EXPECT_EQ(readWholeFile(dir / "Live.sapreset"), "ok");
}

// A save killed midway leaves its temporary file; the next save into the folder, once it is stale, clears it.
TEST(ReplaceFile, AKilledWritersTemporaryIsClearedByTheNextWrite) {
    TempFolder dir;
    const fs::path path = dir / "Live.sapreset";
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // Stops for good inside the write: the data is written, the rename never comes.
        struct rlimit limit {
            0, 0
        };
        setrlimit(RLIMIT_CORE, &limit);
        std::string error;
        signal(SIGXFSZ, SIG_DFL);
        struct rlimit size {
            4, 4
        };
        setrlimit(RLIMIT_FSIZE, &size);
        replaceFile(path, std::string(100, 'x'), error);
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    std::vector<fs::path> left;
    for (const auto& entry : fs::directory_iterator(dir.path())) left.push_back(entry.path());
    ASSERT_EQ(left.size(), 1u);
    ASSERT_TRUE(hasPartialFiles(dir.path()));
    fs::last_write_time(left[0], fs::file_time_type::clock::now() - std::chrono::minutes(10));

    std::string error;
    ASSERT_TRUE(replaceFile(path, "ok", error)) << error;
    EXPECT_FALSE(hasPartialFiles(dir.path()));
}

}  // namespace
