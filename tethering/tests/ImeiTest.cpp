/*
 * Checks how a device number moves between its text and its packed bytes. The object stores the
 * text, padded with an F when its length is odd, and derives the bytes from it at two digits each;
 * giving it bytes builds the text in the other direction. Validity is judged on the text alone,
 * and a missing text behaves like an empty one.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Console.h"
#include "tethering/packet/Errors.h"
#include "tethering/packet/Imei.h"
#include <nlohmann/json.hpp>

using tethering::Imei;
namespace Errors = tethering::Errors;

TEST(Imei, FifteenDigitsTravelWithTheFiller) {
    Imei imei;
    // Fifteen digits and the F make sixteen characters, which fill exactly eight bytes; the last
    // byte holds the 5 and the filler, 5F.
    imei.setImei("123456789012345");
    EXPECT_EQ(imei.getImei(), "123456789012345F");
    EXPECT_EQ(imei.getImeiNotEncoded(), "123456789012345");
    EXPECT_EQ(imei.getImeiBinary(), (std::vector<uint8_t>{0x12, 0x34, 0x56, 0x78, 0x90, 0x12, 0x34, 0x5F}));
    EXPECT_TRUE(imei.isValid());
    EXPECT_EQ(imei.toString(), "Imei [123456789012345F]");
    EXPECT_EQ(imei.toDictionary().dump(), R"({"imei":"123456789012345F"})");
}

TEST(Imei, BytesGiveTwoUpperCaseDigitsEach) {
    Imei imei(std::vector<uint8_t>{0x01, 0x23, 0x45, 0x67, 0x89, 0x01, 0x23, 0x4F});
    EXPECT_EQ(imei.getImei(), "012345678901234F");
    EXPECT_EQ(imei.getImeiNotEncoded(), "012345678901234");
    EXPECT_EQ(imei.getImeiBinary(), (std::vector<uint8_t>{0x01, 0x23, 0x45, 0x67, 0x89, 0x01, 0x23, 0x4F}));

    // 0x0C gives 0C: the leading zero is kept, so the text always has an even length after setting
    // bytes.
    imei.setImeiBinary({0xAB, 0x0C});
    EXPECT_EQ(imei.getImei(), "AB0C") << "halves above 9 become letters; no filler is added to an even text";
}

TEST(Imei, LengthsAroundTheStandardForm) {
    struct Case { const char* what; const char* text; const char* stored; std::vector<uint8_t> binary; bool tooLong; };
    // With the filler, 17 digits become 18 characters or nine pairs. Only the first eight pairs
    // are packed, so the final 7F is missing from the bytes though the text keeps it. A Z spoils
    // the whole binary form, not just its own byte.
    const Case cases[] = {
        {"16 digits keep the last in the filler's place", "1234567890123456", "1234567890123456",
         {0x12, 0x34, 0x56, 0x78, 0x90, 0x12, 0x34, 0x56}, false},
        {"17 digits get a filler and only 8 bytes travel", "12345678901234567", "12345678901234567F",
         {0x12, 0x34, 0x56, 0x78, 0x90, 0x12, 0x34, 0x56}, true},
        {"the empty text stays empty", "", "", {}, false},
        {"a non-hex character gives no binary form", "12345678901234Z", "12345678901234ZF", {}, false},
    };
    for (const auto& c : cases) {
        // A capture for each case keeps the message about length from one row out of the next.
        platform::Console::Capture console;
        Imei imei;
        imei.setImeiNotEncoded(c.text);
        EXPECT_EQ(imei.getImei(), c.stored) << c.what;
        EXPECT_EQ(imei.getImeiBinary(), c.binary) << c.what;
        EXPECT_EQ(console.contains("Imei string too long"), c.tooLong) << c.what;
    }
}

TEST(Imei, ValidityLooksForFifteenDigitsAnywhere) {
    struct Case { std::optional<std::string> text; bool valid; };
    // The fifteen digits must be adjacent: 1234567-89012345 has fifteen in all, but in runs of
    // seven and eight. What stands before or after the run does not matter.
    const Case cases[] = {
        {"123456789012345", true},
        {"123456789012345F", true},
        {"123456789012345f", true},
        {"ab123456789012345cd", true},
        {"12345678901234", false},
        {"1234567-89012345", false},
        {"", false},
        {std::nullopt, false},
    };
    Imei imei;
    for (const auto& c : cases) EXPECT_EQ(imei.isValid(c.text), c.valid) << c.text.value_or("(absent)");
    // Without an argument the check uses the stored text, which the calls above did not touch.
    imei.setImei("");
    EXPECT_FALSE(imei.isValid());
}

TEST(Imei, EmptyBufferIsRefusedAndTheTextKept) {
    Imei imei(std::optional<std::string>("123456789012345"));
    try {
        imei.setImeiBinary({});
        FAIL() << "empty buffer accepted";
    } catch (const Errors::IMEI& e) {
        EXPECT_EQ(e, Errors::IMEI::bufferIsEmpty);
    }
    // The refusal comes before the text is changed, so a caller who catches the error still has
    // the earlier number.
    EXPECT_EQ(imei.getImei(), "123456789012345F");
    EXPECT_THROW(Imei(std::vector<uint8_t>{}), Errors::IMEI);
}

TEST(Imei, ObjectWithoutTextIsEmptyEverywhere) {
    platform::Console::Capture console;
    // The braces matter: with round brackets this line would declare a function instead of an
    // object.
    Imei absent{std::optional<std::string>()};
    // Checked before the second object exists, so the message can only come from the one built
    // with an absent text.
    EXPECT_TRUE(console.contains("Imei value is nil"));
    Imei fresh;
    for (const Imei* imei : {&absent, &fresh}) {
        const Imei& i = *imei;
        EXPECT_EQ(i.toDictionary().dump(), "{}");
        EXPECT_EQ(i.toString(), "Imei []");
        EXPECT_EQ(i.getImei(), "");
        EXPECT_TRUE(i.getImeiBinary().empty());
        EXPECT_FALSE(i.isValid());
    }
}
