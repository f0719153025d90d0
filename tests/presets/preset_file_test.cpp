#include "presets/preset_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "support/temp_folder.h"

namespace {

namespace presets = sorvolith::presets;
using Bytes = std::vector<unsigned char>;

const presets::Format kFormat{".sapreset", "SorvoAuto-mixer preset 1", "SorvoAuto-mixer", "SorvoAuto-mixer"};

const std::string kNotPreset = "not a SorvoAuto-mixer preset: Live.sapreset";
const std::string kNoState = "the preset has no readable state: Live.sapreset";

struct ParseCase {
    const char* what;
    std::string text;
    bool ok;
    std::string name;   // expected name when ok
    Bytes state;        // expected state when ok
    std::string error;  // expected error when not ok
};

TEST(ParsePreset, ReadsNamesStatesAndRejectsOtherFiles) {
    const ParseCase cases[] = {
        {"plain file", "SorvoAuto-mixer preset 1\nname=Live\nstate=Zm9v\n", true, "Live", {'f', 'o', 'o'}, ""},
        {"CRLF line ends",
         "SorvoAuto-mixer preset 1\r\nname=Live\r\nstate=Zm9v\r\n",
         true,
         "Live",
         {'f', 'o', 'o'},
         ""},
        {"last line without line end", "SorvoAuto-mixer preset 1\nname=A\nstate=Zg==", true, "A", {'f'}, ""},
        {"no name line", "SorvoAuto-mixer preset 1\nstate=Zg==\n", true, "", {'f'}, ""},
        {"empty name line", "SorvoAuto-mixer preset 1\nname=\nstate=Zg==\n", true, "", {'f'}, ""},
        {"second name line counts", "SorvoAuto-mixer preset 1\nname=A\nstate=Zg==\nname=B\n", true, "B", {'f'}, ""},
        {"name holding =", "SorvoAuto-mixer preset 1\nname=a=b\nstate=Zg==\n", true, "a=b", {'f'}, ""},
        {"name trimmed as a save trims it", "SorvoAuto-mixer preset 1\nname= x \t\nstate=Zg==\n", true, "x", {'f'}, ""},
        {"name of only spaces and tabs", "SorvoAuto-mixer preset 1\nname= \t \nstate=Zg==\n", true, "", {'f'}, ""},
        {"other keys and lines ignored",
         "SorvoAuto-mixer preset 1\nName=No\n name=No\nnothing here\nextra=1\nname=Yes\nstate=Zg==\n",
         true,
         "Yes",
         {'f'},
         ""},
        {"broken then good state", "SorvoAuto-mixer preset 1\nstate=Zg=\nstate=Zm8=\n", true, "", {'f', 'o'}, ""},
        {"good then broken state",
         "SorvoAuto-mixer preset 1\nname=X\nstate=Zm8=\nstate=Zm8\n",
         false,
         "",
         {},
         kNoState},
        {"state with trailing space", "SorvoAuto-mixer preset 1\nstate=Zm8= \n", false, "", {}, kNoState},
        {"state with tab", "SorvoAuto-mixer preset 1\nstate=\tZm8=\n", false, "", {}, kNoState},
        {"URL-safe state", "SorvoAuto-mixer preset 1\nstate=-_8=\n", false, "", {}, kNoState},
        {"empty state", "SorvoAuto-mixer preset 1\nname=X\nstate=\n", false, "", {}, kNoState},
        {"no state line", "SorvoAuto-mixer preset 1\nname=X\n", false, "", {}, kNoState},
        {"state key in other case", "SorvoAuto-mixer preset 1\nState=Zg==\n", false, "", {}, kNoState},
        {"empty file", "", false, "", {}, kNotPreset},
        {"empty first line", "\nSorvoAuto-mixer preset 1\nstate=Zg==\n", false, "", {}, kNotPreset},
        {"header with trailing space", "SorvoAuto-mixer preset 1 \nstate=Zg==\n", false, "", {}, kNotPreset},
        {"other version", "SorvoAuto-mixer preset 2\nstate=Zg==\n", false, "", {}, kNotPreset},
        {"byte-order mark", "\xEF\xBB\xBFSorvoAuto-mixer preset 1\nstate=Zg==\n", false, "", {}, kNotPreset},
        {"two carriage returns", "SorvoAuto-mixer preset 1\r\r\nstate=Zg==\n", false, "", {}, kNotPreset},
    };
    for (const auto& c : cases) {
        std::istringstream in(c.text);
        presets::SavedPreset out{"old", {7}, "/old/path"};
        std::string error = "untouched";
        const bool ok = presets::parsePreset(kFormat, in, out, error, "Live.sapreset");
        EXPECT_EQ(ok, c.ok) << c.what;
        if (c.ok) {
            EXPECT_EQ(out.name, c.name) << c.what;
            EXPECT_EQ(out.state, c.state) << c.what;
            EXPECT_TRUE(out.path.empty()) << c.what;
            EXPECT_EQ(error, "untouched") << c.what;
        } else {
            EXPECT_EQ(error, c.error) << c.what;
        }
        if (c.error == kNotPreset) {
            EXPECT_EQ(out.name, "old") << c.what << ": a file of another kind leaves out untouched";
            EXPECT_EQ(out.path, "/old/path") << c.what;
        }
    }
}

TEST(ParsePreset, FailedStreamIsNotAPreset) {
    std::istringstream in("SorvoAuto-mixer preset 1\nstate=Zg==\n");
    in.setstate(std::ios::failbit);
    presets::SavedPreset out;
    std::string error;
    EXPECT_FALSE(presets::parsePreset(kFormat, in, out, error, "x.sapreset"));
    EXPECT_EQ(error, "not a SorvoAuto-mixer preset: x.sapreset");
}

TEST(PresetText, PutsLineBreaksOfTheNameAsSpaces) {
    EXPECT_EQ(presets::presetText(kFormat, "a\nb\rc\r\n", {'f', 'o'}),
              "SorvoAuto-mixer preset 1\nname=a b c  \nstate=Zm8=\n");
}

TEST(ReadPreset, UsesTheFileStemForAMissingNameAndSetsThePath) {
    TempFolder dir;
    writeWholeFile(dir / "Stage left.v2.sapreset", "SorvoAuto-mixer preset 1\nstate=AQID\n");
    presets::SavedPreset out;
    std::string error;
    ASSERT_TRUE(presets::readPreset(kFormat, dir / "Stage left.v2.sapreset", out, error)) << error;
    EXPECT_EQ(out.name, "Stage left.v2");
    EXPECT_EQ(out.state, (Bytes{1, 2, 3}));
    EXPECT_EQ(out.path, dir / "Stage left.v2.sapreset");
}

// Both readers name the file, not its folder, and say why it did not read: gone, unreadable, or no preset.
TEST(ReadPreset, ReportsFileNameNotFolder) {
    TempFolder dir;
    std::filesystem::create_symlink(dir / "nowhere", dir / "dangling.sapreset");
    std::filesystem::create_symlink(dir / "loop.sapreset", dir / "loop.sapreset");
    std::filesystem::create_directory(dir / "folder.sapreset");
    const struct {
        const char* file;
        const char* error;
    } cases[] = {
        {"missing.sapreset", "missing.sapreset is gone"},
        {"dangling.sapreset", "dangling.sapreset is gone"},
        {"loop.sapreset", "could not read loop.sapreset: Too many levels of symbolic links"},
        {"folder.sapreset", "not a SorvoAuto-mixer preset: folder.sapreset"},
    };
    for (const auto& c : cases) {
        presets::SavedPreset out;
        std::string error;
        EXPECT_FALSE(presets::readPreset(kFormat, dir / c.file, out, error));
        EXPECT_EQ(error, c.error);
        error.clear();
        EXPECT_FALSE(presets::readPresetName(kFormat, dir / c.file, out, error));
        EXPECT_EQ(error, c.error);
    }
    presets::SavedPreset out;
    std::string error;
    writeWholeFile(dir / "bad.sapreset", "SorvoAuto-mixer preset 1\nstate=@@@@\n");
    EXPECT_FALSE(presets::readPreset(kFormat, dir / "bad.sapreset", out, error));
    EXPECT_EQ(error, "the preset has no readable state: bad.sapreset");
    EXPECT_TRUE(out.path.empty());
}

TEST(WritePreset, RoundTripsNameAndStateBytes) {
    TempFolder dir;
    Bytes state(140);
    for (size_t i = 0; i < state.size(); ++i) state[i] = static_cast<unsigned char>(i * 37 + 11);
    const std::string names[] = {"Lectern", "Panel – Ünïcode ✓", "x=y", "padded inside"};
    for (const auto& name : names) {
        std::string error;
        ASSERT_TRUE(presets::writePreset(kFormat, dir.path(), name, state, error)) << name << ": " << error;
    }
    for (const auto& name : names) {
        presets::SavedPreset found;
        bool seen = false;
        for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
            presets::SavedPreset p;
            std::string error;
            if (presets::readPreset(kFormat, entry.path(), p, error) && p.name == name) {
                found = p;
                seen = true;
            }
        }
        ASSERT_TRUE(seen) << name;
        EXPECT_EQ(found.state, state) << name;
    }
}

