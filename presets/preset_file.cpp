#include "presets/preset_file.h"

#include <fstream>
#include <string_view>

#include "presets/file_replace.h"
#include "presets/preset_folder.h"

namespace sorvolith::presets {
namespace {

void dropTrailingCr(std::string& line) {
  if (!line.empty() && line.back() == '\r') line.pop_back();
}

}  // namespace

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

bool writePreset(const Format& format, const std::filesystem::path& dir, const std::string& name,
                 const std::vector<unsigned char>& state, std::string& error) {
  const std::filesystem::path path = presetPathForName(format, dir, name);
  if (path.empty()) {
    // Every candidate file name holds another preset or an unreadable file: replace none of them.
    error = "no free file name for " + presetBaseFileName(format, dir, name);
    return false;
  }
  return files::replaceFile(path, presetText(format, name, state), error);
}

bool readPreset(const Format& format, const std::filesystem::path& path, SavedPreset& out, std::string& error) {
  std::ifstream in(path, std::ios::binary);
  const bool ok = parsePreset(format, in, out, error, path.filename().string());
  if (ok) {
    if (out.name.empty()) out.name = path.stem().string();
    out.path = path;
  }
  return ok;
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
    error = std::string("not an ") + format.product + " preset: " + fileName;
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
      out.name = line.substr(eq + 1);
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
