/*
 * Feeds hand-written byte records to Position and PositionWithDOP and checks what comes out
 * through getters, upload dictionary, JSON, text and console. One base record, kFix, is the source
 * of the payloads: fixWith swaps single bytes in a copy, and fixCases pairs each variant with the
 * values it must give. The same table and the same expectFix serve both packet classes, so a
 * change in how the shared eighteen bytes are read shows up in both. Values exist only after
 * decode or a setter, and some tests leave them out to check how unset fields behave.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/foundation/Console.h"
#include "platform/testing/TestEnvironment.h"
#include "tethering/datapacket/position/Position.h"
#include "tethering/datapacket/position/PositionWithDOP.h"
#include "tethering/tests/PositionPacketsSupport.h"
#include <nlohmann/json.hpp>

using tethering::DataPacket;
using tethering::Position;
using tethering::PositionWithDOP;
using namespace position_packets;

namespace {

// Time 305419896 s after 2000-01-01, latitude 45508335 and longitude 10000000 millionths,
// altitude 120, course 90, speed 50, satellites 0xA7, flags 0x3D.
const std::string kFix = "78 56 34 12 EF 66 B6 02 80 96 98 00 78 00 5A 32 A7 3D";

// kFix with some bytes replaced: {offset, byte}.
std::vector<uint8_t> fixWith(std::initializer_list<std::pair<int, uint8_t>> changes) {
    // Parsing kFix again on each call keeps one case's changes out of the next. Offsets count from
    // zero and are not range-checked, so they must stay within 0 to 17. Multi-byte fields are
    // little-endian: altitude 6553 (0x1999) goes in as 0x99 at offset 12 and 0x19 at offset 13.
    auto bytes = hex(kFix);
    for (auto [offset, value] : changes) bytes[static_cast<std::size_t>(offset)] = value;
    return bytes;
}

// The expected values are those after scaling: altitude is the raw number times ten, kept in 16
// bits, and course and speed are the raw byte times two. The satellite byte splits into nibbles,
// so 0xA7 gives gps 7 and glonassSats 10. millis counts from 1970, so 946684800 s are added to the
// time field: 305419896 becomes 1252104696000.
struct FixCase {
    const char* what;
    std::vector<uint8_t> payload;
    float latitude;
    float longitude;
    uint16_t altitude;
    uint16_t course;
    uint16_t speed;
    uint8_t gps;
    uint8_t glonassSats;
    bool fixValid;
    bool timeValid;
    bool degMin;
    bool glonass;
    uint8_t fixMode;
    int64_t millis;
};

// The list is built on the first call, which happens inside a test when kFix is already
// constructed, and the returned reference stays valid for later calls.
const std::vector<FixCase>& fixCases() {
    // With degrees and minutes, the last six digits are minutes with four decimals: 45508335 is 45
    // degrees 50.8335 minutes, and 50.8335 / 60 gives 45.847225. The negative case holds
    // -45305000, or 45 degrees 30.5 minutes, about -45.508333. Altitude wraps at 65536, so 6554 *
    // 10 = 65540 leaves 4.
    static const std::vector<FixCase> cases = {
        {"millionths of a degree, every flag read", hex(kFix), 45.508335f, 10.0f, 1200, 180, 100, 7, 10, true, false,
         false, true, 3, 1252104696000},
        {"flags 0x00: the same coordinates read as degrees and minutes", fixWith({{17, 0x00}}), 45.847225f, 10.0f, 1200,
         180, 100, 7, 10, false, false, true, false, 0, 1252104696000},
        {"a set top bit gives a negative latitude in millionths", fixWith({{4, 0xFF}, {5, 0xFF}, {6, 0xFF}, {7, 0xFF}}),
         -0.000001f, 10.0f, 1200, 180, 100, 7, 10, true, false, false, true, 3, 1252104696000},
        {"negative degrees and minutes keep the sign in both parts",
         fixWith({{4, 0x58}, {5, 0xB3}, {6, 0x4C}, {7, 0xFD}, {17, 0x00}}), -45.508335f, 10.0f, 1200, 180, 100, 7, 10,
         false, false, true, false, 0, 1252104696000},
        {"altitude 6553 is the largest that does not wrap", fixWith({{12, 0x99}, {13, 0x19}}), 45.508335f, 10.0f, 65530,
         180, 100, 7, 10, true, false, false, true, 3, 1252104696000},
        {"altitude 6554 wraps to 4", fixWith({{12, 0x9A}, {13, 0x19}}), 45.508335f, 10.0f, 4, 180, 100, 7, 10, true,
         false, false, true, 3, 1252104696000},
        {"altitude FF FF wraps to 65526", fixWith({{12, 0xFF}, {13, 0xFF}}), 45.508335f, 10.0f, 65526, 180, 100, 7, 10,
         true, false, false, true, 3, 1252104696000},
        {"course and speed FF give 510", fixWith({{14, 0xFF}, {15, 0xFF}}), 45.508335f, 10.0f, 1200, 510, 510, 7, 10,
         true, false, false, true, 3, 1252104696000},
        {"the largest time field is 2136-02-07 06:28:15 UTC", fixWith({{0, 0xFF}, {1, 0xFF}, {2, 0xFF}, {3, 0xFF}}),
         45.508335f, 10.0f, 1200, 180, 100, 7, 10, true, false, false, true, 3, 5241652095000},
        {"bytes after the eighteenth are ignored", concat(hex(kFix), hex("01 02 03 04")), 45.508335f, 10.0f, 1200, 180,
         100, 7, 10, true, false, false, true, 3, 1252104696000},
    };
    return cases;
}

// A template, because it needs only the getter names that both packet classes have. Coordinates
// may differ by up to four float steps, which lets the computed -45.508333 match -45.508335f; the
// other values must match exactly.
template <typename Packet>
void expectFix(const Packet& p, const FixCase& c) {
    EXPECT_FLOAT_EQ(p.getLatitude(), c.latitude) << c.what;
    EXPECT_FLOAT_EQ(p.getLongitude(), c.longitude) << c.what;
    EXPECT_EQ(p.getAltitude(), c.altitude) << c.what;
    EXPECT_EQ(p.getCourse(), c.course) << c.what;
    EXPECT_EQ(p.getSpeed(), c.speed) << c.what;
    EXPECT_EQ(p.getGpsNumSatellite(), c.gps) << c.what;
    EXPECT_EQ(p.getGlonassNumSatellite(), c.glonassSats) << c.what;
    EXPECT_EQ(p.isFixValid(), c.fixValid) << c.what;
    EXPECT_EQ(p.isTimeValid(), c.timeValid) << c.what;
    EXPECT_EQ(p.isWgs84degMinFormat(), c.degMin) << c.what;
    EXPECT_EQ(p.isGlonass(), c.glonass) << c.what;
    EXPECT_EQ(p.getFixMode(), c.fixMode) << c.what;
    EXPECT_EQ(p.getTimestamp()->getMilliTime(), c.millis) << c.what;
}

// env is declared before console, so it is constructed first and destroyed last, and the capture
// lives entirely within it.
class PositionTest : public ::testing::Test {
protected:
    platform::TestEnvironment env;
    platform::Console::Capture console;
};

TEST_F(PositionTest, DecodesEveryFieldOfTheStatusRecord) {
    for (const auto& c : fixCases()) {
        // A new packet for each row, so that a value left by an earlier row cannot make a later
        // one pass.
        auto p = received<Position>();
        p->decode(c.payload);
        expectFix(*p, c);
    }
}

// The three dilution bytes sit at offsets 18 to 20 in the order PDOP, HDOP, VDOP, each in tenths:
// 0x19 is 25 and reads as 2.5.
TEST_F(PositionTest, DilutionFollowsTheSameRecord) {
    struct Case {
        const char* what;
        std::string dop;
        float pdop, hdop, vdop;
    };
    const Case dops[] = {
        {"tenths", "0F 0A 19", 1.5f, 1.0f, 2.5f},
        {"the byte range ends at 25.5", "FF 00 FF", 25.5f, 0.0f, 25.5f},
    };
    for (const auto& c : fixCases()) {
        for (const auto& d : dops) {
            auto p = received<PositionWithDOP>();
            // Cutting at eighteen bytes matters for the row with four extra bytes: uncut, its 01
            // 02 03 would stand where the dilution values are read.
            auto payload = concat(std::vector<uint8_t>(c.payload.begin(), c.payload.begin() + 18), hex(d.dop));
            p->decode(payload);
            expectFix(*p, c);
            EXPECT_FLOAT_EQ(p->getPDOP(), d.pdop) << d.what;
            EXPECT_FLOAT_EQ(p->getHDOP(), d.hdop) << d.what;
            EXPECT_FLOAT_EQ(p->getVDOP(), d.vdop) << d.what;
        }
    }
}

TEST_F(PositionTest, PositionUploadsOnlyTheBaseDictionaryAndSerialisesItsOwnFields) {
    auto p = received<Position>();
    EXPECT_EQ(p->getID(), 19);
    p->decode(hex(kFix));
    EXPECT_EQ(p->className(), "DataPacket");
    EXPECT_EQ(parsed(p->toDictionaryPayLoad()), nlohmann::json::parse(R"({"dataPacket":78,"id":19,"type":2})"));

    EXPECT_EQ(keysInOrder(p->toJsonString()),
              (std::vector<std::string>{"latitude", "longitude", "altitude", "speed", "course", "gpsNumSatellite",
                                        "glonassNumSatellite", "fixValid", "timeValid", "wgs84degMinFormat", "glonass",
                                        "fixMode", "ts"}));
    // The JSON form gives the time in seconds, 1252104696, under "ts", while the upload dictionary
    // of PositionWithDOP gives milliseconds under "timestamp".
    auto json = reflective(*p);
    EXPECT_FLOAT_EQ(json["latitude"].get<float>(), 45.508335f);
    EXPECT_EQ(json["altitude"], 1200);
    EXPECT_EQ(json["glonass"], true);
    EXPECT_EQ(json["ts"], nlohmann::json::parse(R"({"time":1252104696})"));

    // A fresh position writes only its time object.
    EXPECT_EQ(reflective(Position()), nlohmann::json::parse(R"({"ts":{"time":946684800}})"));
}

TEST_F(PositionTest, PositionWithDOPUploadsTheWholeFix) {
    auto p = received<PositionWithDOP>();
    p->decode(concat(hex(kFix), hex("0F 0A 19")));
    EXPECT_EQ(p->className(), "PositionWithDOP");
    auto json = parsed(p->toDictionaryPayLoad());
    // 14 exact entries plus 5 floats make 19, so an unexpected extra key fails here. The count has
    // to come before the lookups below, because operator[] on a non-const JSON object adds a
    // missing key as null.
    EXPECT_EQ(json.size(), 19u);
    const nlohmann::json exact = nlohmann::json::parse(R"({
        "altitude": 1200, "course": 180, "speed": 100, "fixMode": 3, "fixValid": true, "timeValid": false,
        "wgs84degMinFormat": false, "glonass": true, "gpsNumSatellite": 7, "glonassNumSatellite": 10,
        "timestamp": {"time": 1252104696000}, "dataPacket": 170, "id": 42, "type": 2})");
    for (auto it = exact.begin(); it != exact.end(); ++it) EXPECT_EQ(json[it.key()], it.value()) << it.key();
    const std::pair<const char*, float> floats[] = {
        {"latitude", 45.508335f}, {"longitude", 10.0f}, {"pdop", 1.5f}, {"hdop", 1.0f}, {"vdop", 2.5f}};
    for (auto [key, value] : floats) {
        // A missing key reads as null, and get<float> would throw on it; the assertion stops first
        // and names the key.
        ASSERT_TRUE(json[key].is_number()) << key;
        EXPECT_FLOAT_EQ(json[key].get<float>(), value) << key;
    }

    // The names here differ from the dictionary's: PDOP, HDOP and VDOP are upper case, whereas the
    // dictionary has them in lower case.
    EXPECT_EQ(keysInOrder(p->toJsonString()),
              (std::vector<std::string>{"latitude", "longitude", "altitude", "speed", "course", "gpsNumSatellite",
                                        "glonassNumSatellite", "fixValid", "timeValid", "wgs84degMinFormat", "glonass",
                                        "fixMode", "timestamp", "PDOP", "HDOP", "VDOP"}));
}

TEST_F(PositionTest, PositionWithDOPPrintsTheRawAltitudeOnlyForADecodedPacket) {
    auto p = received<PositionWithDOP>();
    p->decode(concat(hex(kFix), hex("0F 0A 19")));
    // 120 is the altitude before the multiplication by ten, so the line is printed from the raw
    // field and not from the stored 1200.
    EXPECT_EQ(console.lines(), std::vector<std::string>{"Convert value 120"});

    // Without the clear, the line from the successful decode would still be there and the final
    // emptiness check would fail.
    console.clear();
    auto get = received<PositionWithDOP>(DataPacket::DP_TYPE_GET);
    EXPECT_EQ(packetError([&] { get->decode(concat(hex(kFix), hex("0F 0A 19"))); }),
              "ID: 42: impossible to decode Type: 0");
    // 18 + 2 = 20 bytes, one short of the 21 needed. The error text is not compared here; the
    // point is that a refused payload leaves no console line.
    auto shortOne = received<PositionWithDOP>();
    packetError([&] { shortOne->decode(concat(hex(kFix), hex("0F 0A"))); });
    EXPECT_TRUE(console.lines().empty());
}

TEST_F(PositionTest, UnsetFieldsAreNilInTheTextAndRaiseThePacketErrorWhenRequired) {
    EXPECT_EQ(Position().toString(),
              "Position [Latitude= nil, Longitude= nil, Altitude= nil, Speed= nil, Course= nil, GpsNumSats= nil, "
              "GnssNumSats= nil, fixValid= nil, timeValid= nil, wgs84degMinFormat= nil, GnssType= nil, FixMode= nil ]");
    EXPECT_EQ(PositionWithDOP().toString(),
              "PositionWithDOP [Latitude= nil, Longitude= nil, Altitude= nil, Speed= nil, Course= nil, "
              "GpsNumSats= nil, GnssNumSats= nil, fixValid= nil, timeValid= nil, wgs84degMinFormat= nil, "
              "GnssType= nil, FixMode= nil, PDOP= nil, HDOP= nil, VDOP= nil ]");

    EXPECT_EQ(packetError([] { (void)Position().getLatitude(); }), "ID:19: latitude is not set");
    // The upload dictionary of a packet that was never decoded refuses rather than guessing.
    EXPECT_EQ(packetError([] { (void)PositionWithDOP().toDictionaryPayLoad(); }), "ID:42: altitude is not set");
    // Setting only the altitude moves the error on to course, which shows that the dictionary
    // checks altitude first and course next.
    PositionWithDOP partly;
    partly.setAltitude(1);
    EXPECT_EQ(packetError([&] { (void)partly.toDictionaryPayLoad(); }), "ID:42: course is not set");
}

TEST_F(PositionTest, TextShowsDecodedValuesInTheOptionalForm) {
    auto p = received<Position>();
    p->decode(hex(kFix));
    // Whole floats keep one decimal, so 10 prints as 10.0, and the timestamp does not appear in
    // this text.
    EXPECT_EQ(p->toString(),
              "Position [Latitude= Optional(45.508335), Longitude= Optional(10.0), Altitude= Optional(1200), "
              "Speed= Optional(100), Course= Optional(180), GpsNumSats= Optional(7), GnssNumSats= Optional(10), "
              "fixValid= Optional(true), timeValid= Optional(false), wgs84degMinFormat= Optional(false), "
              "GnssType= Optional(true), FixMode= Optional(3) ]");
}

}  // namespace
