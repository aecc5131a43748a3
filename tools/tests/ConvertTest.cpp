/*
 * Pins down the conversions between byte arrays and numbers, hex text and coordinates, together
 * with the array slicing and copying they rest beside. Calls expected to succeed are evaluated
 * while their table is built and compared row by row afterwards; calls expected to throw are
 * stored as functions or run inside the loop. The tests keep two kinds of bad input apart: some
 * positions and digits raise a ConvertError, while oversized lengths are cut and unreadable hex
 * text gives an empty result.
 */
#include <cmath>
#include <functional>
#include <optional>

#include <gtest/gtest.h>

#include "platform/foundation/Console.h"
#include "tools/math/Convert.h"

using tools::Convert;
using Bytes = std::vector<uint8_t>;
using Case = Convert::ConvertError::Case;

TEST(Convert, ReadsLittleEndianFields) {
    const Bytes ones{0xFF, 0xFF, 0xFF, 0xFF};
    const Bytes topBit{0x00, 0x00, 0x00, 0x80};
    const Bytes six{0x01, 0x02, 0x03, 0x04, 0x05, 0x06};
    // Both columns are 64 bits wide so that signed and unsigned readings of the same four bytes
    // stay distinct: FF FF FF FF is -1 from toInt32 but 4294967295 from toInt.
    struct Row { const char* what; int64_t got; int64_t expected; };
    const Row rows[] = {
        {"toShort from a buffer", Convert::toShort(Bytes{0x34, 0x12}, 0), 0x1234},
        {"toShort from two bytes", Convert::toShort(0x34, 0x12), 0x1234},
        {"toShort at an index", Convert::toShort(six, 4), 0x0605},
        {"toInt32 of all ones is -1", Convert::toInt32(ones, 0), -1},
        {"toInt of all ones is unsigned", Convert::toInt(ones, 0), 4294967295},
        {"toUnsignedInt at index of all ones", Convert::toUnsignedInt(ones, 0), 4294967295},
        {"toUnsignedInt of all ones", Convert::toUnsignedInt(ones), 4294967295},
        {"toInt32 of the top bit is the minimum", Convert::toInt32(topBit, 0), -2147483648LL},
        {"toInt of the top bit stays positive", Convert::toInt(topBit, 0), 2147483648LL},
        {"toUnsignedIntFromShort of all ones", Convert::toUnsignedIntFromShort(ones, 0), 65535},
        {"toUnsignedInt of one byte", Convert::toUnsignedInt(uint8_t{0xFF}), 255},
        {"toInt without index reads bytes 0 to 3 only", Convert::toInt(six), 0x04030201},
        {"toInt at index 2 of six bytes", Convert::toInt(six, 2), 0x06050403},
    };
    for (const auto& r : rows) EXPECT_EQ(r.got, r.expected) << r.what;
}

// A field must fit completely: in four bytes a 16-bit access may start at 2 at the latest and a
// 32-bit access only at 0. Index 3 for a short would need a byte 4 that does not exist.
TEST(Convert, PositionsOutsideTheArrayThrowInsteadOfReadingOrWriting) {
    Bytes four(4, 0xAA);
    const Bytes empty;
    // The calls are wrapped so that each one runs inside the try block below; made while the table
    // is built, the first throw would end the test.
    struct Row { const char* what; std::function<void()> call; };
    const Row rows[] = {
        {"short read running past the end", [&] { Convert::toShort(four, 3); }},
        {"short read at a negative index", [&] { Convert::toShort(four, -1); }},
        {"int read running past the end", [&] { Convert::toInt(four, 1); }},
        {"int read of a short array", [&] { Convert::toInt(Bytes{1, 2, 3}); }},
        {"int32 read of an empty array", [&] { Convert::toInt32(empty, 0); }},
        {"unsigned read far beyond the end", [&] { Convert::toUnsignedInt(four, 1000); }},
        {"unsigned short read at the last byte", [&] { Convert::toUnsignedIntFromShort(four, 3); }},
        {"16-bit write past the end", [&] { Convert::toByte(uint16_t{1}, four, 3); }},
        {"32-bit write past the end", [&] { Convert::toByte(int64_t{1}, four, 1); }},
        {"32-bit write at a negative offset", [&] { Convert::toByteL(1, four, -1); }},
        {"huge offset does not wrap around", [&] { Convert::toByteL(1, four, INT64_MAX); }},
        {"slice from a negative start", [&] { Convert::resizeArray(four, -1); }},
        {"slice with length from a negative start", [&] { Convert::resizeArray(four, -2, 3); }},
    };
    for (const auto& r : rows) {
        try {
            r.call();
            // Records the failure without leaving the test, so the remaining rows still run.
            ADD_FAILURE() << r.what << ": no error";
        } catch (const Convert::ConvertError& e) {
            EXPECT_EQ(e.value(), Case::ValueNonPossible) << r.what;
        }
    }
    // The range has to be checked before the first byte is stored: a 16-bit write of 1 at offset 3
    // would otherwise turn the last 0xAA into 0x01 and only then fail.
    EXPECT_EQ(four, Bytes(4, 0xAA)) << "a refused write leaves the buffer as it was";
}

