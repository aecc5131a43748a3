/*
 * Reads the application's SQLite database and turns rows into plain values a test can compare.
 * Each query method opens its own read-only connection, runs its SQL through eachRow and closes
 * the connection on return, so no connection or cached result outlives a call. The object itself
 * holds just the database path, built from the data directory without touching the disk. A failed
 * open or query therefore surfaces as std::runtime_error from the query method, not from the
 * constructor.
 */
#include "app/entry/tests/StoreReader.h"

#include <sqlite3.h>

#include <functional>
#include <memory>
#include <stdexcept>

namespace app::testing {

namespace {

using Connection = std::unique_ptr<sqlite3, decltype(&sqlite3_close)>;

// SQLite can hand back a handle even when opening fails, so that path closes it before throwing.
// Without the create flag, a database that does not exist is an error rather than a new empty
// file.
Connection openReadOnly(const std::filesystem::path& file) {
    sqlite3* raw = nullptr;
    if (sqlite3_open_v2(file.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        sqlite3_close(raw);
        throw std::runtime_error("cannot open " + file.string());
    }
    // Waits up to 10 seconds for a lock held by the writing process instead of failing at once
    // with a busy error.
    sqlite3_busy_timeout(raw, 10000);
    return Connection(raw, &sqlite3_close);
}

// Runs `sql` with the text parameters bound in turn; `row` hears every row.
void eachRow(sqlite3* db, const std::string& sql, const std::vector<std::string>& parameters,
             const std::function<void(sqlite3_stmt*)>& row) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK)
        throw std::runtime_error(std::string("cannot read: ") + sqlite3_errmsg(db));
    // Finalizes the statement even if `row` throws; sqlite3_close refuses to close a connection
    // that still has statements.
    std::unique_ptr<sqlite3_stmt, decltype(&sqlite3_finalize)> held(statement, &sqlite3_finalize);
    // SQLite numbers parameters from 1, so parameters[0] fills the first `?`.
    for (std::size_t i = 0; i < parameters.size(); ++i)
        sqlite3_bind_text(statement, static_cast<int>(i + 1), parameters[i].c_str(), -1, SQLITE_TRANSIENT);
    int step = 0;
    while ((step = sqlite3_step(statement)) == SQLITE_ROW) row(statement);
    // The loop ends on any code but a row, so an error midway throws instead of passing for a
    // shorter result.
    if (step != SQLITE_DONE) throw std::runtime_error(std::string("cannot read: ") + sqlite3_errmsg(db));
}

std::string columnText(sqlite3_stmt* statement, int column) {
    const auto* text = sqlite3_column_text(statement, column);
    return text ? reinterpret_cast<const char*>(text) : "";
}

}  // namespace

StoreReader::StoreReader(const std::filesystem::path& dataDirectory)
    : file_(dataDirectory / "Library" / "Application Support" / "default.sqlite") {}

std::vector<StoreReader::StoredTrip> StoreReader::trips() const {
    auto db = openReadOnly(file_);
    std::vector<StoredTrip> trips;
    eachRow(db.get(), "SELECT id, endTime FROM telemetry_trip ORDER BY startTime", {}, [&](sqlite3_stmt* row) {
        trips.push_back({columnText(row, 0), sqlite3_column_double(row, 1), {}, 0});
    });
    // The trip list is complete before references into it are taken, so no push_back can
    // invalidate them.
    for (auto& trip : trips) {
        eachRow(db.get(),
                "SELECT e.code FROM telemetry_trip_events t JOIN telemetry_event e ON e.id = t.event WHERE t.trip = ? "
                "ORDER BY t.position",
                {trip.id}, [&](sqlite3_stmt* row) { trip.eventCodes.push_back(sqlite3_column_int64(row, 0)); });
        eachRow(db.get(), "SELECT COUNT(*) FROM telemetry_trip_raw_logs WHERE trip = ?", {trip.id},
                [&](sqlite3_stmt* row) { trip.rawRows = sqlite3_column_int64(row, 0); });
    }
    return trips;
}

std::map<std::string, int64_t> StoreReader::recordStatuses() const {
    auto db = openReadOnly(file_);
    std::map<std::string, int64_t> statuses;
    // A status that no record has is missing from the map, not present with 0.
    eachRow(db.get(), "SELECT status, COUNT(*) FROM RealmEncryptedEntity GROUP BY status", {},
            [&](sqlite3_stmt* row) { statuses[columnText(row, 0)] = sqlite3_column_int64(row, 1); });
    return statuses;
}

std::map<std::string, int64_t> StoreReader::debugInfoStatuses() const {
    auto db = openReadOnly(file_);
    std::map<std::string, int64_t> statuses;
    eachRow(db.get(), "SELECT status, COUNT(*) FROM RealmDebugInfo GROUP BY status", {},
            [&](sqlite3_stmt* row) { statuses[columnText(row, 0)] = sqlite3_column_int64(row, 1); });
    return statuses;
}

int64_t StoreReader::debugInfosTried() const {
    auto db = openReadOnly(file_);
    int64_t tried = 0;
    eachRow(db.get(), "SELECT COUNT(*) FROM RealmDebugInfo WHERE attempts > 0", {},
            [&](sqlite3_stmt* row) { tried = sqlite3_column_int64(row, 0); });
    return tried;
}

int64_t StoreReader::debugInfosMentioning(const std::string& text) const {
    auto db = openReadOnly(file_);
    int64_t found = 0;
    // instr gives the 1-based place of a literal, case-sensitive match and 0 for none: 'bc' in
    // 'abc' gives 2, so the row counts.
    eachRow(db.get(), "SELECT COUNT(*) FROM RealmDebugInfo WHERE instr(jsonData, ?) > 0", {text},
            [&](sqlite3_stmt* row) { found = sqlite3_column_int64(row, 0); });
    return found;
}

std::set<std::string> StoreReader::debugInfoTokensMentioning(const std::string& text) const {
    auto db = openReadOnly(file_);
    std::set<std::string> tokens;
    eachRow(db.get(), "SELECT token FROM RealmDebugInfo WHERE instr(jsonData, ?) > 0", {text}, [&](sqlite3_stmt* row) {
        const auto* token = reinterpret_cast<const char*>(sqlite3_column_text(row, 0));
        tokens.insert(token ? token : "");
    });
    return tokens;
}

}  // namespace app::testing