TEST(WritePreset, NameWithLineBreakComesBackWithASpace) {
    TempFolder dir;
    std::string error;
    ASSERT_TRUE(presets::writePreset(kFormat, dir.path(), "two\nlines", {5}, error)) << error;
    // The name is saved with a space for the line break, and its file is named after that name.
    presets::SavedPreset p;
    ASSERT_TRUE(presets::readPreset(kFormat, dir / "two lines.sapreset", p, error)) << error;
    EXPECT_EQ(p.name, "two lines");
    EXPECT_EQ(readWholeFile(dir / "two lines.sapreset"), "SorvoAuto-mixer preset 1\nname=two lines\nstate=BQ==\n");
}

// Names are cut after their 80th character (the preset bar's limit), never inside a character. A byte that
// is part of no well-formed character counts as one, so no name is longer than 320 bytes.
TEST(LimitedName, KeepsEightyCharactersWhole) {
    const std::string e = "\xC3\xA9";             // two bytes
    const std::string clef = "\xF0\x9D\x84\x9E";  // four bytes
    auto times = [](const std::string& s, int n) {
        std::string out;
        for (int i = 0; i < n; ++i) out += s;
        return out;
    };
    const struct {
        std::string name, limited;
    } cases[] = {
        {"", ""},
        {times("a", 80), times("a", 80)},
        {times("a", 81), times("a", 80)},
        {times(e, 100), times(e, 80)},
        {times(clef, 80) + "x", times(clef, 80)},
        {times("a", 79) + clef + "tail", times("a", 79) + clef},
        {std::string(450000, 'n'), times("n", 80)},
        // Stray continuation bytes, lone lead bytes, cut sequences, overlong forms, surrogates, bytes above
        // U+10FFFF: one character per byte.
        {times("N", 80) + std::string(400000, '\x80'), times("N", 80)},
        {"x" + std::string(2000080, '\x80'), "x" + std::string(79, '\x80')},
        {std::string(100, '\xC3'), std::string(80, '\xC3')},
        {times("\xE2\x82", 50), times("\xE2\x82", 40)},
        {times("\xC0\x80", 50), times("\xC0\x80", 40)},
        {times("\xED\xA0\x80", 30), times("\xED\xA0\x80", 26) + "\xED\xA0"},
        {times("\xF4\x90\x80\x80", 25), times("\xF4\x90\x80\x80", 20)},
        {times("\xFF", 81), times("\xFF", 80)},
        // Well-formed characters next to stray bytes keep their own length.
        {times(e + "\x80", 50), times(e + "\x80", 40)},
        {times("a", 79) + "\xE2\x82\xAC" + "\x80", times("a", 79) + "\xE2\x82\xAC"},
    };
    for (const auto& c : cases) EXPECT_EQ(presets::limitedName(c.name), c.limited) << c.name.size();
    // The longest name any input can give: 80 four-byte characters.
    EXPECT_EQ(presets::limitedName(times(clef, 200) + std::string(1000, '\x80')).size(), 320u);
}

