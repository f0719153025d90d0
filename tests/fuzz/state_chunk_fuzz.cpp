// Feeds arbitrary bytes to the plug-in's state reader, at the start and at an offset inside the data.
// Beyond never reading outside the chunk: a chunk read whole as our own, written again and read back,
// gives the same position and the same parameter values.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "plugin/sorvo_auto_mixer.h"
#include "updates/update_check.h"

namespace {

SorvoAutoMixer& instance() {
    static std::unique_ptr<SorvoAutoMixer> plug = [] {
        // No user folder and no network: the instance's update check finds its opt-out marker.
        std::string base = (std::filesystem::temp_directory_path() / "sorvo-fuzz.XXXXXX").string();
        if (char* made = ::mkdtemp(base.data())) {
            setenv("XDG_DATA_HOME", made, 1);
            const std::filesystem::path folder = sorvolith::updates::dataFolder(made);
            std::error_code ec;
            std::filesystem::create_directories(folder, ec);
            if (std::FILE* marker = std::fopen((folder / "updates-off").c_str(), "w")) std::fclose(marker);
        }
        setenv("SORVOLITH_UPDATES_URL", "http://127.0.0.1:9/updates.json", 1);
        return std::make_unique<SorvoAutoMixer>(iplug::InstanceInfo{});
    }();
    return *plug;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 20)) return 0;
    SorvoAutoMixer& plug = instance();
    iplug::IByteChunk chunk;
    chunk.PutBytes(data, static_cast<int>(size));

    const int end = plug.UnserializeState(chunk, 0);
    if (end > static_cast<int>(size)) std::abort();
    if (size > 0) {
        const int offset = data[0] % 16;
        const int shifted = plug.UnserializeState(chunk, offset);
        if (shifted > static_cast<int>(size) || (shifted >= 0 && shifted < offset)) std::abort();
    }

    if (end > 0 && size >= 4 && data[0] == 0x31 && data[1] == 0x53 && data[2] == 0x41 && data[3] == 0x53) {
        plug.UnserializeState(chunk, 0);
        std::vector<double> values;
        for (int i = 0; i < plug.NParams(); ++i) values.push_back(plug.GetParam(i)->Value());
        iplug::IByteChunk written;
        if (!plug.SerializeState(written)) std::abort();
        if (plug.UnserializeState(written, 0) != written.Size() - 4) std::abort();
        for (int i = 0; i < plug.NParams(); ++i)
            if (plug.GetParam(i)->Value() != values[static_cast<size_t>(i)]) std::abort();
    }
    return 0;
}
