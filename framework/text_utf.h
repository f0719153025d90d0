#pragma once
// UTF-8 <-> UTF-16 for the VST3 string fields.

#include <cstddef>
#include <string>

namespace iplug {

// Writes at most capacity - 1 UTF-16 units and a terminator; never splits a surrogate pair.
// Appends the UTF-8 bytes of the code point cp (at most U+10FFFF).
void AppendUtf8(std::string& out, char32_t cp);

void Utf8ToUtf16(const char* text, char16_t* out, int capacity);
// Reads up to maxUnits units or the terminator; unpaired surrogates become U+FFFD.
std::string Utf16ToUtf8(const char16_t* text, int maxUnits);

}  // namespace iplug