TEST(Convert, WritesLittleEndianFields) {
    EXPECT_EQ(Convert::toByte(uint16_t{4660}), (Bytes{0x34, 0x12}));
    EXPECT_EQ(Convert::toByte(int64_t{-1}), (Bytes{0xFF, 0xFF, 0xFF, 0xFF}));
    // 4886718345 is 0x123456789; its low 32 bits are 0x23456789, written lowest byte first.
    EXPECT_EQ(Convert::toByte(int64_t{4886718345}), (Bytes{0x89, 0x67, 0x45, 0x23})) << "bits above 31 dropped";

    Bytes buff(8, 0xAA);
    // 4294967298 is 2^32 + 2, so only the 2 is left in 32 bits. It fills positions 3 to 6, and the
    // 0xAA on either side shows that the neighbours are not touched.
    Convert::toByteL(4294967298, buff, 3);
    EXPECT_EQ(buff, (Bytes{0xAA, 0xAA, 0xAA, 0x02, 0x00, 0x00, 0x00, 0xAA}));

    Bytes word(4, 0);
    const Bytes copy = Convert::toByte(uint16_t{0xBEEF}, word, 1);
    EXPECT_EQ(word, (Bytes{0x00, 0xEF, 0xBE, 0x00})) << "changed in place";
    EXPECT_EQ(copy, word) << "returned copy matches";

    Bytes six(6, 0);
    Convert::toByte(int64_t{0x11223344}, six, 2);
    EXPECT_EQ(six, (Bytes{0, 0, 0x44, 0x33, 0x22, 0x11})) << "last position that fits";
}

// A start beyond the end yields an empty slice, not an error. A negative start is refused only
// when something is to be taken: -1 with length 0 gives nothing, whereas -2 with length 3 throws
// in the test of positions above.
TEST(Convert, SlicesAndJoinsArrays) {
    const Bytes three{1, 2, 3};
    const Bytes four{1, 2, 3, 4};
    struct Row { const char* what; Bytes got; Bytes expected; };
    const Row rows[] = {
        {"tail from 1", Convert::resizeArray(three, 1), {2, 3}},
        {"tail from the end", Convert::resizeArray(three, 3), {}},
        {"tail from beyond the end", Convert::resizeArray(three, 5), {}},
        {"tail of an absent array", Convert::resizeArray(std::optional<Bytes>{}, 0), {}},
        {"tail of an empty array", Convert::resizeArray(Bytes{}, 0), {}},
        {"slice from 1 for 2", Convert::resizeArray(four, 1, 2), {2, 3}},
        {"slice cut at the end", Convert::resizeArray(four, 2, 10), {3, 4}},
        {"slice of length 0", Convert::resizeArray(four, 1, 0), {}},
        {"slice of negative length", Convert::resizeArray(four, 1, -1), {}},
        {"slice with negative start but nothing taken", Convert::resizeArray(four, -1, 0), {}},
        {"cat empty and one", Convert::ArrayCat(Bytes{}, Bytes{1}), {1}},
        {"cat one and empty", Convert::ArrayCat(Bytes{1}, Bytes{}), {1}},
        {"cat two and one", Convert::ArrayCat(Bytes{1, 2}, Bytes{3}), {1, 2, 3}},
        {"cat empty and empty", Convert::ArrayCat(Bytes{}, Bytes{}), {}},
    };
    for (const auto& r : rows) EXPECT_EQ(r.got, r.expected) << r.what;

    const std::vector<uint16_t> words{10, 20, 30};
    EXPECT_EQ(Convert::resizeArray(words, 1, 1), std::vector<uint16_t>{20}) << "other element types slice alike";
}

