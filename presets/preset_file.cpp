#include "presets/preset_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <sstream>
#include <string_view>
#include <system_error>

#include "presets/file_replace.h"
#include "presets/preset_folder.h"

namespace sorvolith::presets {
namespace {

void dropTrailingCr(std::string& line) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
}

// Rounds of finding a free file name and losing it to another writer before a save gives up.
constexpr int kMaxSaveAttempts = 100;

// How reading a preset file went. kNotAPreset: what is at the path is no regular file, or not a preset.
enum class FileRead { kOk, kNotAPreset, kGone, kUnreadable, kTooLarge };

struct FileReadResult {
    FileRead read = FileRead::kOk;
    int systemError = 0;  // errno, for kUnreadable
};

FileReadResult unreadable(int systemError) {
    return {FileRead::kUnreadable, systemError};
}

// The error text for a file that did not read as a preset; fileName only names the file.
std::string readError(const Format& format, const FileReadResult& result, const std::string& fileName) {
    switch (result.read) {
        case FileRead::kGone:
            return fileName + " is gone";
        case FileRead::kUnreadable:
            return "could not read " + fileName + ": " + std::generic_category().message(result.systemError);
        case FileRead::kTooLarge:
            return "the preset file is too large: " + fileName;
        default:
            return std::string("not a ") + format.product + " preset: " + fileName;
    }
}

// Opens a regular file of at most kMaxPresetFileBytes for reading; fd is -1 unless the result is kOk.
FileReadResult openSmallRegularFile(const std::filesystem::path& path, int& fd) {
    fd = -1;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return errno == ENOENT ? FileReadResult{FileRead::kGone} : unreadable(errno);
    if (!S_ISREG(st.st_mode)) return {FileRead::kNotAPreset};
    int opened;
    do {
        opened = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    } while (opened < 0 && errno == EINTR);
    if (opened < 0) return errno == ENOENT ? FileReadResult{FileRead::kGone} : unreadable(errno);
    FileReadResult result;
    if (::fstat(opened, &st) != 0) {
        result = unreadable(errno);
    } else if (!S_ISREG(st.st_mode)) {
        result = {FileRead::kNotAPreset};
    } else if (static_cast<std::uintmax_t>(st.st_size) > kMaxPresetFileBytes) {
        result = {FileRead::kTooLarge};
    }
    if (result.read != FileRead::kOk) {
        ::close(opened);
        return result;
    }
    fd = opened;
    return result;
}

// The whole content of a regular file of at most kMaxPresetFileBytes. Anything else at the path (a FIFO,
// a device, a folder) is refused before it is opened where possible, and the open never blocks; the size
// is checked on the opened file and again while reading, since the file may grow in between.
FileReadResult readSmallRegularFile(const std::filesystem::path& path, std::string& text) {
    int fd;
    FileReadResult result = openSmallRegularFile(path, fd);
    if (result.read != FileRead::kOk) return result;
    {
        text.clear();
        char buffer[16384];
        for (;;) {
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n < 0) {
                if (errno == EINTR) continue;
                result = unreadable(errno);
                break;
            }
            if (n == 0) break;
            text.append(buffer, static_cast<std::size_t>(n));
            if (text.size() > kMaxPresetFileBytes) {
                result = {FileRead::kTooLarge};
                break;
            }
        }
    }
    ::close(fd);
    return result;
}

}  // namespace

