/*
 * Checks a folder of preset files from outside, through real files on disk: how a preset's name
 * becomes a file name, which file a save of that name goes to, what a listing shows, and how
 * saves, loads and deletes report failure. Folders are mostly set up with hand-written files, so
 * that they can hold states a save would not produce, such as a copy, a file without a name line
 * or garbage. Results are then read back through listPresets and readPreset, or as raw text where
 * the exact bytes matter. Tests that touch the disk build their own TempFolder, and steps inside
 * one test often depend on the files left by the steps before.
 */
#include "presets/preset_folder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "presets/file_names.h"
#include "presets/file_replace.h"
#include "support/temp_folder.h"

namespace {

namespace fs = std::filesystem;
namespace presets = sorvolith::presets;
namespace files = sorvolith::files;
using Bytes = std::vector<unsigned char>;

// The second string is the first line of a preset file. writePresetFile and several raw texts
// below spell it out again, so a change here has to be made there too.
const presets::Format kFormat{".sapreset", "SorvoAuto-mixer preset 1", "SorvoAuto-mixer", "SorvoAuto-mixer"};

// n counts copies of s, not bytes: repeat("é", 40) is 80 bytes long in UTF-8.
std::string repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

// Writes the text directly instead of calling writePreset, so a test can put any name under any
// file name. With nullopt the name line is left out altogether, which differs from an empty name.
// The default state AQ== is base64 for the single byte 1, so a file that no save has touched reads
// back as Bytes{1}.
void writePresetFile(const fs::path& path, const std::optional<std::string>& name, const std::string& state = "AQ==") {
    std::string text = "SorvoAuto-mixer preset 1\n";
    if (name) text += "name=" + *name + "\n";
    writeWholeFile(path, text + "state=" + state + "\n");
}

// A failed read is reported but does not stop the test, because EXPECT_TRUE lets the function go
// on and return whatever state p holds.
Bytes stateOf(const fs::path& path) {
    presets::SavedPreset p;
    std::string error;
    EXPECT_TRUE(presets::readPreset(kFormat, path, p, error)) << error;
    return p.state;
}

// Keeps the order of the list, so comparing the result with a vector checks the sorting as well as
// the names.
std::vector<std::string> namesOf(const std::vector<presets::SavedPreset>& list) {
    std::vector<std::string> names;
    for (const auto& p : list) names.push_back(p.name);
    return names;
}

struct NameCase {
    std::string name;
    std::string file;  // expected file name without the extension
};

TEST(PathForName, CleansNamesIntoSafeFileNames) {
    // The length limit is 80 bytes, cut at a character boundary: 40 "é" of 2 bytes fill it
    // exactly, while 26 "€" of 3 bytes make 78 and one more would make 81. Trimming also follows
    // the cut: 79 letters plus " bbb" is cut after the space, which is then dropped. Control
    // characters become dashes before the ends are trimmed, so the tab in "  lead\t" survives as
    // "lead-". Reserved device names are recognised by the part before the first dot, in any
    // letter case, and get a dash at the very end, as in "lpt9.tar.gz-".
    const NameCase cases[] = {
        {"Lectern", "Lectern"},
        {"a/b:c", "a-b-c"},
        {"x\x01y\x1Fz\x7F", "x-y-z\x7F"},
        {"\"*/:<>?\\|", "---------"},
        {std::string("nul\0byte", 8), "nul-byte"},
        {"  ..My preset.. ", "My preset"},
        {" .. . ", "Preset"},
        {"", "Preset"},
        {"   ", "Preset"},
        {"  lead\t", "lead-"},
        {"con.x", "con.x-"},
        {"Com3", "Com3-"},
        {"lpt9.tar.gz", "lpt9.tar.gz-"},
        {"aux", "aux-"},
        {"NUL", "NUL-"},
        {"prn.", "prn-"},
        {"COM10", "COM10"},
        {"com0", "com0"},
        {"CONSOLE", "CONSOLE"},
        {"Ärger", "Ärger"},
        {repeat("é", 100), repeat("é", 40)},
        {repeat("€", 30), repeat("€", 26)},
        {repeat("a", 81), repeat("a", 80)},
        {repeat("a", 79) + "é", repeat("a", 79)},
        {repeat("a", 79) + " bbb", repeat("a", 79)},
        {repeat("\x80", 90), ""},  // nothing but continuation bytes: cut to nothing, then the fallback
    };
    const fs::path dir = "/some/folder";
    for (const auto& c : cases) {
        // An empty file field stands for the fallback name, not for a file called just
        // ".sapreset".
        const std::string expected = c.file.empty() ? "Preset" : c.file;
        EXPECT_EQ(files::pathForName(dir, c.name, ".sapreset", "Preset"), dir / (expected + ".sapreset")) << c.name;
    }
}

TEST(PathForName, UsesTheFallbackUnchanged) {
    // ".." is trimmed to nothing, so the fallback is used. " Con " has outer spaces and a reserved
    // word, both of which would change if the fallback went through the same cleaning as a name.
    EXPECT_EQ(files::pathForName("/d", "..", ".x", " Con "), fs::path("/d") / " Con .x");
}

TEST(UserPresetDirectory, IsUnderTheProductFolder) {
    EXPECT_EQ(presets::userPresetDirectory(kFormat, "/home/u/.local/share"),
              fs::path("/home/u/.local/share/SorvoAuto-mixer/Presets"));
}

// The steps share one folder and rewrite x.sapreset between calls, so each expectation depends on
// what the previous lines left there.
TEST(PresetPathForName, ReusesItsOwnFileAndNeverAnotherPreset) {
    TempFolder dir;
    // A folder that does not exist yet still gives a path, since the first save has to know where
    // to go.
    EXPECT_EQ(presets::presetPathForName(kFormat, dir / "missing", "x"), dir / "missing" / "x.sapreset");

    // The file name fits but the name line says y, so x has to move on to the first suffix.
    writePresetFile(dir / "x.sapreset", std::string("y"));
    EXPECT_EQ(presets::presetPathForName(kFormat, dir.path(), "x"), dir / "x-1.sapreset");
    writePresetFile(dir / "x.sapreset", std::string("x"));
    EXPECT_EQ(presets::presetPathForName(kFormat, dir.path(), "x"), dir / "x.sapreset");
    writePresetFile(dir / "x.sapreset", std::nullopt);  // no name line: the stem x is its name
    EXPECT_EQ(presets::presetPathForName(kFormat, dir.path(), "x"), dir / "x.sapreset");
    // A file that cannot be read as a preset counts as taken, because replacing it could destroy
    // something that is not x's own.
    writeWholeFile(dir / "x.sapreset", "garbage");
    EXPECT_EQ(presets::presetPathForName(kFormat, dir.path(), "x"), dir / "x-1.sapreset");
    // Now x.sapreset is garbage and x-1 belongs to another preset, so the search has to go past
    // both to reach the file that holds x.
    writePresetFile(dir / "x-1.sapreset", std::string("other"));
    writePresetFile(dir / "x-2.sapreset", std::string("x"));
    EXPECT_EQ(presets::presetPathForName(kFormat, dir.path(), "x"), dir / "x-2.sapreset");
    // Names compare byte for byte.
    EXPECT_EQ(presets::presetPathForName(kFormat, dir.path(), "X"), dir / "X.sapreset");

    // Entries that are not regular files are taken, and a pipe is never opened (that would block).
    fs::create_directory(dir / "d.sapreset");
    EXPECT_EQ(presets::presetPathForName(kFormat, dir.path(), "d"), dir / "d-1.sapreset");
    // Asserted because without the pipe p.sapreset would be free and the next check would fail for
    // the wrong reason.
    ASSERT_EQ(mkfifo((dir / "p.sapreset").c_str(), 0600), 0);
    EXPECT_EQ(presets::presetPathForName(kFormat, dir.path(), "p"), dir / "p-1.sapreset");

    // "con" is a reserved name and cleans to "con-". That file holds "CON", a different name byte
    // for byte, so the suffix is added after the dash and gives "con--1".
    writePresetFile(dir / "con-.sapreset", std::string("CON"));
    EXPECT_EQ(presets::presetPathForName(kFormat, dir.path(), "con"), dir / "con--1.sapreset");
}

TEST(PresetPathForName, DifferentNamesThatCleanAlikeGetTheirOwnFiles) {
    TempFolder dir;
    std::string error;
    // Both names clean to a-b. The states 1, 2 and 3 show which save ended in which file: the
    // third has to replace the first and leave the second alone.
    ASSERT_TRUE(presets::writePreset(kFormat, dir.path(), "a/b", {1}, error)) << error;
    ASSERT_TRUE(presets::writePreset(kFormat, dir.path(), "a:b", {2}, error)) << error;
    ASSERT_TRUE(presets::writePreset(kFormat, dir.path(), "a/b", {3}, error)) << error;  // replaces its own
    const auto list = presets::listPresets(kFormat, dir.path());
    // '/' (0x2F) sorts before ':' (0x3A), which fixes the indexes used below.
    ASSERT_EQ(namesOf(list), (std::vector<std::string>{"a/b", "a:b"}));
    EXPECT_EQ(list[0].path, dir / "a-b.sapreset");
    EXPECT_EQ(stateOf(list[0].path), Bytes{3});
    EXPECT_EQ(list[1].path, dir / "a-b-1.sapreset");
    EXPECT_EQ(stateOf(list[1].path), Bytes{2});
}

TEST(PresetPathForName, AllThousandCandidatesTakenFailsWithoutReplacing) {
    TempFolder dir;
    // The candidates are x and x-1 to x-999, 1000 in all: this file, 998 from the loop and the
    // unreadable x-999 at the end.
    writePresetFile(dir / "x.sapreset", std::string("other 0"));
    for (int i = 1; i <= 998; ++i)
        writePresetFile(dir / ("x-" + std::to_string(i) + ".sapreset"), "other " + std::to_string(i));
    writeWholeFile(dir / "x-999.sapreset", "not a preset");

    // An empty path is the sign that no file name is left, and writePreset turns it into an error.
    EXPECT_TRUE(presets::presetPathForName(kFormat, dir.path(), "x").empty());
    std::string error;
    EXPECT_FALSE(presets::writePreset(kFormat, dir.path(), "x", {9}, error));
    EXPECT_EQ(error, "no free file name for x.sapreset");
    EXPECT_EQ(readWholeFile(dir / "x.sapreset"), "SorvoAuto-mixer preset 1\nname=other 0\nstate=AQ==\n");
    EXPECT_EQ(readWholeFile(dir / "x-999.sapreset"), "not a preset");
    // Counting the entries shows that the failed save left nothing extra behind, such as a
    // temporary file.
    size_t count = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir.path())) ++count;
    EXPECT_EQ(count, 1000u);

    // The preset's own file among them is still found and replaced.
    writePresetFile(dir / "x-500.sapreset", std::string("x"));
    ASSERT_TRUE(presets::writePreset(kFormat, dir.path(), "x", {9}, error)) << error;
    // CQ== is base64 for the single byte 9.
    EXPECT_EQ(readWholeFile(dir / "x-500.sapreset"), "SorvoAuto-mixer preset 1\nname=x\nstate=CQ==\n");
}

