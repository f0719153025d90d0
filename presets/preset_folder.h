#pragma once
// The user's preset folder, its listing, and the file a preset name is written to.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "presets/preset_file.h"

namespace sorvolith::presets {

// base / format.folder / "Presets". Not created here; the first save creates it. Empty when base is not an
// absolute path (no home folder known): the store then lists nothing and saves nothing, never relative to
// the working folder.
std::filesystem::path userPresetDirectory(const Format& format, const std::string& base);

// The presets in dir, each name once, with its name and the path of the name's file (read with readPresetName:
// the state is neither kept nor checked), sorted by name bytes (unsigned). Files that are not presets are left
// out; an error while walking the folder throws filesystem_error. A dir that is not absolute lists nothing.
//
// A name's file, where several files hold one name (a copy made in a file manager, a sync tool's conflict
// copy): the first of the name's own file names (the cleaned-up name, then name-1 .. name-999) that holds it,
// else the first by file name (bytes, unsigned). Loading, saving and deleting a name all use that file; the
// other files stay as they are, and the next of them becomes the name's file once it is gone.
std::vector<SavedPreset> listPresets(const Format& format, const std::filesystem::path& dir);

// What a listing saw of one entry (links followed), enough to tell that it changed without reading it: an
// in-place rewrite changes its size or times, a replacement its inode, and the change time cannot be set
// back by any tool. All zero when the entry could not be examined.
struct EntryStamp {
    std::uint64_t device = 0, inode = 0;
    std::int64_t size = 0, modifiedNs = 0, changedNs = 0;
    bool operator==(const EntryStamp&) const = default;
};

// A listing of the preset folder together with what it saw of the folder and of every entry with the
// format's extension, preset or not, so that it can be reused for as long as none of that changes.
struct PresetListing {
    std::filesystem::path dir;
    std::vector<SavedPreset> presets;  // as listPresets gives them: each name once, at its file
    EntryStamp folder;
    std::vector<std::filesystem::path> paths;  // every entry with the extension, in the folder's order
    std::vector<EntryStamp> stamps;            // one per path
    std::int64_t readNs = 0;                   // wall clock when the reading began
};

// The presets of dir as listPresets gives them, with the stamps. Throws like listPresets.
PresetListing listPresetFolder(const Format& format, const std::filesystem::path& dir);

// True while the folder and every entry the listing saw are as they were then: one stat for the folder and
// one per entry, nothing read. A change within the file system's time granularity after the reading began
// could keep every stamp, so a listing is trusted only once two seconds separate its reading from the
// last change it saw.
bool listingUnchanged(const PresetListing& listing);

// The file a preset of this name is written to: the name's file in listing (see listPresets), whatever its file
// name; a name that no file holds gets the first of the cleaned-up name and name-1 .. name-999 where nothing
// is (not even a link that leads nowhere). No file is read. Empty when all 1000 are taken, so that no other
// preset is ever replaced, and when the listing's dir is not absolute. free, when given, tells whether nothing
// was at the path (a new file) or it holds this name's preset.
std::filesystem::path presetPathForName(const Format& format, const PresetListing& listing, const std::string& name,
                                        bool* free = nullptr);

// The same on a listing of dir made here.
std::filesystem::path presetPathForName(const Format& format, const std::filesystem::path& dir, const std::string& name,
                                        bool* free = nullptr);

// File name (without folder) of the first candidate for name, for messages.
std::string presetBaseFileName(const Format& format, const std::filesystem::path& dir, const std::string& name);

}  // namespace sorvolith::presets