namespace {

// Length of the well-formed UTF-8 character at name[i] (no overlong forms, surrogates or values above
// U+10FFFF), or 0 when the byte there starts none.
std::size_t utf8CharacterLength(const std::string& name, std::size_t i) {
    const auto at = [&](std::size_t k) { return i + k < name.size() ? static_cast<unsigned char>(name[i + k]) : 0; };
    const unsigned char b = at(0);
    if (b < 0x80) return 1;
    std::size_t length;
    unsigned char low = 0x80, high = 0xBF;  // range of the second byte
    if (b >= 0xC2 && b <= 0xDF) {
        length = 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
        length = 3;
        if (b == 0xE0) low = 0xA0;
        if (b == 0xED) high = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
        length = 4;
        if (b == 0xF0) low = 0x90;
        if (b == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    if (at(1) < low || at(1) > high) return 0;
    for (std::size_t k = 2; k < length; ++k)
        if ((at(k) & 0xC0) != 0x80) return 0;
    return length;
}

}  // namespace

std::string limitedName(const std::string& name) {
    std::size_t i = 0;
    for (std::size_t characters = 0; i < name.size() && characters < kMaxNameCharacters; ++characters) {
        // A byte that belongs to no well-formed character counts as one of its own, so that no run of such
        // bytes slips past the limit.
        const std::size_t length = utf8CharacterLength(name, i);
        i += length == 0 ? 1 : length;
    }
    return i < name.size() ? name.substr(0, i) : name;
}

namespace {

std::string trimSpacesAndTabs(const std::string& name) {
    const size_t first = name.find_first_not_of(" \t");
    if (first == std::string::npos) return {};
    return name.substr(first, name.find_last_not_of(" \t") - first + 1);
}

// The name of a file that holds no name of its own.
std::string nameFromStem(const std::filesystem::path& path) {
    const std::string stem = path.stem().string();
    std::string name = presetNameAsSaved(stem);
    return name.empty() ? limitedName(stem) : name;
}

}  // namespace

std::string presetNameAsSaved(const std::string& name) {
    std::string saved = name;
    std::replace_if(
        saved.begin(), saved.end(), [](char c) { return c == '\n' || c == '\r'; }, ' ');
    // Cut after trimming, and trimmed again: the cut may end at a space.
    return trimSpacesAndTabs(limitedName(trimSpacesAndTabs(saved)));
}

std::string presetText(const Format& format, const std::string& name, const std::vector<unsigned char>& state) {
    std::string cleanName = name;
    for (char& c : cleanName) {
        if (c == '\n' || c == '\r') c = ' ';
    }
    std::string text = format.header;
    text += "\nname=";
    text += cleanName;
    text += "\nstate=";
    text += toBase64(state);
    text += '\n';
    return text;
}

bool readPreset(const Format& format, const std::filesystem::path& path, SavedPreset& out, std::string& error) {
    const std::string fileName = path.filename().string();
    std::string text;
    const FileReadResult read = readSmallRegularFile(path, text);
    if (read.read != FileRead::kOk) {
        error = readError(format, read, fileName);
        return false;
    }
    std::istringstream in(std::move(text));
    const bool ok = parsePreset(format, in, out, error, fileName);
    if (ok) {
        if (out.name.empty()) out.name = nameFromStem(path);
        out.path = path;
    }
    return ok;
}

namespace {

// The name-line scan of readPresetName, fed the file in blocks. It takes the name the way parsePreset does:
// the last name line counts, wherever it stands, so the scan goes on to the end of the file. Lines are kept
// only while they may be the header, a name line or the start of a state line; any other line is skipped
// up to its end unstored.
class NameScan {
public:
    explicit NameScan(const Format& format) : header_(format.header) {}

    // False once nothing further can change the outcome.
    bool feed(const char* p, std::size_t n) {
        while (n > 0 && !finished_) {
            if (skipping_) {
                const void* end = std::memchr(p, '\n', n);
                if (!end) return true;
                const std::size_t used = static_cast<std::size_t>(static_cast<const char*>(end) - p) + 1;
                p += used;
                n -= used;
                skipping_ = false;
                continue;
            }
            const void* end = std::memchr(p, '\n', n);
            const std::size_t take = end ? static_cast<std::size_t>(static_cast<const char*>(end) - p) : n;
            line_.append(p, take);
            p += take;
            n -= take;
            if (end) {
                ++p;
                --n;
                endLine();
            } else {
                checkLongLine();
            }
        }
        return !finished_;
    }

    // At the end of the file: the last line without a line end counts too.
    void finish() {
        if (!finished_ && !skipping_ && (!line_.empty() || !headerSeen_)) endLine();
        finished_ = true;
    }

    bool isPreset() const { return headerSeen_ && stateSeen_; }
    bool hasName() const { return haveName_; }
    const std::string& name() const { return name_; }

private:
    void endLine() {
        if (!line_.empty() && line_.back() == '\r') line_.pop_back();
        if (!headerSeen_) {
            headerSeen_ = line_ == header_;
            if (!headerSeen_) finished_ = true;
        } else if (line_.compare(0, 5, "name=") == 0) {
            name_ = presetNameAsSaved(line_.substr(5));
            haveName_ = true;
        } else if (line_.size() > 6 && line_.compare(0, 6, "state=") == 0) {
            stateSeen_ = true;
        }
        line_.clear();
    }

    // A line that can no longer be the header or a name line is skipped to its end.
    void checkLongLine() {
        if (!headerSeen_) {
            if (line_.size() > header_.size() + 1) finished_ = true;  // not the header, even with a "\r"
            return;
        }
        if (line_.size() < 8 || line_.compare(0, 5, "name=") == 0) return;  // 8: more than "state=" and a CR
        if (line_.compare(0, 6, "state=") == 0) stateSeen_ = true;
        skipping_ = true;
        line_.clear();
    }

    std::string header_;
    std::string line_;
    std::string name_;
    bool headerSeen_ = false;
    bool haveName_ = false;
    bool stateSeen_ = false;
    bool skipping_ = false;
    bool finished_ = false;
};

}  // namespace

namespace {

// readPresetName of the file at path, named as the file at namedPath would be: a file without a name line
// takes namedPath's stem, and errors name namedPath's file.
bool readPresetNameAs(const Format& format, const std::filesystem::path& path, const std::filesystem::path& namedPath,
                      SavedPreset& out, std::string& error) {
    const std::string fileName = namedPath.filename().string();
    int fd;
    FileReadResult read = openSmallRegularFile(path, fd);
    NameScan scan(format);
    if (read.read == FileRead::kOk) {
        // The whole file is scanned (a name line may follow the state), so in large blocks: a file at the
        // 1 MiB limit takes 16 reads. On the heap: the UI thread of some hosts has a small stack.
        constexpr std::size_t kBlock = std::size_t{64} << 10;
        const auto buffer = std::make_unique_for_overwrite<char[]>(kBlock);
        std::size_t total = 0;
        for (;;) {
            const ssize_t n = ::read(fd, buffer.get(), kBlock);
            if (n < 0) {
                if (errno == EINTR) continue;
                read = unreadable(errno);
                break;
            }
            if (n == 0) break;
            total += static_cast<std::size_t>(n);
            if (total > kMaxPresetFileBytes) {
                read = {FileRead::kTooLarge};
                break;
            }
            if (!scan.feed(buffer.get(), static_cast<std::size_t>(n))) break;
        }
        ::close(fd);
    }
    if (read.read == FileRead::kOk) {
        scan.finish();
        if (!scan.isPreset()) read = {FileRead::kNotAPreset};
    }
    if (read.read != FileRead::kOk) {
        error = readError(format, read, fileName);
        return false;
    }
    out.name = scan.hasName() && !scan.name().empty() ? scan.name() : nameFromStem(namedPath);
    out.state.clear();
    out.path = namedPath;
    return true;
}

}  // namespace

bool readPresetName(const Format& format, const std::filesystem::path& path, SavedPreset& out, std::string& error) {
    return readPresetNameAs(format, path, path, out, error);
}

bool writePreset(const Format& format, const std::filesystem::path& dir, const std::string& fullName,
                 const std::vector<unsigned char>& state, std::string& error, const PresetListing* listing) {
    if (!dir.is_absolute()) {
        error = "no folder for presets: the home folder is unknown";
        return false;
    }
    const std::string name = presetNameAsSaved(fullName);
    const std::string text = presetText(format, name, state);
    if (text.size() > kMaxPresetFileBytes) {
        // It could never be read back, nor found again under its name.
        error = "the preset is too large";
        return false;
    }
    // A file name found free is only taken while it still is: a file that appeared there meanwhile (another
    // process saving a name that cleans to the same file) is never replaced. A file found holding the name is
    // only replaced while it still does. Otherwise the folder is listed again and the search starts anew.
    if (listing && listing->dir != dir) listing = nullptr;
    for (int attempt = 0; attempt < kMaxSaveAttempts; ++attempt) {
        PresetListing fresh;
        if (attempt > 0 || !listing) {
            fresh = listPresetFolder(format, dir);
            listing = &fresh;
        }
        bool free = false;
        const std::filesystem::path path = presetPathForName(format, *listing, name, &free);
        if (path.empty()) {
            // Every candidate file name holds another preset or an unreadable file: replace none of them.
            error = "no free file name for " + presetBaseFileName(format, dir, name);
            return false;
        }
        if (!free) {
            // The file still holds this name's preset, a link's target included, at the moment it is replaced.
            const auto stillThisPreset = [&](const std::filesystem::path& target) {
                struct stat st {};
                SavedPreset held;
                std::string ignored;
                return ::lstat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
                       readPresetNameAs(format, target, path, held, ignored) && held.name == name;
            };
            bool changed = false;
            if (files::replaceFile(path, text, error, stillThisPreset, changed)) return true;
            if (!changed) return false;
            continue;
        }
        bool taken = false;
        if (files::createFile(path, text, error, taken)) return true;
        if (!taken) return false;
    }
    error = "could not write " + (dir / presetBaseFileName(format, dir, name)).string();
    return false;
}

bool parsePreset(const Format& format, std::istream& in, SavedPreset& out, std::string& error,
                 const std::string& fileName) {
    std::string line;
    bool haveLine = false;
    if (in.good()) {
        haveLine = static_cast<bool>(std::getline(in, line));
        if (haveLine) dropTrailingCr(line);
    }
    if (!haveLine || line != format.header) {
        error = readError(format, {FileRead::kNotAPreset}, fileName);
        return false;
    }

    out.name.clear();
    out.state.clear();
    out.path.clear();
    bool readable = false;
    while (std::getline(in, line)) {
        dropTrailingCr(line);
        const size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        const std::string_view key(line.data(), eq);
        if (key == "name") {
            out.name = presetNameAsSaved(line.substr(eq + 1));
        } else if (key == "state") {
            readable = fromBase64(line.substr(eq + 1), out.state) && !out.state.empty();
        }
    }
    if (!readable) {
        error = "the preset has no readable state: " + fileName;
        return false;
    }
    return true;
}

}  // namespace sorvolith::presets
