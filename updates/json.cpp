/*
 * Turns a complete JSON text into a tree of Value nodes, looks up string members in it and writes
 * strings back in quoted form. Reader::document starts the descent; parse picks a branch from the
 * first character and calls itself for nested items, while the string, number and literal readers
 * all advance the one shared cursor, pos. A failure travels up as false and ends as an empty
 * optional, so a half-built tree never reaches the caller. The cursor is not rewound after a
 * failure.
 */
#include "updates/json.h"

#include <locale.h>
#include <stdlib.h>

namespace sorvolith::updates::json {

namespace {

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}
bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// Numbers never depend on the host's locale (a host may well run with a decimal comma).
double toDouble(const std::string& digits) {
    // Made on the first call and kept for the life of the process, so later numbers reuse it.
    static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    if (cLocale != static_cast<locale_t>(nullptr)) return strtod_l(digits.c_str(), nullptr, cLocale);
    return std::strtod(digits.c_str(), nullptr);
}

}  // namespace

// Value is complete here, which the generated copies, moves and destruction need, since its
// members and items hold Values themselves.
Value::Value() = default;
Value::Value(const Value&) = default;
Value::Value(Value&&) noexcept = default;
Value& Value::operator=(const Value&) = default;
Value& Value::operator=(Value&&) noexcept = default;
Value::~Value() = default;

// The result is empty for a non-object, a missing key or a value that is not a string; a member
// holding "" still counts as found.
std::optional<std::string> Value::string(const std::string& key) const {
    if (kind != Object) return std::nullopt;
    for (const auto& [name, value] : members) {
        if (name != key) continue;
        if (value.kind == String) return value.text;
        // The first member of that name decides: with {"a":1,"a":"x"} a lookup of "a" gives
        // nothing.
        return std::nullopt;
    }
    return std::nullopt;
}

std::string quote(const std::string& text) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size() + 2);
    out += '"';
    for (char ch : text) {
        // Where char is signed, a byte such as 0xC3 would be negative, pass the test below 0x20
        // and index kHex out of range.
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (c < 0x20) {
                    out += "\\u00";
                    out += kHex[c >> 4];
                    out += kHex[c & 0x0F];
                } else {
                    out += ch;
                }
        }
    }
    out += '"';
    return out;
}