// The expected order follows byte values: 'B' (0x42), 'U' (0x55), 'a' (0x61), "ab", 'b', 'l', then
// 0xC3. Capitals therefore come before all small letters, and file names play no part in it.
TEST(ListPresets, SortsByNameBytesAndListsOnlyPresetFiles) {
    TempFolder dir;
    writePresetFile(dir / "1.sapreset", std::string("b"));
    writePresetFile(dir / "2.sapreset", std::string("B"));
    writePresetFile(dir / "3.sapreset", std::string("a"));
    writePresetFile(dir / "4.sapreset", std::string("ab"));
    writePresetFile(dir / "5.sapreset", std::string("\xC3\x84rger"));  // above every ASCII byte
    writePresetFile(dir / "Unnamed.sapreset", std::nullopt);
    // Not listed: other letter case, a dot file with no extension, a leftover temporary file, a sub-folder's
    // preset, an unreadable file, a folder with the extension and a dangling link.
    writePresetFile(dir / "x.SAPRESET", std::string("upper"));
    writePresetFile(dir / ".sapreset", std::string("dot"));
    writePresetFile(dir / "x.sapreset.partial", std::string("partial"));
    fs::create_directory(dir / "sub");
    writePresetFile(dir / "sub" / "deep.sapreset", std::string("deep"));
    // It has a header and a name but no state line, which is enough to make it unreadable as a
    // preset.
    writeWholeFile(dir / "broken.sapreset", "SorvoAuto-mixer preset 1\nname=broken\n");
    fs::create_directory(dir / "folder.sapreset");
    fs::create_symlink(dir / "nowhere", dir / "dangling.sapreset");
    // A link to a preset file is followed.
    writePresetFile(dir / "sub" / "target.txt", std::string("linked"));
    fs::create_symlink(dir / "sub" / "target.txt", dir / "link.sapreset");

    const auto list = presets::listPresets(kFormat, dir.path());
    EXPECT_EQ(namesOf(list), (std::vector<std::string>{"B", "Unnamed", "a", "ab", "b", "linked", "\xC3\x84rger"}));
    for (const auto& p : list) {
        // For the link this means that the listed path is the link itself and not its target in
        // sub.
        EXPECT_EQ(p.path.parent_path(), dir.path());
        EXPECT_TRUE(p.state.empty());  // a listing keeps names and paths only
        // The listed files were all written with the default state, so reading any of them gives
        // the byte 1.
        EXPECT_EQ(stateOf(p.path), Bytes{1});
    }
}

