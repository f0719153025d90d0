#pragma once
// The user's preset folder, its listing, and the file a preset name is written to.

#include <filesystem>
#include <string>
#include <vector>

#include "presets/preset_file.h"

namespace sorvolith::presets {

// base / format.folder / "Presets". Not created here; the first save creates it. Empty when base is not an
// absolute path (no home folder known): the store then lists nothing and saves nothing, never relative to
// the working folder.
std::filesystem::path userPresetDirectory(const Format& format, const std::string& base);

// Every preset file directly in dir, with its name and path only (read with readPresetName: the state is
// neither kept nor checked), sorted by name bytes (unsigned). Files that are not presets are left out;
// an error while walking the folder throws filesystem_error. A dir that is not absolute lists nothing.
std::vector<SavedPreset> listPresets(const Format& format, const std::filesystem::path& dir);

// The file a preset of this name is written to: the cleaned-up name, or the first of name-1 .. name-999
// that is free or already holds a preset of exactly this name (only the names of the files are read). Empty when all 1000 are taken by other
// presets or unreadable files, so that no other preset is ever replaced, and when dir is not absolute.
// free, when given, tells whether nothing was at the path (a new file) or it holds this name's preset.
std::filesystem::path presetPathForName(const Format& format, const std::filesystem::path& dir,
                                        const std::string& name, bool* free = nullptr);

// File name (without folder) of the first candidate for name, for messages.
std::string presetBaseFileName(const Format& format, const std::filesystem::path& dir, const std::string& name);

}  // namespace sorvolith::presets
