/*
 * Feeds little-endian bytes to three position packets and checks what their getters, description
 * texts and JSON forms make of them. The packets come from the shared received helper, and some
 * are also looked at before decode to pin down their unset state. The reflective form is compared
 * as parsed JSON, where key order does not count; where order matters, the keys are read from the
 * text.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <regex>
#include <string>

#include "platform/foundation/Console.h"
#include "platform/testing/TestEnvironment.h"
#include "tethering/datapacket/position/AccelerationInfo.h"
#include "tethering/datapacket/position/AlarmNotification.h"
#include "tethering/datapacket/position/GpsDrivingBehavior.h"
#include "tethering/tests/PositionPacketsSupport.h"
#include <nlohmann/json.hpp>

using namespace tethering;
using namespace position_packets;

namespace {

// Gives each test its own environment and console capture, so a line logged by one test cannot
// satisfy another.
class AlarmNotificationTest : public ::testing::Test {
protected:
    platform::TestEnvironment env;
    platform::Console::Capture console;
};

TEST_F(AlarmNotificationTest, TheAlarmWordIsUnsignedAndTestedByMask) {
    auto p = received<AlarmNotification>();
    EXPECT_EQ(p->toString(), "AlarmNotification [ AlarmStatus = nil ]");
    // Testing a mask before decode raises a packet error instead of answering false, so an unset
    // word is not taken for "no alarm".
    EXPECT_EQ(packetError([&] { (void)p->isAlarmOr(1); }), "ID:21: miAlarmStatus is not set");
    // The lowest byte comes first: 01 00 00 80 is 0x80000001, or 2147483649. Read as a signed
    // 32-bit number it would be negative.
    p->decode(hex("01 00 00 80"));
    EXPECT_EQ(p->getAlarmStatus(), 2147483649);
    EXPECT_EQ(p->toString(), "AlarmNotification [ AlarmStatus = 0x80000001 ]");

    struct Case {
        const char* what;
        int64_t mask;
        bool all, any;
    };
    const Case cases[] = {
        {"movement without ignition is set", AlarmNotification::FLAGS_MOVEMENT_WITHOUT_IGNITION_MASK, true, true},
        {"panic is not", AlarmNotification::FLAGS_PANIC_ALARM_MASK, false, false},
        {"one of two bits", AlarmNotification::FLAGS_MOVEMENT_WITHOUT_IGNITION_MASK | AlarmNotification::FLAGS_PANIC_ALARM_MASK,
         false, true},
        {"an empty mask", 0, true, false},
    };
    // With a mask of two bits of which one is set, "and" fails and "or" holds. An empty mask asks
    // for nothing, so "and" holds, but it has no bit to find, so "or" fails.
    for (const auto& c : cases) {
        EXPECT_EQ(p->isAlarmAnd(c.mask), c.all) << c.what;
        EXPECT_EQ(p->isAlarmOr(c.mask), c.any) << c.what;
    }
    EXPECT_EQ(reflective(*p), nlohmann::json::parse(R"({"miAlarmStatus":2147483649})"));
}

TEST_F(AlarmNotificationTest, EachAccelerationPacketOwnsItsReading) {
    auto first = received<AccelerationInfo>();
    first->decode(hex("10 00 20 00 30 00"));
    EXPECT_EQ(first->getAccelerations()->getData(), (std::vector<uint16_t>{16, 32, 48}));
    auto second = received<AccelerationInfo>();
    second->decode(hex("01 00 02 00 03 00"));
    // Changing the second packet's reading must leave the first at 16, 32, 48, which would fail if
    // both pointed to one shared item.
    second->getAccelerations()->setData({7, 8, 9});
    EXPECT_EQ(first->getAccelerations()->getData(), (std::vector<uint16_t>{16, 32, 48}));
    EXPECT_NE(first->getAccelerations().get(), &CrashSampleDataItem::sharedInstance());

    EXPECT_TRUE(std::regex_match(first->toString(),
                                 std::regex(R"(AccelerationInfo: \[ Optional\(<Tethering\.CrashSampleDataItem: 0x[0-9a-f]+>\) \])")))
        << first->toString();
    EXPECT_EQ(reflective(*first),
              nlohmann::json::parse(R"({"accelerations":{"MAX_NUM_ACCELERATION_AXIS":3,"data":[16,32,48]}})"));
}

TEST_F(AlarmNotificationTest, DrivingBehaviourDecodesEveryTypeAfterALine) {
    for (uint8_t type : {DataPacket::DP_TYPE_STATUS, DataPacket::DP_TYPE_GET}) {
        console.clear();
        auto p = received<GpsDrivingBehavior>(type);
        // One byte of cause, then the value 34 12 as 0x1234, or 4660, then three 16-bit axis
        // readings. A GET packet is decoded the same way but logs a line first.
        p->decode(hex("05 34 12 01 00 02 00 03 00"));
        EXPECT_EQ(p->getCause(), 5);
        EXPECT_EQ(p->getValue(), 4660);
        EXPECT_EQ(p->getAccelerationsMean()->getData(), (std::vector<uint16_t>{1, 2, 3}));
        EXPECT_EQ(console.contains("Unknown exception called"), type != DataPacket::DP_TYPE_STATUS) << int(type);
    }

    auto p = received<GpsDrivingBehavior>();
    EXPECT_TRUE(std::regex_match(
        p->toString(),
        std::regex(R"(GPSDrivingBehavior \[Cause=0  Value=0 Accelerations Mean=Optional\(<Tethering\.CrashSampleDataItem: 0x[0-9a-f]+>\)\])")))
        << p->toString();
    p->decode(hex("05 34 12 01 00 02 00 03 00"));
    // Order is checked on the text because nlohmann::json sorts the keys of an object it parses.
    EXPECT_EQ(keysInOrder(p->toJsonString()),
              (std::vector<std::string>{"GPS_DRV_BEHAV_CAUSE_GPS_ACC_DEC", "GPS_DRV_BEHAV_HEADING", "GPS_DRV_BEHAV_G_ACC_DEC",
                                        "GPS_DRV_BEHAV_O_ACC", "mbCause", "mlValue", "accelerationMean"}));
    EXPECT_EQ(reflective(*p)["accelerationMean"]["data"], nlohmann::json::parse("[1,2,3]"));
}

}  // namespace
