/*
 * Converts bytes to Base64 text and back, 24 bits at a time: three bytes on one side, four 6-bit
 * digits on the other. The encoder indexes the alphabet directly; the decoder looks characters up
 * in a reverse table built from that same string at compile time, so the two cannot disagree.
 * Neither direction keeps state between calls.
 */
#include "presets/base64.h"

#include <array>
#include <cstdint>

namespace sorvolith::presets {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Value of each byte as a Base64 digit, -1 for anything outside the alphabet ("=" included).
constexpr std::array<int8_t, 256> makeDigits() {
    std::array<int8_t, 256> digits{};
    for (auto& d : digits) d = -1;
    for (int i = 0; i < 64; ++i) digits[static_cast<unsigned char>(kAlphabet[i])] = static_cast<int8_t>(i);
    return digits;
}
constexpr std::array<int8_t, 256> kDigits = makeDigits();

int digitOf(char c) {
    // The cast keeps the index in 0 to 255; where char is signed, a byte such as 0xC3 would
    // otherwise index below the table.
    return kDigits[static_cast<unsigned char>(c)];
}

}  // namespace

std::string toBase64(const std::vector<unsigned char>& bytes) {
    std::string text;
    text.reserve((bytes.size() + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const uint32_t v = (uint32_t(bytes[i]) << 16) | (uint32_t(bytes[i + 1]) << 8) | bytes[i + 2];
        text += kAlphabet[(v >> 18) & 63];
        text += kAlphabet[(v >> 12) & 63];
        text += kAlphabet[(v >> 6) & 63];
        text += kAlphabet[v & 63];
    }
    const size_t rest = bytes.size() - i;
    if (rest == 1) {
        // One byte fills two digits, the second padded with four zero bits: 0x4D gives 19 and 16,
        // so the text is "TQ==".
        const uint32_t v = uint32_t(bytes[i]) << 16;
        text += kAlphabet[(v >> 18) & 63];
        text += kAlphabet[(v >> 12) & 63];
        text += "==";
    } else if (rest == 2) {
        const uint32_t v = (uint32_t(bytes[i]) << 16) | (uint32_t(bytes[i + 1]) << 8);
        text += kAlphabet[(v >> 18) & 63];
        text += kAlphabet[(v >> 12) & 63];
        text += kAlphabet[(v >> 6) & 63];
        text += '=';
    }
    return text;
}

bool fromBase64(const std::string& text, std::vector<unsigned char>& out) {
    out.clear();
    if (text.size() % 4 != 0) return false;
    out.reserve(text.size() / 4 * 3);
    for (size_t g = 0; g < text.size(); g += 4) {
        const bool last = g + 4 == text.size();
        // Padding is only allowed at the end of the last group: "x x x =" or "x x = =".
        int carried = 3;
        // For "TQ==" carried is 1, so two digits are read and one byte comes out. A "=" anywhere
        // else reaches digitOf, gets -1 and fails the whole text.
        if (last && text[g + 3] == '=') carried = text[g + 2] == '=' ? 1 : 2;
        uint32_t v = 0;
        for (int k = 0; k < carried + 1; ++k) {
            const int d = digitOf(text[g + k]);
            if (d < 0) return false;
            v |= uint32_t(d) << (18 - 6 * k);
        }
        out.push_back(static_cast<unsigned char>(v >> 16));
        if (carried >= 2) out.push_back(static_cast<unsigned char>(v >> 8));
        if (carried >= 3) out.push_back(static_cast<unsigned char>(v));
    }
    return true;
}

}  // namespace sorvolith::presets