TEST(Convert, ArrayCopyReadsASnapshotAndRefusesRangesOutside) {
    Bytes same{1, 2, 3, 4, 5};
    // Moves elements 0 to 3 one place up within the same array. A plain forward loop would read
    // what it had just written and end with {1, 1, 1, 1, 1}.
    tools::arrayCopy(same, 0, same, 1, 4);
    EXPECT_EQ(same, (Bytes{1, 1, 2, 3, 4})) << "overlapping copy reads the source as it stood";

    std::vector<int64_t> target(3, 0);
    tools::arrayCopy(std::vector<int64_t>{7, 8}, 0, target, 1, 2);
    EXPECT_EQ(target, (std::vector<int64_t>{0, 7, 8}));
    // Target index 5 lies outside the three elements, yet with size 0 this must not throw.
    tools::arrayCopy(std::vector<int64_t>{}, 0, target, 5, 0);
    EXPECT_EQ(target, (std::vector<int64_t>{0, 7, 8})) << "size 0 copies nothing";

    const Bytes src{1, 2, 3};
    Bytes dst(3, 9);
    // The last row needs care in the range check: 1 + INT64_MAX does not fit into int64_t, so
    // comparing the sum of index and size with the array's length would not do.
    struct Row { const char* what; int64_t srcIndex; int64_t targetIndex; int64_t size; };
    const Row rows[] = {
        {"negative size", 0, 0, -1},
        {"source runs past its end", 2, 0, 2},
        {"target runs past its end", 0, 2, 2},
        {"negative source index", -1, 0, 1},
        {"negative target index", 0, -1, 1},
        {"size that would overflow the index sum", 1, 0, INT64_MAX},
    };
    for (const auto& r : rows) {
        EXPECT_THROW(tools::arrayCopy(src, r.srcIndex, dst, r.targetIndex, r.size), Convert::ConvertError) << r.what;
        // Compared after every row so that a partial copy shows up: with target index 2 and size
        // 2, one element would fit before the end is reached.
        EXPECT_EQ(dst, Bytes(3, 9)) << r.what;
    }
}

// toHex runs in both directions, bytes to text here and text to bytes in the next test, and the
// argument types select the overload. A size is an upper limit: 9 for three bytes is cut to 3, and
// zero or less gives an empty text.
TEST(Convert, WritesUpperCaseHex) {
    const Bytes bytes{0x00, 0x0A, 0xFF};
    Convert convert;
    struct Row { const char* what; std::string got; std::string expected; };
    const Row rows[] = {
        {"size equal to count", Convert::toHex(bytes, 3), "000AFF"},
        {"size above count is cut", Convert::toHex(bytes, 9), "000AFF"},
        {"size 2", Convert::toHex(bytes, 2), "000A"},
        {"size 0", Convert::toHex(bytes, 0), ""},
        {"negative size", Convert::toHex(bytes, -1), ""},
        {"whole buffer", Convert::toHex(bytes), "000AFF"},
        {"empty buffer", Convert::toHex(Bytes{}), ""},
        {"absent buffer", Convert::toHex(std::optional<Bytes>{}), ""},
        {"spacer trails every byte", convert.toHex(Bytes{0x0A, 0xFF}, std::string(" ")), "0A FF "},
        {"empty spacer", convert.toHex(Bytes{0x0A, 0xFF}, std::string()), "0AFF"},
        {"spacer on empty buffer", convert.toHex(Bytes{}, std::string(" ")), ""},
    };
    for (const auto& r : rows) EXPECT_EQ(r.got, r.expected) << r.what;
}

