/*
 * Checks a two-byte status packet from raw payload to upload form: bit tests, text, encoding and
 * JSON. The tests build packets with decoded(), then read them back through the getters. Where a
 * packet has a type its direction does not expect, console output is captured and compared line by
 * line.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/foundation/Console.h"
#include "tethering/datapacket/device/LogicalStatus.h"

using tethering::LogicalStatus;
using Bytes = std::vector<uint8_t>;

namespace {
// The type is set before decode() because decode() looks at it and prints a line when it is GET.
LogicalStatus decoded(Bytes payload, uint8_t type = LogicalStatus::DP_TYPE_STATUS) {
    LogicalStatus p;
    p.setType(type);
    p.decode(payload);
    return p;
}

TEST(LogicalStatus, TestsFlagsOfTheDecodedWord) {
    const LogicalStatus p = decoded({0x01, 0x02});
    EXPECT_EQ(p.getLogicalStatus(), 0x201);
    struct Case { const char* what; bool actual; bool expected; };
    // The word 0x201 has bits 0 and 9 set. Mask 0x203 also needs bit 1, so the "and" test fails,
    // while 0x003 shares bit 0, enough for "or". An empty mask passes "and" and fails "or".
    const Case cases[] = {
        {"all of key", p.isLogicalStatusAnd(LogicalStatus::FLAGS_KEY_LOGICAL_MASK), true},
        {"all of aux micro", p.isLogicalStatusAnd(LogicalStatus::FLAGS_INT_AUX_MICRO_NOT_WORKING), true},
        {"all of 0x201", p.isLogicalStatusAnd(0x201), true},
        {"all of 0x203", p.isLogicalStatusAnd(0x203), false},
        {"any of 0x003", p.isLogicalStatusOr(0x003), true},
        {"any of 0x002", p.isLogicalStatusOr(0x002), false},
        {"all of no bits", p.isLogicalStatusAnd(0), true},
        {"any of no bits", p.isLogicalStatusOr(0), false},
    };
    for (const auto& c : cases) EXPECT_EQ(c.actual, c.expected) << c.what;
}

TEST(LogicalStatus, WordIsUnsignedAndShownInLowerCaseHex) {
    struct Case { Bytes payload; int64_t word; std::string text; };
    // FF FF must give 65535 and not -1. The third payload has a spare byte, 0x77, which must not
    // reach the word.
    const Case cases[] = {
        {{0x01, 0x02}, 513, "LogicalStatus  [LogicalStatus=0x201 ]"},
        {{0xFF, 0xFF}, 65535, "LogicalStatus  [LogicalStatus=0xffff ]"},
        {{0x00, 0x00, 0x77}, 0, "LogicalStatus  [LogicalStatus=0x0 ]"},
    };
    for (const auto& c : cases) {
        const LogicalStatus p = decoded(c.payload);
        EXPECT_EQ(p.getLogicalStatus(), c.word) << c.text;
        EXPECT_EQ(p.toString(), c.text);
    }
    LogicalStatus set;
    set.setLogicalStatus(0x12345);
    EXPECT_EQ(set.getLogicalStatus(), 0x12345) << "a set word stays unmasked";
    EXPECT_EQ(set.toString(), "LogicalStatus  [LogicalStatus=0x12345 ]");
}

// Unexpected types only earn a console line; the word is read or written all the same.
TEST(LogicalStatus, UnexpectedTypesPrintALineAndGoOn) {
    platform::Console::Capture capture;
    const LogicalStatus get = decoded({0x01, 0x02}, LogicalStatus::DP_TYPE_GET);
    EXPECT_EQ(get.getLogicalStatus(), 513);
    EXPECT_EQ(capture.lines(), (std::vector<std::string>{"ID: 16  : impossible to decode Type: 0 "}));

    capture.clear();
    LogicalStatus status(LogicalStatus::DP_TYPE_STATUS);
    // 0x42 is id 16 * 4 + type 2, low byte first; no status bytes follow it.
    EXPECT_EQ(status.encode(), (Bytes{0x42, 0x00}));
    EXPECT_EQ(capture.lines(), (std::vector<std::string>{"ID: 16 : impossible to encode Type: 2"}));

    capture.clear();
    // A default-built packet is a GET, the type encode() expects, so the word is 0x40 and nothing
    // is printed.
    EXPECT_EQ(LogicalStatus().encode(), (Bytes{0x40, 0x00}));
    EXPECT_TRUE(capture.lines().empty());
}

TEST(LogicalStatus, UploadFormsCarryTheWord) {
    const LogicalStatus p = decoded({0x01, 0x02});
    EXPECT_EQ(p.className(), "LogicalStatus");
    // Compared as text, so the order of the keys counts here, unlike in the parsed comparison
    // below.
    EXPECT_EQ(p.toDictionaryPayLoad()->dump(), R"({"logicalStatus":513,"dataPacket":66,"id":16,"type":2})");

    auto json = p.toPayloadJSON();
    ASSERT_TRUE(json.has_value());
    auto parsed = nlohmann::json::parse(json->begin(), json->end());
    EXPECT_EQ(parsed, nlohmann::json::parse(R"({"logicalStatus":513,"sizeDynamic":0,"dataPacket":66,"id":16,"type":2})"));
    // Parsing ignores line breaks, so only the raw text can show them.
    EXPECT_EQ(std::string(json->begin(), json->end()).find('\n'), std::string::npos) << "compact JSON";
}

}  // namespace
