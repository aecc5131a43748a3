// The tag side's schema steps on real database files.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include "platform/foundation/Console.h"
#include "platform/foundation/DataDirectory.h"
#include "platform/testing/TestEnvironment.h"
#include "tethering/model/DeviceDetectionData.h"
#include "tethering/model/RealmMigrations.h"
#include "tools/database/Database.h"
#include "tools/database/SchemaRegistry.h"

namespace tethering {
namespace {

class SchemaMigration : public ::testing::Test {
protected:
    platform::TestEnvironment env;

    // Writes the file with plain SQLite, as an earlier release left it, before any opening.
    void prepareFile(const std::vector<std::string>& statements) {
        // The database layer must let go of the file before plain SQLite writes to it; the next
        // use through that layer then opens the prepared file afresh.
        tools::Database::closeAll();
        sqlite3* raw = nullptr;
        // The assertion leaves only this helper, not the calling test. Statements are checked with
        // EXPECT instead, so a failing one is reported and the handle is still closed.
        ASSERT_EQ(sqlite3_open(platform::DataDirectory::database().c_str(), &raw), SQLITE_OK);
        for (const auto& sql : statements) EXPECT_EQ(sqlite3_exec(raw, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sql;
        sqlite3_close(raw);
    }

    // Asks for the current connection on every call, so after a reset it reads the version from
    // the reopened file. Versions are stored per library, hence the name.
    int tetheringVersion() { return tools::SchemaRegistry::version(tools::Database::current(), RealmMigrations::library); }
};

TEST_F(SchemaMigration, ANewFileGetsTheTablesAtVersionThree) {
    platform::Console::Capture console;
    RealmMigrations().run();
    EXPECT_TRUE(console.contains("Tethering database migrations"));
    EXPECT_EQ(tetheringVersion(), RealmMigrations::schemaVersion);
    EXPECT_EQ(DeviceRecord::count<DeviceDetectionData>(), 0);

    // Resetting the connections makes the next check read the version through a new opening, not
    // from the connection that ran the steps.
    RealmMigrations().run();  // a second run installs the same steps and changes nothing
    tools::Database::resetConnections();
    EXPECT_EQ(tetheringVersion(), 3);
}

TEST_F(SchemaMigration, SightingsOfAFileWithoutAVersionGetTheKeySlotMinusOne) {
    // A file from before versioning: the sightings table without its key slot, and a sighting
    // whose slot holds something else.
    prepareFile({
        "CREATE TABLE tethering_device_detection_data (id TEXT PRIMARY KEY NOT NULL, UID TEXT NOT NULL DEFAULT '-1',"
        " user_id TEXT NOT NULL DEFAULT '-1', start REAL NOT NULL DEFAULT 0, \"end\" REAL NOT NULL DEFAULT 0,"
        " connected INTEGER NOT NULL DEFAULT 0, min_rssi INTEGER NOT NULL DEFAULT 999,"
        " max_rssi INTEGER NOT NULL DEFAULT -999, avg_rssi INTEGER NOT NULL DEFAULT 0,"
        " version TEXT NOT NULL DEFAULT '1', flag INTEGER NOT NULL DEFAULT 0)",
        "INSERT INTO tethering_device_detection_data (id, UID, start) VALUES ('OLD-1', 'AA:BB', 5)",
        "INSERT INTO tethering_device_detection_data (id, UID, start) VALUES ('OLD-2', 'CC:DD', 6)",
    });
    RealmMigrations().run();
    auto rows = DeviceRecord::all<DeviceDetectionData>();
    // Stops the test before rows[0] is read if the sightings were lost.
    ASSERT_EQ(rows.size(), 2u);
    for (const auto& row : rows) EXPECT_EQ(row.AES_KEY, "-1") << row.id();
    EXPECT_EQ(rows[0].UID, "AA:BB") << "the sighting itself is kept";
    EXPECT_EQ(tetheringVersion(), 3);
}

// The key KEY differs from the -1 given to files without a version, so the test would notice if
// that step also ran on versions 1 and 2.
TEST_F(SchemaMigration, AFileAtVersionOneOrTwoKeepsItsRows) {
    for (int version : {1, 2}) {
        SCOPED_TRACE(version);
        RealmMigrations().run();
        auto& db = tools::Database::current();
        // Both rounds use the same file, so the KEPT row of the first round has to go before the
        // second inserts the same id.
        db.execute("DELETE FROM tethering_device_detection_data");
        db.execute("INSERT INTO tethering_device_detection_data (id, AES_KEY) VALUES ('KEPT', 'KEY')");
        // Only the stored number goes back, and only for this library; the tables keep their
        // present form.
        db.execute("UPDATE schema_version SET version = ? WHERE library = ?",
                   {int64_t{version}, std::string(RealmMigrations::library)});
        // Lowering the number does nothing to the open connection. The steps run again when the
        // file is next opened, which brings 1 or 2 back to 3.
        tools::Database::resetConnections();

        EXPECT_EQ(DeviceRecord::find<DeviceDetectionData>("KEPT")->AES_KEY, "KEY");
        EXPECT_EQ(tetheringVersion(), 3);
    }
}

}  // namespace
}  // namespace tethering
