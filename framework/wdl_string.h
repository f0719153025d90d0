/*
 * Keeps text in a std::string and hands it out as a C string. Null text is stored as empty, and a
 * limit of zero or less means no limit in Set and Append, while the printf-style calls return
 * nothing for a limit of 1 or less. Those calls let vformat finish its result before the stored
 * text changes, so an argument may point into the same object's Get().
 */
#pragma once
// Growable text buffers with the small interface the plug-in code uses.

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

class WDL_String {
public:
    WDL_String() = default;
    WDL_String(const char* text) { Set(text); }  // NOLINT(google-explicit-constructor)

    void Set(const char* text, int maxLength = 0) {
        text_.assign(text ? text : "");
        if (maxLength > 0 && static_cast<int>(text_.size()) > maxLength) text_.resize(static_cast<size_t>(maxLength));
    }
    void Append(const char* text, int maxLength = 0) {
        WDL_String add;
        add.Set(text, maxLength);
        text_ += add.text_;
    }
    // printf-style; the result holds at most maxLength - 1 bytes, like a buffer of maxLength bytes.
    void SetFormatted(int maxLength, const char* format, ...) __attribute__((format(printf, 3, 4))) {
        va_list args;
        va_start(args, format);
        text_ = vformat(maxLength, format, args);
        va_end(args);
    }
    void AppendFormatted(int maxLength, const char* format, ...) __attribute__((format(printf, 3, 4))) {
        va_list args;
        va_start(args, format);
        text_ += vformat(maxLength, format, args);
        va_end(args);
    }
    const char* Get() const { return text_.c_str(); }
    int GetLength() const { return static_cast<int>(text_.size()); }
    // Growing pads with zero bytes, which GetLength counts but a C-string reader of Get() stops
    // at.
    void SetLen(int length) { text_.resize(length < 0 ? 0 : static_cast<size_t>(length)); }
    // A length past the end removes what is there; a position at or past the end changes nothing.
    void DeleteSub(int position, int length) {
        if (position < 0 || position >= GetLength() || length <= 0) return;
        text_.erase(static_cast<size_t>(position), static_cast<size_t>(length));
    }
    bool operator==(const WDL_String& other) const { return text_ == other.text_; }
    bool operator!=(const WDL_String& other) const { return text_ != other.text_; }

private:
    static std::string vformat(int maxLength, const char* format, va_list args) {
        if (maxLength <= 1 || !format) return {};
        std::string out(static_cast<size_t>(maxLength), '\0');
        const int written = std::vsnprintf(out.data(), out.size(), format, args);
        // vsnprintf returns the length it wanted, not what it stored: ten characters with
        // maxLength 8 return 10, but 7 are kept. A negative return gives empty text.
        out.resize(written < 0 ? 0 : std::min(static_cast<size_t>(written), out.size() - 1));
        return out;
    }
    std::string text_;
};

// Same interface; the original distinction is an allocation strategy that does not matter here.
class WDL_FastString : public WDL_String {
public:
    using WDL_String::WDL_String;
};
