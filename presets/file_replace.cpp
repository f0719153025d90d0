#include "presets/file_replace.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace sorvolith::files {
namespace {

bool writeAll(int fd, const std::string& text) {
  const char* p = text.data();
  size_t left = text.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  return true;
}

bool fsyncRetrying(int fd) {
  while (::fsync(fd) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

// Writes the temporary file and forces its data to disk before it may be renamed over the target.
bool writeDurably(const std::filesystem::path& tmp, const std::string& text) {
  int fd;
  do {
    fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return false;
  bool ok = writeAll(fd, text) && fsyncRetrying(fd);
  if (::close(fd) != 0) ok = false;
  return ok;
}

// Makes the rename itself durable. Some file systems refuse fsync on folders; the new content is in
// place by then, so that is not a failed write.
void syncFolder(const std::filesystem::path& dir) {
  const int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  fsyncRetrying(fd);
  ::close(fd);
}

}  // namespace

bool replaceFile(const std::filesystem::path& path, const std::string& text, std::string& error) {
  std::error_code ec;
  const std::filesystem::path parent = path.parent_path();
  if (!parent.empty()) std::filesystem::create_directories(parent, ec);  // a failure shows in the write

  std::filesystem::path tmp = path;
  tmp += ".partial";
  if (!writeDurably(tmp, text) || ::rename(tmp.c_str(), path.c_str()) != 0) {
    std::filesystem::remove(tmp, ec);
    error = "could not write " + path.string();
    return false;
  }
  syncFolder(parent);
  return true;
}

bool deleteNamedFile(const std::filesystem::path& path, std::string& error) {
  std::error_code ec;
  const bool removed = std::filesystem::remove(path, ec);
  if (!removed || ec) {
    error = "could not delete " + path.filename().string();
    return false;
  }
  return true;
}

}  // namespace sorvolith::files