namespace detail {

void Reader::skipBlanks() {
    while (pos < text->size() && isBlank((*text)[pos])) ++pos;
}

// Moves pos only on a full match. What follows the word is left to the caller: "truex" matches
// here, then fails on the x.
bool Reader::literal(const char* word) {
    std::size_t p = pos;
    for (const char* w = word; *w != '\0'; ++w, ++p) {
        if (p >= text->size() || (*text)[p] != *w) return false;
    }
    pos = p;
    return true;
}

std::optional<Value> Reader::document() {
    Value out;
    if (!parse(out, 0)) return std::nullopt;
    skipBlanks();
    // Only blanks may follow the value, so "{} x" is refused.
    if (pos != text->size()) return std::nullopt;
    return out;
}

// Expects a fresh Value, and on success leaves pos just past what it read. On failure out may be
// partly filled.
bool Reader::parse(Value& out, int depth) {
    // Bounds the recursion, and with it the stack used; the outermost value has depth 0, so depth
    // kMaxDepth itself is still accepted.
    if (depth > kMaxDepth) return false;
    skipBlanks();
    if (pos >= text->size()) return false;
    const std::string& s = *text;
    switch (s[pos]) {
        case '{': {
            out.kind = Value::Object;
            ++pos;
            skipBlanks();
            // Empty objects end here only. After a comma the loop demands a key, so {"a":1,}
            // fails.
            if (pos < s.size() && s[pos] == '}') {
                ++pos;
                return true;
            }
            for (;;) {
                skipBlanks();
                std::string key;
                if (!string(key)) return false;
                skipBlanks();
                if (pos >= s.size() || s[pos] != ':') return false;
                ++pos;
                Value member;
                if (!parse(member, depth + 1)) return false;
                // Members keep their order in the text, and repeated names are all stored.
                out.members.emplace_back(std::move(key), std::move(member));
                skipBlanks();
                if (pos >= s.size()) return false;
                const char sep = s[pos++];
                if (sep == '}') return true;
                if (sep != ',') return false;
            }
        }
        case '[': {
            out.kind = Value::Array;
            ++pos;
            skipBlanks();
            if (pos < s.size() && s[pos] == ']') {
                ++pos;
                return true;
            }
            for (;;) {
                Value item;
                // After a comma a closing bracket reaches the number branch and fails there, so
                // [1,] is refused.
                if (!parse(item, depth + 1)) return false;
                out.items.push_back(std::move(item));
                skipBlanks();
                if (pos >= s.size()) return false;
                const char sep = s[pos++];
                if (sep == ']') return true;
                if (sep != ',') return false;
            }
        }
        case '"':
            out.kind = Value::String;
            return string(out.text);
        case 't':
            if (!literal("true")) return false;
            out.kind = Value::Bool;
            out.boolean = true;
            return true;
        case 'f':
            if (!literal("false")) return false;
            out.kind = Value::Bool;
            out.boolean = false;
            return true;
        case 'n':
            // Sets no kind: null keeps the one a new Value starts with.
            return literal("null");
        default:
            return numberValue(out);
    }
}

// Scans with a local p, so pos stays put unless the whole number is well formed.
bool Reader::numberValue(Value& out) {
    const std::string& s = *text;
    std::size_t p = pos;
    if (p < s.size() && s[p] == '-') ++p;
    if (p >= s.size() || !isDigit(s[p])) return false;
    if (s[p] == '0') {
        // A leading zero stands alone: "012" reads as 0 and the caller then refuses the 1.
        ++p;
    } else {
        while (p < s.size() && isDigit(s[p])) ++p;
    }
    if (p < s.size() && s[p] == '.') {
        ++p;
        if (p >= s.size() || !isDigit(s[p])) return false;
        while (p < s.size() && isDigit(s[p])) ++p;
    }
    if (p < s.size() && (s[p] == 'e' || s[p] == 'E')) {
        ++p;
        if (p < s.size() && (s[p] == '+' || s[p] == '-')) ++p;
        if (p >= s.size() || !isDigit(s[p])) return false;
        while (p < s.size() && isDigit(s[p])) ++p;
    }
    out.kind = Value::Number;
    // The scan has already fixed the form, so spellings strtod would also take, such as hex or
    // "inf", never get here; "-1.5e3" gives -1500.
    out.number = toDouble(s.substr(pos, p - pos));
    pos = p;
    return true;
}

// Appends to out, so callers pass an empty string. It checks the opening quote itself because
// object keys arrive here untested.
bool Reader::string(std::string& out) {
    const std::string& s = *text;
    if (pos >= s.size() || s[pos] != '"') return false;
    ++pos;
    for (;;) {
        if (pos >= s.size()) return false;
        const char c = s[pos++];
        if (c == '"') return true;
        // Raw control characters, a zero byte included, must be escaped; the cast keeps bytes from
        // 0x80 up out of this test.
        if (static_cast<unsigned char>(c) < 0x20) return false;
        if (c != '\\') {
            out += c;
            continue;
        }
        if (pos >= s.size()) return false;
        const char e = s[pos++];
        switch (e) {
            case '"':
            case '/':
            case '\\':
                out += e;
                break;
            case 'b':
                out += '\b';
                break;
            case 'f':
                out += '\f';
                break;
            case 'n':
                out += '\n';
                break;
            case 'r':
                out += '\r';
                break;
            case 't':
                out += '\t';
                break;
            case 'u': {
                unsigned u = 0;
                if (!hex4(u)) return false;
                // A low surrogate is valid only as the second half of a pair.
                if (u >= 0xDC00 && u <= 0xDFFF) return false;
                unsigned codePoint = u;
                if (u >= 0xD800 && u <= 0xDBFF) {
                    if (pos + 1 >= s.size() || s[pos] != '\\' || s[pos + 1] != 'u') return false;
                    pos += 2;
                    unsigned v = 0;
                    if (!hex4(v) || v < 0xDC00 || v > 0xDFFF) return false;
                    codePoint = 0x10000 + ((u - 0xD800) << 10) + (v - 0xDC00);
                }
                appendUtf8(out, codePoint);
                break;
            }
            default:
                return false;
        }
    }
}

bool Reader::hex4(unsigned& out) {
    const std::string& s = *text;
    // The first test keeps the unsigned subtraction from wrapping round.
    if (pos > s.size() || s.size() - pos < 4) return false;
    unsigned value = 0;
    for (int i = 0; i < 4; ++i) {
        const char c = s[pos++];
        unsigned digit = 0;
        if (c >= '0' && c <= '9') {
            digit = static_cast<unsigned>(c - '0');
        } else if (c >= 'a' && c <= 'f') {
            digit = static_cast<unsigned>(c - 'a' + 10);
        } else if (c >= 'A' && c <= 'F') {
            digit = static_cast<unsigned>(c - 'A' + 10);
        } else {
            return false;
        }
        // Each digit shifts the earlier ones up four bits: "00e9" ends as 0xE9.
        value = (value << 4) | digit;
    }
    out = value;
    return true;
}

// The caller passes no surrogates and nothing above 0x10FFFF, so four bytes are enough.
void Reader::appendUtf8(std::string& out, unsigned c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        // 0xE9 becomes C3 A9.
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c <= 0xFFFF) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        // 0x1F600 becomes F0 9F 98 80.
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

}  // namespace detail

}  // namespace sorvolith::updates::json
