// Preset files that another program (or a careless user) left in the way: a FIFO or a device where a preset
// should be, files far larger than any preset, and names taken or planted at the very moment a replacement
// creates its temporary file. None of them may block, flood memory, truncate a stranger's file or follow a link.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "presets/file_replace.h"
#include "presets/preset_folder.h"
#include "support/open_interposer.h"
#include "support/temp_folder.h"

namespace {

namespace fs = std::filesystem;
namespace presets = sorvolith::presets;
using Bytes = std::vector<unsigned char>;

const presets::Format kFormat{".sapreset", "SorvoAuto-mixer preset 1", "SorvoAuto-mixer", "SorvoAuto-mixer"};

std::string presetText(const std::string& name) {
    return "SorvoAuto-mixer preset 1\nname=" + name + "\nstate=AQ==\n";
}

// Runs fn; should it still be running after half a minute (stuck opening a FIFO), a writer opens the FIFO
// so that it can go on. Returns whether fn finished on its own.
bool finishesWithoutHelp(const fs::path& fifo, const std::function<void()>& fn) {
    std::mutex m;
    std::condition_variable cv;
    bool done = false, helped = false;
    std::thread rescuer([&] {
        std::unique_lock lock(m);
        if (cv.wait_for(lock, std::chrono::seconds(30), [&] { return done; })) return;
        helped = true;
        lock.unlock();
        for (;;) {
            const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0) {
                ::close(fd);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            std::lock_guard again(m);
            if (done) break;
        }
    });
    fn();
    {
        std::lock_guard lock(m);
        done = true;
    }
    cv.notify_all();
    rescuer.join();
    return !helped;
}

// A file of the given size that starts like a preset; the rest is a hole, so it costs no disk space.
void makeSparsePreset(const fs::path& path, std::uintmax_t size) {
    writeWholeFile(path, presetText("huge"));
    fs::resize_file(path, size);
}

TEST(HostilePresetFiles, EntriesThatAreNoRegularFileAreRefusedAtOnce) {
    TempFolder dir;
    ASSERT_EQ(::mkfifo((dir / "pipe.sapreset").c_str(), 0600), 0);
    fs::create_symlink("/dev/zero", dir / "zero.sapreset");
    fs::create_symlink(dir / "pipe.sapreset", dir / "to-pipe.sapreset");
    fs::create_directory(dir / "folder.sapreset");

    for (const char* name : {"pipe.sapreset", "zero.sapreset", "to-pipe.sapreset", "folder.sapreset"}) {
        SCOPED_TRACE(name);
        presets::SavedPreset out;
        std::string error;
        bool ok = true;
        EXPECT_TRUE(finishesWithoutHelp(dir / "pipe.sapreset",
                                        [&] { ok = presets::readPreset(kFormat, dir / name, out, error); }));
        EXPECT_FALSE(ok);
        EXPECT_EQ(error, std::string("not a SorvoAuto-mixer preset: ") + name);
    }

    // The listing and the search for a preset's file pass them by.
    writeWholeFile(dir / "good.sapreset", presetText("good"));
    std::vector<presets::SavedPreset> list;
    EXPECT_TRUE(finishesWithoutHelp(dir / "pipe.sapreset", [&] { list = presets::listPresets(kFormat, dir.path()); }));
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].name, "good");
    fs::path path;
    EXPECT_TRUE(finishesWithoutHelp(dir / "pipe.sapreset",
                                    [&] { path = presets::presetPathForName(kFormat, dir.path(), "pipe"); }));
    EXPECT_EQ(path, dir / "pipe-1.sapreset");
    EXPECT_TRUE(finishesWithoutHelp(dir / "pipe.sapreset",
                                    [&] { path = presets::presetPathForName(kFormat, dir.path(), "zero"); }));
    EXPECT_EQ(path, dir / "zero-1.sapreset");
}

