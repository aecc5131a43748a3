/*
 * Runs the position, trip and crash packets through construction, decoding, encoding, upload form
 * and configuration. The general checks loop over the catalogue: they make a packet through its
 * factory, set its type, feed it the entry's payload and compare the outcome. Encoding depends on
 * the class and on the values set, so it has tables of its own, with either the expected bytes or
 * the expected error. In those bytes the packet word comes first, id * 4 + type with the low byte
 * first. Packets are made afresh for each class or case, so no state passes between them.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/foundation/Console.h"
#include "platform/testing/TestEnvironment.h"
#include "tethering/packet/DataPacketConfiguration.h"
#include "tethering/packet/Errors.h"
#include "tethering/packet/PacketsLog.h"
#include "tethering/tests/PositionPacketsCatalogue.h"
#include <nlohmann/json.hpp>

using tethering::DataPacket;
using tethering::DataPacketConfiguration;
namespace Errors = tethering::Errors;
using namespace position_packets;

namespace {

// Members are built in this order and destroyed in reverse, so the console capture lives entirely
// within the environment's lifetime.
class PositionPacketsTest : public ::testing::Test {
protected:
    platform::TestEnvironment env;
    platform::Console::Capture console;
};

// Builds the text of a decode refusal in the wording of the class. For id 19 and type 0 it gives
// "ID: 19: impossible to decode Type: 0", and for id 26 "ID:26: impossible to decode Type:0".
std::string refusal(const PacketKind& k, int type) {
    return k.spacedMessage ? "ID: " + std::to_string(k.id) + ": impossible to decode Type: " + std::to_string(type)
                           : "ID:" + std::to_string(k.id) + ": impossible to decode Type:" + std::to_string(type);
}

// What a caller can see of a packet: its text and its reflective JSON.
std::string snapshot(const DataPacket& p) { return p.toString() + "\n" + p.toJsonString().value_or("no JSON"); }

// The id must come from the class itself whichever constructor is used, since neither factory is
// given one. Types 0, 1 and 2 are accepted and 3 is the first value beyond them.
TEST_F(PositionPacketsTest, EveryClassCarriesItsOwnIdAndRefusesAnUnknownType) {
    for (const auto& k : catalogue()) {
        auto plain = k.make();
        EXPECT_EQ(plain->getID(), k.id) << k.name;
        EXPECT_EQ(plain->getType(), DataPacket::DP_TYPE_GET) << k.name;
        EXPECT_EQ(plain->getSizeDynamic(), 0) << k.name;
        EXPECT_EQ(plain->className(), k.className) << k.name;
        for (uint8_t type = 0; type <= 2; ++type) {
            auto typed = k.makeTyped(type);
            EXPECT_EQ(typed->getID(), k.id) << k.name;
            EXPECT_EQ(typed->getType(), type) << k.name;
        }
        try {
            (void)k.makeTyped(3);
            // Reached only when the constructor did not throw. The failure is not fatal, so the
            // remaining classes are still checked.
            ADD_FAILURE() << k.name << " accepted type 3";
        } catch (const Errors::DataPacket& e) {
            // A wrong type in the constructor raises Errors::DataPacket, not the ExceptionType
            // that decode raises, so packetError cannot be used here.
            EXPECT_EQ(e, Errors::DataPacket::wrongType) << k.name;
        }
    }
}

// The payload is one the class does decode as a status, which leaves the type as the only reason
// to refuse it.
TEST_F(PositionPacketsTest, DecodeRefusesAnotherTypeWithItsMessageAndChangesNothing) {
    for (const auto& k : catalogue()) {
        if (std::string(k.name) == "GpsDrivingBehavior") continue;  // decodes every type, see its own test
        for (uint8_t type : {DataPacket::DP_TYPE_GET, DataPacket::DP_TYPE_SET}) {
            auto p = k.make();
            p->setType(type);
            // Taken after setType, so that the type change itself does not count as a difference.
            const std::string before = snapshot(*p);
            EXPECT_EQ(packetError([&] { p->decode(k.payload); }), refusal(k, type)) << k.name;
            EXPECT_EQ(snapshot(*p), before) << k.name;
        }
    }
}

// A decoder has to check the length before it stores anything; one that filled its fields as it
// read would leave a half-changed packet and fail here.
TEST_F(PositionPacketsTest, AShortPayloadIsRefusedAndChangesNothing) {
    for (const auto& k : catalogue()) {
        auto p = k.make();
        p->setType(DataPacket::DP_TYPE_STATUS);
        // One byte short of the minimum. For TrackingPosition, whose minimum is 1, this is already
        // the empty payload.
        const std::vector<uint8_t> shortPayload(k.payload.begin(),
                                                k.payload.begin() + static_cast<std::ptrdiff_t>(k.minimum - 1));
        // On a fresh packet and on one that already holds decoded values.
        for (int round = 0; round < 2; ++round) {
            // Taken again in each round: the first compares against the defaults, the second
            // against decoded values.
            const std::string before = snapshot(*p);
            // The message is not compared, as its text is not part of this check; packetError
            // itself fails the test when nothing is raised.
            packetError([&] { p->decode(shortPayload); });
            EXPECT_EQ(snapshot(*p), before) << k.name << " round " << round;
            packetError([&] { p->decode({}); });
            EXPECT_EQ(snapshot(*p), before) << k.name << " round " << round;
            // Fills the packet for the second round, and also shows that a packet still decodes
            // after it has refused two payloads.
            p->decode(k.payload);
        }
    }
}

// Pins the exact bytes or the exact refusal for each form. A plain request is the packet word
// alone: id 19 gives 19 * 4 + 0 = 76, written 4C 00.
TEST_F(PositionPacketsTest, EncodesTheFormsEachClassAccepts) {
    using namespace tethering;
    struct Case {
        const char* what;
        // Returns a packet that is ready to encode, with its type and values already set.
        std::function<std::unique_ptr<DataPacket>()> make;
        // Ignored when error is filled in: an empty error is what selects the comparison of bytes.
        std::string bytes;  // expected encoding, or
        std::string error;  // the expected packet error
    };
    // Makes the packet with its default constructor and then changes the type, the way a received
    // packet is made. The type passed is therefore judged by encode and not by the constructor.
    auto typed = [](auto make, uint8_t type) {
        return [make, type] {
            auto p = make();
            p->setType(type);
            return std::unique_ptr<DataPacket>(std::move(p));
        };
    };
    // Status 1 and bearer 0 are fixed and take one byte each. Time 60 follows as 3C 00 and
    // distance 500, which is 0x01F4, as F4 01, behind the word 26 * 4 + 1 = 0x69.
    auto trackingSet = [](int64_t time, int64_t distance) {
        return [time, distance] {
            auto p = std::make_unique<TrackingManagement>(DataPacket::DP_TYPE_SET);
            p->setStatus(1);
            p->setBearer(0);
            p->setTime(time);
            p->setDistance(distance);
            return std::unique_ptr<DataPacket>(std::move(p));
        };
    };
    // The setter takes 64 bits but the packet carries 32: 0x100000001 is sent as 01 00 00 00.
    auto alarm = [](int64_t word) {
        return [word] {
            auto p = std::make_unique<AlarmNotification>(DataPacket::DP_TYPE_STATUS);
            p->setAlarmStatus(word);
            return std::unique_ptr<DataPacket>(std::move(p));
        };
    };
    // Without a level the field stays unset, which a request allows because it sends only its
    // word. A set sends the level as one byte, behind 42 * 4 + 1 = 0xA9.
    auto privacy = [](uint8_t type, std::optional<uint8_t> level) {
        return [type, level] {
            auto p = std::make_unique<Privacy>(type);
            if (level) p->setLevel(*level);
            return std::unique_ptr<DataPacket>(std::move(p));
        };
    };
    // 305419896 is 0x12345678, so its four bytes go out as 78 56 34 12 behind the word 43 * 4 + 2
    // = 0xAE.
    auto odometer = [](uint8_t type, int64_t value) {
        return [type, value] {
            auto p = std::make_unique<OdometerInfo>(type);
            p->setOdometer(value);
            return std::unique_ptr<DataPacket>(std::move(p));
        };
    };
    // Leaves the type as the default constructor sets it, a GET, where typed replaces it.
    auto make = [](auto factory) { return [factory] { return std::unique_ptr<DataPacket>(factory()); }; };
    auto position = [] { return std::make_unique<Position>(); };
    auto dop = [] { return std::make_unique<PositionWithDOP>(); };
    auto gpsInfo = [] { return std::make_unique<GPSInfoDetail>(); };
    auto cell = [] { return std::make_unique<CellInfo>(); };
    auto tracking = [] { return std::make_unique<TrackingManagement>(); };
    auto trackingPos = [] { return std::make_unique<TrackingPosition>(); };
    auto trip = [] { return std::make_unique<TripInfo>(); };
    auto tripDetailed = [] { return std::make_unique<TripInfoDetailed>(); };
    auto privacyInfo = [] { return std::make_unique<PrivacyInfo>(); };
    auto acceleration = [] { return std::make_unique<AccelerationInfo>(); };
    auto maxMin = [] { return std::make_unique<CrashMaxMinAccelerations>(); };
    auto maxModule = [] { return std::make_unique<CrashMaxModuleAccelerations>(); };
    auto crashData = [] { return std::make_unique<CrashData>(); };
    auto crashPosition = [] { return std::make_unique<CrashPosition>(); };
    // Filled by decoding instead of by setters, so the case is a round trip. The bytes come back
    // unchanged except the ninth, where A7 is written as 07.
    auto crashNotification = [] {
        auto p = std::make_unique<CrashNotification>(DataPacket::DP_TYPE_STATUS);
        p->decode(hex("05 01 02 03 34 12 78 56 A7 09 08 07 06 05"));
        return std::unique_ptr<DataPacket>(std::move(p));
    };
    // PositionWithDOP and Privacy share id 42, so their requests are the same two bytes, A8 00.
    // The status cases show that a type which decodes need not encode.
    const Case cases[] = {
        {"position request", make(position), "4C 00", ""},
        {"status position", typed(position, 2), "", "ID: 19: impossible to decode Type: 2"},
        {"position with dilution request", make(dop), "A8 00", ""},
        {"status position with dilution, unspaced text", typed(dop, 2), "", "ID:42: impossible to decode Type:2"},
        {"satellite detail has only a status word", typed(gpsInfo, 2), "DA 00", ""},
        {"satellite detail request", make(gpsInfo), "", "ID:54: impossible to decode Type:0"},
        {"cell request", make(cell), "48 00", ""},
        {"status cell", typed(cell, 2), "", "ID: 18: impossible to decode Type: 2"},
        {"tracking request", make(tracking), "68 00", ""},
        {"tracking settings", trackingSet(60, 500), "69 00 01 00 3C 00 F4 01", ""},
        {"tracking settings at the 16-bit limits", trackingSet(0, 65535), "69 00 01 00 00 00 FF FF", ""},
        {"status tracking", typed(tracking, 2), "", "ID:26: impossible to decode Type:2"},
        {"tracking position has no encoded form", make(trackingPos), "", "ID:27: impossible to decode Type:0"},
        {"tracking position status", typed(trackingPos, 2), "", "ID:27: impossible to decode Type:2"},
        {"trip request", make(trip), "64 00", ""},
        {"status trip", typed(trip, 2), "", "ID:25: impossible to decode Type:2"},
        {"detailed trip request", make(tripDetailed), "CC 00", ""},
        {"privacy distance request", make(privacyInfo), "84 00", ""},
        {"odometer status", odometer(2, 305419896), "AE 00 78 56 34 12", ""},
        {"fresh odometer status", odometer(2, 0), "AE 00 00 00 00 00", ""},
        {"odometer request", odometer(0, 1), "", "ID: 43: impossible to decode Type: 0"},
        {"privacy level set", privacy(1, 2), "A9 00 02", ""},
        {"privacy request without a level", privacy(0, std::nullopt), "A8 00", ""},
        {"privacy request with a level", privacy(0, 1), "A8 00", ""},
        {"status privacy", privacy(2, 1), "", "ID:42: impossible to decode Type:2"},
        {"alarm word", alarm(0x10000), "56 00 00 00 01 00", ""},
        {"alarm word above 32 bits loses its upper bits", alarm(0x100000001), "56 00 01 00 00 00", ""},
        {"alarm request", [] { return std::unique_ptr<DataPacket>(new AlarmNotification()); }, "",
         "ID: 21: impossible to decode Type: 0"},
        {"acceleration request", make(acceleration), "9C 00", ""},
        {"status acceleration", typed(acceleration, 2), "", "ID: 39: impossible to decode Type: 2"},
        {"crash notification is the word and the payload, scale masked", crashNotification,
         "72 00 05 01 02 03 34 12 78 56 07 09 08 07 06 05", ""},
        {"crash notification request", [] { return std::unique_ptr<DataPacket>(new CrashNotification()); }, "",
         "ID:28: impossible to decode Type:0"},
        {"extremes even as status", typed(maxMin, 2), "", "ID: 65: impossible to decode Type: 2"},
        {"modules even as status", typed(maxModule, 2), "", "ID: 66: impossible to decode Type: 2"},
        {"crash samples", typed(crashData, 1), "", "ID: 29: impossible to decode Type: 1"},
        {"crash positions as status", typed(crashPosition, 2), "", "ID:34: impossible to decode Type:2"},
        {"crash positions as request", make(crashPosition), "", "ID:34: impossible to decode Type:0"},
    };
    for (const auto& c : cases) {
        auto p = c.make();
        // A refusal expected by the table goes through packetError, which also fails the test if
        // the packet encodes after all.
        if (c.error.empty()) EXPECT_EQ(p->encode(), hex(c.bytes)) << c.what;
        else EXPECT_EQ(packetError([&] { (void)p->encode(); }), c.error) << c.what;
    }
}

// The setters take any 64-bit time or distance, and only encode checks that it is set and fits its
// 16-bit field. The error names the field, so a caller can tell which value was wrong.
TEST_F(PositionPacketsTest, EncodersThatNeedAValueRefuseWhileItIsUnsetOrOutOfRange) {
    using namespace tethering;
    struct Case {
        const char* what;
        // Builds the packet and encodes it in one go, since the packet is not needed afterwards.
        std::function<void()> encode;
        std::string error;
    };
    // Status and bearer are set in these cases, so that only the time or the distance can be the
    // cause of the refusal.
    auto tracking = [](std::optional<int64_t> time, std::optional<int64_t> distance) {
        return [time, distance] {
            TrackingManagement p(DataPacket::DP_TYPE_SET);
            p.setStatus(1);
            p.setBearer(0);
            if (time) p.setTime(*time);
            if (distance) p.setDistance(*distance);
            (void)p.encode();
        };
    };
    const Case cases[] = {
        {"tracking time above 16 bits is not truncated", tracking(65536, 500),
         "ID:26: mlTime 65536 is outside 0 to 65535"},
        {"negative tracking time", tracking(-1, 500), "ID:26: mlTime -1 is outside 0 to 65535"},
        {"tracking distance above 16 bits", tracking(60, 70000), "ID:26: mlDistance 70000 is outside 0 to 65535"},
        {"tracking time unset", tracking(std::nullopt, 500), "ID:26: mlTime is not set"},
        {"tracking status unset",
         [] {
             // Nothing is set on this packet, yet the error names the status alone: the first
             // missing field ends the encoding.
             TrackingManagement p(DataPacket::DP_TYPE_SET);
             (void)p.encode();
         },
         "ID:26: mbStatus is not set"},
        {"privacy level unset", [] { (void)Privacy(DataPacket::DP_TYPE_SET).encode(); }, "ID:42: mbLevel is not set"},
        {"alarm word unset", [] { (void)AlarmNotification(DataPacket::DP_TYPE_STATUS).encode(); },
         "ID:21: miAlarmStatus is not set"},
        {"crash notification fields unset", [] { (void)CrashNotification(DataPacket::DP_TYPE_STATUS).encode(); },
         "ID:28: mbCrashId is not set"},
    };
    for (const auto& c : cases) EXPECT_EQ(packetError(c.encode), c.error) << c.what;

    // The driving-behaviour event has no encoder of its own.
    try {
        (void)GpsDrivingBehavior(DataPacket::DP_TYPE_STATUS).encode();
        // Reached only if encode returned, since an exception would have left the block before it.
        ADD_FAILURE() << "encoded";
    } catch (const Errors::DataPacket& e) {
        // This is the base class's answer, an Errors::DataPacket and not an ExceptionType, so it
        // needs a catch of its own.
        EXPECT_EQ(e, Errors::DataPacket::encodeBaseClass);
    }
}

// A class without an entry in own must upload exactly three keys: the packet word, the id and the
// type. Decoded values missing from the upload are thus expected, and a key added to a class has
// to be added here.
TEST_F(PositionPacketsTest, UploadDictionariesOfReceivedPackets) {
    // The values follow from the catalogue payloads. TripInfo reads E8 03 as 1000, while
    // TripInfoDetailed reads 7B 00 as 123 and reports ten times that, 1230. The driving event's 34
    // 12 is 0x1234, or 4660.
    const std::map<std::string, std::string> own = {
        {"GPSInfoDetail", R"({"cno":40,"cnoMaxGps":45,"cnoMaxGnss":44,"dataPacket":218,"id":54,"type":2})"},
        {"TripInfo", R"({"partialTravelDist":1000,"dataPacket":102,"id":25,"type":2})"},
        {"TripInfoDetailed", R"({"partialTravelDist":1230,"dataPacket":206,"id":51,"type":2})"},
        {"GpsDrivingBehavior", R"({"cause":5,"value":4660,"dataPacket":286,"id":71,"type":2})"},
    };
    for (const auto& k : catalogue()) {
        if (std::string(k.name) == "PositionWithDOP") continue;  // checked with the position tests
        auto p = k.make();
        p->setType(DataPacket::DP_TYPE_STATUS);
        p->decode(k.payload);
        auto json = parsed(p->toDictionaryPayLoad());
        // The type is status, so the packet word is the id times 4 plus 2; for id 19 that is 78.
        nlohmann::json expected = {{"dataPacket", k.id * 4 + 2}, {"id", k.id}, {"type", 2}};
        auto it = own.find(k.name);
        if (it != own.end()) {
            expected = nlohmann::json::parse(it->second);
            // The payload's first three bytes are tenths: 0C, 09 and 0F are 12, 9 and 15, reported
            // as 1.2, 0.9 and 1.5.
            if (k.name == std::string("GPSInfoDetail")) {
                // The dilution values are single precision: compared as floats.
                for (auto [key, value] : {std::pair{"pdop", 1.2f}, {"hdop", 0.9f}, {"vdop", 1.5f}}) {
                    EXPECT_FLOAT_EQ(json[key].get<float>(), value) << key;
                    // The expected object has no dilution keys, so they are removed once checked;
                    // the exact comparison below then covers what is left.
                    json.erase(key);
                }
            }
        }
        EXPECT_EQ(json, expected) << k.name;
    }
}

// Ties the configured sizes to the decoders. If a row and its class drift apart, either the
// numbers differ or a payload of the configured length no longer decodes.
TEST_F(PositionPacketsTest, ConfigurationRowsFitTheDecoders) {
    auto configuration = DataPacketConfiguration::getDataPacketConfiguration();
    // The receive sizes for GET and SET are left out because they are -1 for every class in the
    // loop, and are checked there directly.
    struct Sizes {
        int64_t rxStatus;
        int64_t txGet, txSet, txStatus;
    };
    // Payload sizes after the packet word; -1: not foreseen.
    const std::map<std::string, Sizes> sizes = {
        {"Position", {18, 0, -1, -1}},
        {"PositionWithDOP", {21, 0, 1, -1}},
        {"GPSInfoDetail", {7, -1, -1, 0}},
        {"CellInfo", {4, 0, -1, -1}},
        {"TrackingManagement", {6, 0, 6, -1}},
        {"TrackingPosition", {1, -1, -1, -1}},
        {"TripInfo", {2, 0, -1, -1}},
        {"TripInfoDetailed", {5, 0, -1, -1}},
        {"OdometerInfo", {4, -1, -1, 4}},
        {"PrivacyInfo", {2, 0, -1, -1}},
        {"AlarmNotification", {4, -1, -1, 4}},
        {"AccelerationInfo", {6, 0, -1, -1}},
        {"GpsDrivingBehavior", {9, -1, -1, -1}},
        {"CrashNotification", {14, -1, -1, 14}},
        {"CrashMaxMinAccelerations", {13, -1, -1, -1}},
        {"CrashMaxModuleAccelerations", {7, -1, -1, -1}},
        {"CrashData", {452, -1, -1, -1}},
        {"CrashPosition", {182, -1, -1, -1}},
    };
    for (const auto& k : catalogue()) {
        if (std::string(k.name) == "Privacy") continue;  // its id stands for the position with dilution
        auto detail = configuration->getIdDetail(k.id);
        EXPECT_EQ(detail->msClassName.value_or(""), std::string("kvr.qlx.datapacket.") + k.name);
        // at() throws for a name that is not in the map, so a catalogue class without sizes here
        // ends the test with a failure instead of being passed over.
        const Sizes& s = sizes.at(k.name);
        EXPECT_EQ(detail->miRxStatus, s.rxStatus) << k.name;
        EXPECT_EQ(detail->miRxGet, -1) << k.name;
        EXPECT_EQ(detail->miRxSet, -1) << k.name;
        EXPECT_EQ(detail->miTxGet, s.txGet) << k.name;
        EXPECT_EQ(detail->miTxSet, s.txSet) << k.name;
        EXPECT_EQ(detail->miTxStatus, s.txStatus) << k.name;

        // A received packet of exactly the configured size decodes.
        auto p = k.make();
        p->setType(DataPacket::DP_TYPE_STATUS);
        // A copy, because the catalogue is shared and const.
        std::vector<uint8_t> payload = k.payload;
        // Pads with zero bytes up to the configured size. Only CrashData grows, from 14 bytes to
        // 452; the other payloads have that length already.
        payload.resize(static_cast<std::size_t>(detail->miRxStatus), 0);
        EXPECT_NO_THROW(p->decode(payload)) << k.name;
    }
    // The full payload has two leading bytes and six bytes a sample: (452 - 2) / 6 = 75 samples,
    // which must all be kept.
    auto crash = std::make_unique<tethering::CrashData>(DataPacket::DP_TYPE_STATUS);
    crash->decode(std::vector<uint8_t>(452, 1));
    EXPECT_EQ(crash->getCrashSamples()->getCrashData().size(),
              static_cast<std::size_t>(tethering::CrashSamples::MAX_NUM_ACCELERATION_SAMPLES));
}

// The name in a record comes from className() and not from the configuration. TripInfoDetailed is
// therefore listed as TripInfo and CrashData as DataPacket, and the id is what tells them apart.
TEST_F(PositionPacketsTest, ALogRecordListsEachPacketUnderItsClassName) {
    tethering::PacketsLog record;
    auto add = [&](std::shared_ptr<DataPacket> packet, const std::string& payload) {
        // Has to come before decode: the packet is made as a GET, which the classes used here
        // refuse to decode.
        packet->setType(DataPacket::DP_TYPE_STATUS);
        packet->decode(hex(payload));
        record.addDataPacket(std::move(packet));
    };
    add(std::make_shared<tethering::AlarmNotification>(), "01 00 00 80");
    add(std::make_shared<tethering::TripInfoDetailed>(), "7B 00 3C 00 0A");
    // Two bytes are the least that CrashData accepts, so this packet decodes without any sample
    // bytes.
    add(std::make_shared<tethering::CrashData>(), "07 02");
    // Written out and parsed again into the unordered JSON type, so the order of keys does not
    // matter, while the order of the packets in the array still does. The packet words are 21 * 4
    // + 2 = 86, 51 * 4 + 2 = 206 and 29 * 4 + 2 = 118.
    const auto json = nlohmann::json::parse(record.toDictionary().dump());
    EXPECT_EQ(json["dataPackets"], nlohmann::json::parse(R"([
        ["kvr.qlx.datapacket.AlarmNotification", {"dataPacket": 86, "id": 21, "type": 2}],
        ["kvr.qlx.datapacket.TripInfo", {"partialTravelDist": 1230, "dataPacket": 206, "id": 51, "type": 2}],
        ["kvr.qlx.datapacket.DataPacket", {"dataPacket": 118, "id": 29, "type": 2}]])"));
}

}  // namespace
