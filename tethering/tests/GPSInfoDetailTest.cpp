/*
 * Decodes two position packets from hex text and compares the getters, the printed text and the
 * JSON forms with known values. A packet starts with its fields unset: printing accepts that and
 * shows nil, while building the payload dictionary throws, so decode() has to come first there.
 * The text and JSON are checked exactly, including key order for the satellite packet.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "platform/foundation/Console.h"
#include "platform/testing/TestEnvironment.h"
#include "tethering/datapacket/position/CellInfo.h"
#include "tethering/datapacket/position/GPSInfoDetail.h"
#include "tethering/tests/PositionPacketsSupport.h"
#include <nlohmann/json.hpp>

using namespace tethering;
using namespace position_packets;

namespace {

class GPSInfoDetailTest : public ::testing::Test {
protected:
    platform::TestEnvironment env;
    platform::Console::Capture console;
};

TEST_F(GPSInfoDetailTest, DecodesDilutionAndCarrierToNoise) {
    struct Case {
        const char* what;
        std::string payload;
        float pdop, hdop, vdop;
        int64_t cno, cnoMaxGps, cnoMaxGnss;
    };
    // The first three bytes are tenths, so 0C is 12 and gives 1.2. The others are taken as they
    // are: 28 is 40, then 63 is skipped, 2D is 45 and 2C is 44. The second row shows that FF is
    // read unsigned, as 25.5 or 255 and not as a negative number.
    const Case cases[] = {
        {"the byte at offset 4 is not read", "0C 09 0F 28 63 2D 2C", 1.2f, 0.9f, 1.5f, 40, 45, 44},
        {"the ends of the byte range", "00 FF 00 FF 00 FF 00", 0.0f, 25.5f, 0.0f, 255, 255, 0},
    };
    for (const auto& c : cases) {
        auto p = received<GPSInfoDetail>();
        p->decode(hex(c.payload));
        EXPECT_FLOAT_EQ(p->getPdop(), c.pdop) << c.what;
        EXPECT_FLOAT_EQ(p->getHdop(), c.hdop) << c.what;
        EXPECT_FLOAT_EQ(p->getVdop(), c.vdop) << c.what;
        EXPECT_EQ(p->getCno(), c.cno) << c.what;
        EXPECT_EQ(p->getCnoMaxGps(), c.cnoMaxGps) << c.what;
        EXPECT_EQ(p->getCnoMaxGnss(), c.cnoMaxGnss) << c.what;
    }
    auto p = received<GPSInfoDetail>();
    EXPECT_EQ(p->toString(), "GPSInfoDetail [pdop= nil, hdop= nil, vdop= nil, cno= nil, cnoMaxGps= nil, cnoMaxGnss= nil ]");
    // The dilution values are unset as well, but the error names cno.
    EXPECT_EQ(packetError([&] { (void)p->toDictionaryPayLoad(); }), "ID:54: cno is not set");
    p->decode(hex("0C 09 0F 28 63 2D 2C"));
    EXPECT_EQ(p->toString(),
              "GPSInfoDetail [pdop= Optional(1.2), hdop= Optional(0.9), vdop= Optional(1.5), cno= Optional(40), "
              "cnoMaxGps= Optional(45), cnoMaxGnss= Optional(44) ]");
    EXPECT_EQ(keysInOrder(p->toJsonString()),
              (std::vector<std::string>{"pdop", "hdop", "vdop", "cno", "cnoMaxGps", "cnoMaxGnss"}));
    EXPECT_FLOAT_EQ(reflective(*p)["hdop"].get<float>(), 0.9f);
}

TEST_F(GPSInfoDetailTest, CellInfoDecodesAreaCodeAndCell) {
    auto p = received<CellInfo>();
    EXPECT_EQ(p->toString(), "CellInfo [LAC= nil, CellID= nil ]");
    // Both fields are two bytes, low byte first: 34 12 is 0x1234 or 4660, and 78 56 is 0x5678 or
    // 22136.
    p->decode(hex("34 12 78 56"));
    EXPECT_EQ(p->getLAC(), 0x1234);
    EXPECT_EQ(p->getCellID(), 0x5678);
    EXPECT_EQ(p->toString(), "CellInfo [LAC= Optional(4660), CellID= Optional(22136) ]");
    // The JSON keys are msLAC and msCellID, unlike the names in the printed text, so changing one
    // form does not change the other.
    EXPECT_EQ(reflective(*p), nlohmann::json::parse(R"({"msLAC":4660,"msCellID":22136})"));
}

}  // namespace