// Files that hold one name (copies made in a file manager, a sync tool's conflict copies): the name is listed
// once, at the first of its own file names that holds it (name, name-1, ..., name-999, by number), else at the
// first file by file name; and that file is the one a save of the name replaces.
TEST(ListPresets, ANameHeldByManyFilesIsListedOnceAtItsOwnFile) {
    struct File {
        std::string stem;
        std::optional<std::string> name;  // none: the file has no name line
    };
    // name is the preset to look up, and expected is the stem of the one file that should be
    // listed and saved to.
    struct Case {
        const char* what;
        std::vector<File> files;
        std::string name, expected;
    };
    // In "suffixes by number", Dang-10 comes first as text but 9 is below 10, so Dang-9 wins.
    // Dang-01 and Dang-1000 are not Dang's own file names, because of the leading zero and the
    // limit of 999. With nothing else to choose from, file name order decides, and '0' before '1'
    // picks Dang-01. In "own name taken", file A would come first by file name, but Dang-1 is an
    // own file name and goes before it.
    const Case cases[] = {
        {"copy beside", {{"Dang (copy)", "Dang"}, {"Dang", "Dang"}}, "Dang", "Dang"},
        {"only copies", {{"Dang (copy)", "Dang"}, {"Copy of Dang", "Dang"}}, "Dang", "Copy of Dang"},
        {"own name taken", {{"Dang", "Zed"}, {"A", "Dang"}, {"Dang-1", "Dang"}}, "Dang", "Dang-1"},
        {"suffixes by number", {{"Dang-10", "Dang"}, {"Dang-9", "Dang"}}, "Dang", "Dang-9"},
        {"not own suffixes", {{"Dang-01", "Dang"}, {"Dang-1000", "Dang"}, {"Dang-5", "Dang"}}, "Dang", "Dang-5"},
        {"no own file", {{"Dang-01", "Dang"}, {"Dang-1000", "Dang"}}, "Dang", "Dang-01"},
        {"cleaned name", {{"0", "a/b"}, {"a-b", "a/b"}}, "a/b", "a-b"},
        {"stem as name", {{"Another", "Solo"}, {"Solo", std::nullopt}}, "Solo", "Solo"},
        {"sync conflict",
         {{"Dang.sync-conflict-20261218-101010-ABCDEFG", "Dang"}, {"Dang-2", "Dang"}},
         "Dang",
         "Dang-2"},
    };
    for (const Case& c : cases) {
        TempFolder dir;
        for (const File& f : c.files) writePresetFile(dir / (f.stem + ".sapreset"), f.name);
        const fs::path expected = dir / (c.expected + ".sapreset");
        const auto list = presets::listPresets(kFormat, dir.path());
        std::vector<std::string> names;
        // Some cases also hold a second preset, such as Zed, so the list is narrowed to the name
        // under test.
        for (const auto& p : list)
            if (p.name == c.name) names.push_back(p.path.filename().string());
        EXPECT_EQ(names, std::vector<std::string>{expected.filename().string()}) << c.what;

        // Starts as the opposite of what is expected, so the check below also proves that the call
        // set it.
        bool free = true;
        EXPECT_EQ(presets::presetPathForName(kFormat, dir.path(), c.name, &free), expected) << c.what;
        EXPECT_FALSE(free) << c.what;
        std::string error;
        ASSERT_TRUE(presets::writePreset(kFormat, dir.path(), c.name, {9}, error)) << c.what << ": " << error;
        EXPECT_EQ(stateOf(expected), Bytes{9}) << c.what;
        size_t count = 0;
        // The files that were not chosen must still hold the byte 1, and an unchanged count shows
        // that the save replaced a file instead of adding one.
        for (const auto& e : fs::directory_iterator(dir.path())) {
            ++count;
            if (e.path() != expected) {
                EXPECT_EQ(stateOf(e.path()), Bytes{1}) << c.what << ": " << e.path();
            }
        }
        EXPECT_EQ(count, c.files.size()) << c.what;
    }
}

