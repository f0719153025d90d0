// The record and the marker are replaced through a temporary sibling file. A racing program that plants a
// link (to a file outside the data folder) or its own file at the temporary name just drawn must find
// neither followed nor truncated: the write draws another name and the target ends as a regular file.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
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

}  // namespace
