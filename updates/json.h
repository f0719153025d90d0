// A small, strict JSON reader and a string quoter for the update notice.
//
// The reader accepts one whole document or nothing: no position or reason is ever reported. Nesting is
// limited to nine levels (the top value is depth 0), which bounds the recursion. Strings keep their bytes
// as they are (no UTF-8 validation); escapes are decoded, "\u0000" included.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace sorvolith::updates::json {

struct Value {
    enum Kind : int { Null = 0, Bool = 1, Number = 2, String = 3, Array = 4, Object = 5 };

    // Defined out of line: the members vector holds pairs of this very type, which must be complete first.
    Value();
    Value(const Value&);
    Value(Value&&) noexcept;
    Value& operator=(const Value&);
    Value& operator=(Value&&) noexcept;
    ~Value();

    int kind = Null;
    bool boolean = false;
    double number = 0.0;
    std::string text;
    std::vector<Value> items;
    std::vector<std::pair<std::string, Value>> members;

    // The text of the first member named key when that member is a String; nothing otherwise (also when this
    // value is not an Object). Later members with the same key are never looked at.
    std::optional<std::string> string(const std::string& key) const;
};

// The JSON string literal of text: quotes, backslashes and control bytes escaped, every other byte as is.
std::string quote(const std::string& text);

namespace detail {

// One-shot reader over a text it does not own; build it with pos 0 and call document() once.
struct Reader {
    static constexpr int kMaxDepth = 8;

    const std::string* text = nullptr;
    std::size_t pos = 0;

    std::optional<Value> document();
    bool parse(Value& out, int depth);
    bool string(std::string& out);
    bool hex4(unsigned& out);
    static void appendUtf8(std::string& out, unsigned codePoint);

private:
    void skipBlanks();
    bool literal(const char* word);
    bool numberValue(Value& out);
};

}  // namespace detail

// Reads text as one complete document; the usual way to call the reader.
inline std::optional<Value> read(const std::string& text) {
    detail::Reader reader{&text, 0};
    return reader.document();
}

}  // namespace sorvolith::updates::json
