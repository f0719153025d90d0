#pragma once
// Preset files: a header line, a "name=" line and a "state=" line with the state bytes in Base64.

#include <cstddef>
#include <filesystem>
#include <istream>
#include <string>
#include <vector>

#include "presets/base64.h"

namespace sorvolith::presets {

// The texts that define one product's preset format.
struct Format {
    const char* extension;  // file extension with its dot
    const char* header;     // exact first line of a preset file; also the format's version
    const char* folder;     // folder under the user's Application Support folder
    const char* product;    // product name used in error texts
};

struct SavedPreset {
    std::string name;                  // display name, UTF-8 bytes as entered
    std::vector<unsigned char> state;  // the plug-in's state chunk
    std::filesystem::path path;        // file it was read from; empty when not read from a file
};

// The longest preset name, in UTF-8 characters: what the preset bar lets a user type. Names from every
// other source (a host's state, a file) are cut to it too.
inline constexpr std::size_t kMaxNameCharacters = 80;

// name cut after its kMaxNameCharacters-th character, never inside a well-formed UTF-8 character; every
// byte that is part of none counts as a character of its own. So no name is longer than 4 x 80 bytes.
std::string limitedName(const std::string& name);

// The name a save writes for name: line breaks as spaces (a name line holds none), no spaces or tabs at either
// end, at most kMaxNameCharacters characters. Every name the store reads from a file, or takes from a file's
// name, is read through it too, so that a name read is always the name a save of it writes, and finds the
// same file. Empty: nothing to save.
std::string presetNameAsSaved(const std::string& name);

struct PresetListing;

// Writes the preset, its name as presetNameAsSaved gives it, into dir at the file presetPathForName chooses in listing
// (a listing of dir; made here when null): the name's file, whatever its file name, else a new file at the first free
// file name. A new file is only created while nothing is at its name; an existing one is replaced through replaceFile,
// which keeps a link there and replaces its target, and only while it still holds this name's preset. Otherwise the
// folder is listed again and the file looked for anew. A preset whose text would be larger than readPreset accepts is
// not written: "the preset is too large"; nor is one into a dir that is not absolute (no home folder known). error is
// set only on failure. Throws filesystem_error where listing the folder does.
bool writePreset(const Format& format, const std::filesystem::path& dir, const std::string& name,
                 const std::vector<unsigned char>& state, std::string& error, const PresetListing* listing = nullptr);

// A preset is a few hundred bytes; a file larger than this is refused unread.
inline constexpr std::size_t kMaxPresetFileBytes = std::size_t{1} << 20;

// Reads one preset file. The name is taken as presetNameAsSaved gives it; a preset whose name is empty then takes
// the file's stem (the same way, or as it is where nothing of it would be left). Errors name the file:
// "<file> is gone" where nothing is at the path (or a link there leads nowhere), "could not read <file>: " and
// the system's reason where it cannot be read, "the preset file is too large: <file>", and
// "not a <product> preset: <file>" for anything else. Only a regular file (links followed) of at most
// kMaxPresetFileBytes is read, opened without blocking, so a FIFO, a device or a huge file at the path fails
// at once.
bool readPreset(const Format& format, const std::filesystem::path& path, SavedPreset& out, std::string& error);

// Reads a preset file's name the way readPreset does (the last name line counts), for listings and for
// finding a file name, without keeping or decoding the state: long lines other than name lines are passed
// over unstored. A file without a non-empty state line is not a preset here either. out gets the name
// (as readPreset takes it) and the path; its state stays empty, so a file whose state is damaged is found
// here and refused when it is loaded. Opens like readPreset and fails with its error texts.
bool readPresetName(const Format& format, const std::filesystem::path& path, SavedPreset& out, std::string& error);

// Parses a preset from a stream; fileName only appears in error texts.
bool parsePreset(const Format& format, std::istream& in, SavedPreset& out, std::string& error,
                 const std::string& fileName);

// The file's text for a preset (header, name line with line breaks turned into spaces, state line).
std::string presetText(const Format& format, const std::string& name, const std::vector<unsigned char>& state);

}  // namespace sorvolith::presets
