// The record store beside raw SQLite: insert, select-next-to-send and status update of 10,000
// encrypted records. The store does what its callers do (one write transaction per insert and per
// update, a fresh look-up of the next record each time); raw SQLite runs the same statements in
// one transaction. Both times and their ratio are reported as counters.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "bench/BenchFiles.h"
#include "platform/foundation/Console.h"
#include "platform/foundation/DataDirectory.h"
#include "tools/database/Database.h"
#include "tools/realm/RealmDatabaseManager.h"

namespace {

using bench::exec;
using bench::freshDirectory;

// Both sides loop over this one count, so their times are for equal work.
constexpr int records = 10000;

// One record as the store takes it: 256 characters of data and a 172-character secret. The raw
// insert repeats these sizes and literals by hand, so a change here has to be made there too, or
// the two sides write different rows.
tools::RealmEncryptedEntity row() {
    tools::RealmEncryptedEntity e;
    e.data = std::string(256, 'A');
    e.secret = std::string(172, 'S');
    e.userId = "user-1";
    e.timeStamp = "1700000000.0";
    e.nextAttempt = "0";
    e.status = "local";
    return e;
}

double storeRun() {
    const auto dir = freshDirectory();
    platform::DataDirectory::install(dir);
    tools::Database::resetConnections();
    // The clock covers the manager's constructor and destructor as well as the two loops, because
    // the inner block closes before the time is read.
    const auto start = std::chrono::steady_clock::now();
    {
        tools::RealmDatabaseManager store;
        for (int i = 0; i < records; ++i) {
            auto e = row();
            store.commit(&e);
        }
        // The loop ends when no record is left to send. It relies on the status change taking the
        // record out of the next look-up; otherwise the same record would come back for ever.
        while (auto next = store.getNextEntityToTransmit()) {
            next->status = "sent";
            store.update(&*next);
        }
    }
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    tools::Database::resetConnections();
    std::filesystem::remove_all(dir);
    return took.count();
}

double rawRun() {
    const auto dir = freshDirectory();
    sqlite3* db = nullptr;
    sqlite3_open((dir / "raw.sqlite").c_str(), &db);
    exec(db, "PRAGMA journal_mode=WAL");
    exec(db,
         "CREATE TABLE RealmEncryptedEntity (id INTEGER PRIMARY KEY NOT NULL, attempts INTEGER NOT NULL DEFAULT 0, "
         "data TEXT NOT NULL DEFAULT '', nextAttempt TEXT NOT NULL DEFAULT '', parentId INTEGER NOT NULL DEFAULT 0, "
         "timeStamp TEXT NOT NULL DEFAULT '', secret TEXT NOT NULL DEFAULT '', status TEXT NOT NULL DEFAULT '', "
         "userId TEXT NOT NULL DEFAULT '')");
    // Without this index the k-th look-up would step over the k-1 rows already sent, about 50
    // million row visits for 10,000 records.
    exec(db, "CREATE INDEX RealmEncryptedEntity_status ON RealmEncryptedEntity (status)");
    sqlite3_stmt *top, *insert, *next, *update;
    sqlite3_prepare_v2(db, "SELECT MAX(id) FROM RealmEncryptedEntity", -1, &top, nullptr);
    sqlite3_prepare_v2(db,
                       "INSERT INTO RealmEncryptedEntity (id, attempts, data, nextAttempt, parentId, timeStamp, secret, "
                       "status, userId) VALUES (?, 0, ?, '0', 0, '1700000000.0', ?, 'local', 'user-1')",
                       -1, &insert, nullptr);
    sqlite3_prepare_v2(db, "SELECT id FROM RealmEncryptedEntity WHERE status = 'local' LIMIT 1", -1, &next, nullptr);
    sqlite3_prepare_v2(db, "UPDATE RealmEncryptedEntity SET status = 'sent' WHERE id = ?", -1, &update, nullptr);
    const std::string data(256, 'A'), secret(172, 'S');

    // Opening the file, creating the table and preparing the statements are done by now and stay
    // out of the raw time.
    const auto start = std::chrono::steady_clock::now();
    exec(db, "BEGIN IMMEDIATE");
    for (int i = 0; i < records; ++i) {
        sqlite3_step(top);
        // MAX on an empty table still returns one row, holding NULL, so the first id is 0 and the
        // last 9999.
        const sqlite3_int64 id = sqlite3_column_type(top, 0) == SQLITE_NULL ? 0 : sqlite3_column_int64(top, 0) + 1;
        sqlite3_reset(top);
        sqlite3_bind_int64(insert, 1, id);
        // SQLITE_STATIC makes SQLite keep the pointer without copying the text; both strings
        // outlive the statements' last step.
        sqlite3_bind_text(insert, 2, data.c_str(), static_cast<int>(data.size()), SQLITE_STATIC);
        sqlite3_bind_text(insert, 3, secret.c_str(), static_cast<int>(secret.size()), SQLITE_STATIC);
        sqlite3_step(insert);
        sqlite3_reset(insert);
    }
    while (sqlite3_step(next) == SQLITE_ROW) {
        const sqlite3_int64 id = sqlite3_column_int64(next, 0);
        // Resetting first closes the read cursor before the update moves the row within the status
        // index. The next step then searches afresh and finds the first row still local.
        sqlite3_reset(next);
        sqlite3_bind_int64(update, 1, id);
        sqlite3_step(update);
        sqlite3_reset(update);
    }
    sqlite3_reset(next);
    exec(db, "COMMIT");
    // Read after COMMIT, so the cost of committing the single transaction counts.
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;

    // Statements go before the connection: sqlite3_close refuses with SQLITE_BUSY while any is
    // unfinalized.
    for (auto* s : {top, insert, next, update}) sqlite3_finalize(s);
    sqlite3_close(db);
    std::filesystem::remove_all(dir);
    return took.count();
}

void BM_RecordStoreBesideRawSqlite(benchmark::State& state) {
    platform::Console::silence(true);
    double storeTotal = 0, rawTotal = 0;
    for (auto _ : state) {
        const double store = storeRun();
        const double raw = rawRun();
        storeTotal += store;
        rawTotal += raw;
        // Only the store's time becomes the benchmark's own figure; the raw run shows up in the
        // counters alone.
        state.SetIterationTime(store);
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["store_s"] = storeTotal / n;
    state.counters["raw_sqlite_s"] = rawTotal / n;
    // A ratio of totals, not a mean of ratios: 0.9 s against 0.03 s over three iterations gives
    // 30. A raw total of zero reports 0 instead of dividing.
    state.counters["ratio"] = rawTotal > 0 ? storeTotal / rawTotal : 0;
    state.counters["records"] = records;
}
// UseManualTime is what makes the SetIterationTime value count. The fixed three iterations mean
// three fresh databases per side.
BENCHMARK(BM_RecordStoreBesideRawSqlite)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
