/*
 * Declares the SQLite tables of the trip store and hands them, with the rules for rescuing rows
 * from a damaged file, to the shared database layer. No SQL is executed here: steps() supplies the
 * text, registerSchema() files it once per process, and opening a connection applies it.
 * Registration therefore has to come before the open, which is why both run() and
 * Record::openStore() call registerSchema() before they ask for the connection.
 */
#include "telemetry/model/RealmMigrations.h"

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "platform/foundation/Console.h"
#include "tools/database/Database.h"
#include "telemetry/api/AcceptedTrips.h"
#include "tools/database/FirstOpen.h"
#include "tools/database/SchemaRegistry.h"

namespace telemetry {

namespace {

// Numbered steps; a released step is never edited, a change is a new step.
const std::vector<std::vector<std::string>>& steps() {
    // An outer entry is one step and its inner strings are the statements of that step; there is
    // one step now, with five statements. Entries carry no number except their position, so a new
    // step goes after the last one.
    static const std::vector<std::vector<std::string>> all{
        {
            "CREATE TABLE IF NOT EXISTS telemetry_trip ("
            " id TEXT PRIMARY KEY NOT NULL,"
            " uuid TEXT NOT NULL DEFAULT '-1',"
            " user_id TEXT NOT NULL DEFAULT '-1',"
            " server_id TEXT NOT NULL DEFAULT '-1',"
            " endTime REAL DEFAULT 0,"
            " startTime REAL DEFAULT 0,"
            " noAccuracyLocations INTEGER NOT NULL DEFAULT 0,"
            " inacurrateLocations INTEGER NOT NULL DEFAULT 0,"
            " incompleteLocations INTEGER NOT NULL DEFAULT 0,"
            " sendToServerStatus INTEGER NOT NULL DEFAULT 0,"
            " sendStatus INTEGER NOT NULL DEFAULT 0,"
            " tripType TEXT NOT NULL DEFAULT '1')",

            // Reals may be NULL: SQLite keeps a NaN as NULL, and a row is never refused for it.
            "CREATE TABLE IF NOT EXISTS telemetry_event ("
            " id TEXT PRIMARY KEY NOT NULL,"
            " acceleration REAL, bv REAL, \"date\" REAL, deceleration REAL,"
            " ev INTEGER NOT NULL DEFAULT 0, gpsFix INTEGER NOT NULL DEFAULT 0, gt TEXT NOT NULL DEFAULT '',"
            " hd INTEGER NOT NULL DEFAULT 0, hp REAL, ids INTEGER NOT NULL DEFAULT 0, odometer REAL,"
            " sv INTEGER NOT NULL DEFAULT 0, uid TEXT NOT NULL DEFAULT '', code INTEGER NOT NULL DEFAULT 0,"
            " latitude REAL, longitude REAL, altitude REAL, speed REAL, direction REAL,"
            " cq TEXT, ph TEXT NOT NULL DEFAULT '', adc TEXT NOT NULL DEFAULT '',"
            " inio TEXT NOT NULL DEFAULT '', outio TEXT NOT NULL DEFAULT '',"
            " acc_x REAL, acc_y REAL, acc_z REAL, seq INTEGER NOT NULL DEFAULT 0,"
            " trip TEXT REFERENCES telemetry_trip(id) ON DELETE SET NULL)",

            "CREATE TABLE IF NOT EXISTS telemetry_raw_log ("
            " id TEXT PRIMARY KEY NOT NULL,"
            " acc_x REAL, acc_y REAL, acc_z REAL, acceleration REAL, accuracy REAL, deceleration REAL,"
            " distanceFromLastLocation REAL, heading REAL, latitude REAL, longitude REAL, speed REAL,"
            " speedFromPosition REAL, timeFromLastPosition REAL, \"timestamp\" REAL,"
            " \"type\" TEXT NOT NULL DEFAULT '', \"value\" TEXT NOT NULL DEFAULT '',"
            " battery TEXT NOT NULL DEFAULT '', device TEXT NOT NULL DEFAULT '', sdk TEXT NOT NULL DEFAULT '',"
            " trip TEXT REFERENCES telemetry_trip(id) ON DELETE SET NULL)",

            // A trip's ordered lists: an entry goes with its trip or with the listed record.
            "CREATE TABLE IF NOT EXISTS telemetry_trip_events ("
            " trip TEXT NOT NULL REFERENCES telemetry_trip(id) ON DELETE CASCADE,"
            " position INTEGER NOT NULL,"
            " event TEXT NOT NULL REFERENCES telemetry_event(id) ON DELETE CASCADE,"
            " PRIMARY KEY (trip, position)) WITHOUT ROWID",
            "CREATE TABLE IF NOT EXISTS telemetry_trip_raw_logs ("
            " trip TEXT NOT NULL REFERENCES telemetry_trip(id) ON DELETE CASCADE,"
            " position INTEGER NOT NULL,"
            " raw_log TEXT NOT NULL REFERENCES telemetry_raw_log(id) ON DELETE CASCADE,"
            " PRIMARY KEY (trip, position)) WITHOUT ROWID",
        },
    };
    return all;
}

}  // namespace

void RealmMigrations::registerSchema() {
    static std::once_flag registered;
    // Concurrent first callers wait here until the registration is complete, so none goes on to
    // open a connection with half of it in place. If the lambda throws, the flag stays unset and
    // the next call runs it again from the start.
    std::call_once(registered, [] {
        tools::SchemaRegistry::addStatements(library, steps());
        // From a damaged file, every trip still to send goes into the new one with its events and
        // raw rows: not one the collector accepted already, nor the rows a sent trip left behind.
        tools::FirstOpen::carry("telemetry_trip", std::nullopt, [](const std::string& id) { return !AcceptedTrips::contains(id); });
        // Deleting a trip does not delete its events and raw rows: ON DELETE SET NULL only empties
        // their trip column. The condition on that column is what tells the rows of a trip from
        // such leftovers.
        tools::FirstOpen::carry("telemetry_event", tools::FirstOpen::Only{"trip", std::nullopt});
        tools::FirstOpen::carry("telemetry_raw_log", tools::FirstOpen::Only{"trip", std::nullopt});
        // Each list row holds NOT NULL references to a trip and to an event or raw log, so the
        // lists come after the tables they point to.
        tools::FirstOpen::carry("telemetry_trip_events");
        tools::FirstOpen::carry("telemetry_trip_raw_logs");
    });
}

void RealmMigrations::run() {
    platform::Console::logger("Telemetry")->info("{}", "Running the TelemetryService Realm database migrations ...");
    registerSchema();
    try {
        // Called for its effect only; the returned connection is not used. A std::exception from
        // it ends as a log line, and a later record operation asks for the connection again
        // through Record::openStore().
        tools::Database::current();
    } catch (const std::exception& e) {
        platform::Console::logger("Telemetry")->info("{}", std::string("Failed to migrate Realm with error ") + e.what() + ".");
    }
}

}  // namespace telemetry
