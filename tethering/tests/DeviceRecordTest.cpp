// The tag side's stored records on a real database file.
#include <filesystem>
#include <fstream>
#include <regex>

#include <gtest/gtest.h>

#include "platform/foundation/Console.h"
#include "platform/foundation/DataDirectory.h"
#include "platform/testing/TestEnvironment.h"
#include "tethering/model/DeviceDetectionData.h"
#include "tethering/model/J6Data.h"
#include "tethering/model/SendStatus.h"
#include "tools/database/Database.h"
#include "tools/database/FailedWrites.h"
#include "tools/tests/HeldStore.h"

namespace tethering {
namespace {

// Takes tag records through a real database file: an object is filled by initialisation, written
// by saveInDatabase, then read back by key, by field value or by nextToTransmit. The key from id()
// ties the object in memory to its row, so tests keep it to compare rows. GoogleTest builds a new
// fixture for each test; env, declared first, is set up before the console capture and outlives
// it. Failure tests hold the store or spoil the file, then look at results and console lines.
class DeviceRecords : public ::testing::Test {
protected:
    platform::TestEnvironment env;
    platform::Console::Capture console;

    // A J6Data row stored with this flag.
    std::string storedJ6Data(int64_t flag) {
        // Gives back the new row's key. The check is an EXPECT because ASSERT macros return
        // without a value, which a function returning a string does not allow.
        J6Data data;
        data.initialisation("user", "AA:BB", 1.5, "1", "{}", flag, 2.5);
        EXPECT_TRUE(data.saveInDatabase());
        return data.id();
    }

