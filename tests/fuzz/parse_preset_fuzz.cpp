// Feeds arbitrary bytes to the preset reader; a parsed preset must survive writing and reading back, and
// the name-only reader of listings must give every file a load accepts the name the load gives it.

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include "presets/preset_file.h"

namespace {
const sorvolith::presets::Format kFormat{".sapreset", "SorvoAuto-mixer preset 1", "SorvoAuto-mixer", "SorvoAuto-mixer"};

// The bytes as a file (in memory, reached through /proc), read whole and by name only.
void listedAsLoaded(const uint8_t* data, size_t size) {
    namespace presets = sorvolith::presets;
    const int fd = memfd_create("fuzz", MFD_CLOEXEC);
    if (fd < 0) return;
    if (size == 0 || ::write(fd, data, size) == static_cast<ssize_t>(size)) {
        const std::string path = "/proc/self/fd/" + std::to_string(fd);
        presets::SavedPreset loaded, listed;
        std::string error;
        if (presets::readPreset(kFormat, path, loaded, error)) {
            if (!presets::readPresetName(kFormat, path, listed, error)) std::abort();
            if (listed.name != loaded.name) std::abort();
        }
    }
    ::close(fd);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    namespace presets = sorvolith::presets;
    listedAsLoaded(data, size);
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
    presets::SavedPreset preset;
    std::string error;
    if (!presets::parsePreset(kFormat, in, preset, error, "fuzz.sapreset")) {
        if (error.empty()) std::abort();
        return 0;
    }
    if (preset.state.empty()) std::abort();

    std::istringstream again(presets::presetText(kFormat, preset.name, preset.state));
    presets::SavedPreset back;
    if (!presets::parsePreset(kFormat, again, back, error, "fuzz.sapreset")) std::abort();
    if (back.state != preset.state) std::abort();
    // A name read is the name a save writes, so it reads back unchanged.
    if (presets::presetNameAsSaved(preset.name) != preset.name) std::abort();
    if (back.name != preset.name) std::abort();
    return 0;
}
