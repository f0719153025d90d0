#pragma once
// Standard-alphabet Base64 (RFC 4648) with a strict decoder.

#include <string>
#include <vector>

namespace sorvolith::presets {

// Four characters per three bytes, "=" padding, no line breaks.
std::string toBase64(const std::vector<unsigned char>& bytes);

// Strict decoding: the length must be a multiple of 4, padding only in the last group, no white space.
// On failure out keeps the bytes of the groups decoded before the failing one.
bool fromBase64(const std::string& text, std::vector<unsigned char>& out);

}  // namespace sorvolith::presets