    // Makes every later opening of the database fail: the file's place is taken by a folder.
    void breakTheDatabase() {
        // Connections are closed first: on POSIX systems one left open could go on using the file
        // after its removal, hiding the failure.
        tools::Database::closeAll();
        const auto path = platform::DataDirectory::database();
        // remove returns false for a missing path instead of throwing, so SQLite's -wal and -shm
        // files need not exist.
        std::filesystem::remove(path);
        std::filesystem::remove(path.string() + "-wal");
        std::filesystem::remove(path.string() + "-shm");
        std::filesystem::create_directories(path);
    }
};

TEST_F(DeviceRecords, NewRecordsCarryTheirDefaultsAndDistinctKeys) {
    const std::regex canonical("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$");
    J6Data first;
    J6Data second;
    EXPECT_TRUE(std::regex_match(first.id(), canonical)) << first.id();
    EXPECT_NE(first.id(), second.id());

    EXPECT_EQ(first.UID, "-1");
    EXPECT_EQ(first.fetch_user_id, "-1");
    EXPECT_EQ(first.version, "1");
    EXPECT_EQ(first.raw, std::optional<std::string>(""));
    EXPECT_EQ(first.frame, std::optional<std::string>(""));
    EXPECT_EQ(first.flag, 0);
    EXPECT_EQ(first.fetch_timestamp, 0.0);
    EXPECT_EQ(first.send_timestamp, 0.0);

    // The frame argument is left out here, which keeps the default; a later test passes
    // std::nullopt and gets an absent frame.
    first.initialisation("user", "AA:BB", 10.0, "2", "{\"a\":1}", 0, 20.0);
    EXPECT_EQ(first.fetch_user_id, "user");
    EXPECT_EQ(first.UID, "AA:BB");
    EXPECT_EQ(first.frame, std::optional<std::string>("")) << "no frame given leaves it present and empty";

    DeviceDetectionData sighting;
    // The two limits start crossed, so an ordinary first reading such as -60 is both below 999 and
    // above -999.
    EXPECT_EQ(sighting.min_rssi, 999);
    EXPECT_EQ(sighting.max_rssi, -999);
    EXPECT_EQ(sighting.avg_rssi, 0);
    EXPECT_EQ(sighting.connected, 0);
    EXPECT_EQ(sighting.AES_KEY, "-1");
    EXPECT_EQ(sighting.UID, "-1");
    EXPECT_EQ(sighting.user_id, "-1");
    EXPECT_EQ(sighting.version, "1");
    EXPECT_EQ(sighting.flag, 0);
    EXPECT_EQ(sighting.start, 0.0);
    EXPECT_EQ(sighting.end, 0.0);

    const std::vector<std::string> names{"UID", "fetch_user_id", "fetch_timestamp", "version",
                                         "raw", "flag",          "send_timestamp",  "frame"};
    EXPECT_EQ(first.propertyNames(), names) << "declaration order, id left out";
    EXPECT_EQ(first.typeClass().name, "DeviceRecord");
    EXPECT_EQ(DeviceRecord::primaryKey(), "id");
}

// Known numbers run from 0 to 3; 4 and -1 lie just past the ends and give no status.
TEST_F(DeviceRecords, SendStatusKnowsOnlyItsFourNumbers) {
    EXPECT_EQ(sendStatus(0), SendStatus::LOCAL);
    EXPECT_EQ(sendStatus(3), SendStatus::FAILED);
    EXPECT_FALSE(sendStatus(4));
    EXPECT_FALSE(sendStatus(-1));
}

TEST_F(DeviceRecords, StoredRowsAreFoundRemovedAndChangedByKey) {
    J6Data data;
    data.initialisation("user", "AA:BB", 1.5, "7", "raw text", 0, 2.5, std::nullopt);
    ASSERT_TRUE(data.saveInDatabase());

    auto found = DeviceRecord::find<J6Data>(data.id());
    ASSERT_TRUE(found);
    EXPECT_EQ(found->UID, "AA:BB");
    EXPECT_EQ(found->version, "7");
    EXPECT_EQ(found->raw, std::optional<std::string>("raw text"));
    EXPECT_FALSE(found->frame) << "an absent frame stays absent";
    EXPECT_DOUBLE_EQ(found->send_timestamp, 2.5);

    EXPECT_FALSE(DeviceRecord::find<J6Data>("NO-SUCH-KEY"));
    EXPECT_FALSE(DeviceRecord::find<DeviceDetectionData>(data.id())) << "a key of another type finds nothing";
    EXPECT_EQ(DeviceRecord::count<J6Data>(), 1);
    EXPECT_EQ(DeviceRecord::all<J6Data>().size(), 1u);

    ASSERT_TRUE(DeviceRecord::find_by<J6Data>("UID", std::string("AA:BB")));
    // Pasted into the query, this value would close the quote and add a condition that is always
    // true; compared whole, it matches no row.
    EXPECT_FALSE(DeviceRecord::find_by<J6Data>("UID", std::string("AA:BB' OR '1'='1"))) << "the value is data";
    EXPECT_FALSE(DeviceRecord::find_by<J6Data>("UID = UID OR 1", std::string("AA:BB"))) << "no query text";

    console.clear();
    DeviceRecord::setWhenTheObjectIsPersistent("flag", int64_t{2}, J6Data::recordClass(), "NO-SUCH-KEY");
    EXPECT_TRUE(console.lines().empty()) << "an unknown key changes nothing and says nothing";
    // The change goes to the row found by class and key, so a fresh find is needed to see it.
    DeviceRecord::setWhenTheObjectIsPersistent("version", std::string("9"), J6Data::recordClass(), data.id());
    EXPECT_EQ(DeviceRecord::find<J6Data>(data.id())->version, "9");
    DeviceRecord::setWhenTheObjectIsPersistent("version", int64_t{9}, J6Data::recordClass(), data.id());
    DeviceRecord::setWhenTheObjectIsPersistent("version; DROP TABLE x", std::string("9"), J6Data::recordClass(),
                                               data.id());
    EXPECT_EQ(DeviceRecord::find<J6Data>(data.id())->version, "9") << "wrong types and unknown fields are refused";

    // Both refusals come while the row still exists, so they show that removal needs the right key
    // and the right type together.
    EXPECT_FALSE(DeviceRecord::remove("NO-SUCH-KEY", J6Data::recordClass()));
    EXPECT_FALSE(DeviceRecord::remove(data.id(), DeviceDetectionData::recordClass()));
    EXPECT_TRUE(DeviceRecord::remove(data.id(), J6Data::recordClass()));
    EXPECT_FALSE(DeviceRecord::find<J6Data>(data.id()));
    EXPECT_EQ(DeviceRecord::count<J6Data>(), 0);
}

TEST_F(DeviceRecords, LogRecordsToSendAreTheLocalAndFailedOnes) {
    const std::string local = storedJ6Data(0);
    storedJ6Data(1);
    storedJ6Data(2);
    const std::string failed = storedJ6Data(3);

    // One row of each status from 0 to 3 is stored, and only 0 and 3 come back.
    auto due = J6Data::nextToTransmit();
    ASSERT_TRUE(due);
    ASSERT_EQ(due->size(), 2u);
    EXPECT_EQ((*due)[0].id(), local);
    EXPECT_EQ((*due)[1].id(), failed);
}

TEST_F(DeviceRecords, MarkAsFailedWritesOnlyARowNotFailedYet) {
    const std::string local = storedJ6Data(0);
    J6Data::markAsFailed(local);
    EXPECT_EQ(DeviceRecord::find<J6Data>(local)->flag, 3);

    // A row already at 3 is left alone: a trigger on the table would see any write.
    tools::Database::current().execute(
        "CREATE TEMP TRIGGER count_writes AFTER UPDATE ON tethering_j6_data BEGIN SELECT RAISE(ABORT, 'written'); END");
    // A TEMP trigger belongs to the connection that made it and sees only that connection's
    // writes. It is added after the first mark, whose write must succeed; from here an update
    // would abort with the text 'written', which the check looks for on the console.
    console.clear();
    J6Data::markAsFailed(local);
    EXPECT_FALSE(console.contains("written")) << "no write for a row already failed";
    EXPECT_EQ(DeviceRecord::find<J6Data>(local)->flag, 3);

    console.clear();
    J6Data::markAsFailed("NO-SUCH-KEY");
    EXPECT_TRUE(console.contains("NO-SUCH-KEY doesn't not exist "));
}

TEST_F(DeviceRecords, SightingsDueAreThoseWithFlagZeroAndTheEndTimeGoesToTheStoredRow) {
    DeviceDetectionData unstored;
    console.clear();
    unstored.setEndTime(50.0);
    EXPECT_TRUE(console.contains("setEnd function"));
    EXPECT_EQ(DeviceRecord::count<DeviceDetectionData>(), 0) << "nothing stored before a save";

    DeviceDetectionData due;
    due.initialisation("user", "AA:BB", 10.0);
    ASSERT_TRUE(due.saveInDatabase());
    // setEndTime writes 50.0 to the row alone, so the new end shows only in a record read back.
    due.setEndTime(50.0);
    EXPECT_EQ(due.end, 0.0) << "the object keeps its value";
    EXPECT_DOUBLE_EQ(DeviceRecord::find<DeviceDetectionData>(due.id())->end, 50.0);

    DeviceDetectionData sent;
    sent.flag = 1;
    ASSERT_TRUE(sent.saveInDatabase());

    // Of the three sightings, unstored has no row and sent has flag 1, which leaves due alone.
    auto rows = DeviceDetectionData::nextToTransmit();
    ASSERT_TRUE(rows);
    ASSERT_EQ(rows->size(), 1u);
    EXPECT_EQ((*rows)[0].id(), due.id());
    EXPECT_EQ((*rows)[0].user_id, "user");
    EXPECT_DOUBLE_EQ((*rows)[0].start, 10.0);
}

// A failed mark the held store refuses leaves the row stored as it was: no row is counted lost.
TEST_F(DeviceRecords, AFailedMarkTheHeldStoreRefusesLosesNoRow) {
    tools::Database::setBusyTimeoutForTests(20);
    tools::Database::resetConnections();
    const auto id = storedJ6Data(static_cast<int64_t>(SendStatus::LOCAL));
    {
        // The inner block bounds the hold: the row is stored before it, and held is destroyed
        // before the row is read back.
        tools::testing::HeldStore held(tools::Database::defaultPath());
        J6Data::markAsFailed(id);
    }
    EXPECT_TRUE(tools::Database::failedWrites().empty());
    // The refused mark is not dropped: kept() lists it under the table's name, while
    // failedWrites() stays empty.
    const auto kept = tools::FailedWrites::kept();
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].kind, "tethering_j6_data");
    EXPECT_EQ(DeviceRecord::find<J6Data>(id)->flag, static_cast<int64_t>(SendStatus::LOCAL));
}

TEST_F(DeviceRecords, AnUnopenableDatabaseGivesEmptyResultsAndLines) {
    breakTheDatabase();
    console.clear();
    // -1 tells a failed count from an empty table's 0; all() has no such sign and just gives an
    // empty list.
    EXPECT_EQ(DeviceRecord::count<J6Data>(), -1);
    EXPECT_TRUE(DeviceRecord::all<J6Data>().empty());
    EXPECT_FALSE(DeviceRecord::find<J6Data>("ANY"));
    EXPECT_FALSE(DeviceRecord::find_by<J6Data>("UID", std::string("ANY")));
    EXPECT_FALSE(J6Data::nextToTransmit());
    EXPECT_FALSE(DeviceDetectionData::nextToTransmit());
    EXPECT_FALSE(DeviceRecord::remove("ANY", J6Data::recordClass()));

    J6Data data;
    EXPECT_FALSE(data.saveInDatabase());
    EXPECT_TRUE(console.contains("ERROR EVENT ADD "));
    // The mark reports its failure as a console line, worded differently from the one for an
    // unknown key in a working database.
    J6Data::markAsFailed("ANY");
    EXPECT_TRUE(console.contains("ANY error "));
}

}  // namespace
}  // namespace tethering
