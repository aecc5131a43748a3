/*
 * Pins down how the hex, Base64, MAC address and string-cutting helpers treat odd, empty and
 * malformed input. Most tests walk a table of inputs and exact results with EXPECT, so one failing
 * row does not hide the rows after it. The tests share no fixture and can run in any order. The
 * two hex readers differ on purpose-made rows here, so one cannot stand in for the other.
 */
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "platform/foundation/Console.h"
#include "tools/extensions/Base64.h"
#include "tools/extensions/DataExtension.h"
#include "tools/extensions/StringExtension.h"

using tools::DataExtension;
using tools::StringExtension;
using Bytes = std::vector<uint8_t>;

// Each pair is read like a number: leading blanks are skipped and reading stops at the first bad
// character, so "1z" gives 1 and "zz" gives 0. A last single character is dropped: "10 55" splits
// into "10", " 5" and a lone "5", which leaves 0x10, 0x05.
TEST(DataExtension, ReadsHexLenientlyPairByPair) {
    struct Row { const char* text; Bytes expected; };
    const Row rows[] = {
        {"0A1b", {0x0A, 0x1B}},
        {"abc", {0xAB}},
        {"zz12", {0x00, 0x12}},
        {"1z", {0x01}},
        {" 5", {0x05}},
        {"10 55", {0x10, 0x05}},
        {"", {}},
        {"7", {}},
        {"0x", {0x00}},
        {"\t\n", {0x00}},
        {"ff", {0xFF}},
    };
    for (const auto& r : rows) EXPECT_EQ(DataExtension::fromHexString(r.text), r.expected) << '"' << r.text << '"';
}

TEST(DataExtension, KeepsBitPatternsAndWritesLowerCaseHex) {
    const Bytes bytes{0xFF, 0x7F, 0x80};
    const std::vector<int8_t> signedBytes{-1, 127, -128};
    EXPECT_EQ(DataExtension::arrayOfBytesAES(bytes), signedBytes);
    EXPECT_EQ(DataExtension::withBytesAES(signedBytes), bytes);

    EXPECT_EQ(DataExtension::toHexStringAES(Bytes{0x0A, 0xFF}), "0aff");
    EXPECT_EQ(DataExtension::toHexStringAES(Bytes{0x00, 0x01}), "0001");
    EXPECT_EQ(DataExtension::toHexStringAES(Bytes{}), "");

    // 300 * 255 is 76500, and 76500 - 65536 leaves 10964.
    EXPECT_EQ(DataExtension::checksumAES(Bytes(300, 0xFF)), 10964) << "sum wraps at 65536";
    EXPECT_EQ(DataExtension::checksumAES(Bytes{}), 0);
}

// Unlike fromHexString, this reader keeps a last single digit ("ABC" ends in 12) and gives 0 for "
// 5". Results are signed: 0xAB is 171, and 171 - 256 is -85.
TEST(StringExtension, ConvertsKeyTextToSignedBytes) {
    struct Row { const char* text; std::vector<int8_t> expected; };
    const Row rows[] = {
        {"00ff10", {0, -1, 16}},
        {"ABC", {-85, 12}},
        {"g1", {0}},
        {"1g", {1}},
        {" 5", {0}},
        {"", {}},
        {"f", {15}},
        {"80", {-128}},
    };
    for (const auto& r : rows) EXPECT_EQ(StringExtension::aeskeyconversion(r.text), r.expected) << '"' << r.text << '"';
}

// Colons go between pairs, never at the end, even when the last pair is incomplete. Removal drops
// more than colons: only ASCII letters and digits stay, with their case unchanged.
TEST(StringExtension, MacAddressTexts) {
    struct Row { std::string got; std::string expected; };
    const Row rows[] = {
        {StringExtension::addDoublePoint("544A12345678"), "54:4A:12:34:56:78"},
        {StringExtension::addDoublePoint("ABC"), "AB:C"},
        {StringExtension::addDoublePoint(""), ""},
        {StringExtension::removeDoublePoint("54:4a:12:34:56:78"), "544a12345678"},
        {StringExtension::removeDoublePoint("AB:CD"), "ABCD"},
        {StringExtension::removeDoublePoint("a-b c\xC3\xA9!9"), "abc9"},
    };
    for (const auto& r : rows) EXPECT_EQ(r.got, r.expected);
}

