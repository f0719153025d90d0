// The plug-in's own state: one byte layout for the host's project and for preset files. Little-endian
// int32 and binary64 fields, no padding:
//   'SAS1', version 1, accent, editor width, editor height, name (int32 length + bytes),
//   modified, factory, value count K, K plain parameter values, host bypass.
// Reading never leaves the chunk, and the whole chunk is read before anything changes. A chunk without our
// tag goes to the framework's plain parameter restore; one with our tag but a damaged head or values cut
// short is refused (-1) with nothing changed, since its tag and head bytes would otherwise be read as
// parameter values and a half-applied state is worse than none.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>

#include "plugin/editor_size.h"
#include "plugin/sorvo_auto_mixer.h"

using namespace sorvoautomixer::plugin;

namespace {

constexpr std::int32_t kStateTag = 0x53415331;  // 'SAS1'
constexpr std::int32_t kStateVersion = 1;

// lroundf of a size that may lie far outside the window bounds, kept inside int for the fitting rule.
int roundedSize(float value) {
    const long rounded = std::lround(value);
    if (rounded > std::numeric_limits<int>::max()) return std::numeric_limits<int>::max();
    if (rounded < std::numeric_limits<int>::min()) return std::numeric_limits<int>::min();
    return static_cast<int>(rounded);
}

}  // namespace

bool SorvoAutoMixer::SerializeState(iplug::IByteChunk& chunk) const {
    auto put = [&chunk](const auto& value) { return chunk.Put(&value) > 0; };
    auto putFlag = [&](bool flag) { return put(static_cast<std::int32_t>(flag ? 1 : 0)); };

    if (!put(kStateTag) || !put(kStateVersion) || !put(static_cast<std::int32_t>(accentIndex.load()))) return false;

    // Editor size in points: the design size times the draw scale, whatever the platform's pixel scale.
    std::int32_t width = 0, height = 0;
    if (const auto* ui = GetUI()) {
        const float scale = ui->GetDrawScale();
        width = static_cast<std::int32_t>(static_cast<float>(kDesignWidth) * scale);
        height = static_cast<std::int32_t>(static_cast<float>(kDesignHeight) * scale);
    } else {
        const float s = lastPlatformScale.load(std::memory_order_relaxed);
        width = roundedSize(static_cast<float>(GetEditorWidth()) / s);
        height = roundedSize(static_cast<float>(GetEditorHeight()) / s);
    }
    if (!put(width) || !put(height)) return false;

    std::string name;
    {
        std::lock_guard lock(presetMutex);
        name = currentName;
    }
    if (chunk.PutStr(name.c_str()) <= 0) return false;
    if (!putFlag(presetModified())) return false;
    bool factory = false;
    {
        std::lock_guard lock(presetMutex);
        factory = currentIsFactory;
    }
    if (!putFlag(factory)) return false;

    if (!put(static_cast<std::int32_t>(kNumParams))) return false;
    for (int i = 0; i < kNumParams; ++i)
        if (!put(GetParam(i)->Value())) return false;
    return putFlag(GetBypassed());
}

int SorvoAutoMixer::UnserializeState(const iplug::IByteChunk& chunk, int startPos) {
    std::int32_t tag = 0;
    if (startPos < 0 || chunk.Get(&tag, startPos) < 0 || tag != kStateTag) return UnserializeParams(chunk, startPos);

    // The head, read before anything changes: version (never examined), accent, size, name length; the
    // name's bytes; modified, factory and count. Any of it missing or negative: a damaged chunk of ours.
    std::int32_t version = 0, accent = 0, width = 0, height = 0, nameLength = 0;
    int pos = startPos + 4;
    for (std::int32_t* field : {&version, &accent, &width, &height, &nameLength})
        if (pos >= 0) pos = chunk.Get(field, pos);
    if (pos < 0 || nameLength < 0 || static_cast<std::int64_t>(pos) + nameLength > chunk.Size()) return -1;
    const int nameStart = pos;
    pos += nameLength;
    std::int32_t modified = 0, factory = 0, count = 0;
    for (std::int32_t* field : {&modified, &factory, &count})
        if (pos >= 0) pos = chunk.Get(field, pos);
    if (pos < 0 || count < 0) return -1;
    (void)version;
    // Every value must be there before anything is applied, so that a cut chunk changes nothing.
    if (static_cast<std::int64_t>(pos) + 8 * static_cast<std::int64_t>(count) > chunk.Size()) return -1;
    std::array<double, kNumParams> values{};
    const int kept = std::min<std::int32_t>(count, kNumParams);
    for (int i = 0; i < kept; ++i) {
        pos = chunk.Get(&values[static_cast<size_t>(i)], pos);
        if (pos < 0) return -1;
    }
    pos += 8 * (count - kept);  // values past the parameters are ignored; they lie inside the chunk

    const char* nameBytes = reinterpret_cast<const char*>(chunk.GetData()) + nameStart;
    const void* zero = nameLength > 0 ? std::memchr(nameBytes, 0, static_cast<size_t>(nameLength)) : nullptr;
    // A host may hand over any name; it is kept to the length the preset bar allows.
    const std::string name = sorvolith::presets::limitedName(
        std::string(nameBytes, zero ? static_cast<size_t>(static_cast<const char*>(zero) - nameBytes)
                                    : static_cast<size_t>(nameLength)));

    if (!applyingFactory) setAccentIndex(accent >= 0 && accent <= 5 ? accent : 0);

    int w = width, h = height;
    if (w > 0 && h > 0 && std::fabs(static_cast<float>(w) / static_cast<float>(h) - kEditorAspect) > 0.01f) {
        w = kDesignWidth;
        h = kDesignHeight;
    }
    if (!applyingFactory) storedEditorWidth = w;
    if (!GetUI() && w > 0 && h > 0) {
        const float s = lastPlatformScale.load(std::memory_order_relaxed);
        const auto [fw, fh] =
            fitEditorSize(roundedSize(static_cast<float>(w) * s), roundedSize(static_cast<float>(h) * s), s);
        SetEditorSize(fw, fh);
    }

    for (int i = 0; i < NParams(); ++i) GetParam(i)->SetToDefault();
    for (int i = 0; i < kept; ++i) GetParam(i)->Set(values[static_cast<size_t>(i)]);

    {
        std::lock_guard lock(presetMutex);
        currentName = name;
        currentIsFactory = factory != 0;
    }
    retakePresetSnapshot(modified != 0);
    OnParamReset(iplug::kPresetRecall);
    return pos;
}