// A preset is saved into the file that holds its name, whatever that file is called: renamed in a file
// manager, its name line edited, or a link under another name. No file appears beside it.
TEST(PresetPathForName, AFileThatHoldsTheNameIsItsFileWhateverItsName) {
    // The second folder keeps the link's target outside the preset folder, where a listing of dir
    // does not see it directly.
    TempFolder dir, library;
    writePresetFile(dir / "Dang old.sapreset", std::string("Dang"));
    writePresetFile(dir / "Dang.sapreset", std::string("Zed"));
    writePresetFile(library / "Dang.sapreset", std::string("Linked"));
    fs::create_symlink(library / "Dang.sapreset", dir / "Mine.sapreset");

    // file is the path the lookup returns, and written is where the bytes must land. They differ
    // for the link alone: the lookup gives Mine.sapreset, but the save goes through it into the
    // library.
    const struct {
        std::string name;
        fs::path file, written;
    } cases[] = {
        {"Dang", dir / "Dang old.sapreset", dir / "Dang old.sapreset"},
        {"Zed", dir / "Dang.sapreset", dir / "Dang.sapreset"},
        {"Linked", dir / "Mine.sapreset", library / "Dang.sapreset"},
    };
    std::string error;
    for (const auto& c : cases) {
        EXPECT_EQ(presets::presetPathForName(kFormat, dir.path(), c.name), c.file) << c.name;
        ASSERT_TRUE(presets::writePreset(kFormat, dir.path(), c.name, {7}, error)) << c.name << ": " << error;
        EXPECT_EQ(stateOf(c.written), Bytes{7}) << c.name;
    }
    // Replacing the link with a regular file would also store the new state, but would cut the
    // preset off from its library file.
    EXPECT_TRUE(fs::is_symlink(dir / "Mine.sapreset"));
    EXPECT_EQ(namesOf(presets::listPresets(kFormat, dir.path())), (std::vector<std::string>{"Dang", "Linked", "Zed"}));
    size_t count = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir.path())) ++count;
    EXPECT_EQ(count, 3u);

    // A name no file holds goes to the first free file name, past those that hold other presets.
    bool free = false;
    // Mine.sapreset exists but holds the name Linked, so the name Mine goes to the first suffix,
    // and free reports that no file holds it yet.
    EXPECT_EQ(presets::presetPathForName(kFormat, dir.path(), "Mine", &free), dir / "Mine-1.sapreset");
    EXPECT_TRUE(free);
}

