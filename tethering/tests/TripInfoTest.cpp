/*
 * Decodes sample payloads into the trip, odometer and privacy packets and compares getters, text
 * and JSON with fixed values. The detailed trip reads the same distance bytes as the plain one but
 * scales them by ten and reports its own id. The tests also fix what each packet shows before
 * decode(), which differs between them.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "platform/foundation/Console.h"
#include "platform/testing/TestEnvironment.h"
#include "tethering/datapacket/position/OdometerInfo.h"
#include "tethering/datapacket/position/Privacy.h"
#include "tethering/datapacket/position/PrivacyInfo.h"
#include "tethering/datapacket/position/TripInfo.h"
#include "tethering/datapacket/position/TripInfoDetailed.h"
#include "tethering/tests/PositionPacketsSupport.h"
#include <nlohmann/json.hpp>

using namespace tethering;
using namespace position_packets;

namespace {

class TripInfoTest : public ::testing::Test {
protected:
    platform::TestEnvironment env;
    platform::Console::Capture console;
};

// The distance is in the first two bytes, low byte first: E8 03 is 0x03E8, or 1000. The detailed
// packet returns ten times that, 10000.
TEST_F(TripInfoTest, DistancesAndTimesDecodeUnsignedAndDetailedOnesTenfold) {
    struct Case {
        const char* what;
        std::string payload;
        int64_t plain, detailed;
    };
    // In the second row the detailed distance is 65535 * 10 = 655350, which needs more than 16
    // bits, so the value has to be widened before it is scaled.
    const Case cases[] = {
        {"a thousand", "E8 03 00 00 00", 1000, 10000},
        {"the largest 16-bit distance", "FF FF 00 00 00", 65535, 655350},
    };
    for (const auto& c : cases) {
        auto plain = received<TripInfo>();
        plain->decode(hex(c.payload));
        EXPECT_EQ(plain->getPartialTravelDist(), c.plain) << c.what;
        auto detailed = received<TripInfoDetailed>();
        detailed->decode(hex(c.payload));
        EXPECT_EQ(detailed->getPartialTravelDist(), c.detailed) << c.what;
    }

    auto detailed = received<TripInfoDetailed>();
    // 7B 00 is 123 and becomes 1230, 3C 00 is 60 and becomes 600. The last byte, 0A, is kept
    // unscaled as a set of cause bits, here two flags at once.
    detailed->decode(hex("7B 00 3C 00 0A"));
    EXPECT_EQ(detailed->getPartialTravelDist(), 1230);
    EXPECT_EQ(detailed->getPartialTime(), 600);
    EXPECT_EQ(detailed->getCause(), TripInfoDetailed::FLAGS_CAUSE_DISTANCE | TripInfoDetailed::FLAGS_CAUSE_IGNITION);
    EXPECT_EQ(detailed->toString(),
              "Tethering.TripInfoDetailed [PartialTravelDist= Optional(1230), PartialTravelTime= Optional(600), "
              "Cause= Optional(10) ]");
}

TEST_F(TripInfoTest, ADetailedTripShowsOnlyItsOwnFieldsInItsJson) {
    auto detailed = received<TripInfoDetailed>();
    EXPECT_EQ(detailed->getID(), 51);
    EXPECT_EQ(detailed->getMY_ID(), 51);
    EXPECT_EQ(TripInfo::MY_ID, 25);
    // Fields without a value are left out of the JSON, so before decode() only the id remains.
    EXPECT_EQ(reflective(*detailed), nlohmann::json::parse(R"({"MY_ID":51})"));
    detailed->decode(hex("7B 00 3C 00 0A"));
    // Comparing parsed JSON objects ignores the order of keys, so the order is checked on the
    // text. The distance was decoded but does not appear among the keys.
    EXPECT_EQ(keysInOrder(detailed->toJsonString()), (std::vector<std::string>{"MY_ID", "mlPartialTime", "mbCause"}));
    EXPECT_EQ(reflective(*detailed), nlohmann::json::parse(R"({"MY_ID":51,"mlPartialTime":600,"mbCause":10})"));

    auto plain = received<TripInfo>();
    // Two bytes are enough for the plain packet, which has only the distance to read.
    plain->decode(hex("E8 03"));
    EXPECT_EQ(reflective(*plain), nlohmann::json::parse(R"({"mlPartialTravelDist":1000})"));
    EXPECT_EQ(plain->toString(), "Tethering.TripInfo [PartialTravelDist= Optional(1000) ]");
    // Building the payload dictionary needs the distance and raises an error that names the packet
    // id and the field, whereas the JSON above simply omits unset fields.
    EXPECT_EQ(packetError([] { (void)TripInfo().toDictionaryPayLoad(); }), "ID:25: mlPartialTravelDist is not set");
}

TEST_F(TripInfoTest, OdometerAndPrivacy) {
    struct Case {
        std::string payload;
        int64_t odometer;
        std::string text;
    };
    // Four bytes, low byte first: 78 56 34 12 is 0x12345678, or 305419896. The second row must
    // stay 4294967295 and not turn into -1.
    const Case cases[] = {
        {"78 56 34 12", 305419896, "OdometerInfo [ Odometer = 0x12345678 ]"},
        {"FF FF FF FF", 4294967295, "OdometerInfo [ Odometer = 0xFFFFFFFF ]"},
    };
    for (const auto& c : cases) {
        auto p = received<OdometerInfo>();
        p->decode(hex(c.payload));
        EXPECT_EQ(p->getOdometer(), c.odometer) << c.payload;
        EXPECT_EQ(p->toString(), c.text) << c.payload;
    }
    // The odometer starts at 0 rather than nil, so an undecoded packet cannot be told from one
    // that decoded zero.
    EXPECT_EQ(OdometerInfo().toString(), "OdometerInfo [ Odometer = 0x0 ]");
    EXPECT_EQ(reflective(OdometerInfo()), nlohmann::json::parse(R"({"miOdometer":0})"));

    auto info = received<PrivacyInfo>();
    // The two spaces after the equals sign are part of the expected text.
    EXPECT_EQ(info->toString(), "PrivacyInfo [TravelDist=  nil ]");
    info->decode(hex("FF FF"));
    EXPECT_EQ(info->getTravelDist(), 65535);
    EXPECT_EQ(info->toString(), "PrivacyInfo [TravelDist=  Optional(65535) ]");

    auto privacy = received<Privacy>();
    // This text has no class name and starts with a space; the comparison is exact.
    EXPECT_EQ(privacy->toString(), " [Level= nil ]");
    privacy->decode(hex("07"));  // a level outside the named ones is kept as given
    EXPECT_EQ(privacy->getLevel(), 7);
    EXPECT_EQ(privacy->toString(), " [Level= Optional(7) ]");
    EXPECT_EQ(reflective(*privacy), nlohmann::json::parse(R"({"mbLevel":7})"));
}

}  // namespace