TEST(HostilePresetFiles, FilesAboveOneMebibyteAreRefusedUnread) {
    TempFolder dir;
    // A valid preset padded with ignored lines up to exactly the bound still reads.
    const std::string text = presetText("full");
    const std::string padding = "pad=" + std::string(presets::kMaxPresetFileBytes - text.size() - 5, 'x') + "\n";
    writeWholeFile(dir / "full.sapreset", text + padding);
    ASSERT_EQ(fs::file_size(dir / "full.sapreset"), presets::kMaxPresetFileBytes);
    writeWholeFile(dir / "over.sapreset", text + padding + "\n");
    makeSparsePreset(dir / "huge.sapreset", std::uintmax_t{512} << 20);

    struct Case {
        const char* file;
        bool ok;
        const char* error;
    };
    const Case cases[] = {
        {"full.sapreset", true, ""},
        {"over.sapreset", false, "the preset file is too large: over.sapreset"},
        {"huge.sapreset", false, "the preset file is too large: huge.sapreset"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        presets::SavedPreset out;
        std::string error;
        EXPECT_EQ(presets::readPreset(kFormat, dir / c.file, out, error), c.ok);
        if (!c.ok) {
            EXPECT_EQ(error, c.error);
        }
    }

    // The listing leaves the big ones out, and saving under their names keeps clear of them.
    const auto list = presets::listPresets(kFormat, dir.path());
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].name, "full");
    std::string error;
    ASSERT_TRUE(presets::writePreset(kFormat, dir.path(), "huge", {7}, error)) << error;
    EXPECT_EQ(fs::file_size(dir / "huge.sapreset"), std::uintmax_t{512} << 20);
    EXPECT_EQ(readWholeFile(dir / "huge-1.sapreset"), "SorvoAuto-mixer preset 1\nname=huge\nstate=Bw==\n");
}

// What the replacement creates: the temporary files it opened, recorded by the stand-in for open.
struct CreatedFiles {
    std::vector<std::string> paths;
    std::function<void(const std::string&)> onCreate;
    CreatedFiles() {
        openhook::beforeCreate = [this](const std::string& path, int) {
            paths.push_back(path);
            if (onCreate) onCreate(path);
        };
    }
    ~CreatedFiles() { openhook::beforeCreate = nullptr; }
};

TEST(HostilePresetFiles, TemporaryFilesAreNewSiblingsThatNeverLeaveThePresetFolder) {
    TempFolder dir;
    const fs::path target = dir / "Live.sapreset";
    writeWholeFile(target, "old");
    writeWholeFile(dir / "outside.txt", "outside");

    // A racing program plants a link to a file outside at the first name drawn, and another writer's
    // temporary file at the second.
    CreatedFiles created;
    created.onCreate = [&](const std::string& path) {
        if (created.paths.size() == 1) fs::create_symlink(dir / "outside.txt", path);
        if (created.paths.size() == 2) writeWholeFile(path, "another writer's bytes");
    };
    std::string error;
    ASSERT_TRUE(sorvolith::files::replaceFile(target, "new", error)) << error;
    created.onCreate = nullptr;

    ASSERT_EQ(created.paths.size(), 3u);
    for (const std::string& p : created.paths) {
        EXPECT_EQ(fs::path(p).parent_path(), dir.path());
        EXPECT_EQ(fs::path(p).filename().string().rfind("Live.sapreset.", 0), 0u) << p;
        EXPECT_EQ(fs::path(p).extension(), ".partial") << p;
    }
    EXPECT_EQ(readWholeFile(dir / "outside.txt"), "outside");
    EXPECT_FALSE(fs::is_symlink(target));
    EXPECT_EQ(readWholeFile(target), "new");
    EXPECT_EQ(readWholeFile(created.paths[1]), "another writer's bytes");
    EXPECT_TRUE(fs::is_symlink(created.paths[0]));
    EXPECT_FALSE(fs::exists(created.paths[2]));
    // A leftover temporary file is never taken for a preset.
    EXPECT_EQ(presets::listPresets(kFormat, dir.path()).size(), 0u);

    // Two saves draw different names.
    created.paths.clear();
    ASSERT_TRUE(sorvolith::files::replaceFile(target, "a", error));
    ASSERT_TRUE(sorvolith::files::replaceFile(target, "b", error));
    ASSERT_EQ(created.paths.size(), 2u);
    EXPECT_NE(created.paths[0], created.paths[1]);
}

