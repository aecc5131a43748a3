// Writes the seed files that are tedious to make by hand into fuzz/corpus/<target>/: the tag's
// frames (right CRC-32 trailer) for every packet id the session dispatches and a whole session as
// one sequence, the same messages unframed and as messages the frame targets frame themselves,
// the phone's packets for the scripted tag, packet payloads of the configured sizes, keyed
// archives, key pairs, a firmware image and database files of this version. Run it once after a format change and commit what it wrote:
//   build/dev/fuzz/fuzz_seeds fuzz/corpus
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/foundation/Console.h"
#include "platform/foundation/DataDirectory.h"
#include "platform/foundation/FileManager.h"
#include "telemetry/model/RealmMigrations.h"
#include "tethering/model/RealmMigrations.h"
#include "tools/database/Database.h"
#include "tools/realm/RealmMigration.h"
#include "platform/foundation/KeyedArchiver.h"
#include "sim/tag/TagPacket.h"
#include "tethering/datapacket/device/AnalogInfo.h"
#include "tethering/datapacket/device/AnalogInfoExtended.h"
#include "tethering/datapacket/device/ChangeStatus.h"
#include "tethering/datapacket/device/EngineBlock.h"
#include "tethering/datapacket/device/Error.h"
#include "tethering/datapacket/device/J6AccessRequest.h"
#include "tethering/datapacket/device/J6ChallengeResponse.h"
#include "tethering/datapacket/device/LockUnlock.h"
#include "tethering/datapacket/device/LogicalStatus.h"
#include "tethering/datapacket/device/MSISDNInfo.h"
#include "tethering/datapacket/device/OrbalinConfiguration.h"
#include "tethering/datapacket/device/Parameters.h"
#include "tethering/datapacket/device/Ping.h"
#include "tethering/datapacket/device/SysInfo.h"
#include "tethering/datapacket/device/TerminalId.h"
#include "tethering/datapacket/device/TransmissionMode.h"
#include "tethering/datapacket/logs/AreaLogInfo.h"
#include "tethering/datapacket/logs/Debug.h"
#include "tethering/datapacket/logs/DebugWithDumpData.h"
#include "tethering/datapacket/logs/Flash.h"
#include "tethering/datapacket/logs/FotaBlockData.h"
#include "tethering/datapacket/logs/FotaBlockRequest.h"
#include "tethering/datapacket/logs/FotaManagement.h"
#include "tethering/datapacket/logs/J6LogData.h"
#include "tethering/datapacket/logs/LogAck.h"
#include "tethering/datapacket/logs/LogData.h"
#include "tethering/datapacket/logs/LogStart.h"
#include "tethering/datapacket/logs/LoggingLevel.h"
#include "tethering/datapacket/logs/Reset.h"
#include "tethering/datapacket/logs/SwVersion.h"
#include "tethering/datapacket/position/AccelerationInfo.h"
#include "tethering/datapacket/position/AlarmNotification.h"
#include "tethering/datapacket/position/CellInfo.h"
#include "tethering/datapacket/position/CrashData.h"
#include "tethering/datapacket/position/CrashMaxMinAccelerations.h"
#include "tethering/datapacket/position/CrashMaxModuleAccelerations.h"
#include "tethering/datapacket/position/CrashNotification.h"
#include "tethering/datapacket/position/CrashPosition.h"
#include "tethering/datapacket/position/GPSInfoDetail.h"
#include "tethering/datapacket/position/GpsDrivingBehavior.h"
#include "tethering/datapacket/position/OdometerInfo.h"
#include "tethering/datapacket/position/Position.h"
#include "tethering/datapacket/position/PositionWithDOP.h"
#include "tethering/datapacket/position/Privacy.h"
#include "tethering/datapacket/position/PrivacyInfo.h"
#include "tethering/datapacket/position/TrackingManagement.h"
#include "tethering/datapacket/position/TrackingPosition.h"
#include "tethering/datapacket/position/TripInfo.h"
#include "tethering/datapacket/position/TripInfoDetailed.h"
#include "tethering/link/J6Application.h"
#include "tethering/link/J6Transport.h"
#include "tethering/packet/DataPacketConfiguration.h"
#include "tethering/packet/Packets.h"
#include "tools/extensions/Base64.h"
#include "tools/session/Device.h"
#include "tools/session/ServiceState.h"
#include "tools/tests/TestRsaKeys.h"
#include <nlohmann/json.hpp>

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// Set once in main() before any generator runs, since both write() overloads build their paths
// from it. A relative path resolves against the working directory.
fs::path corpus;