// Neither case is an error for the caller: a listing that cannot be made comes back empty.
TEST(ListPresets, MissingFolderOrFileInsteadOfFolderListsNothing) {
    TempFolder dir;
    writeWholeFile(dir / "file", "x");
    EXPECT_TRUE(presets::listPresets(kFormat, dir / "missing").empty());
    EXPECT_TRUE(presets::listPresets(kFormat, dir / "file").empty());
}

// Save, list, load, replace and delete through a real folder that does not exist before the first save.
TEST(PresetStore, RoundTrip) {
    TempFolder base;
    const fs::path dir = presets::userPresetDirectory(kFormat, base.path().string());
    EXPECT_TRUE(presets::listPresets(kFormat, dir).empty());

    std::string error;
    // The zero and 255 in the middle and at the end show that the state is kept as binary data and
    // does not stop at a zero byte.
    const Bytes stage{0x31, 0x53, 0x41, 0x53, 0, 1, 2, 255};
    ASSERT_TRUE(presets::writePreset(kFormat, dir, "Stage", stage, error)) << error;
    // A name is written, and read back, without spaces and tabs at its ends; one made only of them reads back
    // as its file's stem.
    ASSERT_TRUE(presets::writePreset(kFormat, dir, "  Apart\t", {4}, error)) << error;
    ASSERT_TRUE(presets::writePreset(kFormat, dir, "   ", {5}, error)) << error;

    auto list = presets::listPresets(kFormat, dir);
    ASSERT_EQ(namesOf(list), (std::vector<std::string>{"Apart", "Preset", "Stage"}));
    EXPECT_EQ(list[0].path, dir / "Apart.sapreset");
    EXPECT_EQ(list[1].path, dir / "Preset.sapreset");
    EXPECT_EQ(list[2].path, dir / "Stage.sapreset");

    presets::SavedPreset loaded;
    // The state has to be loaded from the file, since list carries names and paths without it.
    ASSERT_TRUE(presets::readPreset(kFormat, list[2].path, loaded, error)) << error;
    EXPECT_EQ(loaded.name, "Stage");
    EXPECT_EQ(loaded.state, stage);

    ASSERT_TRUE(presets::writePreset(kFormat, dir, "Stage", {7, 7}, error)) << error;
    list = presets::listPresets(kFormat, dir);
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(stateOf(list[2].path), (Bytes{7, 7}));

    ASSERT_TRUE(files::deleteNamedFile(list[2].path, error)) << error;
    EXPECT_EQ(namesOf(presets::listPresets(kFormat, dir)), (std::vector<std::string>{"Apart", "Preset"}));
    // list still holds the entry of the deleted file, so this second attempt meets a missing file
    // and must report it. The message gives the file name without its folder.
    EXPECT_FALSE(files::deleteNamedFile(list[2].path, error));
    EXPECT_EQ(error, "could not delete Stage.sapreset");
}