// A link at a preset's file name that leads nowhere, to no regular file, or to another preset takes that
// name like a FIFO or a folder: the save goes to the next free name with one temporary file, and the link
// stays as it was.
TEST(HostilePresetFiles, ALinkThatHoldsNoPresetOfTheNameTakesIt) {
    TempFolder dir;
    writeWholeFile(dir / "elsewhere.txt", presetText("Other"));
    const struct {
        const char* what;
        fs::path target;
    } cases[] = {
        {"dangling link", dir / "nowhere"},
        {"link to a folder", dir.path()},
        {"link to a file holding another preset", dir / "elsewhere.txt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path link = dir / "Live.sapreset";
        fs::create_symlink(c.target, link);
        EXPECT_EQ(presets::presetPathForName(kFormat, dir.path(), "Live"), dir / "Live-1.sapreset");
        CreatedFiles created;
        std::string error;
        ASSERT_TRUE(presets::writePreset(kFormat, dir.path(), "Live", {1}, error)) << error;
        EXPECT_EQ(created.paths.size(), 1u);
        EXPECT_TRUE(fs::is_symlink(link));
        EXPECT_EQ(fs::read_symlink(link), c.target);
        EXPECT_EQ(readWholeFile(dir / "Live-1.sapreset"), presetText("Live"));
        fs::remove(link);
        fs::remove(dir / "Live-1.sapreset");
    }
    EXPECT_FALSE(fs::exists(dir / "nowhere"));
    EXPECT_EQ(readWholeFile(dir / "elsewhere.txt"), presetText("Other"));
}

// Presets kept in a folder of their own and linked into the preset folder (by hand, or by a dotfile manager).
class LinkedPreset : public ::testing::Test {
protected:
    void SetUp() override {
        writeWholeFile(kept / "Live.sapreset", presetText("Live"));
        fs::create_symlink(kept / "Live.sapreset", link);
    }
    void TearDown() override { openhook::failCreate = nullptr; }
    std::string write(Bytes state) {
        std::string error;
        return presets::writePreset(kFormat, dir.path(), "Live", state, error) ? "" : error;
    }
    std::vector<std::string> folderOf(const TempFolder& folder) const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(folder.path())) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    TempFolder dir, kept;
    const fs::path link = dir / "Live.sapreset";
    const fs::path keptFolder = fs::canonical(kept.path());  // where temporaries beside the target go
};

// Saving under the name writes through the link: the link stays and its target is replaced in its own folder.
TEST_F(LinkedPreset, IsSavedThroughTheLink) {
    // Through a chain of two links, one of them relative.
    fs::remove(link);
    fs::create_symlink(fs::path("..") / kept.path().filename() / "Live.sapreset", dir / "hop.txt");
    fs::create_symlink("hop.txt", link);
    EXPECT_EQ(presets::presetPathForName(kFormat, dir.path(), "Live"), link);

    CreatedFiles created;
    // A link planted at the first temporary name drawn is never followed.
    created.onCreate = [&](const std::string& path) {
        if (created.paths.size() == 1) fs::create_symlink(dir / "hop.txt", path);
    };
    ASSERT_EQ(write({2}), "");
    created.onCreate = nullptr;
    ASSERT_EQ(created.paths.size(), 2u);
    for (const std::string& p : created.paths) EXPECT_EQ(fs::path(p).parent_path(), keptFolder) << p;
    fs::remove(created.paths[0]);

    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(fs::read_symlink(link), "hop.txt");
    EXPECT_EQ(readWholeFile(kept / "Live.sapreset"), "SorvoAuto-mixer preset 1\nname=Live\nstate=Ag==\n");
    EXPECT_EQ(folderOf(dir), (std::vector<std::string>{"Live.sapreset", "hop.txt"}));
    EXPECT_EQ(folderOf(kept), (std::vector<std::string>{"Live.sapreset"}));
    const auto listed = presets::listPresets(kFormat, dir.path());
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].path, link);
}

// What the link leads to is checked just before it is replaced: a file given another preset meanwhile is kept,
// and the save goes to a free name instead.
TEST_F(LinkedPreset, ATargetGivenAnotherPresetMeanwhileIsKept) {
    CreatedFiles created;
    created.onCreate = [&](const std::string& path) {
        if (fs::path(path).parent_path() == keptFolder) writeWholeFile(kept / "Live.sapreset", presetText("Other"));
    };
    ASSERT_EQ(write({2}), "");
    EXPECT_EQ(readWholeFile(kept / "Live.sapreset"), presetText("Other"));
    EXPECT_EQ(readWholeFile(dir / "Live-1.sapreset"), "SorvoAuto-mixer preset 1\nname=Live\nstate=Ag==\n");
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(folderOf(kept), (std::vector<std::string>{"Live.sapreset"}));
}

// A target whose folder takes no new file fails like any failed write, naming that file, and changes nothing.
TEST_F(LinkedPreset, AFolderThatCannotBeWrittenFailsTheSave) {
    openhook::failCreate = [&](const std::string& path, int) {
        return fs::path(path).parent_path() == keptFolder ? EACCES : 0;
    };
    EXPECT_EQ(write({2}), "could not write " + (keptFolder / "Live.sapreset").string());
    openhook::failCreate = nullptr;
    EXPECT_EQ(readWholeFile(kept / "Live.sapreset"), presetText("Live"));
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(folderOf(dir), (std::vector<std::string>{"Live.sapreset"}));
    EXPECT_EQ(folderOf(kept), (std::vector<std::string>{"Live.sapreset"}));
}

}  // namespace
