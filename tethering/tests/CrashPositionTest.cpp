/*
 * Exercises a crash position packet whose payload is an id byte, an info byte packing three
 * values, and an optional block of ten equally long position records. The record size is not sent:
 * it follows from the block length divided by ten, and 18 bytes is the least that is accepted. The
 * position list starts with one blank entry and decode appends to it, so record 0 of the first
 * payload sits at index 1. A block of unsuitable length raises an error and leaves the packet as
 * it was.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/foundation/Console.h"
#include "platform/testing/TestEnvironment.h"
#include "tethering/datapacket/position/CrashPosition.h"
#include "tethering/tests/PositionPacketsSupport.h"
#include <nlohmann/json.hpp>

using tethering::CrashPosition;
using tethering::DataPacket;
using tethering::Position;
using namespace position_packets;

namespace {

class CrashPositionTest : public ::testing::Test {
protected:
    platform::TestEnvironment env;
    platform::Console::Capture console;
};

// Ten records of `recordSize` bytes; record k holds an 18-byte fix whose time is k seconds and
// whose latitude is k millionths, padded with 0xEE.
std::vector<uint8_t> records(std::size_t recordSize, std::size_t count = 10) {
    // The number k is written into one byte each of time and latitude, so records stay distinct up
    // to a count of 256. The other bytes are the same in each record.
    std::vector<uint8_t> out;
    for (std::size_t k = 0; k < count; ++k) {
        auto fix = hex("00 00 00 00 00 00 00 00 80 96 98 00 78 00 5A 32 A7 3D");
        fix[0] = static_cast<uint8_t>(k);
        fix[4] = static_cast<uint8_t>(k);
        // For sizes below 18 this cuts the fix instead of padding it: 17 drops the last byte, and
        // 1 leaves just the low byte of the time. The refusal test relies on that.
        fix.resize(recordSize, 0xEE);
        out = concat(out, fix);
    }
    return out;
}

TEST_F(CrashPositionTest, ReadsTheInfoByte) {
    struct Case {
        const char* what;
        uint8_t info;
        uint8_t resolution, counter, crashType;
    };
    // The low four bits are the resolution, bits 4 to 6 the counter and bit 7 the crash type. 0xA5
    // is 1010 0101, so resolution 5, counter 2 and type bit set; 0x3F is 0011 1111, so 15, 3 and
    // type bit clear. 0x80 shows that the type bit does not leak into the counter.
    const Case cases[] = {
        {"after the crash, counter 2, resolution 5", 0xA5, 5, 2, CrashPosition::CRASH_POS_INFO_TYPE_AFTER_CRASH},
        {"before the crash, counter 3, resolution 15", 0x3F, 15, 3, CrashPosition::CRASH_POS_INFO_TYPE_PRE_CRASH},
        {"only the type bit", 0x80, 0, 0, CrashPosition::CRASH_POS_INFO_TYPE_AFTER_CRASH},
    };
    for (const auto& c : cases) {
        auto p = received<CrashPosition>();
        p->decode(std::vector<uint8_t>{9, c.info});
        EXPECT_EQ(p->getCrashId(), 9) << c.what;
        EXPECT_EQ(p->getResolution(), c.resolution) << c.what;
        EXPECT_EQ(p->getPktCounter(), c.counter) << c.what;
        EXPECT_EQ(p->getCrashType(), c.crashType) << c.what;
        // Two bytes carry no records: only the blank position stays.
        EXPECT_EQ(p->getListPositions().size(), 1u) << c.what;
    }
}

TEST_F(CrashPositionTest, AppendsTenRecordsAfterTheBlankPosition) {
    // Blocks of 180 and 200 bytes give record sizes 18 and 20. With 20, the two 0xEE bytes must be
    // stepped over, or each later record would be read from the wrong offset.
    for (std::size_t recordSize : {std::size_t{18}, std::size_t{20}}) {
        auto p = received<CrashPosition>();
        p->decode(concat(hex("09 A5"), records(recordSize)));
        const auto& list = p->getListPositions();
        // Stops the test here on a wrong size, because the lines below index up to element 10.
        ASSERT_EQ(list.size(), 11u) << recordSize;
        EXPECT_EQ(list[0]->getType(), DataPacket::DP_TYPE_GET);
        // The blank entry has no latitude, so the getter throws instead of returning a default.
        EXPECT_EQ(packetError([&] { (void)list[0]->getLatitude(); }), "ID:19: latitude is not set");
        for (std::size_t k = 1; k <= 10; ++k) {
            EXPECT_EQ(list[k]->getID(), 19);
            EXPECT_EQ(list[k]->getType(), DataPacket::DP_TYPE_STATUS);
            // Index k holds record k - 1 because of the blank entry. The payload's seconds are
            // added to a base of 946684800, and the sum is turned into milliseconds.
            EXPECT_EQ(list[k]->getTimestamp()->getMilliTime(), (946684800 + static_cast<int64_t>(k - 1)) * 1000)
                << "record " << k << " of " << recordSize << " bytes";
            EXPECT_FLOAT_EQ(list[k]->getLatitude(), static_cast<float>(k - 1) / 1000000.0f);
        }
        // Every record owns its time object.
        EXPECT_NE(list[1]->getTimestamp().get(), list[2]->getTimestamp().get());
        // The list is not reset between payloads: 1 blank + 10 + 10 gives 21 entries.
        p->decode(concat(hex("09 A5"), records(recordSize)));
        EXPECT_EQ(p->getListPositions().size(), 21u);
    }
}

TEST_F(CrashPositionTest, RefusesRecordsThatAreNotWholeOrTooShortBeforeAnyFieldChanges) {
    struct Case {
        const char* what;
        std::vector<uint8_t> rest;
    };
    auto oneShort = records(18);
    oneShort.pop_back();
    // Lengths 179, 1 and 183 do not divide by ten. Lengths 170 and 10 do, but give records of 17
    // bytes and 1 byte, which are shorter than a fix.
    const Case cases[] = {
        {"one byte short of ten positions", oneShort},
        {"ten records of 17 bytes", records(17)},
        {"ten records of one byte", records(1)},
        {"one byte of records", {0x01}},
        {"not a multiple of ten", concat(records(18), hex("00 00 00"))},
    };
    for (const auto& c : cases) {
        auto p = received<CrashPosition>();
        // A good payload goes in first, so the packet has real contents that a half-done decode
        // would visibly change.
        p->decode(concat(hex("01 00"), records(18)));
        const std::string before = p->toString() + p->toJsonString().value_or("");
        const std::string message = packetError([&] { p->decode(concat(hex("09 A5"), c.rest)); });
        EXPECT_NE(message.find("ID:34"), std::string::npos) << c.what;
        EXPECT_EQ(p->toString() + p->toJsonString().value_or(""), before) << c.what;
        EXPECT_EQ(p->getListPositions().size(), 11u) << c.what;
        // The refused payload carried id 9. Still reading 1 shows that the length is checked
        // before the id is stored.
        EXPECT_EQ(p->getCrashId(), 1) << c.what;
    }
}

TEST_F(CrashPositionTest, TextAndJson) {
    CrashPosition fresh;
    EXPECT_EQ(fresh.toString(), "CrashPosition [CrashId= nil, Resolution= nil, PktCounter= nil, CrashType= nil ]");
    EXPECT_EQ(reflective(fresh), nlohmann::json::parse(R"({"mListPositions":[{"ts":{"time":946684800}}]})"));

    auto p = received<CrashPosition>();
    p->decode(concat(hex("09 A5"), records(18)));
    EXPECT_EQ(p->toString(),
              "CrashPosition [CrashId= Optional(9), Resolution= Optional(5), PktCounter= Optional(2), "
              "CrashType= Optional(1) ]");
    // Key order is checked on the raw JSON text, because comparing nlohmann::json objects ignores
    // the order of keys.
    EXPECT_EQ(keysInOrder(p->toJsonString()),
              (std::vector<std::string>{"mbCrashId", "mbResolution", "mbPktCounter", "mbCrashType", "mListPositions"}));
    auto json = reflective(*p);
    ASSERT_EQ(json["mListPositions"].size(), 11u);
    // Index 3 is record 2, hence 946684800 + 2.
    EXPECT_EQ(json["mListPositions"][3]["ts"]["time"], 946684802);
    EXPECT_EQ(json["mListPositions"][3]["altitude"], 1200);
}

}  // namespace
