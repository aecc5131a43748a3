// A day of 1 Hz fixes through the trip store: a raw row for every fix and, every tenth fix, an
// event with its own raw row, each written in its own transaction as recording does. Beside it,
// raw SQLite writing the same rows into the same tables, in one transaction and one per row.
//
// The last argument is the connection's synchronous mode: 0 leaves it as Tools opens the file,
// 1 sets NORMAL (WAL commits without a flush each). A commit that waits for the disk bounds
// every per-row figure, so both are shown; the store runs a day of fixes with NORMAL and an
// hour as opened.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <memory>
#include <string>

#include "platform/foundation/Console.h"
#include "platform/foundation/DataDirectory.h"
#include "platform/testing/TestEnvironment.h"
#include "telemetry/model/Event.h"
#include "telemetry/model/RealmMigrations.h"
#include "telemetry/model/Trip.h"
#include "telemetry/service/RecordingService.h"
#include "tools/database/Database.h"

namespace {

constexpr int64_t kDay = 86400;
constexpr int64_t kHour = 3600;
constexpr int kEventEvery = 10;

class QuietService : public telemetry::RecordingService {
public:
    std::optional<telemetry::Location> last;
    std::string trip_id() const override { return "-1"; }
    std::optional<std::string> user_id() const override { return "bench-user"; }
    std::optional<telemetry::Location> location() const override { return last; }
    void print(const std::string&, const std::string&, const std::string&, int) override {}
    void writeInFile(const std::string&) override {}
    std::optional<double> autoStopDelay() const override { return 180000.0; }
    std::string sdkVersion() const override { return "1.0(1)"; }
};

telemetry::Location fixAt(int second, double start) {
    telemetry::Location fix;
    fix.latitude = 45.0 + second * 1e-5;
    fix.longitude = 9.0 + second * 1e-5;
    fix.speed = 13.9;
    fix.course = 45.0;
    fix.horizontalAccuracy = 5.0;
    fix.timestamp = start + second;
    return fix;
}

void applySynchronous(sqlite3* db, int64_t mode) {
    if (mode == 1) sqlite3_exec(db, "PRAGMA synchronous=NORMAL", nullptr, nullptr, nullptr);
}

void BM_TripStore(benchmark::State& state) {
    platform::Console::silence(true);
    const int fixes = static_cast<int>(state.range(0));
    int64_t rows = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto env = std::make_unique<platform::TestEnvironment>();
        auto service = std::make_shared<QuietService>();
        telemetry::RecordingService::install(service);
        telemetry::RealmMigrations().run();
        if (state.range(1) == 1) tools::Database::current().execute("PRAGMA synchronous=NORMAL");
        telemetry::Trip trip;
        trip.saveInDatabase();
        const double start = platform::Clock::nowSeconds();
        state.ResumeTiming();

        telemetry::Trip::start(trip.id());
        for (int second = 0; second < fixes; ++second) {
            env->clock().advance(1.0);
            const auto fix = fixAt(second, start);
            service->last = fix;
            telemetry::RawLog().addLocation(trip.id(), fix, "raw", "");
            ++rows;
            if (second % kEventEvery == 0) {
                telemetry::Event event;
                event.initialisation(trip.id(), 6001, "BENCH", platform::Date{fix.timestamp}, fix.latitude, fix.longitude, 120.0,
                                     50.0, 45.0, 9, 1.0, 0.8, "0", second * 0.0139, 1, "", 0.0, 0.0, "0", "0", "", "");
                event.saveEventToDatabase(trip.id());
                rows += 2;  // the event and its raw row
            }
        }
        telemetry::Trip::stop(trip.id());

        state.PauseTiming();
        const auto expected = static_cast<std::size_t>(fixes + (fixes + kEventEvery - 1) / kEventEvery + 2);
        if (telemetry::Trip::find(trip.id())->rawLogs().size() != expected) state.SkipWithError("rows missing");
        env.reset();
        state.ResumeTiming();
    }
    state.counters["rows_per_s"] = benchmark::Counter(static_cast<double>(rows), benchmark::Counter::kIsRate);
    state.counters["rows"] = static_cast<double>(rows / static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_TripStore)
    ->ArgNames({"fixes", "synchronous"})
    ->Args({kDay, 1})
    ->Args({kHour, 0})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void check(int status, sqlite3* db, benchmark::State& state) {
    if (status != SQLITE_OK && status != SQLITE_DONE && status != SQLITE_ROW) state.SkipWithError(sqlite3_errmsg(db));
}

// The same rows into the same tables straight through SQLite with prepared statements: all in one
// transaction (range(1) == 0) or one transaction per row, as the store writes them (range(1) == 1).
void BM_RawSqlite(benchmark::State& state) {
    platform::Console::silence(true);
    const int fixes = static_cast<int>(state.range(0));
    const bool perRow = state.range(1) == 1;
    int64_t rows = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto env = std::make_unique<platform::TestEnvironment>();
        telemetry::RealmMigrations().run();  // same tables and constraints
        telemetry::Trip trip;
        trip.saveInDatabase();
        tools::Database::resetConnections();
        sqlite3* db = nullptr;
        check(sqlite3_open(platform::DataDirectory::database().c_str(), &db), db, state);
        sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA foreign_keys=ON", nullptr, nullptr, nullptr);
        applySynchronous(db, state.range(2));
        sqlite3_stmt* rawRow = nullptr;
        sqlite3_stmt* rawEntry = nullptr;
        sqlite3_stmt* eventRow = nullptr;
        sqlite3_stmt* eventEntry = nullptr;
        sqlite3_prepare_v2(db,
                           "INSERT INTO telemetry_raw_log (id, latitude, longitude, speed, heading, accuracy,"
                           " \"timestamp\", \"type\", battery, sdk, trip) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                           -1, &rawRow, nullptr);
        sqlite3_prepare_v2(db, "INSERT INTO telemetry_trip_raw_logs (trip, position, raw_log) VALUES (?, ?, ?)", -1,
                           &rawEntry, nullptr);
        sqlite3_prepare_v2(db,
                           "INSERT INTO telemetry_event (id, \"date\", latitude, longitude, altitude, speed, direction,"
                           " code, uid, trip) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                           -1, &eventRow, nullptr);
        sqlite3_prepare_v2(db, "INSERT INTO telemetry_trip_events (trip, position, event) VALUES (?, ?, ?)", -1,
                           &eventEntry, nullptr);
        const std::string tripId = trip.id();
        const double start = platform::Clock::nowSeconds();
        state.ResumeTiming();

        auto begin = [&] { check(sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), db, state); };
        auto commit = [&] { check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db, state); };
        int64_t rawPosition = 0;
        int64_t eventPosition = 0;
        auto addRaw = [&](const telemetry::Location& fix, const char* type) {
            if (perRow) begin();
            const std::string id = telemetry::Record::newId();
            sqlite3_bind_text(rawRow, 1, id.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_double(rawRow, 2, fix.latitude);
            sqlite3_bind_double(rawRow, 3, fix.longitude);
            sqlite3_bind_double(rawRow, 4, fix.speed);
            sqlite3_bind_double(rawRow, 5, fix.course);
            sqlite3_bind_double(rawRow, 6, fix.horizontalAccuracy);
            sqlite3_bind_double(rawRow, 7, fix.timestamp * 1000.0);
            sqlite3_bind_text(rawRow, 8, type, -1, SQLITE_STATIC);
            sqlite3_bind_text(rawRow, 9, "unplug_-100", -1, SQLITE_STATIC);
            sqlite3_bind_text(rawRow, 10, "1.0(1)", -1, SQLITE_STATIC);
            sqlite3_bind_text(rawRow, 11, tripId.c_str(), -1, SQLITE_STATIC);
            check(sqlite3_step(rawRow), db, state);
            sqlite3_reset(rawRow);
            sqlite3_bind_text(rawEntry, 1, tripId.c_str(), -1, SQLITE_STATIC);
            sqlite3_bind_int64(rawEntry, 2, rawPosition++);
            sqlite3_bind_text(rawEntry, 3, id.c_str(), -1, SQLITE_TRANSIENT);
            check(sqlite3_step(rawEntry), db, state);
            sqlite3_reset(rawEntry);
            if (perRow) commit();
        };
        if (!perRow) begin();
        for (int second = 0; second < fixes; ++second) {
            const auto fix = fixAt(second, start);
            addRaw(fix, "raw");
            ++rows;
            if (second % kEventEvery == 0) {
                if (perRow) begin();
                const std::string id = telemetry::Record::newId();
                sqlite3_bind_text(eventRow, 1, id.c_str(), -1, SQLITE_TRANSIENT);
                sqlite3_bind_double(eventRow, 2, fix.timestamp);
                sqlite3_bind_double(eventRow, 3, fix.latitude);
                sqlite3_bind_double(eventRow, 4, fix.longitude);
                sqlite3_bind_double(eventRow, 5, 120.0);
                sqlite3_bind_double(eventRow, 6, 50.0);
                sqlite3_bind_double(eventRow, 7, 45.0);
                sqlite3_bind_int64(eventRow, 8, 6001);
                sqlite3_bind_text(eventRow, 9, "BENCH", -1, SQLITE_STATIC);
                sqlite3_bind_text(eventRow, 10, tripId.c_str(), -1, SQLITE_STATIC);
                check(sqlite3_step(eventRow), db, state);
                sqlite3_reset(eventRow);
                sqlite3_bind_text(eventEntry, 1, tripId.c_str(), -1, SQLITE_STATIC);
                sqlite3_bind_int64(eventEntry, 2, eventPosition++);
                sqlite3_bind_text(eventEntry, 3, id.c_str(), -1, SQLITE_TRANSIENT);
                check(sqlite3_step(eventEntry), db, state);
                sqlite3_reset(eventEntry);
                if (perRow) commit();
                addRaw(fix, "heading_CHANGE");
                rows += 2;
            }
        }
        if (!perRow) commit();

        state.PauseTiming();
        for (auto* statement : {rawRow, rawEntry, eventRow, eventEntry}) sqlite3_finalize(statement);
        sqlite3_close(db);
        env.reset();
        state.ResumeTiming();
    }
    state.counters["rows_per_s"] = benchmark::Counter(static_cast<double>(rows), benchmark::Counter::kIsRate);
    state.counters["rows"] = static_cast<double>(rows / static_cast<int64_t>(state.iterations()));
}

BENCHMARK(BM_RawSqlite)
    ->ArgNames({"fixes", "per_row", "synchronous"})
    ->Args({kDay, 0, 1})
    ->Args({kDay, 1, 1})
    ->Args({kDay, 0, 0})
    ->Args({kHour, 1, 0})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
