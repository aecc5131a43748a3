/*
 * Checks a message (Packets) and a log record (PacketsLog): the packets they hold, the flags a
 * message draws from the packet configuration, and the JSON both produce. The message tests run
 * against a small configuration in a temporary directory, which the fixture names in an
 * environment variable before it builds the test environment. A message looks its packets' ids up
 * there and serialises them without their packet word, while a record writes each packet as a pair
 * of class name and dictionary. The record tests run without the fixture.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Console.h"
#include "platform/testing/TestEnvironment.h"
#include "tethering/packet/DataPacketConfiguration.h"
#include "tethering/packet/Packets.h"
#include "tethering/packet/PacketsLog.h"
#include <nlohmann/json.hpp>

using tethering::DataPacket;
using tethering::DataPacketConfiguration;
using tethering::Packets;
using tethering::PacketsLog;

namespace {

// A base-class packet is enough here, because the tests depend on the id and type alone. The
// constructor takes the type first, so the arguments are swapped.
std::shared_ptr<DataPacket> packet(uint16_t id, uint8_t type = DataPacket::DP_TYPE_STATUS) {
    return std::make_shared<DataPacket>(type, id);
}

// Overrides the class name, so a record's entry can be told from one that carries the base name
// "DataPacket".
class NamedPacket : public DataPacket {
public:
    explicit NamedPacket(uint16_t id) : DataPacket(DP_TYPE_GET, id) {}
    std::string className() const override { return "NamedPacket"; }
};

// A packet configuration resource of its own: id 1 persistent, 2 compressed, 3 neither.
class PacketsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the six X characters in place, so the pattern has to be a writable
        // array and not a string literal.
        char pattern[] = "/tmp/corvane-packets-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        // The stream is a temporary: it is flushed and closed at the end of this statement, so the
        // file is complete before the environment is built.
        std::ofstream(dir / "dataPacketConfiguration.xml")
            << R"(<c><DataPacket id="1" persistent="true"><class>a.One</class></DataPacket>
                     <DataPacket id="2" compressed="true"><class>a.Two</class></DataPacket>
                     <DataPacket id="3"><class>a.Three</class></DataPacket></c>)";
        setenv("CORVANE_RESOURCES", dir.c_str(), 1);
        env.emplace();
    }
    void TearDown() override {
        // Undoes SetUp in reverse order: the environment goes first, while the variable and the
        // directory it was built with still exist.
        env.reset();
        unsetenv("CORVANE_RESOURCES");
        std::filesystem::remove_all(dir);
    }

    std::filesystem::path dir;
    // Optional, so that its construction waits until SetUp has written the file and set the
    // variable.
    std::optional<platform::TestEnvironment> env;
};

TEST_F(PacketsTest, NewMessageIsEmptyAndReadsNoConfiguration) {
    Packets message;
    EXPECT_TRUE(message.getDataPackets().empty());
    ASSERT_NE(message.getImei(), nullptr);
    EXPECT_EQ(message.getImei()->getImei(), "");
    // The sentinel has no rows. If either query on the empty message loaded a configuration, the
    // current one would no longer be this object.
    auto sentinel = std::make_shared<DataPacketConfiguration>(std::string_view("<c/>"));
    DataPacketConfiguration::setMyConfiguration(sentinel);
    EXPECT_FALSE(message.isPersistent());
    EXPECT_FALSE(message.isCompressed());
    EXPECT_EQ(DataPacketConfiguration::getMyConfiguration(), sentinel) << "no configuration was read";
}

TEST_F(PacketsTest, KeepsPacketsInTheOrderAdded) {
    Packets message;
    // The ids 3, 1, 2 are out of order on purpose: a message that sorted its packets by id would
    // fail the comparison below.
    auto a = packet(3), b = packet(1), c = packet(2);
    message.addDataPacket(a);
    message.addDataPacket(b);
    message.addDataPacket(c);
    EXPECT_EQ(message.getDataPackets(), (std::vector<std::shared_ptr<DataPacket>>{a, b, c}));
    EXPECT_EQ(message.getDataPackets()[0], a) << "the message holds the caller's packet, not a copy";
    message.setDataPackets({});
    EXPECT_TRUE(message.getDataPackets().empty());
}

// One flagged packet is enough to flag the whole message. In {3, 2, 3} the compressed packet
// stands in the middle, so looking at only the first or last packet would give false.
TEST_F(PacketsTest, AnswersFromTheConfiguredFlagsOfItsPacketsIds) {
    struct Case { const char* what; std::vector<uint16_t> ids; bool persistent; bool compressed; };
    const Case cases[] = {
        {"neither flag",                       {3},       false, false},
        {"one persistent packet among others", {3, 1},    true,  false},
        {"one compressed packet among others", {3, 2, 3}, false, true},
        {"both",                               {2, 1},    true,  true},
    };
    for (const auto& c : cases) {
        Packets message;
        for (auto id : c.ids) message.addDataPacket(packet(id));
        EXPECT_EQ(message.isPersistent(), c.persistent) << c.what;
        EXPECT_EQ(message.isCompressed(), c.compressed) << c.what;
    }
}

TEST_F(PacketsTest, UnknownIdEndsTheQueryWithALineAndFalse) {
    platform::Console::Capture console;
    Packets message;
    // Id 99 has no row. It comes before the persistent id 1, so an answer of true would mean that
    // the walk went on past the failed lookup.
    message.addDataPacket(packet(99));
    message.addDataPacket(packet(1));
    EXPECT_FALSE(message.isPersistent()) << "the walk stops at the first failed lookup";
    EXPECT_FALSE(message.isCompressed());
    // Each query writes its own line and names itself in it; the exact list also shows that id 1
    // adds no further line.
    EXPECT_EQ(console.lines(), (std::vector<std::string>{"Error: Packet doesn't exist. isPersistent()",
                                                         "Error: Packet doesn't exist. isCompressed()"}));
}

TEST_F(PacketsTest, SerialisesImeiAndPacketsButNotThePacketWord) {
    Packets message;
    message.getImei()->setImei("123456789012345");
    message.addDataPacket(packet(1));
    // The fifteen digits come out with an F appended, sixteen characters in all. The packet shows
    // as an empty object, so its id and type cannot be read back from this form.
    EXPECT_EQ(message.toDictionary().dump(),
              R"({"imei":{"imei":"123456789012345F"},"mListDataPacket":[{}],"data":{},"object":{}})");
}

TEST(PacketsLog, NewRecordIsAnEmptyListAtTheTagEpoch) {
    PacketsLog record;
    EXPECT_EQ(record.toDictionary().dump(), R"({"dataPackets":[],"timestamp":{"time":946684800000}})");
    // The epoch is 2000-01-01 UTC in milliseconds, and the setter takes seconds: 946684800000 +
    // 600 * 1000 = 946685400000.
    record.getTimestamp()->setTimeSecFrom1Gen2000(600);
    EXPECT_EQ(record.toDictionary()["timestamp"]["time"], 946685400000);
}

TEST(PacketsLog, UploadFormNamesEachPacketsClassBesideItsPayload) {
    PacketsLog record;
    // The dictionary's "dataPacket" value is the packet word, id * 4 + type: 25 * 4 + 2 = 102.
    auto plain = packet(25);
    record.addDataPacket(plain);
    EXPECT_EQ(record.toDictionary().dump(),
              R"({"dataPackets":[["kvr.qlx.datapacket.DataPacket",{"dataPacket":102,"id":25,"type":2}]],)"
              R"("timestamp":{"time":946684800000}})");

    // Both packets have the same class name, so a form keyed by class would keep only one of them.
    record.addDataPacket(std::make_shared<NamedPacket>(7));
    record.addDataPacket(std::make_shared<NamedPacket>(8));
    auto entries = record.toDictionary()["dataPackets"];
    ASSERT_EQ(entries.size(), 3u) << "two packets of one class stay two entries";
    EXPECT_EQ(entries[1][0], "kvr.qlx.datapacket.NamedPacket");
    EXPECT_EQ(entries[1][1]["id"], 7);
    EXPECT_EQ(entries[2][1]["id"], 8);
}

TEST(PacketsLog, ReplacingTheTimeOrPacketsChangesTheUploadForm) {
    PacketsLog record;
    auto later = std::make_shared<tethering::Timestamp>(int64_t{0});
    record.setTimestamp(later);
    EXPECT_EQ(record.getTimestamp(), later);
    record.setDataPackets({packet(1), packet(2)});
    EXPECT_EQ(record.getDataPackets().size(), 2u);
    auto dictionary = record.toDictionary();
    EXPECT_EQ(dictionary["timestamp"]["time"], 0);
    EXPECT_EQ(dictionary["dataPackets"].size(), 2u);
}

// A holder of log records, as the log-data packets are, to show the records' own form is used.
class RecordHolder : public tools::Serializable {
public:
    std::vector<std::shared_ptr<PacketsLog>> mLog;

protected:
    void listFields(Fields& fields) const override { fields.forClass<RecordHolder>().add("mLog", mLog); }
};

// The holder lists its field by reflection, yet the record inside must still appear as name and
// payload pairs, as it does when it is serialised on its own.
TEST(PacketsLog, NestedRecordsSerialiseInTheirUploadForm) {
    RecordHolder holder;
    holder.mLog.push_back(std::make_shared<PacketsLog>());
    holder.mLog[0]->addDataPacket(packet(25));
    EXPECT_EQ(holder.toJsonString().value_or(""),
              R"({"mLog":[{"dataPackets":[["kvr.qlx.datapacket.DataPacket",{"dataPacket":102,"id":25,"type":2}]],)"
              R"("timestamp":{"time":946684800000}}]})");
}

}  // namespace
