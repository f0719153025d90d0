#include "presets/file_replace.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <string>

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

}  // namespace
