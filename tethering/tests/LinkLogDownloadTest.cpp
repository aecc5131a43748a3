// A log chunk as it comes over the air: one frame, one message, one chunk packet, its records and
// the JSON the chunk is uploaded as.
#include <any>
#include <functional>
#include <string>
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

// A chunk of three timed records, each a position fix and a reset packet, from device time `time`
// on; the fix's coordinates follow `seed`.
Bytes heldChunkMessage(uint8_t handle, uint32_t time, uint8_t seed) {
    Bytes log;
    for (uint32_t k = 0; k < 3; ++k) {
        const uint32_t t = time + k;
        Bytes body = {static_cast<uint8_t>(t), static_cast<uint8_t>(t >> 8), static_cast<uint8_t>(t >> 16),
                      static_cast<uint8_t>(t >> 24), 0x4E, 0x00};
        for (uint8_t b = 0; b < 17; ++b) body.push_back(static_cast<uint8_t>(seed + 7 * k + b));
        body.push_back(0x3F);  // flags: fix, time, 3D, decimal degrees
        body.insert(body.end(), {0x26, 0x00, static_cast<uint8_t>(seed + k), 0x01});
        Bytes record = concat({{0x55, 0x61, static_cast<uint8_t>((body.size() + 1) << 1)}, body});
        log = concat({log, withChecksum(record)});
    }
    const Bytes chunk = concat({{0x39, 0x00, handle, 0x00, static_cast<uint8_t>(log.size()), 0x00}, log});
    return withChecksum(concat({{0x55, 0x23, static_cast<uint8_t>((chunk.size() + 1) << 1)}, chunk}));
}

Bytes heldFrame(const Bytes& message) {
    J6Transport sender(false);
    sender.setTransmittContent(message);
    return sender.transmitt().value();
}

// The one message of a frame.
std::shared_ptr<Packets> heldMessage(J6Transport& transport, const Bytes& frame) {
    const auto results = transport.receiveAll(frame);
    if (results.size() != 1) return nullptr;
    return std::any_cast<std::shared_ptr<Packets>>(results[0]);
}

// Its chunk.
std::shared_ptr<J6LogData> heldChunk(J6Transport& transport, const Bytes& frame) {
    const auto packets = heldMessage(transport, frame);
    if (!packets || packets->getDataPackets().empty()) return nullptr;
    return std::dynamic_pointer_cast<J6LogData>(packets->getDataPackets()[0]);
}

// The message layer takes up the last message's objects for the next one, but only those nobody
// holds any more: whatever a reader kept of a message (the chunk, a record, a packet of a record
// or a record's time) keeps what it had, and every message decodes as a fresh stack decodes it.
TEST_F(LinkLogDownload, WhatAReaderKeepsOfAMessageIsNeverTakenUpByTheNext) {
    J6Transport transport(false);
    J6Application application;
    transport.setUpperProtocolLayer(&application);
    application.setLowerProtocolLayer(&transport);
    const Bytes frames[] = {heldFrame(heldChunkMessage(1, 600000000, 0x10)), heldFrame(heldChunkMessage(2, 610000000, 0x40)),
                            heldFrame(heldChunkMessage(3, 620000000, 0x70)), heldFrame(heldChunkMessage(4, 630000000, 0xA0)),
                            heldFrame(heldChunkMessage(5, 640000000, 0xD0))};
    // What a fresh stack makes of each frame.
    std::vector<std::string> fresh;
    for (const auto& frame : frames) {
        J6Transport alone(false);
        J6Application its;
        alone.setUpperProtocolLayer(&its);
        const auto chunk = heldChunk(alone, frame);
        ASSERT_NE(chunk, nullptr);
        ASSERT_EQ(chunk->getLog().size(), 3u);
        fresh.push_back(chunk->toJsonString(false).value_or(""));
    }

    struct Kept {
        const char* what;
        std::function<std::string()> read;
    };
    std::vector<Kept> kept;
    std::vector<std::string> keptThen;
    for (std::size_t k = 0; k < std::size(frames); ++k) {
        const auto message = heldMessage(transport, frames[k]);
        ASSERT_NE(message, nullptr) << k;
        ASSERT_FALSE(message->getDataPackets().empty()) << k;
        const auto chunk = std::dynamic_pointer_cast<J6LogData>(message->getDataPackets()[0]);
        ASSERT_NE(chunk, nullptr) << k;
        EXPECT_EQ(chunk->toJsonString(false).value_or(""), fresh[k]) << "frame " << k;
        // Each frame's reader keeps one thing of it, and lets go of the rest.
        switch (k) {
            case 0:
                kept.push_back({"a chunk", [chunk] { return chunk->toJsonString(false).value_or(""); }});
                break;
            case 1: {
                const auto record = chunk->getLog()[1];
                kept.push_back({"a record", [record] { return record->toDictionary().dump(); }});
                break;
            }
            case 2: {
                const auto fix = chunk->getLog()[2]->getDataPackets()[0];
                kept.push_back({"a packet of a record", [fix] { return fix->toJsonString(false).value_or(""); }});
                break;
            }
            case 3: {
                const auto time = chunk->getLog()[0]->getTimestamp();
                kept.push_back({"a record's time", [time] { return std::to_string(time->getMilliTime()); }});
                break;
            }
            default:
                kept.push_back({"a message", [message] { return message->toDictionary().dump(); }});
                break;
        }
        keptThen.push_back(kept.back().read());
    }
    // More messages through the same stack (the last one another than the last kept), then every
    // kept thing reads as it did.
    for (auto frame = std::rbegin(frames); frame != std::rend(frames); ++frame) ASSERT_NE(heldChunk(transport, *frame), nullptr);
    for (std::size_t k = 0; k < kept.size(); ++k) EXPECT_EQ(kept[k].read(), keptThen[k]) << kept[k].what;
}

}  // namespace
}  // namespace tethering