// A file that already has this name is replaced, so two seeds with the same target and name leave
// just the later one. Files written under a name no longer used stay in the corpus until someone
// deletes them.
void write(const std::string& target, const std::string& name, const Bytes& bytes) {
    const auto folder = corpus / target;
    fs::create_directories(folder);
    std::ofstream out(folder / name, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Goes through the byte overload, so the text lands exactly as held: no newline is added and line
// ends aren't translated.
void write(const std::string& target, const std::string& name, const std::string& text) {
    write(target, name, Bytes(text.begin(), text.end()));
}

// The left side is taken by value, so in a chain such as a + b + c the temporary result is moved
// along and extended rather than copied at each step.
Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Low byte first: 0x1234 becomes 34 12. Bits above the sixteenth are dropped, which putU32 relies
// on when it passes its whole value for the low half.
void putU16(Bytes& out, uint32_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}

// Low half first, so the four bytes are little-endian as well: 0x00100000 becomes 00 00 10 00.
void putU32(Bytes& out, uint32_t v) {
    putU16(out, v);
    putU16(out, v >> 16);
}

// One packet of the tag as a message (framed: with the framing layer below).
Bytes tagMessage(uint16_t id, uint8_t type, const Bytes& payload, bool framed) {
    auto packets = std::make_shared<tethering::Packets>();
    packets->addDataPacket(std::make_shared<sim::TagPacket>(id, type, payload));
    tethering::J6Application message;
    tethering::J6Transport framing(false);
    if (framed) {
        // The two layers must know each other before transmitt() runs. Both are locals of this
        // call, so the links hold only until it returns.
        message.setLowerProtocolLayer(&framing);
        framing.setUpperProtocolLayer(&message);
    }
    message.setTransmittContent(packets);
    // No result becomes an empty vector, which tagLinkSeeds() treats as a failure that ends the
    // run.
    return message.transmitt().value_or(Bytes{});
}

// These values do double duty: builtMessage() puts them in the low two bits of the packet word,
// and the size arrays of the payload generators (get, set, status) are indexed in the same order.
constexpr uint8_t GET = 0;
constexpr uint8_t SET = 1;
constexpr uint8_t STATUS = 2;

// A null name means the packet counts only as a part of the whole session and gets no file of its
// own. The first parameter acknowledgement is the exception: tagLinkSeeds() names it.
struct TagPacketSeed {
    const char* name;
    uint16_t id;
    uint8_t type;
    Bytes payload;
};

// A parameter acknowledgement: the tag repeats what the phone wrote (id, zero, length, values).
Bytes parameterAck(uint16_t parameter, const Bytes& values) {
    // For parameter 3 with the single value 03 the payload is 03 00 00 00 01 00 03. The length is
    // taken from the values, so it can't disagree with them.
    Bytes payload;
    putU16(payload, parameter);
    putU16(payload, 0);
    putU16(payload, static_cast<uint32_t>(values.size()));
    return payload + values;
}

// The length field counts the record bytes alone, not the two bytes before it. Without records the
// chunk is just its header: logChunk(2, 0, {}) gives 02 00 00 00.
Bytes logChunk(uint8_t handle, uint8_t remaining, const Bytes& records) {
    Bytes payload = {handle, remaining};
    putU16(payload, static_cast<uint32_t>(records.size()));
    return payload + records;
}

// 28 bytes in all. sessionPackets() cuts them at byte 16, which is a 0x55, so a change in the
// length of the earlier bytes has to move that cut too.
const Bytes logRecords = {0x55, 0x61, 0x12, 0x10, 0x27, 0x00, 0x00, 0x26, 0x00, 0x01, 0x02, 0x34,
                          0x55, 0x21, 0x02, 0x76, 0x55, 0x61, 0x12, 0x20, 0x4E, 0x00, 0x00, 0x26,
                          0x00, 0x03, 0x04, 0x69};

// Every packet id the session dispatches, with the payload the tag sends, in session order.
std::vector<TagPacketSeed> sessionPackets() {
    // Three 32-bit words. The middle one is the size of logRecords, here 1C 00 00 00 for 28 bytes,
    // so it keeps step with the chunks further down when the records change.
    Bytes area;
    putU32(area, 0x00100000);
    putU32(area, static_cast<uint32_t>(logRecords.size()));
    putU32(area, 0);
    // Ends up as the six bytes 03 02 00 00 00 00.
    Bytes blockRequest = {0x03};
    putU16(blockRequest, 2);
    blockRequest.push_back(0);
    putU16(blockRequest, 0);
    std::vector<TagPacketSeed> all = {
        {"access_request", 37, STATUS, {0x0A, 0x0B, 0x0C, 0x0D}},
        {"challenge_granted", 38, STATUS, {0x00}},
        {"version", 2, STATUS, {1, 2, 3, 46, 4, 0, 0, 0, 0}},
    };
    // Pairs of a parameter id and its values. parameterAck() works out each length, for example 14
    // for parameter 26, so a value list can be edited without touching a count.
    const std::pair<uint16_t, Bytes> steps[] = {
        {3, {0x03}}, {4, {0xFF, 0x0F}}, {5, {0xFF, 0x0F}}, {7, {0xFF, 0x0F}}, {16, {0x01}}, {17, {0x0F, 0x00}},
        {21, {0x00, 0x05, 0x05, 0x00}}, {23, {0xC8, 0x00}},
        {26, {0xB0, 0x04, 0x50, 0xFB, 0x05, 0x00, 0xFF, 0x0F, 0xFF, 0x0F, 0xFF, 0x0F, 0xFF, 0x0F}}, {27, {0x01}}};
    for (const auto& [parameter, values] : steps)
        all.push_back({nullptr, 8, STATUS, parameterAck(parameter, values)});
    // From here on the order matters: the area packet comes before the chunks, and these run in
    // handle order 0, 1, 2 with the empty one last. tagLinkSeeds() and builtFrameSeeds() join the
    // packets exactly as they stand in this list.
    all.push_back({"area_log", 32, STATUS, area});
    // The first 16 record bytes, with one more chunk to follow. The next line carries the other 12
    // with none remaining.
    all.push_back({"log_chunk", 14, SET, logChunk(0, 1, Bytes(logRecords.begin(), logRecords.begin() + 16))});
    all.push_back({nullptr, 14, SET, logChunk(1, 0, Bytes(logRecords.begin() + 16, logRecords.end()))});
    all.push_back({"log_end", 14, SET, logChunk(2, 0, {})});
    all.push_back({"terminal_id", 0, STATUS, {0x35, 0x71, 0x20, 0x01, 0x23, 0x45, 0x67, 0x08}});
    all.push_back({"pong", 36, STATUS, {}});
    all.push_back({"change_status", 4, GET, {0x01, 0x02}});
    all.push_back({"fota_management", 22, STATUS, {0x80}});
    all.push_back({"block_request", 23, GET, blockRequest});
    all.push_back({"unhandled_error", 3, STATUS, {0x08, 0x00, 0x01, 0x00}});
    return all;
}

// Builds each packet twice, framed and bare, writes both forms for the packets that have a name,
// and strings all frames together into one session that is written at the end.
void tagLinkSeeds() {
    Bytes session;
    std::size_t parameterCount = 0;
    for (const auto& packet : sessionPackets()) {
        const Bytes frame = tagMessage(packet.id, packet.type, packet.payload, true);
        const Bytes message = tagMessage(packet.id, packet.type, packet.payload, false);
        // Even a packet without payload, such as the pong, must give bytes here. The run stops
        // with status 1 rather than write an empty seed; files written before that stay.
        if (frame.empty() || message.empty()) {
            std::cerr << "no frame for packet " << packet.id << "\n";
            std::exit(1);
        }
        // Done before the name is checked, so that unnamed packets are missing from the single
        // files but not from the session.
        session = session + frame;
        std::string name = packet.name ? packet.name : "";
        // The && keeps the counter from moving on other ids, and the postfix increment is 0 only
        // for the first packet with id 8. So one acknowledgement of the ten gets a file, the one
        // for parameter 3.
        if (packet.id == 8 && parameterCount++ == 0) name = "parameter_ack";
        if (name.empty()) continue;
        write("fuzz_link_framing", name, frame);
        write("fuzz_message_layer", name, message);
        // Whole, then in the 20-byte notifications a tag sends.
        write("fuzz_frame_assembly", name, Bytes{0x00} + frame);
        // In these seeds the first byte equals the number of size bytes between it and the frames:
        // none after 0x00, one after 0x01, three after 0x03. The size byte 19 goes with 20-byte
        // notifications, one less than the size.
        write("fuzz_frame_assembly", name + "_sliced", Bytes{0x01, 19} + frame);
    }
    write("fuzz_link_framing", "session", session);
    write("fuzz_frame_assembly", "session_sliced", Bytes{0x01, 19} + session);
    // Uneven notifications that cut frames and escapes anywhere.
    write("fuzz_frame_assembly", "session_uneven", Bytes{0x03, 5, 0, 40} + session);
    // The bare records, without the chunk headers that logChunk() puts before them in the session.
    write("fuzz_log_splitter", "session_records", logRecords);
}

// One message as the frame targets read it when they frame it themselves (see fuzz/FuzzTarget.h,
// builtFrames): form, length, then the packet word and payload.
Bytes builtMessage(uint16_t id, uint8_t type, const Bytes& payload, uint8_t form = 0x00) {
    // The word is the id shifted left by two with the type below it, so a type above 3 would spill
    // into the id. A pong (id 36, status) gives 36 * 4 + 2 = 146 = 0x92, and the whole message is
    // 00 02 92 00.
    Bytes area;
    putU16(area, static_cast<uint32_t>(id << 2 | type));
    area = area + payload;
    // The length covers the word and the payload and has a single byte, so a payload may hold at
    // most 253 bytes before the value wraps. The longest one built here is 22 bytes.
    return Bytes{form, static_cast<uint8_t>(area.size())} + area;
}

void builtFrameSeeds() {
    // The leading 0x80 stands once for the whole sequence, whereas each single-message file below
    // gets its own. With it, the pong's file is 80 00 02 92 00.
    Bytes session = {0x80};
    for (const auto& packet : sessionPackets()) {
        const Bytes message = builtMessage(packet.id, packet.type, packet.payload);
        session = session + message;
        // The parameter acknowledgements have no name in the list and none is supplied here, so
        // unlike in tagLinkSeeds() they appear only in the session.
        if (!packet.name) continue;
        write("fuzz_link_framing", std::string("built_") + packet.name, Bytes{0x80} + message);
        write("fuzz_frame_assembly", std::string("built_") + packet.name, Bytes{0x80} + message);
    }
    write("fuzz_link_framing", "built_session", session);
    write("fuzz_frame_assembly", "built_session", session);
    // In the tag's 20-byte notifications; with an IMEI and without a checksum; one spoilt frame.
    write("fuzz_frame_assembly", "built_session_sliced", Bytes{0x81, 19} + Bytes(session.begin() + 1, session.end()));
    write("fuzz_frame_assembly", "built_forms",
          Bytes{0x80} + builtMessage(36, STATUS, {}, 0x01) + builtMessage(36, STATUS, {}, 0x02) +
              builtMessage(36, STATUS, {}, 0x08) + builtMessage(4, GET, {0x01, 0x02}, 0x10));

    // The phone's packets as the scripted tag reads them, after access (first byte 0xC0) and before;
    // the acknowledgement names the first chunk of the tag's log in the target (5 bytes).
    Bytes parameter;
    // The same layout as parameterAck(), here as the phone's write: 03 00 00 00 01 00 03, byte for
    // byte what the first acknowledgement in sessionPackets() repeats.
    putU16(parameter, 3);
    putU16(parameter, 0);
    putU16(parameter, 1);
    parameter.push_back(0x03);
    // Six bytes of header, 83 01 00 00 00 00, then 16 bytes of data.
    Bytes blockData = {0x83};
    putU16(blockData, 1);
    putU16(blockData, 0);
    blockData.push_back(0);
    blockData = blockData + Bytes(16, 0x01);
    // In the packet with id 13 the payload 00 05 00 is handle 0 followed by the length 5, low byte
    // first. That length belongs to the target's own log, not to logRecords, whose first chunk
    // here has 16 bytes.
    const Bytes phone = builtMessage(2, GET, {}) + builtMessage(8, SET, parameter) + builtMessage(32, GET, {}) +
                        builtMessage(12, SET, {}) + builtMessage(13, SET, {0, 5, 0}) + builtMessage(24, SET, blockData) +
                        builtMessage(22, SET, {0, 1, 2, 3, 4, 5});
    // The same packets are written twice and differ only in the first byte, so each is also tried
    // in the state where access has not been given.
    write("fuzz_tag_script", "built_phone_session", Bytes{0xC0} + phone);
    write("fuzz_tag_script", "built_without_access", Bytes{0x80} + phone);
    write("fuzz_tag_script", "built_access_request", Bytes{0x80} + builtMessage(37, GET, {}));
}

// Database files of this version, made by the store's own migration: one empty, one with rows in
// every table. Small pages keep them short.
void storeFileSeeds() {
    // Works in a scratch folder, so the store of the account that runs the tool is not touched.
    // What an interrupted run left there is removed first; otherwise the "empty" seed could
    // already hold rows and the fixed ids below could collide with them.
    const auto folder = fs::temp_directory_path() / "corvane-seed-store";
    fs::remove_all(folder);
    platform::DataDirectory::install(folder);
    // All three schemas are registered before the first Database::current() call below, so that
    // the store is created with the tables that the inserts need.
    tools::RealmMigration::registerSchema();
    tethering::RealmMigrations::registerSchema();
    telemetry::RealmMigrations::registerSchema();
    // SQLite applies a new page size to an existing database only when VACUUM rebuilds it, and not
    // in WAL mode, hence the order of the three statements. Leaving WAL mode also puts all the
    // content in the one file that is read back, and closing first makes sure that file is
    // complete.
    const auto take = [&](const std::string& name) {
        (void)tools::Database::current().query("PRAGMA journal_mode=DELETE");
        tools::Database::current().execute("PRAGMA page_size=512");
        tools::Database::current().execute("VACUUM");
        tools::Database::closeAll();
        const auto bytes = platform::FileManager::read(tools::Database::defaultPath());
        if (!bytes) {
            std::cerr << "no database file written\n";
            std::exit(1);
        }
        write("fuzz_store_file", name, *bytes);
    };
    (void)tools::Database::current();
    take("empty");
    // Fetched only after take("empty"), because closeAll() in there ended the connection that was
    // open before. For the same reason db must not be used after take("rows").
    auto& db = tools::Database::current();
    // The rows hold constants instead of the clock or fresh ids, so each run inserts the same
    // values.
    db.execute("INSERT INTO RealmEncryptedEntity (id, attempts, data, nextAttempt, parentId, timeStamp, secret, status, userId) "
               "VALUES (0, 1, 'ZGF0YQ==', '', 0, '1700000000000', 'c2VjcmV0', 'failed', 'user-1')");
    db.execute("INSERT INTO RealmDebugInfo (id, attempts, jsonData, nextAttempt, status, timeStamp, userId) "
               "VALUES (1, 0, '{\"event\":\"launch\"}', '', 'local', '1700000000000', 'user-1')");
    db.execute("INSERT INTO tethering_j6_data (id, UID, fetch_user_id, fetch_timestamp, version, raw, flag, send_timestamp, frame) "
               "VALUES ('row-1', '54:4A:12:34:56:78', 'user-1', 1.7e12, '46', '{\"dataPacket\":\"J6LogData\"}', 0, 1.7e12, '10 55')");
    // "end" is quoted because it is also an SQL keyword.
    db.execute("INSERT INTO tethering_device_detection_data (id, UID, user_id, AES_KEY, start, \"end\", connected, min_rssi, "
               "max_rssi, avg_rssi, version, flag) VALUES ('s-1', '54:4A:12:34:56:78', 'user-1', 'k', 1.7e12, 1.7e12, 1, -80, -40, -60, '46', 0)");
    // The trip goes in before the rows that name it, and the event and the raw log each go in
    // before the link row that joins them to trip-1. Keep that order when adding rows.
    db.execute("INSERT INTO telemetry_trip (id, uuid, user_id, server_id, endTime, startTime, sendStatus, tripType) "
               "VALUES ('trip-1', 'u', 'user-1', '', 1.7e12, 1.7e12, 0, 'car')");
    db.execute("INSERT INTO telemetry_event (id, \"date\", code, latitude, longitude, speed, gt, cq, seq, trip) "
               "VALUES ('e-1', 1.7e12, 1, 48.1, 11.5, 12.0, 'g', 'c', 1, 'trip-1')");
    db.execute("INSERT INTO telemetry_trip_events (trip, position, event) VALUES ('trip-1', 0, 'e-1')");
    db.execute("INSERT INTO telemetry_raw_log (id, latitude, longitude, speed, \"timestamp\", \"type\", \"value\", trip) "
               "VALUES ('r-1', 48.1, 11.5, 3.0, 1.7e12, 't', 'v', 'trip-1')");
    db.execute("INSERT INTO telemetry_trip_raw_logs (trip, position, raw_log) VALUES ('trip-1', 0, 'r-1')");
    take("rows");
    // The folder can go now: take() has closed the database, so no connection still has a file
    // open in it.
    platform::DataDirectory::resetForTests();
    fs::remove_all(folder);
}

// The first byte of the device-packet target picks class and type: class + 17 * type.
void devicePacketSeeds(const tethering::DataPacketConfiguration& configuration) {
    using Make = std::function<std::shared_ptr<tethering::DataPacket>()>;
    // The position in this table is the class number in the seed's first byte, so the order has to
    // match the target's. A new class also needs a row in the configuration, since its sizes are
    // looked up there.
    const std::pair<const char*, Make> classes[] = {
        {"J6AccessRequest", [] { return std::make_shared<tethering::J6AccessRequest>(); }},
        {"J6ChallengeResponse", [] { return std::make_shared<tethering::J6ChallengeResponse>(); }},
        {"Parameters", [] { return std::make_shared<tethering::Parameters>(); }},
        {"Ping", [] { return std::make_shared<tethering::Ping>(); }},
        {"TransmissionMode", [] { return std::make_shared<tethering::TransmissionMode>(); }},
        {"LockUnlock", [] { return std::make_shared<tethering::LockUnlock>(); }},
        {"LogicalStatus", [] { return std::make_shared<tethering::LogicalStatus>(); }},
        {"ChangeStatus", [] { return std::make_shared<tethering::ChangeStatus>(); }},
        {"TerminalId", [] { return std::make_shared<tethering::TerminalId>(); }},
        {"SysInfo", [] { return std::make_shared<tethering::SysInfo>(); }},
        {"MSISDNInfo", [] { return std::make_shared<tethering::MSISDNInfo>(); }},
        {"AnalogInfo", [] { return std::make_shared<tethering::AnalogInfo>(); }},
        {"AnalogInfoExtended", [] { return std::make_shared<tethering::AnalogInfoExtended>(); }},
        {"EngineBlock", [] { return std::make_shared<tethering::EngineBlock>(); }},
        {"OrbalinConfiguration", [] { return std::make_shared<tethering::OrbalinConfiguration>(); }},
        {"Error", [] { return std::make_shared<tethering::Error>(); }},
    };
    // Sixteen classes are listed, yet the step per type is 17: number 16 is kept for the "setters"
    // seed below. ChangeStatus is number 7, so its status seed begins with 7 + 17 * 2 = 41.
    constexpr uint8_t classCount = sizeof classes / sizeof classes[0];
    for (uint8_t c = 0; c < classCount; ++c) {
        const auto detail = configuration.getIdDetail(classes[c].second()->getID());
        const int64_t sizes[] = {detail->miRxGet, detail->miRxSet, detail->miRxStatus};
        for (uint8_t type = 0; type < 3; ++type) {
            // A negative size means no seed for this type. A size of zero does give one, made of
            // the selector byte alone.
            if (sizes[type] < 0) continue;
            Bytes input = {static_cast<uint8_t>(c + (classCount + 1) * type)};
            // Counts 11, 22, 33 and so on in hex, so that neighbouring bytes differ and a swapped
            // or shifted field shows. The fifteenth byte is FF, and the next wraps to 10.
            for (int64_t i = 0; i < sizes[type]; ++i) input.push_back(static_cast<uint8_t>(0x11 * (i + 1)));
            write("fuzz_device_packets", std::string(classes[c].first) + "_" + std::to_string(type), input);
        }
    }
    // classCount is 16 here, one past the last table entry, with type 0.
    write("fuzz_device_packets", "setters", Bytes{classCount, 0x0F, 0x03, 0x02, 0x01, 0x00, 0x41, 0x42});
}

// Position and log targets: the first byte is the type, the rest a payload every class decodes.
void payloadSeeds(const std::string& target, const std::vector<std::pair<const char*, uint16_t>>& ids,
                  const tethering::DataPacketConfiguration& configuration, uint8_t firstMask) {
    // Unlike the device packets, the first byte holds only the type; the id serves to look up the
    // sizes and the name to form the file name, such as Position_2.
    for (const auto& [name, id] : ids) {
        const auto detail = configuration.getIdDetail(id);
        const int64_t sizes[] = {detail->miRxGet, detail->miRxSet, detail->miRxStatus};
        for (uint8_t type = 0; type < 3; ++type) {
            if (sizes[type] < 0) continue;
            // Both callers pass 0x03, which leaves the types 0 to 2 as they are.
            Bytes input = {static_cast<uint8_t>(type & firstMask)};
            // A packet configured with size 0 still gets one payload byte here, whereas
            // devicePacketSeeds() writes none. The bytes run 1, 4, 7, 10 and wrap to 0 at the
            // 86th.
            for (int64_t i = 0; i < std::max<int64_t>(sizes[type], 1); ++i) input.push_back(static_cast<uint8_t>(3 * i + 1));
            write(target, std::string(name) + "_" + std::to_string(type), input);
        }
    }
}

// Finds the packet id by whichever way the class offers. As the branch is chosen at compile time,
// a class without a default constructor needs only MY_ID, and the others need only getID(). The
// name is passed on as a pointer, so it should be a string literal.
template <class P>
std::pair<const char*, uint16_t> idOf(const char* name) {
    if constexpr (std::is_default_constructible_v<P>)
        return {name, P().getID()};
    else
        return {name, P::MY_ID};
}

void packetPayloadSeeds() {
    const auto configuration = tethering::DataPacketConfiguration::shippedRows();
    devicePacketSeeds(*configuration);
    payloadSeeds("fuzz_position_packets",
                 {idOf<tethering::Position>("Position"), idOf<tethering::PositionWithDOP>("PositionWithDOP"),
                  idOf<tethering::GPSInfoDetail>("GPSInfoDetail"), idOf<tethering::CellInfo>("CellInfo"),
                  idOf<tethering::TrackingManagement>("TrackingManagement"),
                  idOf<tethering::TrackingPosition>("TrackingPosition"), idOf<tethering::TripInfo>("TripInfo"),
                  idOf<tethering::TripInfoDetailed>("TripInfoDetailed"), idOf<tethering::OdometerInfo>("OdometerInfo"),
                  idOf<tethering::PrivacyInfo>("PrivacyInfo"), idOf<tethering::Privacy>("Privacy"),
                  idOf<tethering::AlarmNotification>("AlarmNotification"),
                  idOf<tethering::AccelerationInfo>("AccelerationInfo"),
                  idOf<tethering::GpsDrivingBehavior>("GpsDrivingBehavior"),
                  idOf<tethering::CrashNotification>("CrashNotification"),
                  idOf<tethering::CrashMaxMinAccelerations>("CrashMaxMinAccelerations"),
                  idOf<tethering::CrashMaxModuleAccelerations>("CrashMaxModuleAccelerations"),
                  idOf<tethering::CrashData>("CrashData"), idOf<tethering::CrashPosition>("CrashPosition")},
                 *configuration, 0x03);
    payloadSeeds("fuzz_log_packets",
                 {idOf<tethering::AreaLogInfo>("AreaLogInfo"), idOf<tethering::LogStart>("LogStart"),
                  idOf<tethering::LogAck>("LogAck"), idOf<tethering::J6LogData>("J6LogData"),
                  idOf<tethering::LogData>("LogData"), idOf<tethering::FotaManagement>("FotaManagement"),
                  idOf<tethering::FotaBlockRequest>("FotaBlockRequest"), idOf<tethering::FotaBlockData>("FotaBlockData"),
                  idOf<tethering::SwVersion>("SwVersion"), idOf<tethering::Reset>("Reset"), idOf<tethering::Flash>("Flash"),
                  idOf<tethering::LoggingLevel>("LoggingLevel"), idOf<tethering::Debug>("Debug"),
                  idOf<tethering::DebugWithDumpData>("DebugWithDumpData")},
                 *configuration, 0x03);
    // A status packet whose payload is real records instead of the counting pattern: 29 bytes with
    // the type in front.
    write("fuzz_log_packets", "log_records", Bytes{STATUS} + logRecords);
}

void archiveSeeds() {
    // The two devices have different fields set: the tag has a serial, key, start and end, the
    // phone only a company. So one list covers both present and absent fields, and the end time
    // has a fraction.
    tools::Device tag(std::string("J6"), std::string("54:4A:12:34:56:78"));
    tag.setThisSerial("SN-1");
    tag.setThisAesKey("00112233445566778899aabbccddeeff");
    tag.setThisStart(1700000000.0);
    tag.setThisEnd(1800000000.5);
    tools::Device phone(std::string("VIRTUAL"), std::string("phone-1"));
    phone.setThisCompanyId("company-1");
    tools::ServiceState state(std::string("tripService"), 1700000000123.0, 1700000005000.0);
    const auto list = platform::KeyedArchiver::archivedData(std::vector<const platform::KeyedArchiving*>{&tag, &phone});
    const auto single = platform::KeyedArchiver::archivedData(tag);
    const auto stateArchive = platform::KeyedArchiver::archivedData(state);
    write("fuzz_keyed_unarchiver", "device_list", list);
    write("fuzz_keyed_unarchiver", "device", single);
    write("fuzz_keyed_unarchiver", "service_state", stateArchive);
    // The archive is the same in both files; only the byte before it differs, and it selects how
    // the target reads the rest.
    write("fuzz_stored_session", "device_list_secure", Bytes{0x00} + list);
    write("fuzz_stored_session", "device_list_plain", Bytes{0x01} + list);
    write("fuzz_stored_session", "service_state", Bytes{0x00} + stateArchive);
}

// spki.pem stands for all five files. To renew the keys, delete that one; deleting any other does
// not bring it back.
void keySeeds() {
    // Made once: fresh keys would change the files at every run.
    if (fs::exists(corpus / "fuzz_public_key" / "spki.pem")) return;
    // The four RSA files come from this one pair, so the private seeds match the public ones. They
    // should be replaced together.
    const tools::TestRsaKeys keys(1024);
    write("fuzz_public_key", "spki.pem", keys.publicPem());
    write("fuzz_public_key", "pkcs1.pem", keys.publicPkcs1Pem());
    write("fuzz_public_key", "ec.pem", tools::TestRsaKeys::ecPublicPem());
    write("fuzz_private_key", "pkcs8.pem", keys.privatePem());
    write("fuzz_private_key", "pkcs1.pem", keys.privatePkcs1Pem());
}

// The image is a JSON array of numbered blocks, each with 16 bytes in Base64. Block b is filled
// with the value b, so its content tells which block was served.
void firmwareSeeds() {
    auto blocks = nlohmann::json::array();
    for (int b = 1; b <= 3; ++b) {
        Bytes bytes(16, static_cast<uint8_t>(b));
        // Only the first four bytes of block 1 change, to EF BE AD DE, and the other twelve stay
        // 01. The commas keep all four assignments under the one if.
        if (b == 1) bytes[0] = 0xEF, bytes[1] = 0xBE, bytes[2] = 0xAD, bytes[3] = 0xDE;
        blocks.push_back({{"block", b}, {"data", tools::Base64::encode(bytes, false)}});
    }
    const std::string image = blocks.dump();
    // Requests for blocks 2, 3, 3 again, then 9 (not in the image: the end of the update).
    write("fuzz_firmware_image", "three_blocks", Bytes{0x04, 2, 0, 3, 0, 3, 0, 9, 0} + Bytes(image.begin(), image.end()));
    write("fuzz_firmware_image", "management_then_first", Bytes{0x11, 1, 0} + Bytes(image.begin(), image.end()));
    // Seven requests in a row for the same block, 2.
    write("fuzz_firmware_image", "repeats_restart",
          Bytes{0x07, 2, 0, 2, 0, 2, 0, 2, 0, 2, 0, 2, 0, 2, 0} + Bytes(image.begin(), image.end()));
}

}  // namespace

// Returns 2 when the folder argument is missing or there are too many; a generator that can't
// build its data ends the process with 1.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: fuzz_seeds <corpus folder>\n";
        return 2;
    }
    // Comes first, so that the application code the generators call doesn't write to the console
    // during the run.
    platform::Console::silence(true);
    corpus = argv[1];
    tagLinkSeeds();
    packetPayloadSeeds();
    archiveSeeds();
    keySeeds();
    firmwareSeeds();
    builtFrameSeeds();
    storeFileSeeds();
    return 0;
}
