#include "presets/preset_folder.h"

#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <system_error>

#include "presets/file_names.h"

namespace sorvolith::presets {
namespace {

constexpr int kMaxSuffix = 999;
constexpr std::int64_t kTrustAfterNs = 2'000'000'000;

std::int64_t nanoseconds(const timespec& t) {
    return std::int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec;
}

EntryStamp stampOf(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return {};
    return {st.st_dev, st.st_ino, st.st_size, nanoseconds(st.st_mtim), nanoseconds(st.st_ctim)};
}

std::filesystem::path basePath(const Format& format, const std::filesystem::path& dir, const std::string& name) {
    return files::pathForName(dir, name, format.extension, "Preset");
}

}  // namespace

std::filesystem::path userPresetDirectory(const Format& format, const std::string& base) {
    const std::filesystem::path root(base);
    if (!root.is_absolute()) return {};
    return root / format.folder / "Presets";
}

std::vector<SavedPreset> listPresets(const Format& format, const std::filesystem::path& dir) {
    return listPresetFolder(format, dir).presets;
}

PresetListing listPresetFolder(const Format& format, const std::filesystem::path& dir) {
    PresetListing listing;
    listing.dir = dir;
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    listing.readNs = nanoseconds(now);
    if (!dir.is_absolute()) return listing;
    // Each stamp is taken before what it describes is read, so a change during the reading shows next time.
    listing.folder = stampOf(dir);
    std::error_code ec;
    if (!std::filesystem::is_directory(dir, ec) || ec) return listing;
    std::filesystem::directory_iterator it(dir, ec);
    if (ec) return listing;
    for (; it != std::filesystem::directory_iterator(); ++it) {
        const std::filesystem::path& path = it->path();
        if (path.extension().string() != format.extension) continue;
        // Entries of any kind are watched: a link that leads nowhere now may lead to a preset later.
        listing.paths.push_back(path);
        listing.stamps.push_back(stampOf(path));
        std::error_code entryEc;
        if (!it->is_regular_file(entryEc) || entryEc) continue;
        SavedPreset preset;
        std::string error;
        if (readPresetName(format, path, preset, error)) listing.presets.push_back(std::move(preset));
    }
    // std::string compares its bytes as unsigned char, so UTF-8 names sort by code point.
    std::sort(listing.presets.begin(), listing.presets.end(),
              [](const SavedPreset& a, const SavedPreset& b) { return a.name < b.name; });
    return listing;
}

bool listingUnchanged(const PresetListing& listing) {
    std::int64_t lastChangeNs = listing.folder.changedNs;
    for (const EntryStamp& stamp : listing.stamps) lastChangeNs = std::max(lastChangeNs, stamp.changedNs);
    if (listing.readNs - lastChangeNs <= kTrustAfterNs) return false;
    if (stampOf(listing.dir) != listing.folder) return false;
    for (size_t i = 0; i < listing.paths.size(); ++i)
        if (stampOf(listing.paths[i]) != listing.stamps[i]) return false;
    return true;
}

std::filesystem::path presetPathForName(const Format& format, const std::filesystem::path& dir, const std::string& name,
                                        bool* free) {
    if (free) *free = false;
    if (!dir.is_absolute()) return {};
    const std::filesystem::path base = basePath(format, dir, name);
    const std::string stem = base.stem().string();
    for (int i = 0; i <= kMaxSuffix; ++i) {
        const std::filesystem::path candidate =
            i == 0 ? base : dir / (stem + "-" + std::to_string(i) + format.extension);
        // The entry itself first: a link, even a dangling one, is no free name, since a new file could never
        // be put in its place without replacing the link.
        std::error_code ec;
        std::filesystem::file_status status = std::filesystem::symlink_status(candidate, ec);
        if (ec || !std::filesystem::exists(status)) {
            if (free) *free = true;
            return candidate;
        }
        // A link is this preset's file while it leads to one that holds the name (a preset kept elsewhere and
        // linked in); saving writes through it. Only regular files can hold a preset; opening a pipe or a
        // device could block.
        if (std::filesystem::is_symlink(status)) status = std::filesystem::status(candidate, ec);
        if (ec || !std::filesystem::is_regular_file(status)) continue;
        SavedPreset held;
        std::string error;
        if (readPresetName(format, candidate, held, error) && held.name == name) return candidate;
    }
    return {};
}

std::string presetBaseFileName(const Format& format, const std::filesystem::path& dir, const std::string& name) {
    return basePath(format, dir, name).filename().string();
}

}  // namespace sorvolith::presets
