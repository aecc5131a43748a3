// What an earlier run, an older version or a damaged file left in the database, read back through
// the real readers: a debug-info row's JSON text becomes a record or a DebugInfo error; a stored
// tag log row's packet text becomes the collector's request body or is held back; a sighting, a
// trip with its event and raw log are read and turned into what the uploads send. Columns may hold
// any kind SQLite keeps (a text in a number column, a NULL where allowed, numbers out of range).
//
// Input: fields separated by NUL bytes. Field 0 is the JSON text (the debug-info record, the
// stored packet); field 1 a free text (user, frame, identifiers); field 2 the debug-info status;
// field 3 its next-attempt text; field 4 picks the kind of each number column in turn
// ('n' NULL, 't' field 1, 'r' a fraction, 'b' a number beyond 64 bits, 'i' or anything else an
// integer from the next field-4 character).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/FuzzTarget.h"
#include "tethering/api/ComunicationService.h"
#include "tethering/model/DeviceDetectionData.h"
#include "tethering/model/J6Data.h"
#include "tethering/model/RealmMigrations.h"
#include "tethering/service/TetheringService.h"
#include "telemetry/api/ComunicationService.h"
#include "telemetry/model/Event.h"
#include "telemetry/model/RawLog.h"
#include "telemetry/model/RealmMigrations.h"
#include "telemetry/model/Trip.h"
#include "tools/database/Database.h"
#include "tools/debuginfo/DebugInfo.h"
#include "tools/realm/RealmDatabaseManager.h"
#include "tools/realm/RealmDebugInfo.h"
#include "tools/realm/RealmMigration.h"
#include "tools/vocabulary/ToolsExceptions.h"
#include <nlohmann/json.hpp>

namespace {

using tools::SqlValue;

struct Fields {
    std::vector<std::string> parts;
    std::size_t kindAt = 0;

