// The record and the marker are replaced through a temporary sibling file. A racing program that plants a
// link (to a file outside the data folder) or its own file at the temporary name just drawn must find
// neither followed nor truncated: the write draws another name and the target ends as a regular file.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/open_interposer.h"
#include "support/temp_folder.h"
#include "updates/update_check.h"

namespace {

namespace fs = std::filesystem;
using sorvolith::updates::UpdateCheck;

TEST(RecordTemporary, PlantedLinksAndOtherWritersFilesAreNeitherFollowedNorTruncated) {
    TempFolder dir;
    const fs::path target = dir / "data" / "updates.json";
    writeWholeFile(dir / "outside.txt", "outside");
    ASSERT_TRUE(UpdateCheck::writeFile(target, "old"));

    std::vector<std::string> created;
    openhook::beforeCreate = [&](const std::string& path, int) {
        created.push_back(path);
        if (created.size() == 1) fs::create_symlink(dir / "outside.txt", path);
        if (created.size() == 2) writeWholeFile(path, "another writer's bytes");
    };
    const bool ok = UpdateCheck::writeFile(target, "new record");
    openhook::beforeCreate = nullptr;

    ASSERT_TRUE(ok);
    ASSERT_EQ(created.size(), 3u);
    for (const std::string& p : created) {
        EXPECT_EQ(fs::path(p).parent_path(), target.parent_path());
        EXPECT_EQ(fs::path(p).filename().string().rfind("updates.json.tmp-", 0), 0u) << p;
    }
    EXPECT_EQ(readWholeFile(dir / "outside.txt"), "outside");
    EXPECT_FALSE(fs::is_symlink(target));
    EXPECT_EQ(readWholeFile(target), "new record");
    EXPECT_TRUE(fs::is_symlink(created[0]));
    EXPECT_EQ(readWholeFile(created[1]), "another writer's bytes");
    EXPECT_FALSE(fs::exists(created[2]));
}

// Temporaries of record writes killed midway go away with the next write into the data folder: only
// regular files with our own naming that were last written minutes ago.
TEST(RecordTemporary, StaleTemporariesOfKilledWritesAreRemovedByTheNextWrite) {
    TempFolder dir;
    const fs::path folder = dir / "data";
    fs::create_directories(folder);
    const auto old = fs::file_time_type::clock::now() - std::chrono::minutes(6);
    const auto recent = fs::file_time_type::clock::now() - std::chrono::minutes(4);
    const struct {
        const char* name;
        bool removed;
    } cases[] = {
        {"updates.json.tmp-1", true},
        {"updates.json.tmp-4294967295", true},
        {"updates-off.tmp-123", true},
        {"updates.json.tmp-12345678901", false},  // eleven digits
        {"updates.json.tmp-", false},
        {"updates.json.tmp-12a", false},
        {".tmp-5", false},
        {"updates.json.partial", false},
        {"notes.txt", false},
    };
    for (const auto& c : cases) {
        writeWholeFile(folder / c.name, "left");
        fs::last_write_time(folder / c.name, old);
    }
    writeWholeFile(folder / "updates.json.tmp-77", "running");
    fs::last_write_time(folder / "updates.json.tmp-77", recent);
    fs::create_directory(folder / "updates.json.tmp-78");
    fs::last_write_time(folder / "updates.json.tmp-78", old);
    writeWholeFile(dir / "outside.txt", "kept");
    fs::create_symlink(dir / "outside.txt", folder / "updates.json.tmp-79");

    ASSERT_TRUE(UpdateCheck::writeFile(folder / "updates.json", "record"));
    for (const auto& c : cases) EXPECT_EQ(fs::exists(folder / c.name), !c.removed) << c.name;
    EXPECT_TRUE(fs::exists(folder / "updates.json.tmp-77"));
    EXPECT_TRUE(fs::is_directory(folder / "updates.json.tmp-78"));
    EXPECT_TRUE(fs::is_symlink(folder / "updates.json.tmp-79"));
    EXPECT_EQ(readWholeFile(dir / "outside.txt"), "kept");
    EXPECT_EQ(readWholeFile(folder / "updates.json"), "record");
}

// The record is read like a preset: only a regular file is opened at all, and always without blocking and
// without becoming the controlling terminal. A FIFO, a device or a folder at the path reads as no record.
TEST(RecordReader, OpensOnlyRegularFilesNonBlockingWithoutTakingATerminal) {
    TempFolder dir;
    writeWholeFile(dir / "updates.json", "{}");
    ASSERT_EQ(mkfifo((dir / "fifo.json").c_str(), 0600), 0);
    fs::create_directory(dir / "folder.json");
    fs::create_symlink("/dev/null", dir / "device.json");

    std::vector<std::pair<std::string, int>> opened;
    openhook::beforeOpen = [&](const std::string& path, int flags) { opened.emplace_back(path, flags); };
    const auto record = UpdateCheck::readFile(dir / "updates.json");
    const auto fifo = UpdateCheck::readFile(dir / "fifo.json");
    const auto folder = UpdateCheck::readFile(dir / "folder.json");
    const auto device = UpdateCheck::readFile(dir / "device.json");
    openhook::beforeOpen = nullptr;

    EXPECT_EQ(record, std::optional<std::string>("{}"));
    EXPECT_FALSE(fifo);
    EXPECT_FALSE(folder);
    EXPECT_FALSE(device);
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0].first, (dir / "updates.json").string());
    EXPECT_EQ(opened[0].second & O_ACCMODE, O_RDONLY);
    EXPECT_TRUE(opened[0].second & O_NOCTTY);
    EXPECT_TRUE(opened[0].second & O_NONBLOCK);
}

}  // namespace
