// Splitting of downloaded log bytes into timed records of packets.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/foundation/Console.h"
#include "platform/testing/TestEnvironment.h"
#include "tethering/link/LogRecordSplitter.h"
#include "tethering/tests/LinkBytes.h"

namespace tethering {
namespace {

using link_bytes::Bytes;
using link_bytes::concat;

// One record of the tag: start byte, control byte, length, then the body; the length counts
// the body and the checksum byte when the control byte announces one.
Bytes record(uint8_t control, const Bytes& body) {
    // Bit 0 of the control byte announces the checksum. In the controls used here, 0x40 marks a
    // leading four-byte device time: 0x61 carries time and checksum, 0x60 only the time, 0x21 only
    // the checksum.
    const bool checksum = (control & 0x01) != 0;
    // The byte count sits one bit to the left: eight body bytes plus checksum make 9, stored as
    // 0x12. The cast keeps eight bits, so body and checksum together must not exceed 127 bytes or
    // the length wraps.
    const auto length = static_cast<uint8_t>((body.size() + (checksum ? 1 : 0)) << 1);
    Bytes bytes = concat({{0x55, control, length}, body});
    if (checksum) bytes.push_back(0xC5);  // never verified
    return bytes;
}

// Little-endian seconds: 0x0258 is 600.
const Bytes kSixHundredSeconds = {0x58, 0x02, 0x00, 0x00};        // device time 600
// The first two bytes are a little-endian head holding id * 4 + type: 0x0026 is 38, so id 9 and
// type 2, the status. The payload follows.
const Bytes kResetPacket = {0x26, 0x00, 0x02, 0x01};               // id 9 status: device 2, operation 1
// Head 0x002A is 42, which is 10 * 4 + 2.
const Bytes kFlashPacket = {0x2A, 0x00, 0x03};                     // id 10 status: operation 3
constexpr const char* kReset = "Reset: [Device= Optional(2), Operation= Optional(1) ]";
// Device time counts from 2000-01-01 00:00:00 UTC, which is this value in Unix milliseconds.
constexpr const char* kAtZero = "946684800000";
// Device time zero plus 600 * 1000 milliseconds.
constexpr const char* kAtSixHundred = "946685400000";

// Each record as its time in milliseconds and the text forms of its packets.
std::vector<std::string> describe(const std::vector<std::shared_ptr<PacketsLog>>& records) {
    // A record without packets still yields an entry holding just its time, so it stays
    // distinguishable from no record at all.
    std::vector<std::string> out;
    for (const auto& r : records) {
        std::string text = std::to_string(r->getTimestamp()->getMilliTime());
        for (const auto& packet : r->getDataPackets()) text += " | " + packet->toString();
        out.push_back(text);
    }
    return out;
}

class LogRecordSplitterTest : public ::testing::Test {
protected:
    // Declared before the capture, so it is set up first and torn down last. Each test gets a
    // fresh pair.
    platform::TestEnvironment env;
    platform::Console::Capture console;
};

TEST_F(LogRecordSplitterTest, SplitsRecordsOfTheShippedConfiguration) {
    // Nine counted bytes give the length 0x12, so this equals the worked example that the second
    // case spells out byte by byte.
    const Bytes timed = record(0x61, concat({kSixHundredSeconds, kResetPacket}));
    const Bytes untimed = record(0x21, concat({kResetPacket, kFlashPacket}));
    struct Case {
        const char* what;
        // nullopt and an empty vector are separate inputs, and both must give no records.
        std::optional<Bytes> data;
        std::vector<std::string> records;
        // Left empty, the console is not checked for that case.
        std::string line;  // a console line the split writes, when it matters
    };
    // Packet heads in the failing cases decode as id * 4 + type: A2 0F is 4002, id 1000 type 2; 24
    // 00 is 36, id 9 type 0; 27 00 is 39, id 9 type 3. Failures differ in what survives. An
    // unknown id or a missing type loses the current record but keeps finished ones, while type 3,
    // a packet that is too long or a refused payload still delivers the current record with its
    // earlier packets.
    const Case cases[] = {
        {"a timed record with its checksum", timed, {std::string(kAtSixHundred) + " | " + kReset},
         "J6App.DecodeLogs_TS: Timestamp [timestamp=2000-01-01 00:10:00 +0000]"},
        {"the bytes of the worked example", Bytes{0x55, 0x61, 0x12, 0x58, 0x02, 0, 0, 0x26, 0x00, 0x02, 0x01, 0xC5},
         {std::string(kAtSixHundred) + " | " + kReset}, "ID: 9 Type: 2"},
        {"without the timestamp bits the record keeps device time zero", untimed,
         {std::string(kAtZero) + " | " + kReset + " | Flash"}, ""},
        {"two records in input order", concat({timed, untimed}),
         {std::string(kAtSixHundred) + " | " + kReset, std::string(kAtZero) + " | " + kReset + " | Flash"}, ""},
        // 55 ^ 21 ^ 0A ^ 26 ^ 00 ^ 02 ^ 0F is 55: the checksum byte looks like a record's start.
        {"a checksum byte equal to the start byte opens no record",
         concat({{0x55, 0x21, 0x0A, 0x26, 0x00, 0x02, 0x0F, 0x55}, timed}),
         {std::string(kAtZero) + " | Reset: [Device= Optional(2), Operation= Optional(15) ]",
          std::string(kAtSixHundred) + " | " + kReset}, ""},
        {"bytes before the first start byte are skipped", concat({{0x00, 0x13, 0x54}, timed}),
         {std::string(kAtSixHundred) + " | " + kReset}, ""},
        {"an announced checksum and nothing else is one empty record", Bytes{0x55, 0x21, 0x02}, {kAtZero}, ""},
        {"a record with an IMEI field reads its flags eight bytes on",
         concat({{0x55, 0x01, 1, 2, 3, 4, 5, 6, 7, 0x21, 0x0A}, kResetPacket, {0xC5}}),
         {std::string(kAtZero) + " | " + kReset}, ""},
        // The last packet of a record without checksum byte ends exactly with the data.
        {"a last record without checksum byte keeps its last packet", record(0x60, concat({kSixHundredSeconds, kResetPacket})),
         {std::string(kAtSixHundred) + " | " + kReset}, ""},
        {"no data", std::nullopt, {}, ""},
        {"empty data", Bytes{}, {}, ""},
        {"two bytes", Bytes{0x55, 0x21}, {}, ""},
        {"a timestamp cut off by the end of the data", Bytes{0x55, 0x61, 0x12, 0x58, 0x02}, {}, ""},
        {"an id the configuration does not know ends the splitting", concat({timed, record(0x21, {0xA2, 0x0F, 1, 2})}),
         {std::string(kAtSixHundred) + " | " + kReset}, "J6App.DecodeLogs_Data packet: 1000 not found STOP DECODING"},
        {"a type the id does not have drops the record being read",
         concat({timed, record(0x21, concat({kResetPacket, {0x24, 0x00, 1, 2}}))}),
         {std::string(kAtSixHundred) + " | " + kReset}, "J6App.DecodeLogs. Data packet: 9 type: GET not foreseen"},
        {"type 3 keeps the packets read before it", record(0x21, concat({kResetPacket, {0x27, 0x00, 1, 2}})),
         {std::string(kAtZero) + " | " + kReset}, "J6App.DecodeLogs. Data packet: 9 type: 3 not valid"},
        {"a packet longer than the data left keeps the packets read before it",
         concat({record(0x21, kResetPacket), {0x55, 0x21, 0x12, 0x26, 0x00, 0x02, 0x01, 0x8E, 0x00, 0x01}}),
         {std::string(kAtZero) + " | " + kReset, std::string(kAtZero) + " | " + kReset},
         "J6Application decodeLogs Required iCont >= pDataReceived iCount 4 1 kvr.qlx.datapacket.Debug"},
        {"a packet that refuses its payload keeps the packets read before it",
         record(0x21, concat({kResetPacket, {0x5C, 0x00, 0x04, 0, 0, 0, 0, 0}})),
         {std::string(kAtZero) + " | " + kReset},
         "J6App.DecodeLogs, error creating class: SOME dataPacketDetail   for data packet: 23."},
    };
    for (const auto& c : cases) {
        // Without this, a line written by an earlier case could satisfy the check of a later one.
        console.clear();
        EXPECT_EQ(describe(LogRecordSplitter::decodeLogs(c.data)), c.records) << c.what;
        if (!c.line.empty()) {
            EXPECT_TRUE(console.contains(c.line)) << c.what << ": no line " << c.line;
        }
    }
}

TEST_F(LogRecordSplitterTest, GrowsAPacketByItsDynamicSize) {
    // A log chunk inside a record: 4 header bytes configured, then the 3 bytes it announces.
    const Bytes chunk = {0x39, 0x00, 0x05, 0x02, 0x03, 0x00, 0xAA, 0xBB, 0xCC};
    // Head 0x0039 is 57, id 14 type 1. The third configured byte, 0x03, announces the three bytes
    // AA BB CC, so the packet takes 4 + 3 bytes after its head.
    EXPECT_EQ(describe(LogRecordSplitter::decodeLogs(record(0x21, chunk))),
              std::vector<std::string>{std::string(kAtZero) + " | J6LogData [Handle= 5, Remaining= 2, Size= 3 ]"});

    // Announcing more than the data holds drops the record being read.
    const Bytes overlong = {0x39, 0x00, 0x05, 0x02, 0x30, 0x00, 0xAA, 0xBB, 0xCC};
    EXPECT_TRUE(LogRecordSplitter::decodeLogs(concat({record(0x21, overlong)})).empty());
    // 52 is the 4 configured bytes plus the announced 0x30, which is 48. The 8 bytes left are the
    // seven after the head plus the record's checksum byte.
    EXPECT_TRUE(console.contains("J6Application decodeLogs Required iCont >= pDataReceived iCount 52 8 "
                                 "kvr.qlx.datapacket.J6LogData"));
}

TEST_F(LogRecordSplitterTest, AConfiguredClassTheFactoryDoesNotKnowStopsAtTheBaseClass) {
    const auto folder = env.dataDirectory() / "resources";
    std::filesystem::create_directories(folder);
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before anything can read it.
    std::ofstream(folder / "dataPacketConfiguration.xml")
        << "<DataPacketConfiguration>\n"
        << R"(<DataPacket id="9"><class>kvr.qlx.datapacket.Reset</class><rx><status size="2"/></rx></DataPacket>)"
        << R"(<DataPacket id="99"><class>kvr.qlx.datapacket.NoSuchPacket</class><rx><status size="2"/></rx></DataPacket>)"
        << "\n</DataPacketConfiguration>\n";
    // The variable must be set before the singletons are reset, so that whatever is built afresh
    // for the decoding below sees this folder.
    setenv("CORVANE_RESOURCES", folder.c_str(), 1);
    platform::SingletonResets::runAll();

    // Head 8E 01 is 0x018E, or 398, so id 99 type 2. The id is configured with a two-byte status,
    // so the lookup succeeds and only the creation of the class fails. The reset packet before it
    // must survive.
    const auto records = LogRecordSplitter::decodeLogs(record(0x21, concat({kResetPacket, {0x8E, 0x01, 1, 2}})));
    EXPECT_EQ(describe(records), std::vector<std::string>{std::string(kAtZero) + " | " + kReset});
    EXPECT_TRUE(console.contains("Unknwon class type NoSuchPacket"));
    EXPECT_TRUE(console.contains("Error: base class decoding. id = 99"));

    // Undone in the same order, so later tests in this process do not run on the two-packet
    // configuration. The EXPECT checks above do not return on failure, so a mismatch still reaches
    // this cleanup.
    unsetenv("CORVANE_RESOURCES");
    platform::SingletonResets::runAll();
}

TEST_F(LogRecordSplitterTest, TheGenericSplitterOnlyWalksTheRecords) {
    // The first record is one that decodeLogs turns into a result. The second holds just a type 3
    // head with no payload.
    const Bytes data = concat({record(0x61, concat({kSixHundredSeconds, kResetPacket})), record(0x21, {0x27, 0x00})});
    EXPECT_TRUE(LogRecordSplitter::decodeLogsGeneric(data).empty());
    // As the result stays empty, the console shows how far the walk came: this line stems from the
    // first record, the next from the second, so the walk went on after the first message.
    EXPECT_TRUE(console.contains("Data packet: 9 type: STATUS not foreseen"));
    EXPECT_TRUE(console.contains("Data packet: 9 type: 3 not valid"));
    EXPECT_TRUE(LogRecordSplitter::decodeLogsGeneric(std::nullopt).empty());
}

}  // namespace
}  // namespace tethering