// Whatever enters through a file is kept to that length: a name line and, without one, the file's stem.
TEST(ReadPreset, LimitsNamesFromTheFile) {
    TempFolder dir;
    writeWholeFile(dir / "long.sapreset", "SorvoAuto-mixer preset 1\nname=" + std::string(500, 'x') + "\nstate=Zg==\n");
    const std::string stem(85, 's');
    writeWholeFile(dir / (stem + ".sapreset"), "SorvoAuto-mixer preset 1\nstate=Zg==\n");
    // Bytes that make no character count too: 80 letters and 400,000 stray continuation bytes keep 80 letters.
    writeWholeFile(dir / "stray.sapreset", "SorvoAuto-mixer preset 1\nname=" + std::string(80, 'N') +
                                               std::string(400000, '\x80') + "\nstate=Zg==\n");
    presets::SavedPreset p;
    std::string error;
    ASSERT_TRUE(presets::readPreset(kFormat, dir / "long.sapreset", p, error)) << error;
    EXPECT_EQ(p.name, std::string(80, 'x'));
    ASSERT_TRUE(presets::readPreset(kFormat, dir / (stem + ".sapreset"), p, error)) << error;
    EXPECT_EQ(p.name, std::string(80, 's'));
    ASSERT_TRUE(presets::readPreset(kFormat, dir / "stray.sapreset", p, error)) << error;
    EXPECT_EQ(p.name, std::string(80, 'N'));
    ASSERT_TRUE(presets::readPresetName(kFormat, dir / "stray.sapreset", p, error)) << error;
    EXPECT_EQ(p.name, std::string(80, 'N'));
}