    std::string part(std::size_t i, const std::string& otherwise = "") const {
        return i < parts.size() ? parts[i] : otherwise;
    }
    // The next number column's value, of the kind field 4 asks for.
    SqlValue number(SqlValue usual) {
        const std::string kinds = part(4);
        if (kindAt >= kinds.size()) return usual;
        const char kind = kinds[kindAt++];
        switch (kind) {
            case 'n': return nullptr;
            case 't': return part(1);
            case 'r': return 0.5 + static_cast<double>(kindAt);
            case 'b': return 1e300;
            default: break;
        }
        const char value = kindAt < kinds.size() ? kinds[kindAt++] : '\0';
        return static_cast<int64_t>(static_cast<int8_t>(value)) * 1000003;
    }
};

// A row the schema refuses (NULL in a NOT NULL column) is no input worth reading back.
bool inserted(tools::Database& db, const std::string& sql, const std::vector<SqlValue>& values) {
    try {
        db.execute(sql, values);
        return true;
    } catch (const tools::DatabaseError&) {
        return false;
    }
}

void readDebugInfo(Fields& in) {
    auto& db = tools::Database::current();
    const std::string status = in.part(2, "local");
    if (!inserted(db,
                  "INSERT INTO RealmDebugInfo (id, attempts, jsonData, nextAttempt, status, timeStamp, userId) "
                  "VALUES (?, ?, ?, ?, ?, ?, ?)",
                  {int64_t{1}, in.number(int64_t{0}), in.part(0), in.part(3), status, in.part(1), in.part(1)}))
        return;
    try {
        if (const auto record = tools::RealmDebugInfo::createDebugInfoFromDb(1)) {
            (void)record->thisJsonData();
            (void)record->thisStatus();
            (void)tools::RealmDebugInfo::createRealmDebugInfo(record.get(), 2);
        }
    } catch (const tools::ToolsExceptions&) {
    }
    try {
        tools::RealmDatabaseManager store;
        (void)store.getNextDebugInfoToTransmit([](const tools::RealmDebugInfo& row) { return row.jsonData.size(); });
        (void)store.getNumberOfFailedDebugInfosToResend();
    } catch (const tools::ToolsExceptions&) {
    }
}

void readTagRows(Fields& in) {
    auto& db = tools::Database::current();
    inserted(db,
             "INSERT INTO tethering_j6_data (id, UID, fetch_user_id, fetch_timestamp, version, raw, flag, "
             "send_timestamp, frame) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
             {std::string("fuzz-row"), in.part(1), in.part(1), in.number(1.7e12), in.part(1), in.part(0),
              in.number(int64_t{0}), in.number(1.7e12), in.part(1)});
    inserted(db,
             "INSERT INTO tethering_device_detection_data (id, UID, user_id, AES_KEY, start, \"end\", connected, "
             "min_rssi, max_rssi, avg_rssi, version, flag) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
             {std::string("fuzz-sighting"), in.part(1), in.part(1), in.part(1), in.number(1.7e12), in.number(1.7e12),
              in.number(int64_t{1}), in.number(int64_t{-80}), in.number(int64_t{-40}), in.number(int64_t{-60}),
              in.part(1), in.number(int64_t{0})});
    (void)tethering::J6Data::nextToTransmit();
    (void)tethering::DeviceDetectionData::nextToTransmit();
    // The collector's uploader queues every row still to send when it is made.
    tethering::ComunicationService::resetForTests();
    const auto uploader = tethering::ComunicationService::sharedInstance();
    for (const auto& request : uploader->serverData()) {
        const auto body = nlohmann::json::parse(request.body, nullptr, false);
        if (!body.is_object() || !body.contains("data_packet") || !body["data_packet"].is_object()) std::abort();
    }
    tethering::ComunicationService::resetForTests();
}

void readTrip(Fields& in) {
    auto& db = tools::Database::current();
    if (!inserted(db,
                  "INSERT INTO telemetry_trip (id, uuid, user_id, server_id, endTime, startTime, sendStatus, tripType) "
                  "VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
                  {std::string("fuzz-trip"), in.part(1), in.part(1), in.part(1), in.number(1.7e12), in.number(1.7e12),
                   in.number(int64_t{0}), in.part(1)}))
        return;
    inserted(db,
             "INSERT INTO telemetry_event (id, \"date\", code, latitude, longitude, speed, gt, cq, seq, trip) "
             "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
             {std::string("fuzz-event"), in.number(1.7e12), in.number(int64_t{1}), in.number(48.1), in.number(11.5),
              in.number(12.0), in.part(1), in.part(0), in.number(int64_t{1}), std::string("fuzz-trip")});
    inserted(db, "INSERT INTO telemetry_trip_events (trip, position, event) VALUES (?, ?, ?)",
             {std::string("fuzz-trip"), int64_t{0}, std::string("fuzz-event")});
    inserted(db,
             "INSERT INTO telemetry_raw_log (id, latitude, longitude, speed, \"timestamp\", \"type\", \"value\", trip) "
             "VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
             {std::string("fuzz-raw"), in.number(48.1), in.number(11.5), in.number(3.0), in.number(1.7e12),
              in.part(1), in.part(0), std::string("fuzz-trip")});
    inserted(db, "INSERT INTO telemetry_trip_raw_logs (trip, position, raw_log) VALUES (?, ?, ?)",
             {std::string("fuzz-trip"), int64_t{0}, std::string("fuzz-raw")});
    const auto trip = telemetry::Trip::find("fuzz-trip");
    if (!trip) return;
    // What a send job posts: every row read from its statement into the encoder.
    (void)telemetry::ComunicationService::uploadForm(*trip, "48.1", "11.5");
    (void)telemetry::Trip::nextToTransmit();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool ready = [] {
        fuzz::scratchDataDirectory();
        tools::RealmMigration::registerSchema();
        tethering::RealmMigrations::registerSchema();
        telemetry::RealmMigrations::registerSchema();
        tethering::TetheringService::sharedInstance().collector = "https://collector.invalid/1.0/j6";
        return true;
    }();
    (void)ready;
    Fields in;
    const std::string input = fuzz::text(data, size);
    for (std::size_t at = 0; in.parts.size() < 5;) {
        const std::size_t nul = input.find('\0', at);
        in.parts.push_back(input.substr(at, nul == std::string::npos ? std::string::npos : nul - at));
        if (nul == std::string::npos) break;
        at = nul + 1;
    }
    auto& db = tools::Database::current();
    for (const char* table : {"RealmDebugInfo", "tethering_j6_data", "tethering_device_detection_data", "telemetry_trip_events",
                              "telemetry_trip_raw_logs", "telemetry_event", "telemetry_raw_log", "telemetry_trip"})
        db.execute(std::string("DELETE FROM ") + table);
    readDebugInfo(in);
    readTagRows(in);
    readTrip(in);
    return 0;
}
