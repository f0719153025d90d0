#include "presets/preset_file.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "support/temp_folder.h"

namespace {

namespace presets = sorvolith::presets;
using Bytes = std::vector<unsigned char>;

const presets::Format kFormat{".sapreset", "SorvoAuto-mixer preset 1", "SorvoAuto-mixer", "SorvoAuto-mixer"};

const std::string kNotPreset = "not an SorvoAuto-mixer preset: Live.sapreset";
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
      {"CRLF line ends", "SorvoAuto-mixer preset 1\r\nname=Live\r\nstate=Zm9v\r\n", true, "Live", {'f', 'o', 'o'},
       ""},
      {"last line without line end", "SorvoAuto-mixer preset 1\nname=A\nstate=Zg==", true, "A", {'f'}, ""},
      {"no name line", "SorvoAuto-mixer preset 1\nstate=Zg==\n", true, "", {'f'}, ""},
      {"empty name line", "SorvoAuto-mixer preset 1\nname=\nstate=Zg==\n", true, "", {'f'}, ""},
      {"second name line counts", "SorvoAuto-mixer preset 1\nname=A\nstate=Zg==\nname=B\n", true, "B", {'f'}, ""},
      {"name holding =", "SorvoAuto-mixer preset 1\nname=a=b\nstate=Zg==\n", true, "a=b", {'f'}, ""},
      {"name kept untrimmed", "SorvoAuto-mixer preset 1\nname= x \t\nstate=Zg==\n", true, " x \t", {'f'}, ""},
      {"other keys and lines ignored",
       "SorvoAuto-mixer preset 1\nName=No\n name=No\nnothing here\nextra=1\nname=Yes\nstate=Zg==\n", true, "Yes",
       {'f'}, ""},
      {"broken then good state", "SorvoAuto-mixer preset 1\nstate=Zg=\nstate=Zm8=\n", true, "", {'f', 'o'}, ""},
      {"good then broken state", "SorvoAuto-mixer preset 1\nname=X\nstate=Zm8=\nstate=Zm8\n", false, "", {},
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
  EXPECT_EQ(error, "not an SorvoAuto-mixer preset: x.sapreset");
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

TEST(ReadPreset, ReportsFileNameNotFolder) {
  TempFolder dir;
  presets::SavedPreset out;
  std::string error;
  EXPECT_FALSE(presets::readPreset(kFormat, dir / "missing.sapreset", out, error));
  EXPECT_EQ(error, "not an SorvoAuto-mixer preset: missing.sapreset");
  writeWholeFile(dir / "bad.sapreset", "SorvoAuto-mixer preset 1\nstate=@@@@\n");
  EXPECT_FALSE(presets::readPreset(kFormat, dir / "bad.sapreset", out, error));
  EXPECT_EQ(error, "the preset has no readable state: bad.sapreset");
  EXPECT_TRUE(out.path.empty());
  // A folder with a preset's name is not a preset either.
  std::filesystem::create_directory(dir / "folder.sapreset");
  EXPECT_FALSE(presets::readPreset(kFormat, dir / "folder.sapreset", out, error));
}

TEST(WritePreset, RoundTripsNameAndStateBytes) {
  TempFolder dir;
  Bytes state(140);
  for (size_t i = 0; i < state.size(); ++i) state[i] = static_cast<unsigned char>(i * 37 + 11);
  const std::string names[] = {"Lectern", "Panel – Ünïcode ✓", "x=y", "  padded\t"};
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
  // The file name gets a hyphen for the line break, the stored name a space.
  presets::SavedPreset p;
  ASSERT_TRUE(presets::readPreset(kFormat, dir / "two-lines.sapreset", p, error)) << error;
  EXPECT_EQ(p.name, "two lines");
  EXPECT_EQ(readWholeFile(dir / "two-lines.sapreset"), "SorvoAuto-mixer preset 1\nname=two lines\nstate=BQ==\n");
}

}  // namespace
