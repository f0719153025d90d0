// Saving on file systems that lack renameat2's RENAME_NOREPLACE, or hard links as well (some FUSE and
// network file systems). The program is linked with a shim that answers those calls the way such file
// systems do, switched by SORVO_SHIM. A save under a new name must still work there and still never
// replace a file that appeared at the name meanwhile.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "presets/file_replace.h"
#include "presets/preset_folder.h"
#include "support/temp_folder.h"

namespace {

namespace fs = std::filesystem;
namespace presets = sorvolith::presets;

const presets::Format kFormat{".sapreset", "SorvoAuto-mixer preset 1", "SorvoAuto-mixer", "SorvoAuto-mixer"};

// The calls the file system lacks, for the life of one case.
class Missing {
public:
    explicit Missing(const char* calls) { setenv("SORVO_SHIM", calls, 1); }
    ~Missing() { unsetenv("SORVO_SHIM"); }
};

std::vector<std::string> entries(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::string presetText(const std::string& name, const std::string& base64) {
    return "SorvoAuto-mixer preset 1\nname=" + name + "\nstate=" + base64 + "\n";
}

class NoLinks : public ::testing::TestWithParam<const char*> {};

TEST_P(NoLinks, TheShimTakesTheCallsAway) {
    TempFolder dir;
    writeWholeFile(dir / "a", "a");
    Missing missing(GetParam());
    EXPECT_NE(::renameat2(AT_FDCWD, (dir / "a").c_str(), AT_FDCWD, (dir / "b").c_str(), RENAME_NOREPLACE), 0);
    EXPECT_EQ(errno, EINVAL);
    const bool linksWork = std::string(GetParam()).find("link") == std::string::npos;
    EXPECT_EQ(::link((dir / "a").c_str(), (dir / "c").c_str()) == 0, linksWork);
}

TEST_P(NoLinks, NewNamesAreSavedAndNothingIsLeftBeside) {
    TempFolder dir;
    Missing missing(GetParam());
    std::string error;
    ASSERT_TRUE(presets::writePreset(kFormat, dir.path(), "Live", {5}, error)) << error;
    ASSERT_TRUE(presets::writePreset(kFormat, dir.path(), "Studio", {6}, error)) << error;
    // Names that clean to one file name each get a file of their own.
    ASSERT_TRUE(presets::writePreset(kFormat, dir.path(), "a/b", {7}, error)) << error;
    ASSERT_TRUE(presets::writePreset(kFormat, dir.path(), "a:b", {8}, error)) << error;
    // Saving a name again replaces its own file.
    ASSERT_TRUE(presets::writePreset(kFormat, dir.path(), "Live", {9}, error)) << error;
    EXPECT_EQ(entries(dir.path()),
              (std::vector<std::string>{"Live.sapreset", "Studio.sapreset", "a-b-1.sapreset", "a-b.sapreset"}));
    EXPECT_EQ(readWholeFile(dir / "Live.sapreset"), presetText("Live", "CQ=="));
    EXPECT_EQ(readWholeFile(dir / "Studio.sapreset"), presetText("Studio", "Bg=="));
    EXPECT_EQ(readWholeFile(dir / "a-b.sapreset"), presetText("a/b", "Bw=="));
    EXPECT_EQ(readWholeFile(dir / "a-b-1.sapreset"), presetText("a:b", "CA=="));
}

// Whatever appeared at the name since it was found free stays, be it a preset, a file of any kind or a
// link; the caller learns that the name was taken.
TEST_P(NoLinks, AFileThatAppearedAtTheNameIsNeverReplaced) {
    TempFolder dir;
    Missing missing(GetParam());
    writeWholeFile(dir / "Live.sapreset", presetText("Other", "AQ=="));
    writeWholeFile(dir / "Empty.sapreset", "");
    fs::create_symlink(dir / "nowhere", dir / "Dangling.sapreset");
    for (const char* name : {"Live.sapreset", "Empty.sapreset", "Dangling.sapreset"}) {
        SCOPED_TRACE(name);
        std::string error;
        bool taken = false;
        EXPECT_FALSE(sorvolith::files::createFile(dir / name, "new", error, taken));
        EXPECT_TRUE(taken);
        EXPECT_EQ(error, "");
    }
    EXPECT_EQ(readWholeFile(dir / "Live.sapreset"), presetText("Other", "AQ=="));
    EXPECT_EQ(readWholeFile(dir / "Empty.sapreset"), "");
    EXPECT_TRUE(fs::is_symlink(dir / "Dangling.sapreset"));
    EXPECT_FALSE(fs::exists(dir / "nowhere"));
    EXPECT_EQ(entries(dir.path()), (std::vector<std::string>{"Dangling.sapreset", "Empty.sapreset", "Live.sapreset"}));
}

INSTANTIATE_TEST_SUITE_P(Missing, NoLinks, ::testing::Values("renameat2", "renameat2,link"), [](const auto& info) {
    return std::string(info.index == 0 ? "Renameat2" : "Renameat2AndLink");
});

// Without links the name is held by an empty file until the new one is renamed over it. When that rename
// fails the save fails as any other, and neither the reservation nor the temporary file stays.
TEST(NoLinksAtAll, AFailedSaveRemovesItsReservation) {
    TempFolder dir;
    writeWholeFile(dir / "Other.sapreset", presetText("Other", "AQ=="));
    Missing missing("renameat2,link,rename");
    std::string error;
    EXPECT_FALSE(presets::writePreset(kFormat, dir.path(), "Live", {5}, error));
    EXPECT_EQ(error, "could not write " + (dir / "Live.sapreset").string());
    EXPECT_EQ(entries(dir.path()), (std::vector<std::string>{"Other.sapreset"}));
}

// The reservation is an empty file at the preset's name, seen by other instances while a save runs: it is
// no preset, so listings leave it out, loading it fails with a reason, and a name search passes it by.
TEST(NoLinksAtAll, AReservationIsNoPreset) {
    TempFolder dir;
    writeWholeFile(dir / "Live.sapreset", "");
    writeWholeFile(dir / "Studio.sapreset", presetText("Studio", "AQ=="));
    const auto list = presets::listPresets(kFormat, dir.path());
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].name, "Studio");
    presets::SavedPreset p;
    std::string error;
    EXPECT_FALSE(presets::readPreset(kFormat, dir / "Live.sapreset", p, error));
    EXPECT_EQ(error, "not a SorvoAuto-mixer preset: Live.sapreset");
    EXPECT_EQ(presets::presetPathForName(kFormat, dir.path(), "Live"), dir / "Live-1.sapreset");
}

}  // namespace