TEST(PresetStore, WriteIntoUncreatableFolderFails) {
    TempFolder base;
    // A regular file in this place stops the folder from being created even when the tests run as
    // root, which a read-only folder would not do.
    writeWholeFile(base / "SorvoAuto-mixer", "a file where the folder should be");
    const fs::path dir = presets::userPresetDirectory(kFormat, base.path().string());
    std::string error;
    EXPECT_FALSE(presets::writePreset(kFormat, dir, "Live", {1}, error));
    EXPECT_EQ(error, "could not write " + (dir / "Live.sapreset").string());
}

// Without an absolute base folder (no home known) the store has no folder: it lists nothing and saves
// nothing, even where the working folder holds presets.
TEST(PresetStore, NoAbsoluteFolderListsAndSavesNothing) {
    EXPECT_EQ(presets::userPresetDirectory(kFormat, ""), fs::path());
    EXPECT_EQ(presets::userPresetDirectory(kFormat, "relative/share"), fs::path());

    TempFolder work;
    const fs::path before = fs::current_path();
    // The current folder belongs to the whole process. Results are collected first and checked
    // after it is restored, and an ASSERT in between could return early and leave later tests
    // running in the wrong folder.
    fs::current_path(work.path());
    const fs::path relative = fs::path("SorvoAuto-mixer") / "Presets";
    writePresetFile(work / "here.sapreset", std::string("here"));
    // Real presets lie where both "" and the relative path would lead from here, so an empty list
    // means that the folder was refused and not that nothing was found.
    fs::create_directories(work.path() / relative);
    writePresetFile(work.path() / relative / "there.sapreset", std::string("there"));
    const auto listedHere = presets::listPresets(kFormat, "");
    const auto listedThere = presets::listPresets(kFormat, relative);
    std::string error;
    const bool saved = presets::writePreset(kFormat, relative, "Lectern", {1, 2, 3}, error);
    const bool savedEmpty = presets::writePreset(kFormat, "", "Lectern", {1, 2, 3}, error);
    const fs::path path = presets::presetPathForName(kFormat, relative, "Lectern");
    fs::current_path(before);

    EXPECT_TRUE(listedHere.empty());
    EXPECT_TRUE(listedThere.empty());
    EXPECT_FALSE(saved);
    EXPECT_FALSE(savedEmpty);
    // Both saves write to the same error string, so this checks the text that was set last.
    EXPECT_EQ(error, "no folder for presets: the home folder is unknown");
    EXPECT_TRUE(path.empty());
    // Looks on disk as well, in both places a relative save could have reached, instead of relying
    // on the return values.
    EXPECT_FALSE(fs::exists(work.path() / relative / "Lectern.sapreset"));
    EXPECT_FALSE(fs::exists(work / "Lectern.sapreset"));
}

}  // namespace
