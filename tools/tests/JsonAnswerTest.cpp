/*
 * Feeds JSON texts to a reader that returns either a value or an error text, and checks that it
 * stops at 64 nesting levels and that a syntax error gives a byte position without quoting the
 * input.
 */
#include <string>

#include <gtest/gtest.h>

#include "tools/transmission/JsonAnswer.h"
#include <nlohmann/json.hpp>

using tools::JsonAnswer;

namespace {

std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(JsonAnswer, RefusesTextNestedPastTheLimit) {
    struct Case {
        const char* what;
        std::string text;
        bool accepted;
    };
    // Arrays and objects add up: 40 brackets plus the 5 levels of the object text make 45, under
    // the limit.
    const Case cases[] = {
        {"64 levels are read", nested(64), true},
        {"65 levels are refused", nested(65), false},
        {"objects count as levels too", std::string(40, '[') + R"({"a":{"b":[{"c":[]}]}})" + std::string(40, ']'), true},
        {"100,000 levels are refused without running the stack out", nested(100000), false},
        {"unbalanced depth is refused as well", std::string(100000, '['), false},
    };
    for (const auto& c : cases) {
        auto read = JsonAnswer::read(c.text);
        EXPECT_EQ(read.value.has_value(), c.accepted) << c.what << ": " << read.error;
        EXPECT_EQ(read.error.empty(), c.accepted) << c.what;
    }
    EXPECT_NE(JsonAnswer::read(nested(65)).error.find("deeper than 64"), std::string::npos);
}

TEST(JsonAnswer, ASyntaxErrorIsReportedByPositionWithoutTheText) {
    auto read = JsonAnswer::read(R"({"token": "SECRET-VALUE" oops})");
    ASSERT_FALSE(read.value);
    EXPECT_EQ(read.error.find("SECRET"), std::string::npos) << read.error;
    // Counting from one, the o of oops is byte 26, after the closing quote at 24 and a space.
    EXPECT_NE(read.error.find("byte 26"), std::string::npos) << read.error;
    EXPECT_FALSE(JsonAnswer::read("").value);
    // With value_or a failed parse compares as JSON null, so the check fails instead of throwing.
    EXPECT_EQ(JsonAnswer::parse(R"({"a":[1,2]})").value_or(nullptr), nlohmann::json::parse(R"({"a":[1,2]})"));
}

}  // namespace
