#include "presets/preset_folder.h"

#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <string_view>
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

// Where a file name stands among name's own file names: 0 for the cleaned-up name, i for name-i (written as
// a save writes it: no leading zero), kMaxSuffix + 1 for any other file name.
int ownFileNameRank(const Format& format, const std::string& name, const std::string& fileName) {
    constexpr int kNotOwn = kMaxSuffix + 1;
    const std::filesystem::path base = basePath(format, {}, name);
    if (fileName == base.filename().string()) return 0;
    const std::string prefix = base.stem().string() + "-";
    const std::string_view extension = format.extension;
    if (fileName.size() <= prefix.size() + extension.size() || !fileName.starts_with(prefix) ||
        !fileName.ends_with(extension))
        return kNotOwn;
    const std::string_view digits =
        std::string_view(fileName).substr(prefix.size(), fileName.size() - prefix.size() - extension.size());
    if (digits.size() > 3 || digits.front() == '0') return kNotOwn;
    int suffix = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9') return kNotOwn;
        suffix = suffix * 10 + (c - '0');
    }
    return suffix;
}

// Each name once, at the name's file: the lowest rank among its own file names, then the lowest file name.
void keepEachNamesFile(const Format& format, std::vector<SavedPreset>& presets) {
    struct Ranked {
        int rank;
        std::string fileName;
        SavedPreset preset;
    };
    std::vector<Ranked> ranked;
    ranked.reserve(presets.size());
    for (SavedPreset& preset : presets) {
        std::string fileName = preset.path.filename().string();
        const int rank = ownFileNameRank(format, preset.name, fileName);
        ranked.push_back({rank, std::move(fileName), std::move(preset)});
    }
    // std::string compares its bytes as unsigned char, so UTF-8 names sort by code point.
    std::sort(ranked.begin(), ranked.end(), [](const Ranked& a, const Ranked& b) {
        if (a.preset.name != b.preset.name) return a.preset.name < b.preset.name;
        if (a.rank != b.rank) return a.rank < b.rank;
        return a.fileName < b.fileName;
    });
    presets.clear();
    for (Ranked& r : ranked)
        if (presets.empty() || presets.back().name != r.preset.name) presets.push_back(std::move(r.preset));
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
    keepEachNamesFile(format, listing.presets);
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

std::filesystem::path presetPathForName(const Format& format, const PresetListing& listing, const std::string& name,
                                        bool* free) {
    if (free) *free = false;
    const std::filesystem::path& dir = listing.dir;
    if (!dir.is_absolute()) return {};
    const auto held = std::lower_bound(listing.presets.begin(), listing.presets.end(), name,
                                       [](const SavedPreset& p, const std::string& n) { return p.name < n; });
    if (held != listing.presets.end() && held->name == name) return held->path;

    const std::filesystem::path base = basePath(format, dir, name);
    const std::string stem = base.stem().string();
    for (int i = 0; i <= kMaxSuffix; ++i) {
        const std::filesystem::path candidate =
            i == 0 ? base : dir / (stem + "-" + std::to_string(i) + format.extension);
        // The entry itself: a link, even a dangling one, is no free name, since a new file could never be put
        // in its place without replacing the link.
        std::error_code ec;
        const std::filesystem::file_status status = std::filesystem::symlink_status(candidate, ec);
        if (ec || !std::filesystem::exists(status)) {
            if (free) *free = true;
            return candidate;
        }
    }
    return {};
}

std::filesystem::path presetPathForName(const Format& format, const std::filesystem::path& dir, const std::string& name,
                                        bool* free) {
    if (free) *free = false;
    if (!dir.is_absolute()) return {};
    return presetPathForName(format, listPresetFolder(format, dir), name, free);
}

std::string presetBaseFileName(const Format& format, const std::filesystem::path& dir, const std::string& name) {
    return basePath(format, dir, name).filename().string();
}

}  // namespace sorvolith::presets