TEST(StringExtension, Base64RoundTripsWithLineBreaks) {
    const std::string ascii48(48, 'x');
    const std::string ascii49(49, 'x');
    // 48 bytes make 16 groups of 4 characters, which fill one 64-character line without a break.
    // One more byte adds CRLF and a padded group: 64 + 2 + 4 = 70.
    EXPECT_EQ(StringExtension::encodeToBase64Encoding(ascii48).size(), 64u);
    const auto long49 = StringExtension::encodeToBase64Encoding(ascii49);
    // Has to stop the test on failure, because substr(64, 2) throws on a text shorter than 64.
    ASSERT_EQ(long49.size(), 70u);
    EXPECT_EQ(long49.substr(64, 2), "\r\n");

    for (const std::string& text : {std::string(), std::string("a"), std::string("ab"), ascii49,
                                    std::string(500, 'q'), std::string("caf\xC3\xA9 \xE2\x82\xAC")})
        EXPECT_EQ(StringExtension::decodeFromBase64Encoding(StringExtension::encodeToBase64Encoding(text)), text);

    // Known texts, and every byte value in every position of a group.
    for (const auto& [text, expected] : std::vector<std::pair<std::string, std::string>>{
             {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="},
             {"foobar", "Zm9vYmFy"}})
        EXPECT_EQ(StringExtension::encodeToBase64Encoding(text), expected);
    std::vector<uint8_t> everyByte;
    for (int shift = 0; shift < 3; ++shift)
        for (int b = 0; b < 256; ++b) everyByte.push_back(static_cast<uint8_t>(b + shift * 85));
    EXPECT_EQ(tools::Base64::decode(tools::Base64::encode(everyByte, false)), everyByte);
    // These 24 bits split into the values 62, 63, 62, 63, the two alphabet entries that are
    // neither letters nor digits.
    EXPECT_EQ(tools::Base64::encode(std::vector<uint8_t>{0xFB, 0xFF, 0xBF}, false), "+/+/");

    // Foreign characters are dropped before groups are counted, so the first row reads as
    // "aGVsbG8=". The last row is well-formed Base64 for the single byte 0xFF, and is refused only
    // because that is not UTF-8.
    struct Row { const char* what; std::string text; std::optional<std::string> expected; };
    const Row rows[] = {
        {"characters outside the alphabet ignored", "aGV\r\nsbG8*=", "hello"},
        {"incomplete group", "aGVsbG8", std::nullopt},
        {"padding inside", "aG=sbG8=", std::nullopt},
        {"three padding characters", "aG===", std::nullopt},
        {"bytes that are not UTF-8", "/w==", std::nullopt},
    };
    for (const auto& r : rows) EXPECT_EQ(StringExtension::decodeFromBase64Encoding(r.text), r.expected) << r.what;
}

// Blanks, one sign and leading zeros are passed over before the deciding character: "+007" is
// decided by its 7, while "000" and "-" have nothing left and are false.
TEST(StringExtension, BoolValueReadsTheFirstSignificantCharacter) {
    // Must exist before the first boolValue call, or the text checked at the end would not be
    // captured.
    platform::Console::Capture capture;
    struct Row { const char* text; bool expected; };
    const Row rows[] = {
        {"yes", true}, {"true", true}, {"1", true}, {"-2", true}, {"  T", true}, {"+007", true},
        {"no", false}, {"false", false}, {"0", false}, {"000", false}, {"", false}, {"-", false},
    };
    for (const auto& r : rows) EXPECT_EQ(StringExtension::boolValue(r.text), r.expected) << '"' << r.text << '"';
    EXPECT_TRUE(capture.contains("yes")) << "the text is written to the console";
}

TEST(StringExtension, SearchesAndCuts) {
    EXPECT_EQ(StringExtension::lastIndexOf("10 03 10 03", "10 03"), 6);
    EXPECT_EQ(StringExtension::indexOf("10 03 10 03", "10 03"), 0);
    // Overlapping matches count: "aa" also begins at index 1.
    EXPECT_EQ(StringExtension::lastIndexOf("aaa", "aa"), 1);
    EXPECT_EQ(StringExtension::indexOf("abc", "C"), std::nullopt) << "case-sensitive";
    // An empty search text is never found, unlike std::string::find, which would answer 0.
    EXPECT_EQ(StringExtension::indexOf("abc", ""), std::nullopt);
    EXPECT_EQ(StringExtension::lastIndexOf("abc", ""), std::nullopt);
    EXPECT_FALSE(StringExtension::contains("abc", ""));
    EXPECT_TRUE(StringExtension::contains("abc", "bc"));
    EXPECT_EQ(StringExtension::length("10 03"), 5);
    EXPECT_EQ(StringExtension::length(""), 0);

    // A length of 0 means up to the end, so it cannot ask for an empty piece. A negative start is
    // moved to 0 without shortening the length: -3 with length 2 still gives two characters.
    const std::string buffer = "10 03 aa";
    struct Row { const char* what; int64_t start; int64_t length; std::string expected; };
    const Row rows[] = {
        {"head", 0, 2, "10"},
        {"to the end by default", 3, 0, "03 aa"},
        {"negative start from 0", -3, 2, "10"},
        {"negative start, default length: whole text", -3, 0, "10 03 aa"},
        {"length past the end is cut", 6, 10, "aa"},
        {"start at the end", 8, 0, ""},
        {"start beyond the end", 20, 2, ""},
        {"negative length", 1, -1, ""},
    };
    for (const auto& r : rows) EXPECT_EQ(StringExtension::subString(buffer, r.start, r.length), r.expected) << r.what;
    EXPECT_EQ(StringExtension::subString("1", 0, 2), "1") << "a short buffer does not begin with two characters";
    EXPECT_EQ(StringExtension::subString("", 0, 2), "");
}
