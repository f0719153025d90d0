// Strict Base64: whatever decodes must encode back to the same text, apart from the unchecked spare bits
// of the last character; every byte string must round-trip.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "presets/base64.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    namespace presets = sorvolith::presets;
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::vector<unsigned char> decoded;
    if (presets::fromBase64(text, decoded)) {
        const std::string encoded = presets::toBase64(decoded);
        if (encoded.size() != text.size()) std::abort();
        // Equal but for the spare bits of the last character before the padding.
        const size_t pad = text.empty() || text.back() != '=' ? 0 : (text[text.size() - 2] == '=' ? 2 : 1);
        const size_t spare = pad == 0 ? text.size() : text.size() - pad - 1;
        for (size_t i = 0; i < text.size(); ++i) {
            if (i != spare && encoded[i] != text[i]) std::abort();
        }
    }

    const std::vector<unsigned char> bytes(data, data + size);
    std::vector<unsigned char> back;
    if (!presets::fromBase64(presets::toBase64(bytes), back) || back != bytes) std::abort();
    return 0;
}
