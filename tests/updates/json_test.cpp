/*
 * Runs json::read, Value::string and json::quote over tables of short documents and compares the
 * outcome with what each row expects. A read yields an optional: a malformed or too deeply nested
 * text gives nothing, and a good one gives a Value whose kind says which of its fields to look at.
 * The tests therefore assert that there is a value before they touch it, and name the row in a
 * trace so that a failure can be found. The last test joins both directions: what quote writes,
 * the reader must turn back into the same bytes.
 */
#include "updates/json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>

namespace json = sorvolith::updates::json;
using Kind = json::Value::Kind;

namespace {

// Wraps inner in the given number of arrays, so nested(2, "1") is "[[1]]". The count must not be
// negative, since the cast would turn it into a huge length.
std::string nested(int arrays, const std::string& inner) {
    return std::string(static_cast<std::size_t>(arrays), '[') + inner +
           std::string(static_cast<std::size_t>(arrays), ']');
}

// One document and the kind its outermost value must have. The kind is held as an int, which works
// because the enumerators convert to it implicitly.
struct Accepted {
    const char* name;
    std::string doc;
    int kind;
};

TEST(JsonReader, AcceptsWellFormedDocuments) {
    const Accepted cases[] = {
        {"empty object", "{}", Kind::Object},
        {"empty array", "[]", Kind::Array},
        {"blanks around", " \t\r\n{ \"a\" : [ 1 , 2 ] }\n\r\t ", Kind::Object},
        {"empty array with blanks", "[ \n ]", Kind::Array},
        {"zero", "0", Kind::Number},
        {"minus zero", "-0", Kind::Number},
        {"true", "true", Kind::Bool},
        {"false", "false", Kind::Bool},
        {"null", "null", Kind::Null},
        {"string", "\"x\"", Kind::String},
        {"empty key", "{\"\":1}", Kind::Object},
        {"fraction and exponent", "-12.5e+3", Kind::Number},
        {"capital exponent", "1E-2", Kind::Number},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto v = json::read(c.doc);
        // A fatal assertion, because the next line dereferences the optional. It leaves the whole
        // test, so later rows do not run after a failure here.
        ASSERT_TRUE(v.has_value());
        EXPECT_EQ(v->kind, c.kind);
    }
}

// Out-of-range numbers are accepted, not refused: 1e999 becomes infinity with its sign kept and
// 1e-999 becomes zero.
TEST(JsonReader, NumbersReadTheirValues) {
    struct Case {
        std::string doc;
        double value;
    } cases[] = {
        {"0", 0.0},   {"-12.5e+3", -12500.0}, {"1E-2", 0.01},        {"123456789", 123456789.0},
        {"0.5", 0.5}, {"1e999", HUGE_VAL},    {"-1e999", -HUGE_VAL}, {"1e-999", 0.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.doc);
        const auto v = json::read(c.doc);
        ASSERT_TRUE(v.has_value());
        ASSERT_EQ(v->kind, Kind::Number);
        // Compared exactly, without a tolerance, so 1E-2 must come out as the very double that the
        // compiler makes of 0.01.
        EXPECT_EQ(v->number, c.value);
    }
    // Minus zero compares equal to zero, so a row in the table could not tell them apart; the sign
    // bit has to be looked at.
    const auto minusZero = json::read("-0");
    ASSERT_TRUE(minusZero.has_value());
    EXPECT_TRUE(std::signbit(minusZero->number));
    const auto tiny = json::read("4e-320");  // a denormal, kept
    ASSERT_TRUE(tiny.has_value());
    EXPECT_GT(tiny->number, 0.0);
}

TEST(JsonReader, StringsDecodeEscapesAndKeepRawBytes) {
    struct Case {
        std::string doc;
        std::string text;
    } cases[] = {
        {"\"\\ud83d\\ude00\"", "\xF0\x9F\x98\x80"},
        {"\"\\u00e9\"", "\xC3\xA9"},
        {"\"\\u00E9\"", "\xC3\xA9"},
        {"\"\\u0041\\u07ff\\u0800\\uffff\"", "A\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF"},
        {"\"\\\"\\\\\\/\\b\\f\\n\\r\\t\"", "\"\\/\b\f\n\r\t"},
        {"\"a\\u0000b\"", std::string("a\0b", 3)},
        {"\"\xE9\xFF\"", "\xE9\xFF"},  // not UTF-8, still kept as is
        {"\"\x7F\"", "\x7F"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.doc);
        const auto v = json::read(c.doc);
        ASSERT_TRUE(v.has_value());
        ASSERT_EQ(v->kind, Kind::String);
        EXPECT_EQ(v->text, c.text);
    }
}

TEST(JsonReader, RejectsMalformedDocuments) {
    // Besides wrong grammar, the rows cover texts that stop in the middle of a token or escape,
    // half surrogate pairs, raw control bytes inside strings and anything but blanks after the
    // value. The last row has an explicit length of 3 so that its zero byte belongs to the
    // document.
    const std::string rejected[] = {
        "",
        " \t\r\n",
        "{} x",
        "{}{}",
        "{,}",
        "[1,]",
        "{\"a\":1,}",
        "[,1]",
        "{\"a\" 1}",
        "{1:2}",
        "{a:1}",
        "01",
        "-01",
        "1.",
        ".5",
        "+1",
        "-",
        "1e",
        "1e+",
        "NaN",
        "Infinity",
        "-Infinity",
        "0x10",
        "tru",
        "nul",
        "fals",
        "nullx",
        "[nullx]",
        "True",
        "\"\\ud83d\"",
        "\"\\ude00\"",
        "\"\\ud83d\\u0041\"",
        "\"\\ud83dx\"",
        "\"\\ud83d\\",
        "\"\\x\"",
        "\"\\u12\"",
        "\"\\u12g4\"",
        "\"a\tb\"",
        "\"a\nb\"",
        "\"unterminated",
        "\"\\",
        "[1 2]",
        "{\"a\":1 \"b\":2}",
        "[",
        "{",
        "{\"a\"",
        "{\"a\":",
        "\xEF\xBB\xBF{}",  // a byte-order mark is not a blank
        std::string("{}\0", 3),
    };
    for (const auto& doc : rejected) {
        // PrintToString shows control bytes and an empty text visibly in the trace.
        SCOPED_TRACE(::testing::PrintToString(doc));
        EXPECT_FALSE(json::read(doc).has_value());
    }
}

TEST(JsonReader, DepthIsLimitedToNineLevels) {
    // Scalars count as a level too. Nine nested arrays fit, but a number inside them would be
    // level ten and is refused. With seven arrays around {"a":1} the object is level eight and its
    // number level nine, which still fits; one more array is too many. The row names count depth
    // from zero.
    struct Case {
        const char* name;
        std::string doc;
        bool accepted;
    } cases[] = {
        {"nine empty arrays", nested(9, ""), true},
        {"eight arrays around a number", nested(8, "1"), true},
        {"nine arrays around a number", nested(9, "1"), false},
        {"ten empty arrays", nested(10, ""), false},
        {"empty object at depth eight", nested(8, "{}"), true},
        {"empty object at depth nine", nested(9, "{}"), false},
        {"member value at depth eight", nested(7, "{\"a\":1}"), true},
        {"member value at depth nine", nested(8, "{\"a\":1}"), false},
        {"a thousand arrays", nested(1000, ""), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(json::read(c.doc).has_value(), c.accepted);
    }
}

TEST(JsonReader, ObjectsKeepEveryMemberInOrder) {
    // The key b stands twice on purpose: the reader neither merges nor refuses duplicates, and the
    // lookup by key relies on finding them in document order.
    const auto v = json::read(R"({"b":1,"a":[true,null],"b":"two"})");
    ASSERT_TRUE(v.has_value());
    ASSERT_EQ(v->members.size(), 3u);
    EXPECT_EQ(v->members[0].first, "b");
    EXPECT_EQ(v->members[1].first, "a");
    EXPECT_EQ(v->members[2].first, "b");
    ASSERT_EQ(v->members[1].second.items.size(), 2u);
    EXPECT_TRUE(v->members[1].second.items[0].boolean);
    EXPECT_EQ(v->members[1].second.items[1].kind, Kind::Null);
    EXPECT_EQ(v->members[2].second.text, "two");
}

TEST(JsonValue, StringLookupTakesOnlyTheFirstMemberOfAKey) {
    // The lookup stops at the first member with the key, even if that one is not a string:
    // {"a":1,"a":"x"} gives nothing rather than "x".
    struct Case {
        const char* name;
        std::string doc;
        std::optional<std::string> found;
    } cases[] = {
        {"string member", R"({"a":"x"})", "x"},
        {"first of two strings", R"({"a":"x","a":"y"})", "x"},
        {"number shadows a later string", R"({"a":1,"a":"x"})", std::nullopt},
        {"no such member", R"({"b":"x"})", std::nullopt},
        {"not an object", R"(["a","x"])", std::nullopt},
        {"key differs in case", R"({"A":"x"})", std::nullopt},
        {"null member", R"({"a":null})", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto v = json::read(c.doc);
        ASSERT_TRUE(v.has_value());
        EXPECT_EQ(v->string("a"), c.found);
    }
}

TEST(JsonQuote, EscapesOnlyWhatItMust) {
    struct Case {
        std::string text;
        std::string quoted;
    } cases[] = {
        {"", "\"\""},
        {"\x08\x0C\x1F", "\"\\u0008\\u000c\\u001f\""},
        {"\"\\", "\"\\\"\\\\\""},
        {"\n\r\t", "\"\\n\\r\\t\""},
        {std::string("\0\x01", 2), "\"\\u0000\\u0001\""},
        {"/\x7F\xE9", "\"/\x7F\xE9\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.text));
        EXPECT_EQ(json::quote(c.text), c.quoted);
    }
}

TEST(JsonQuote, ReadingBackGivesTheSameBytes) {
    std::string every;
    // Every byte value once, including zero and sequences that are not UTF-8.
    for (int b = 0; b < 256; ++b) every += static_cast<char>(b);
    // The seed is fixed, so a failing text comes up again on the next run.
    std::mt19937 random(7);
    std::vector<std::string> texts{every, "{\"sorvoauto-mixer\":{\"version\":\"1.0.1\"}}"};
    for (int i = 0; i < 200; ++i) {
        std::string t(random() % 64, '\0');
        for (char& c : t) c = static_cast<char>(random() & 0xFF);
        texts.push_back(t);
    }
    for (const auto& text : texts) {
        const std::string literal = json::quote(text);
        // The reader holds a pointer to the literal, which must stay alive while it is used.
        json::detail::Reader reader{&literal, 0};
        std::string back;
        ASSERT_TRUE(reader.string(back));
        // The closing quote is consumed and nothing of the literal is left over.
        EXPECT_EQ(reader.pos, literal.size());
        EXPECT_EQ(back, text);
        // The literal is also a whole document, and blank-free but for the bytes it carries.
        const auto doc = json::read(literal);
        ASSERT_TRUE(doc.has_value());
        EXPECT_EQ(doc->text, text);
    }
}

}  // namespace
