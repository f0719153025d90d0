/*
 * Builds a path from a free-form display name by cleaning a copy in steps whose order matters:
 * forbidden bytes are replaced, the length is cut, the ends are trimmed, and device names are
 * altered last, just before the extension is added.
 */
#include "presets/file_names.h"

#include <cstdlib>
#include <cstring>

namespace sorvolith::files {
namespace {

constexpr size_t kMaxNameBytes = 80;

bool isForbidden(unsigned char c) {
    return c < 0x20 || std::strchr("\"*/:<>?\\|", c) != nullptr;
}

bool isContinuationByte(unsigned char c) {
    return c >= 0x80 && c <= 0xBF;
}

// Names that Windows treats as devices whatever their extension: CON, PRN, AUX, NUL, COM1-9, LPT1-9.
bool isReservedDeviceName(const std::string& name) {
    std::string head = name.substr(0, name.find('.'));
    for (char& c : head) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    if (head == "CON" || head == "PRN" || head == "AUX" || head == "NUL") return true;
    return head.size() == 4 && (head.compare(0, 3, "COM") == 0 || head.compare(0, 3, "LPT") == 0) && head[3] >= '1' &&
           head[3] <= '9';
}

}  // namespace

std::filesystem::path pathForName(const std::filesystem::path& dir, const std::string& name,
                                  const std::string& extension, const std::string& fallback) {
    std::string clean = name;
    for (char& c : clean) {
        if (isForbidden(static_cast<unsigned char>(c))) c = '-';
    }
    if (clean.size() > kMaxNameBytes) {
        // clean[n] is the first byte dropped, so stepping back while it is a continuation byte
        // lands on a lead byte: a three-byte character at 79 to 81 is dropped whole, leaving 79
        // bytes.
        size_t n = kMaxNameBytes;
        while (n > 0 && isContinuationByte(static_cast<unsigned char>(clean[n]))) --n;
        clean.resize(n);
    }
    // Trimming follows the cut because the cut can leave a dot or space at the new end.
    const size_t first = clean.find_first_not_of(". ");
    if (first == std::string::npos) {
        clean = fallback;
    } else {
        clean = clean.substr(first, clean.find_last_not_of(". ") - first + 1);
    }
    if (isReservedDeviceName(clean)) clean += '-';
    return dir / (clean + extension);
}

}  // namespace sorvolith::files