// A save keeps the name to 80 characters however it is made up, so the file stays a few hundred bytes.
TEST(WritePreset, CutsNamesOfStrayBytes) {
    TempFolder dir;
    std::string error;
    const std::string name = std::string(80, 'N') + std::string(400000, '\x80');
    ASSERT_TRUE(presets::writePreset(kFormat, dir.path(), name, {5}, error)) << error;
    const auto file = dir / (std::string(80, 'N') + ".sapreset");
    EXPECT_EQ(readWholeFile(file), "SorvoAuto-mixer preset 1\nname=" + std::string(80, 'N') + "\nstate=BQ==\n");
}

// The writer never makes a file its own reader refuses: up to the reader's limit it writes and reads back,
// one state byte more fails with a reason and leaves no file at all.
TEST(WritePreset, NeverWritesAFileTheReaderRefuses) {
    TempFolder dir;
    // Header, "name=ab", "state=" and three line ends are 40 bytes; the Base64 fills the rest exactly.
    const size_t base64Chars = presets::kMaxPresetFileBytes - 40;
    ASSERT_EQ(base64Chars % 4, 0u);
    Bytes state(base64Chars / 4 * 3, 7);
    std::string error;
    ASSERT_TRUE(presets::writePreset(kFormat, dir.path(), "ab", state, error)) << error;
    EXPECT_EQ(std::filesystem::file_size(dir / "ab.sapreset"), presets::kMaxPresetFileBytes);
    presets::SavedPreset p;
    ASSERT_TRUE(presets::readPreset(kFormat, dir / "ab.sapreset", p, error)) << error;
    EXPECT_EQ(p.state, state);

    TempFolder other;
    state.push_back(7);
    error.clear();
    EXPECT_FALSE(presets::writePreset(kFormat, other.path(), "ab", state, error));
    EXPECT_EQ(error, "the preset is too large");
    EXPECT_TRUE(std::filesystem::is_empty(other.path()));
}

// A long name is written cut, so that the name read back finds its own file again on the next save.
TEST(WritePreset, LongNamesAreWrittenCutAndSaveAgainIntoTheirOwnFile) {
    TempFolder dir;
    const std::string name(300, 'L');
    std::string error;
    ASSERT_TRUE(presets::writePreset(kFormat, dir.path(), name, {1}, error)) << error;
    ASSERT_TRUE(presets::writePreset(kFormat, dir.path(), name, {2}, error)) << error;
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) files.push_back(entry.path());
    ASSERT_EQ(files.size(), 1u);
    presets::SavedPreset p;
    ASSERT_TRUE(presets::readPreset(kFormat, files[0], p, error)) << error;
    EXPECT_EQ(p.name, std::string(80, 'L'));
    EXPECT_EQ(p.state, Bytes{2});
}

