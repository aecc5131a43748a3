/*
 * Checks that JSON text is either read into a value or refused with a reason, a byte position and
 * a message. The depth cases use generated text, some of it far deeper than a recursive parser's
 * stack could hold. The syntax cases check that the message gives the position without quoting the
 * input.
 */
#include <string>

#include <gtest/gtest.h>

#include "platform/foundation/JsonReader.h"
#include "platform/testing/DeepJson.h"

using platform::JsonReader;
using platform::testing::deepJson;
using platform::testing::deepJsonHidingBrackets;

namespace {

TEST(JsonReader, RefusesTextNestedPastTheLimit) {
    // Builds 70 sibling objects, more than the limit of 64, though none is nested more than four
    // levels deep. A counter that is not lowered at each closing bracket would refuse this text.
    std::string siblings = "{\"extras\": {";
    for (int i = 0; i < 70; ++i) siblings += (i > 0 ? ", \"k" : "\"k") + std::to_string(i) + "\": {\"v\": [1]}";
    siblings += "}}";
    struct Case {
        const char* what;
        std::string text;
        bool accepted;
    };
    const Case cases[] = {
        {"64 levels are read", deepJson(64), true},
        {"65 levels are refused", deepJson(65), false},
        {"objects count as levels too", std::string(40, '[') + R"({"a":{"b":[{"c":[]}]}})" + std::string(40, ']'), true},
        {"brackets inside texts do not count", std::string(10, '[') + R"("[[[[{{{{")" + std::string(10, ']'), true},
        {"siblings do not add up to depth", siblings, true},
        {"100,000 levels are refused without running the stack out", deepJson(100000), false},
        {"100,000 levels whose closing brackets hide in texts are refused", deepJsonHidingBrackets(100000), false},
        {"unbalanced depth is refused as well", std::string(100000, '['), false},
    };
    for (const auto& c : cases) {
        auto read = JsonReader::read(c.text);
        // Value and error exclude each other: an accepted text has a value and an empty error, a
        // refused one the reverse.
        EXPECT_EQ(read.value.has_value(), c.accepted) << c.what << ": " << read.error;
        EXPECT_EQ(read.error.empty(), c.accepted) << c.what;
        EXPECT_EQ(read.refusal == JsonReader::Refusal::tooDeep, !c.accepted) << c.what;
    }
    EXPECT_NE(JsonReader::read(deepJson(65)).error.find("deeper than 64"), std::string::npos);
    EXPECT_TRUE(JsonReader::read(deepJson(10), 10).value) << "a caller's own limit is read";
    EXPECT_FALSE(JsonReader::read(deepJson(11), 10).value);
}

TEST(JsonReader, ASyntaxErrorIsReportedByPositionWithoutTheText) {
    struct Case {
        const char* what;
        std::string text;
        JsonReader::Refusal refusal;
        std::size_t byte;
    };
    // Bytes are counted from 1. The stray word starts at byte 26, empty text is reported at byte
    // 1, and the number is reported at its last digit, byte 11.
    const Case cases[] = {
        {"a token out of place", R"({"token": "SECRET-VALUE" oops})", JsonReader::Refusal::syntax, 26},
        {"nothing at all", "", JsonReader::Refusal::syntax, 1},
        {"a number no double holds", R"({"n": 1e999})", JsonReader::Refusal::numberOutOfRange, 11},
    };
    for (const auto& c : cases) {
        auto read = JsonReader::read(c.text);
        ASSERT_FALSE(read.value) << c.what;
        EXPECT_EQ(read.refusal, c.refusal) << c.what << ": " << read.error;
        EXPECT_EQ(read.errorByte, c.byte) << c.what << ": " << read.error;
        EXPECT_NE(read.error.find("byte " + std::to_string(c.byte)), std::string::npos) << c.what << ": " << read.error;
        // The first case carries this word as a value, so a message that quotes the document would
        // be caught here.
        EXPECT_EQ(read.error.find("SECRET"), std::string::npos) << c.what << ": " << read.error;
    }
    // A refusal would turn into JSON null here and fail the comparison instead of throwing.
    EXPECT_EQ(JsonReader::parse(R"({"a":[1,2]})").value_or(nullptr), nlohmann::json::parse(R"({"a":[1,2]})"));
}

}  // namespace
