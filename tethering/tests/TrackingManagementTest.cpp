/*
 * Feeds payload bytes to the TrackingManagement and TrackingPosition packets and compares their
 * getters, text and JSON with fixed values. A packet has no field values until decode() fills
 * them, which the text shows as nil before and Optional(...) after.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "platform/foundation/Console.h"
#include "platform/testing/TestEnvironment.h"
#include "tethering/datapacket/position/TrackingManagement.h"
#include "tethering/datapacket/position/TrackingPosition.h"
#include "tethering/tests/PositionPacketsSupport.h"
#include <nlohmann/json.hpp>

using namespace tethering;
using namespace position_packets;

namespace {

class TrackingManagementTest : public ::testing::Test {
protected:
    platform::TestEnvironment env;
    platform::Console::Capture console;
};

// Byte 0 is the status, byte 1 the bearer, then come time and distance as 16-bit values with the
// low byte first: 3C 00 is 60 and F4 01 is 0x01F4, or 500.
TEST_F(TrackingManagementTest, DecodesTheSettingsUnsigned) {
    struct Case {
        const char* what;
        std::string payload;
        uint8_t status, bearer;
        int64_t time, distance;
    };
    // FF FF read as a signed 16-bit number would be -1; the second row requires 65535 for both
    // fields.
    const Case cases[] = {
        {"started on time and distance", "01 00 3C 00 F4 01", 1, 0, 60, 500},
        {"the largest 16-bit values stay positive", "03 01 FF FF FF FF", 3, 1, 65535, 65535},
    };
    for (const auto& c : cases) {
        auto p = received<TrackingManagement>();
        p->decode(hex(c.payload));
        EXPECT_EQ(p->getStatus(), c.status) << c.what;
        EXPECT_EQ(p->getBearer(), c.bearer) << c.what;
        EXPECT_EQ(p->getTime(), c.time) << c.what;
        EXPECT_EQ(p->getDistance(), c.distance) << c.what;
    }
    // A new packet, because the nil text can only be seen before the first decode().
    auto p = received<TrackingManagement>();
    EXPECT_EQ(p->toString(), "Tethering.TrackingManagement [Status= nil, Bearer= nil, Time= nil, Distance= nil ]");
    p->decode(hex("01 00 3C 00 F4 01"));
    EXPECT_EQ(p->toString(),
              "Tethering.TrackingManagement [Status= Optional(1), Bearer= Optional(0), Time= Optional(60), "
              "Distance= Optional(500) ]");
    // The JSON keys are the prefixed field names, not the labels used by toString().
    EXPECT_EQ(reflective(*p), nlohmann::json::parse(R"({"mbStatus":1,"mbBearer":0,"mlTime":60,"mlDistance":500})"));
}

// Bit 0 stands for time, bit 1 for distance and bit 2 for course. 0x05 is binary 101, so time and
// course are set and distance is not. 0xF8 sets only the five upper bits, which must leave all
// three flags false.
TEST_F(TrackingManagementTest, TrackingPositionReadsOnlyItsThreeFlags) {
    struct Case {
        uint8_t flags;
        bool perTime, perDist, perCourse;
    };
    const Case cases[] = {{0x05, true, false, true}, {0xF8, false, false, false}, {0x07, true, true, true}};
    for (const auto& c : cases) {
        auto p = received<TrackingPosition>();
        // The extra 0xFF byte must have no influence: only the first byte carries flags.
        p->decode(std::vector<uint8_t>{c.flags, 0xFF});
        // The cast makes a failure message print the flags as a number; a uint8_t would be
        // streamed as a character.
        EXPECT_EQ(p->isTrckPosPerTime(), c.perTime) << int(c.flags);
        EXPECT_EQ(p->isTrckPosPerDist(), c.perDist) << int(c.flags);
        EXPECT_EQ(p->isTrckPosPerCourse(), c.perCourse) << int(c.flags);
    }
    EXPECT_EQ(TrackingPosition().toString(),
              "Tethering.TrackingPosition [TrckPosPerTime= nil, TrckPosPerDist= nil, TrckPosPerCourse= nil ]");
    auto p = received<TrackingPosition>();
    // One byte is a complete payload. A cleared flag then reads Optional(false), which is distinct
    // from the nil of a packet that was never decoded.
    p->decode(hex("05"));
    EXPECT_EQ(p->toString(),
              "Tethering.TrackingPosition [TrckPosPerTime= Optional(true), TrckPosPerDist= Optional(false), "
              "TrckPosPerCourse= Optional(true) ]");
    EXPECT_EQ(reflective(*p),
              nlohmann::json::parse(R"({"mbTrckPosPerTime":true,"mbTrckPosPerDist":false,"mbTrckPosPerCourse":true})"));
}

}  // namespace