// Listings and file-name searches read a file's name only, the way a load does: the last name line counts.
// The state is neither kept nor decoded, but a file without a state line is no preset.
TEST(ReadPresetName, ReadsTheNameALoadAccepts) {
    TempFolder dir;
    const std::string head = "SorvoAuto-mixer preset 1\n";
    const std::string kEightyN(80, 'n');
    // A state line that is no valid Base64 after its first block: found by name, refused when loaded.
    const std::string hugeBroken = "state=" + std::string(8192, 'A') + std::string(600000, '!') + "\n";
    const struct {
        const char* what;
        std::string text;
        const char* name;  // nullptr: not a preset
    } cases[] = {
        {"as written", head + "name=Live\nstate=Zm9v\n", "Live"},
        {"CRLF", "SorvoAuto-mixer preset 1\r\nname=Live\r\nstate=Zm9v\r\n", "Live"},
        {"no line end at the end", head + "name=Live\nstate=Zm9v", "Live"},
        {"no name line", head + "state=Zm9v\n", "Case"},
        {"empty name line", head + "name=\nstate=Zm9v\n", "Case"},
        {"name after the state", head + "state=Zm9v\nname=Late\n", "Late"},
        {"second name line after the state", head + "name=First\nstate=Zm9v\nname=Second\n", "Second"},
        {"second name line before the state", head + "name=First\nname=Second\nstate=Zm9v\n", "Second"},
        {"empty second name line", head + "name=First\nstate=Zm9v\nname=\n", "Case"},
        {"second name after a long state", head + "name=First\nstate=" + std::string(100000, 'A') + "\nname=Second",
         "Second"},
        {"other lines first", head + "x=1\nnamex=2\nName=3\nname=Live\nstate=Zm9v\n", "Live"},
        {"long other line", head + "comment=" + std::string(100000, 'c') + "\nname=Live\nstate=Zm9v\n", "Live"},
        {"long name", head + "name=" + std::string(200000, 'n') + "\nstate=Zm9v\n", kEightyN.c_str()},
        {"state not decoded", head + "name=Big\n" + hugeBroken, "Big"},
        {"header only", head, nullptr},
        {"no state line", head + "name=Live\n", nullptr},
        {"empty state line", head + "name=Live\nstate=\n", nullptr},
        {"empty state line with CR", head + "name=Live\nstate=\r\n", nullptr},
        {"another product", "Other preset 1\nname=Live\nstate=Zm9v\n", nullptr},
        {"header with a trailing space", "SorvoAuto-mixer preset 1 \nname=Live\nstate=Zm9v\n", nullptr},
        {"long first line", std::string(100000, 'S') + "\nname=Live\nstate=Zm9v\n", nullptr},
        {"empty file", "", nullptr},
    };
    for (const auto& c : cases) {
        const auto path = dir / "Case.sapreset";
        writeWholeFile(path, c.text);
        presets::SavedPreset p;
        p.state = {9};
        std::string error;
        const bool ok = presets::readPresetName(kFormat, path, p, error);
        ASSERT_EQ(ok, c.name != nullptr) << c.what << ": " << error;
        if (!ok) {
            EXPECT_EQ(error, "not a SorvoAuto-mixer preset: Case.sapreset") << c.what;
            continue;
        }
        EXPECT_EQ(p.name, c.name) << c.what;
        EXPECT_EQ(p.path, path) << c.what;
        EXPECT_TRUE(p.state.empty()) << c.what;
        // Whatever a load accepts, it accepts under the listed name.
        presets::SavedPreset loaded;
        if (presets::readPreset(kFormat, path, loaded, error)) {
            EXPECT_EQ(loaded.name, p.name) << c.what;
        }
    }

    // The same refusals as a whole read: no regular file, or above the size limit.
    presets::SavedPreset p;
    std::string error;
    std::filesystem::create_directory(dir / "folder.sapreset");
    EXPECT_FALSE(presets::readPresetName(kFormat, dir / "folder.sapreset", p, error));
    EXPECT_FALSE(presets::readPresetName(kFormat, dir / "missing.sapreset", p, error));
    writeWholeFile(dir / "big.sapreset",
                   head + "name=Big\nstate=" + std::string(presets::kMaxPresetFileBytes, 'A') + "\n");
    EXPECT_FALSE(presets::readPresetName(kFormat, dir / "big.sapreset", p, error));
    EXPECT_EQ(error, "the preset file is too large: big.sapreset");
}

}  // namespace
