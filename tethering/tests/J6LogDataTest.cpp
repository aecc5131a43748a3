// The two log chunk packets: header, records, text and the JSON that the chunk is uploaded as.
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/foundation/Console.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/testing/TestEnvironment.h"
#include "tethering/datapacket/logs/J6LogData.h"
#include "tethering/datapacket/logs/LogData.h"
#include "tethering/tests/PacketErrorText.h"
#include "tethering/tests/PacketTypes.h"

namespace tethering {
namespace {

using testing::packetError;

using Bytes = std::vector<uint8_t>;

// Ten log bytes: one untimed record holding a reset packet (id 9, device 2, operation 1), its
// checksum byte and two bytes of padding.
const Bytes kTenLogBytes = {0x55, 0x21, 0x0A, 0x26, 0x00, 0x02, 0x01, 0xC5, 0x00, 0x00};

// Takes the header by value, so the log bytes are appended to a copy and the shared constant stays
// as it is.
Bytes chunk(Bytes header, const Bytes& log) {
    header.insert(header.end(), log.begin(), log.end());
    return header;
}

// The capture lives as long as the test, so lines written while a chunk decodes can be checked
// afterwards.
class LogChunks : public ::testing::Test {
protected:
    platform::TestEnvironment env;
    platform::Console::Capture console;
};

TEST_F(LogChunks, DecodeTheHeaderAndSplitTheLogBytes) {
    J6LogData data(SET);
    // The header is four bytes: handle 05, remaining 02, then the size in two bytes, low byte
    // first, so 0A 00 is 10.
    data.decode(chunk({0x05, 0x02, 0x0A, 0x00}, kTenLogBytes));
    EXPECT_EQ(data.getHandle(), 5);
    EXPECT_EQ(data.getRemaining(), 2);
    EXPECT_EQ(data.getSize(), 10);
    EXPECT_EQ(data.getSizeDynamic(), 10);
    ASSERT_EQ(data.getLog().size(), 1u);
    ASSERT_EQ(data.getLog()[0]->getDataPackets().size(), 1u);
    // The packet word 26 00 is 38, which is 9 * 4 + 2: id 9 with type 2, the status type.
    EXPECT_EQ(data.getLog()[0]->getDataPackets()[0]->getID(), 9);

    struct Case {
        const char* what;
        Bytes payload;
        int handle;
        int64_t remaining;
        int64_t size;
    };
    // The size is taken from the header and not from the bytes that follow: both payloads hold no
    // log bytes, yet report 10 and 65535. FF FF would come out as -1 if the field were read as
    // signed.
    const Case cases[] = {
        {"header alone: no record", {0x05, 0x02, 0x0A, 0x00}, 5, 2, 10},
        {"handle and size are unsigned", {0xFF, 0xFF, 0xFF, 0xFF}, 255, 255, 65535},
    };
    for (const auto& c : cases) {
        // Both classes decode the same payload, so the header rules are held equal for the two.
        J6LogData tag(SET);
        tag.decode(c.payload);
        LogData generic(SET);
        generic.decode(c.payload);
        EXPECT_EQ(tag.getHandle(), c.handle) << c.what;
        EXPECT_EQ(generic.getHandle(), c.handle) << c.what;
        EXPECT_EQ(tag.getRemaining(), c.remaining) << c.what;
        EXPECT_EQ(generic.getRemaining(), c.remaining) << c.what;
        EXPECT_EQ(tag.getSize(), c.size) << c.what;
        EXPECT_EQ(generic.getSize(), c.size) << c.what;
        EXPECT_TRUE(tag.getLog().empty()) << c.what;
    }
}

TEST_F(LogChunks, ASecondDecodeReplacesTheFirst) {
    // The message layer decodes the header first, then header and log bytes.
    J6LogData data(SET);
    // The first chunk leaves a record behind, so an empty log after the second decode shows that
    // records are replaced and not added up.
    data.decode(chunk({0x07, 0x01, 0x0A, 0x00}, kTenLogBytes));
    // A header with size 0 and no log bytes is a complete chunk and is accepted.
    data.decode(Bytes{0x05, 0x02, 0x00, 0x00});
    EXPECT_EQ(data.getHandle(), 5);
    EXPECT_EQ(data.getRemaining(), 2);
    EXPECT_EQ(data.getSize(), 0);
    EXPECT_TRUE(data.getLog().empty());
}

// A refused decode must leave the chunk as it was. Both chunks are filled first, their JSON is
// kept, and the same JSON is expected after the failures.
TEST_F(LogChunks, RefuseOtherTypesShortHeadersAndEncoding) {
    J6LogData tag(SET);
    tag.decode(chunk({0x05, 0x02, 0x0A, 0x00}, kTenLogBytes));
    LogData generic(SET);
    generic.decode(Bytes{0x05, 0x02, 0x0A, 0x00});
    const std::string tagBefore = tag.toJsonString().value_or("");
    const std::string genericBefore = generic.toJsonString().value_or("");

    tag.setType(STATUS);
    generic.setType(STATUS);
    // The payload is a complete header with other values, so the type alone causes the refusal,
    // and a partial write would show in the comparison below.
    EXPECT_EQ(packetError([&] { tag.decode(Bytes{1, 1, 1, 0}); }), "ID:14: impossible to decode Type:2");
    EXPECT_EQ(packetError([&] { generic.decode(Bytes{1, 1, 1, 0}); }), "ID:14: impossible to decode Type:2");

    // With the type back to SET, the length is what fails next: no bytes at all, and three where
    // the header needs four.
    tag.setType(SET);
    generic.setType(SET);
    for (const Bytes& shortHeader : {Bytes{}, Bytes{1, 2, 3}}) {
        EXPECT_FALSE(packetError([&] { tag.decode(shortHeader); }).empty());
        EXPECT_FALSE(packetError([&] { generic.decode(shortHeader); }).empty());
    }
    EXPECT_EQ(tag.toJsonString().value_or(""), tagBefore);
    EXPECT_EQ(generic.toJsonString().value_or(""), genericBefore);

    // SET is accepted for decoding but not for encoding, since a chunk travels from the tag to the
    // application only.
    EXPECT_EQ(packetError([&] { (void)generic.encode(); }), "ID:14: impossible to encode Type:1");
    EXPECT_EQ(packetError([&] { (void)tag.encode(); }), "ID:14: impossible to encode Type:1");
}

TEST_F(LogChunks, FreshChunksShowAndSerialiseThemselves) {
    J6LogData tag;
    LogData generic;
    EXPECT_EQ(tag.getID(), 14);
    EXPECT_EQ(generic.getID(), 14);
    EXPECT_EQ(tag.getType(), DataPacket::DP_TYPE_GET);
    // The two texts differ in their blanks, so each is compared as a whole.
    EXPECT_EQ(tag.toString(), "J6LogData [Handle= 0, Remaining= 0, Size= 0 ]");
    EXPECT_EQ(generic.toString(), "LogData [ Handle= 0, Remaining = 0, Size = 0 ]");
    // Parsed values are compared, so the order of the keys in the text does not matter.
    EXPECT_EQ(nlohmann::json::parse(tag.toJsonString().value()),
              nlohmann::json::parse(R"({"mbHandle":0,"miRemaining":0,"miSize":0,"log":[]})"));
    // The upload form holds the log list without the header fields. A chunk without records still
    // gives text, whereas the generic chunk gives none.
    const auto payload = tag.toPayloadJSON();
    ASSERT_TRUE(payload);
    EXPECT_EQ(std::string(payload->begin(), payload->end()), R"({"log":[]})");
    EXPECT_FALSE(generic.toPayloadJSON());
}

TEST_F(LogChunks, UploadFormCarriesTheRecords) {
    J6LogData data(SET);
    // A timed record (device time 600) with the reset packet.
    data.decode(chunk({0x05, 0x02, 0x0C, 0x00}, {0x55, 0x61, 0x12, 0x58, 0x02, 0x00, 0x00, 0x26, 0x00, 0x02, 0x01, 0xC5}));
    // Device time counts seconds from the start of the year 2000 in UTC, which is 946684800 in
    // Unix time. Adding 600 and turning the sum into milliseconds gives 946685400000.
    const auto record = nlohmann::json::parse(
        R"({"dataPackets":[["kvr.qlx.datapacket.DataPacket",{"dataPacket":38,"id":9,"type":2}]],)"
        R"("timestamp":{"time":946685400000}})");

    // The full form is the header fields plus the same record list that the upload form carries
    // alone.
    auto expected = nlohmann::json::parse(R"({"mbHandle":5,"miRemaining":2,"miSize":12})");
    expected["log"] = nlohmann::json::array({record});
    EXPECT_EQ(nlohmann::json::parse(data.toJsonString().value()), expected);

    const auto payload = data.toPayloadJSON();
    ASSERT_TRUE(payload);
    nlohmann::json onlyRecords = nlohmann::json::object();
    onlyRecords["log"] = nlohmann::json::array({record});
    EXPECT_EQ(nlohmann::json::parse(*payload), onlyRecords);
}

// A packet whose upload dictionary holds a value JSON cannot carry.
class NotANumber : public DataPacket {
public:
    // JSON has no notation for NaN, so a dictionary that holds it has no faithful text.
    std::optional<Dictionary> toDictionaryPayLoad() const override {
        Dictionary dictionary = Dictionary::object();
        dictionary["value"] = std::numeric_limits<double>::quiet_NaN();
        return dictionary;
    }
};

// One packet that cannot be written takes the JSON of the whole chunk with it. The result is empty
// and not a chunk that lacks the record, so the loss cannot pass unnoticed.
TEST_F(LogChunks, AChunkWithoutJsonFormGivesNoUploadText) {
    auto record = std::make_shared<PacketsLog>();
    record->addDataPacket(std::make_shared<NotANumber>());
    J6LogData data(SET);
    // The record is set directly because this packet class exists in the test alone and no log
    // bytes decode to it.
    data.setLog({record});
    EXPECT_FALSE(data.toPayloadJSON());
    EXPECT_FALSE(data.toJsonString()) << "the session must not take it for an uploadable chunk";
}

TEST_F(LogChunks, GenericChunkKeepsNoRecords) {
    LogData data(SET);
    data.decode(chunk({0x05, 0x02, 0x0A, 0x00}, kTenLogBytes));
    EXPECT_EQ(data.getSize(), 10);
    EXPECT_TRUE(data.getLog().empty());
    // The line shows that the log bytes were read as far as the packet's id and type, although no
    // record is kept from them.
    EXPECT_TRUE(console.contains("Data packet: 9 type: STATUS not foreseen"));
}

}  // namespace
}  // namespace tethering
