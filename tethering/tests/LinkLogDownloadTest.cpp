// A log chunk as it comes over the air: one frame, one message, one chunk packet, its records and
// the JSON the chunk is uploaded as.
#include <any>
#include <cstdint>
#include <memory>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/foundation/Console.h"
#include "platform/testing/TestEnvironment.h"
#include "tethering/datapacket/logs/J6LogData.h"
#include "tethering/datapacket/logs/Reset.h"
#include "tethering/datapacket/position/Position.h"
#include "tethering/link/J6Application.h"
#include "tethering/link/J6Transport.h"
#include "tethering/tests/LinkBytes.h"

namespace tethering {
namespace {

using link_bytes::Bytes;
using link_bytes::concat;
using link_bytes::withChecksum;

// A timed record (device time 600 s) holding a reset packet (id 9, status).
const Bytes kResetRecord = {0x55, 0x61, 0x12, 0x58, 0x02, 0x00, 0x00, 0x26, 0x00, 0x02, 0x01, 0xC5};
// An untimed record holding one position fix (id 19, status, 18 bytes) and its checksum byte.
const Bytes kPositionRecord = concat({{0x55, 0x21, 0x2A, 0x4E, 0x00},
                                      {0x78, 0x56, 0x34, 0x12, 0xEF, 0x66, 0xB6, 0x02, 0x80, 0x96, 0x98, 0x00, 0x78,
                                       0x00, 0x5A, 0x32, 0xA7, 0x3D},
                                      {0x00}});

// The tag's message carrying one chunk: handle 0x10 (stuffed in the frame), two chunks remaining.
Bytes chunkMessage() {
    const Bytes log = concat({kResetRecord, kPositionRecord});
    const Bytes chunk = concat({{0x39, 0x00, 0x10, 0x02, static_cast<uint8_t>(log.size()), 0x00}, log});
    const auto lengthField = static_cast<uint8_t>((chunk.size() + 1) << 1);
    return withChecksum(concat({{0x55, 0x23, lengthField}, chunk}));
}

class LinkLogDownload : public ::testing::Test {
protected:
    platform::TestEnvironment env;
    platform::Console::Capture console;
};

TEST_F(LinkLogDownload, FrameCarryingALogChunkGivesItsRecordsAndUploadJson) {
    J6Transport sender(false);
    sender.setTransmittContent(chunkMessage());
    const Bytes frame = sender.transmitt().value();

    J6Transport transport(false);
    J6Application application;
    transport.setUpperProtocolLayer(&application);
    application.setLowerProtocolLayer(&transport);
    const auto results = std::any_cast<std::vector<std::any>>(transport.receive(concat({{0x00, 0x10}, frame})));  // line noise first
    ASSERT_EQ(results.size(), 1u);
    const auto packets = std::any_cast<std::shared_ptr<Packets>>(results[0]);
    ASSERT_EQ(packets->getDataPackets().size(), 1u);
    const auto chunk = std::dynamic_pointer_cast<J6LogData>(packets->getDataPackets()[0]);
    ASSERT_TRUE(chunk);
    EXPECT_EQ(chunk->getHandle(), 0x10);
    EXPECT_EQ(chunk->getRemaining(), 2);
    EXPECT_EQ(chunk->getSize(), static_cast<int64_t>(kResetRecord.size() + kPositionRecord.size()));

    const auto& records = chunk->getLog();
    ASSERT_EQ(records.size(), 2u);
    ASSERT_EQ(records[0]->getDataPackets().size(), 1u);
    EXPECT_TRUE(std::dynamic_pointer_cast<Reset>(records[0]->getDataPackets()[0]));
    ASSERT_EQ(records[1]->getDataPackets().size(), 1u);
    EXPECT_TRUE(std::dynamic_pointer_cast<Position>(records[1]->getDataPackets()[0]));

    const auto upload = chunk->toPayloadJSON();
    ASSERT_TRUE(upload);
    const auto json = nlohmann::json::parse(*upload);
    ASSERT_EQ(json.at("log").size(), 2u);
    EXPECT_EQ(json["log"][0], nlohmann::json::parse(R"({"dataPackets":[["kvr.qlx.datapacket.DataPacket",)"
                                                    R"({"dataPacket":38,"id":9,"type":2}]],)"
                                                    R"("timestamp":{"time":946685400000}})"));
    EXPECT_EQ(json["log"][1]["dataPackets"],
              nlohmann::json::parse(R"([["kvr.qlx.datapacket.DataPacket",{"dataPacket":78,"id":19,"type":2}]])"));
}

TEST_F(LinkLogDownload, CorruptedChunkFrameIsNeverDecoded) {
    J6Transport sender(false);
    sender.setTransmittContent(chunkMessage());
    Bytes frame = sender.transmitt().value();
    frame[frame.size() / 2] ^= 0x01;

    J6Transport transport(false);
    J6Application application;
    transport.setUpperProtocolLayer(&application);
    EXPECT_TRUE(transport.receiveAll(frame).empty());
    EXPECT_FALSE(console.contains("J6App.DecodeLogs_TS"));
}

}  // namespace
}  // namespace tethering
