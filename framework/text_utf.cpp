/*
 * Converts zero-terminated UTF-8 to UTF-16 in a fixed buffer, and bounded UTF-16 back to a growing
 * UTF-8 string. Both directions work one code point at a time: Utf8ToUtf16 pulls them from decode,
 * Utf16ToUtf8 joins surrogates itself and hands the result to AppendUtf8. Malformed input becomes
 * U+FFFD and the conversion goes on.
 */
#include "framework/text_utf.h"

#include <cstdint>

namespace iplug {

namespace {
// Decodes one code point; invalid sequences give U+FFFD and consume one byte.
char32_t decode(const unsigned char*& p) {
    const unsigned char c = *p;
    int extra = 0;
    char32_t cp = 0;
    if (c < 0x80) {
        ++p;
        return c;
    } else if ((c & 0xE0) == 0xC0) {
        extra = 1;
        cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
        extra = 2;
        cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
        extra = 3;
        cp = c & 0x07;
    } else {
        ++p;
        return 0xFFFD;
    }
    // F0 9F 98 80 starts with cp 0 and grows to 0x1F, 0x7D8 and 0x1F600. The terminator is no
    // continuation byte, so a sequence cut short by the end of the text stops here and nothing
    // past it is read.
    for (int i = 1; i <= extra; ++i) {
        if ((p[i] & 0xC0) != 0x80) {
            ++p;
            return 0xFFFD;
        }
        cp = (cp << 6) | (p[i] & 0x3F);
    }
    p += extra + 1;
    static constexpr char32_t kMin[4] = {0, 0x80, 0x800, 0x10000};
    // Overlong forms, surrogates and values past U+10FFFF have the right byte pattern, so the
    // whole sequence is already consumed and gives one U+FFFD.
    if (cp < kMin[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0xFFFD;
    return cp;
}

}  // namespace

void AppendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

void Utf8ToUtf16(const char* text, char16_t* out, int capacity) {
    if (!out || capacity <= 0) return;
    int n = 0;
    const auto* p = reinterpret_cast<const unsigned char*>(text ? text : "");
    while (*p) {
        const char32_t cp = decode(p);
        if (cp >= 0x10000) {
            // One unit stays reserved for the terminator: with capacity 4 and n = 2 a pair no
            // longer fits, and the output ends there.
            if (n + 2 > capacity - 1) break;
            // U+1F600 leaves v = 0xF600, which gives D83D and DE00.
            const char32_t v = cp - 0x10000;
            out[n++] = static_cast<char16_t>(0xD800 + (v >> 10));
            out[n++] = static_cast<char16_t>(0xDC00 + (v & 0x3FF));
        } else {
            if (n + 1 > capacity - 1) break;
            out[n++] = static_cast<char16_t>(cp);
        }
    }
    out[n] = 0;
}

std::string Utf16ToUtf8(const char16_t* text, int maxUnits) {
    std::string out;
    if (!text) return out;
    for (int i = 0; i < maxUnits && text[i]; ++i) {
        char32_t cp = text[i];
        if (cp >= 0xD800 && cp <= 0xDBFF) {
            // The bound is tested before the next unit is read, as a full field may have no
            // terminator. An unpaired high surrogate leaves i alone, so the following unit is
            // converted on its own.
            if (i + 1 < maxUnits && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
                cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
                ++i;
            } else {
                cp = 0xFFFD;
            }
        } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
            cp = 0xFFFD;
        }
        AppendUtf8(out, cp);
    }
    return out;
}

}  // namespace iplug
