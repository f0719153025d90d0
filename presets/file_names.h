#pragma once
// File names made from display names, and folder listings by extension.

#include <filesystem>
#include <string>
#include <vector>

namespace sorvolith::files {

// Regular files (symbolic links followed) directly in dir whose extension is exactly extension.
// A missing or unreadable dir gives an empty list; an error while walking it throws filesystem_error.
std::vector<std::filesystem::path> filesWithExtension(const std::filesystem::path& dir, const std::string& extension);

// dir / (a file name made from name + extension) that every common file system accepts: path separators,
// control and other forbidden characters become "-", at most 80 bytes cut between whole UTF-8 characters,
// no dots or spaces at either end, reserved device names get a "-". fallback replaces a name that
// cleans up to nothing.
std::filesystem::path pathForName(const std::filesystem::path& dir, const std::string& name,
                                  const std::string& extension, const std::string& fallback);

}  // namespace sorvolith::files
