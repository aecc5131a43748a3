#include "tethering/model/RealmMigrations.h"

#include <mutex>
#include <string>
#include <vector>

#include "platform/foundation/Console.h"
#include "tools/database/Database.h"
#include "tools/database/FirstOpen.h"
#include "tools/database/SchemaRegistry.h"

namespace tethering {

namespace {

bool hasColumn(tools::Database& db, const std::string& table, const std::string& column) {
    // pragma_table_info takes the table name as a bound value.
    return db.queryOne("SELECT 1 FROM pragma_table_info(?) WHERE name = ?", {table, column}).has_value();
}

// Version 1: the tables; a file from before the version row keeps its sightings, and every one
// of them gets the key slot "-1". Versions 2 and 3 changed nothing stored; they stay numbered so
// that a file's version row reads as the tag side's schema version.
std::vector<tools::Migration> steps() {
    return {
        {1,
         [](tools::Database& db) {
             db.execute(
                 "CREATE TABLE IF NOT EXISTS tethering_j6_data ("
                 " id TEXT PRIMARY KEY NOT NULL,"
                 " UID TEXT NOT NULL DEFAULT '-1',"
                 " fetch_user_id TEXT NOT NULL DEFAULT '-1',"
                 " fetch_timestamp REAL NOT NULL DEFAULT 0,"
                 " version TEXT NOT NULL DEFAULT '1',"
                 " raw TEXT DEFAULT '',"
                 " flag INTEGER NOT NULL DEFAULT 0,"
                 " send_timestamp REAL NOT NULL DEFAULT 0,"
                 " frame TEXT DEFAULT '')");
             db.execute("CREATE INDEX IF NOT EXISTS tethering_j6_data_flag ON tethering_j6_data (flag)");
             db.execute(
                 "CREATE TABLE IF NOT EXISTS tethering_device_detection_data ("
                 " id TEXT PRIMARY KEY NOT NULL,"
                 " UID TEXT NOT NULL DEFAULT '-1',"
                 " user_id TEXT NOT NULL DEFAULT '-1',"
                 " AES_KEY TEXT NOT NULL DEFAULT '-1',"
                 " start REAL NOT NULL DEFAULT 0,"
                 " \"end\" REAL NOT NULL DEFAULT 0,"
                 " connected INTEGER NOT NULL DEFAULT 0,"
                 " min_rssi INTEGER NOT NULL DEFAULT 999,"
                 " max_rssi INTEGER NOT NULL DEFAULT -999,"
                 " avg_rssi INTEGER NOT NULL DEFAULT 0,"
                 " version TEXT NOT NULL DEFAULT '1',"
                 " flag INTEGER NOT NULL DEFAULT 0)");
             if (!hasColumn(db, "tethering_device_detection_data", "AES_KEY"))
                 db.execute("ALTER TABLE tethering_device_detection_data ADD COLUMN AES_KEY TEXT NOT NULL DEFAULT '-1'");
             db.execute("UPDATE tethering_device_detection_data SET AES_KEY = ?", {std::string("-1")});
             db.execute(
                 "CREATE TABLE IF NOT EXISTS tethering_j6_log_entry ("
                 " seq INTEGER NOT NULL DEFAULT 0,"
                 " userId TEXT NOT NULL DEFAULT '',"
                 " uid TEXT NOT NULL DEFAULT '',"
                 " fetchTimestamp REAL NOT NULL DEFAULT 0,"
                 " version TEXT NOT NULL DEFAULT '',"
                 " raw TEXT NOT NULL DEFAULT '',"
                 " flag INTEGER NOT NULL DEFAULT 0,"
                 " sendTimestamp REAL NOT NULL DEFAULT 0)");
         }},
        {2, [](tools::Database&) {}},
        {3, [](tools::Database&) {}},
    };
}

}  // namespace

void RealmMigrations::registerSchema() {
    static std::once_flag registered;
    std::call_once(registered, [] {
        tools::SchemaRegistry::add(library, steps());
        // Tag data still to send goes from a damaged file into the new one.
        tools::FirstOpen::carry("tethering_j6_data");
    });
}

void RealmMigrations::run() {
    platform::Console::logger("Tethering")->info("{}", "Running the Tethering database migrations ...");
    registerSchema();
}

}  // namespace tethering