// Two characters make one byte, the first being the high half: "35" gives 0x35. A text is taken as
// a whole or not at all, so "12G4" gives an empty array although its first pair is readable.
TEST(Convert, ReadsHexTextTwoDigitsAByte) {
    Convert convert;
    struct Row { const char* what; std::string text; Bytes expected; };
    const Row rows[] = {
        {"digits as packed BCD", "351234", {0x35, 0x12, 0x34}},
        {"ten digits", "0123456789", {0x01, 0x23, 0x45, 0x67, 0x89}},
        {"upper case", "12A4", {0x12, 0xA4}},
        {"lower case", "12a4", {0x12, 0xA4}},
        {"odd length", "123", {}},
        {"not a hex digit", "12G4", {}},
        {"non-ASCII byte", "1\xC3", {}},
        {"empty text", "", {}},
        {"IMEI with filler", "353456789012345F", {0x35, 0x34, 0x56, 0x78, 0x90, 0x12, 0x34, 0x5F}},
    };
    // Unreadable digits are reported on the console, and some rows hold them on purpose. The
    // switch is static and would outlast this test, so it is turned back after the loop.
    platform::Console::silence(true);
    for (const auto& r : rows) EXPECT_EQ(convert.toHex(r.text), r.expected) << r.what;
    platform::Console::silence(false);

    // The index counts bytes, not characters: firstCall reads character 2 * index as the high
    // half, secondCall the one after it as the low half. Index 1 of "12" thus asks for character
    // 2, and index 1 of "123" for character 3, both past the end. For "1F" the halves 0x10 and
    // 0x0F combine to 0x1F.
    EXPECT_THROW(convert.firstCall("12", 1), Convert::ConvertError) << "character beyond the text";
    EXPECT_THROW(convert.secondCall("123", 1), Convert::ConvertError) << "low digit beyond the text";
    EXPECT_THROW(convert.firstCall("12", -1), Convert::ConvertError) << "negative index";
    EXPECT_EQ(convert.firstCall("1F", 0), 0x10);
    EXPECT_EQ(convert.secondCall("1F", 0), 0x0F);
}

TEST(Convert, GetCharReadsOneHexDigitAndReportsOthers) {
    Convert convert;
    EXPECT_EQ(convert.getChar('7'), 7);
    EXPECT_EQ(convert.getChar('b'), 11);
    EXPECT_EQ(convert.getChar('F'), 15);
    // Set up before the failing call, so that the line getChar writes before it throws is caught;
    // exactly one line is expected.
    platform::Console::Capture capture;
    try {
        convert.getChar('g');
        ADD_FAILURE() << "no error for g";
    } catch (const Convert::ConvertError& e) {
        EXPECT_EQ(e, Convert::ConvertError(Case::ValueNonPossible));
    }
    EXPECT_EQ(capture.lines(), std::vector<std::string>{"Value non possible"});
}

// With degMin set, the digits are degrees, two digits of minutes and four decimals of a minute:
// 45305000 is 45 degrees and 30.5 minutes, and 30.5 / 60 = 0.508333. For a negative value both
// parts must carry the sign; -45 with +0.508333 would give -44.491667.
TEST(Convert, ConvertsCoordinatesToDegrees) {
    struct Row { const char* what; int32_t value; bool degMin; float expected; };
    const Row rows[] = {
        {"millionths of a degree", 45123456, false, 45.123456f},
        {"degrees and minutes", 45305000, true, 45.508333f},
        {"negative degrees and minutes keep both parts negative", -45305000, true, -45.508333f},
        {"zero in millionths", 0, false, 0.0f},
        {"zero in degrees and minutes", 0, true, 0.0f},
        {"minutes only, negative", -305000, true, -0.508333f},
    };
    // Neighbouring float values near 45 lie about 4e-6 apart, so the tolerance allows for a few
    // rounding steps but not for an error in the minutes.
    for (const auto& r : rows) EXPECT_NEAR(Convert::toDecimalDegree(r.value, r.degMin), r.expected, 1e-5) << r.what;
}
