#include "presets/preset_folder.h"

#include <algorithm>
#include <system_error>

#include "presets/file_names.h"

namespace sorvolith::presets {
namespace {

constexpr int kMaxSuffix = 999;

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
  std::vector<SavedPreset> presets;
  if (!dir.is_absolute()) return presets;
  for (const auto& path : files::filesWithExtension(dir, format.extension)) {
    SavedPreset preset;
    std::string error;
    if (readPresetName(format, path, preset, error)) presets.push_back(std::move(preset));
  }
  // std::string compares its bytes as unsigned char, so UTF-8 names sort by code point.
  std::sort(presets.begin(), presets.end(),
            [](const SavedPreset& a, const SavedPreset& b) { return a.name < b.name; });
  return presets;
}

std::filesystem::path presetPathForName(const Format& format, const std::filesystem::path& dir,
                                        const std::string& name, bool* free) {
  if (free) *free = false;
  if (!dir.is_absolute()) return {};
  const std::filesystem::path base = basePath(format, dir, name);
  const std::string stem = base.stem().string();
  for (int i = 0; i <= kMaxSuffix; ++i) {
    const std::filesystem::path candidate =
        i == 0 ? base : dir / (stem + "-" + std::to_string(i) + format.extension);
    std::error_code ec;
    const auto status = std::filesystem::status(candidate, ec);
    if (ec || !std::filesystem::exists(status)) {
      if (free) *free = true;
      return candidate;
    }
    // Only regular files can hold a preset; opening a pipe or a device could block.
    if (!std::filesystem::is_regular_file(status)) continue;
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
