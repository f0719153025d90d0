/*
 * Checks the Base64 encoder and decoder against known text, against each other and against
 * malformed input. Decoding reports success by its return value and writes bytes through an output
 * vector, so tests fill that vector beforehand to show that old contents are replaced. Refused
 * text still leaves the bytes of the groups decoded before the bad one.
 */
#include "presets/base64.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using sorvolith::presets::fromBase64;
using sorvolith::presets::toBase64;

std::vector<unsigned char> bytesOf(const std::string& s) {
    return {s.begin(), s.end()};
}

struct Vector {
    const char* plain;
    const char* encoded;
};

// RFC 4648 section 10.
const Vector kRfcVectors[] = {
    {"", ""},
    {"f", "Zg=="},
    {"fo", "Zm8="},
    {"foo", "Zm9v"},
    {"foob", "Zm9vYg=="},
    {"fooba", "Zm9vYmE="},
    {"foobar", "Zm9vYmFy"},
};

TEST(Base64, EncodesAndDecodesRfcVectors) {
    for (const auto& v : kRfcVectors) {
        EXPECT_EQ(toBase64(bytesOf(v.plain)), v.encoded) << v.plain;
        std::vector<unsigned char> out{'x'};
        EXPECT_TRUE(fromBase64(v.encoded, out)) << v.encoded;
        EXPECT_EQ(out, bytesOf(v.plain)) << v.encoded;
    }
}

TEST(Base64, RoundTripsEveryByteValueAtEveryTailLength) {
    std::vector<unsigned char> bytes;
    // Values run downwards from 255, so even the shortest prefixes hold high bytes.
    for (int i = 0; i < 256; ++i) bytes.push_back(static_cast<unsigned char>(255 - i));
    // Both the short and the long lengths leave remainders 1, 2 and 0 modulo 3; only 256 covers
    // all byte values.
    for (size_t len : {size_t(1), size_t(2), size_t(3), size_t(254), size_t(255), size_t(256)}) {
        const std::vector<unsigned char> part(bytes.begin(), bytes.begin() + static_cast<long>(len));
        const std::string text = toBase64(part);
        // Each started group of three bytes gives four characters: 256 bytes make 86 groups, so
        // 344 characters.
        EXPECT_EQ(text.size(), (len + 2) / 3 * 4);
        EXPECT_EQ(text.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="),
                  std::string::npos);
        std::vector<unsigned char> back;
        ASSERT_TRUE(fromBase64(text, back));
        EXPECT_EQ(back, part);
    }
}

TEST(Base64, UsesPlusAndSlashForTheTopDigits) {
    // The 16 bits split into 62, 63 and, after two zero bits of fill, 60: plus, slash and 8.
    EXPECT_EQ(toBase64({0xFB, 0xFF}), "+/8=");
    std::vector<unsigned char> out;
    ASSERT_TRUE(fromBase64("+/8=", out));
    EXPECT_EQ(out, (std::vector<unsigned char>{0xFB, 0xFF}));
}

struct Rejected {
    std::string text;
    const char* why;
    size_t keptBytes;  // bytes of the groups before the failing one
};

TEST(Base64, RejectsEverythingOutsideStrictForm) {
    // A bad length is refused before any decoding, so "Zm9vY" keeps nothing despite its good first
    // group. The zero-byte case passes its length explicitly, or the string would end at the zero.
    const Rejected cases[] = {
        {"Zm9vY", "five characters", 0},
        {"Zm9", "length not a multiple of four", 0},
        {"Zg==Zm9v", "padding in a group that is not the last", 0},
        {"Zm9vZg=a", "= third but not fourth", 3},
        {"Zm=v", "= in the third place of a full group", 0},
        {"====", "only padding", 0},
        {"Z===", "three padding characters", 0},
        {"=m9v", "= first", 0},
        {"Zm9v Zg=", "space", 3},
        {"Zm9v\nZg=", "line break", 3},
        {"Zm9vYmFy\r\nAA", "line end inside", 6},
        {"Zm9-", "URL-safe minus", 0},
        {"Zm9_", "URL-safe underscore", 0},
        {"Zm9vZm\t=", "tab", 3},
        {"Zm9vYmF\xC3", "byte above 0x7F", 3},
        {std::string("Zm9vYm\0y", 8), "zero byte", 3},
    };
    for (const auto& c : cases) {
        // Seven bytes match none of the expected counts, so an untouched vector fails the size
        // check.
        std::vector<unsigned char> out{1, 2, 3, 4, 5, 6, 7};
        EXPECT_FALSE(fromBase64(c.text, out)) << c.why;
        EXPECT_EQ(out.size(), c.keptBytes) << c.why;
    }
}

TEST(Base64, LeavesUncheckedBitsOfTheLastCharacterAlone) {
    // "Zh==" carries the same byte as "Zg==" plus four non-zero spare bits; only the carried bits count.
    std::vector<unsigned char> out;
    ASSERT_TRUE(fromBase64("Zh==", out));
    EXPECT_EQ(out, bytesOf("f"));
    // Here two spare bits are set: 9 is digit 61, where the encoder would write 8, digit 60.
    ASSERT_TRUE(fromBase64("Zm9=", out));
    EXPECT_EQ(out, bytesOf("fo"));
}

TEST(Base64, EmptyTextDecodesToNothing) {
    std::vector<unsigned char> out{9, 9};
    EXPECT_TRUE(fromBase64("", out));
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(toBase64({}), "");
}

}  // namespace
