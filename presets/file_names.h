#pragma once
// File names made from display names.

#include <filesystem>
#include <string>

namespace sorvolith::files {

// dir / (a file name made from name + extension) that every common file system accepts: path separators,
// control and other forbidden characters become "-", at most 80 bytes cut between whole UTF-8 characters,
// no dots or spaces at either end, reserved device names get a "-". fallback replaces a name that
// cleans up to nothing.
std::filesystem::path pathForName(const std::filesystem::path& dir, const std::string& name,
                                  const std::string& extension, const std::string& fallback);

}  // namespace sorvolith::files
