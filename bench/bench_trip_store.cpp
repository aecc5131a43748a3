// A drive of 1 Hz fixes through the trip store: a raw row for every fix and, every tenth fix, an
// event with its own raw row, each logical change in its own transaction as recording writes
// them. Beside it, raw SQLite writes the same rows into the same tables with prepared statements,
// the same transactions and the store's durability mode (WAL, synchronous=NORMAL), so the ratio
// shows what our code adds to the rows themselves. Rounds of the two alternate, so that a slow
// moment of the disk falls on both.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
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

// Each round builds a fresh test environment, creates the tables, saves one trip and then writes
// the fixes, either through the trip store or through prepared statements. Both sides take their
// values from the same fix generator and hand back a tally of rows, seconds and completeness. The
// benchmarks add up the tallies and publish rates from them. Only the writing is inside the
// tallied seconds, while the milliseconds the benchmark library prints also cover the set-up of
// each round.
constexpr int kDay = 86400;
constexpr int kHour = 3600;
constexpr int kEventEvery = 10;

// The recording service installed for the store's rounds, answering with constants. Its print and
// file overrides do nothing, so no log output of the service falls into the timed part. The loop
// puts the current fix into `last` before it writes, so location() agrees with the row being
// stored.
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

// Values depend only on the arguments, so both sides write the same track. With second = 3600 the
// fix lies at 45.036, 9.036 and is stamped start + 3600, in seconds.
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

struct Run {
    double seconds = 0;
    int64_t rows = 0;
    // Starts true and is combined with a logical and, so one incomplete round marks the whole sum
    // incomplete.
    bool complete = true;

    void add(const Run& other) {
        seconds += other.seconds;
        rows += other.rows;
        complete = complete && other.complete;
    }
    // Taken from the summed rows and seconds, not as a mean of the rounds' rates. An hour counts
    // 3600 + 2 * 360 = 4320 rows, so 2 seconds give 2160 rows per second.
    double rate() const { return seconds > 0 ? static_cast<double>(rows) / seconds : 0.0; }
};

using Steady = std::chrono::steady_clock;

Run storeRun(int fixes) {
    Run run;
    auto env = std::make_unique<platform::TestEnvironment>();
    auto service = std::make_shared<QuietService>();
    telemetry::RecordingService::install(service);
    // The tables must exist before the trip is saved, and both steps come before the timer starts.
    telemetry::RealmMigrations().run();
    telemetry::Trip trip;
    trip.saveInDatabase();
    const double start = platform::Clock::nowSeconds();

    const auto began = Steady::now();
    telemetry::Trip::start(trip.id());
    for (int second = 0; second < fixes; ++second) {
        // Simulated time moves one second per fix without any waiting, so the writes alone set the
        // pace.
        env->clock().advance(1.0);
        const auto fix = fixAt(second, start);
        service->last = fix;
        telemetry::RawLog().addLocation(trip.id(), fix, "raw", "");
        ++run.rows;
        if (second % kEventEvery == 0) {
            telemetry::Event event;
            event.initialisation(trip.id(), 6001, "BENCH", platform::Date{fix.timestamp}, fix.latitude, fix.longitude,
                                 120.0, 50.0, 45.0, 9, 1.0, 0.8, "0", second * 0.0139, 1, "", 0.0, 0.0, "0", "0", "",
                                 "");
            event.saveEventToDatabase(trip.id());
            run.rows += 2;  // the event and its raw row
        }
    }
    telemetry::Trip::stop(trip.id());
    run.seconds = std::chrono::duration<double>(Steady::now() - began).count();

    // One raw row per fix, one per event, and two that the loop does not add itself. The division
    // rounds up because second 0 already has an event: 11 fixes give events at 0 and 10, (11 + 9)
    // / 10 = 2. For an hour, 3600 + 360 + 2 = 3962. Reading them back happens after the time is
    // taken.
    const auto expected = static_cast<std::size_t>(fixes + (fixes + kEventEvery - 1) / kEventEvery + 2);
    run.complete = telemetry::Trip::find(trip.id())->rawLogs().size() == expected;
    telemetry::RecordingService::install(nullptr);
    return run;
}

bool ok(int status) { return status == SQLITE_OK || status == SQLITE_DONE || status == SQLITE_ROW; }

// The same rows with prepared statements: one transaction per logical change (a fix row; an event
// with its raw row), or every row in one transaction.
Run rawRun(int fixes, bool perChange) {
    Run run;
    auto env = std::make_unique<platform::TestEnvironment>();
    telemetry::RealmMigrations().run();  // same tables and constraints
    telemetry::Trip trip;
    trip.saveInDatabase();
    tools::Database::resetConnections();
    sqlite3* db = nullptr;
    run.complete = ok(sqlite3_open(platform::DataDirectory::database().c_str(), &db));
    // The synchronous and foreign_keys settings belong to a connection, so this handle needs its
    // own. foreign_keys has no effect inside a transaction, hence before the first BEGIN.
    sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA foreign_keys=ON", nullptr, nullptr,
                 nullptr);
    sqlite3_stmt* rawRow = nullptr;
    sqlite3_stmt* rawEntry = nullptr;
    sqlite3_stmt* eventRow = nullptr;
    sqlite3_stmt* eventEntry = nullptr;
    sqlite3_stmt* begin = nullptr;
    sqlite3_stmt* commit = nullptr;
    // Statements are compiled once, before the timer starts, and reused for every row.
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
    sqlite3_prepare_v2(db, "BEGIN IMMEDIATE", -1, &begin, nullptr);
    sqlite3_prepare_v2(db, "COMMIT", -1, &commit, nullptr);
    const std::string tripId = trip.id();
    const double start = platform::Clock::nowSeconds();

    // A failure does not stop the run but clears `complete`. A statement that could not be
    // prepared is null, which sqlite3_step reports as misuse, so it is noticed here too. The reset
    // is needed before the next bind.
    auto step = [&](sqlite3_stmt* statement) {
        if (!ok(sqlite3_step(statement))) run.complete = false;
        sqlite3_reset(statement);
    };
    int64_t rawPosition = 0;
    int64_t eventPosition = 0;
    // Writes the raw row first, then the list entry that refers to its id. The caller owns the
    // transaction. The id is local, so SQLite copies it; the trip id and the literals outlive the
    // statements and are bound without a copy.
    auto addRaw = [&](const telemetry::Location& fix, const char* type) {
        const std::string id = telemetry::Record::newId();
        sqlite3_bind_text(rawRow, 1, id.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_double(rawRow, 2, fix.latitude);
        sqlite3_bind_double(rawRow, 3, fix.longitude);
        sqlite3_bind_double(rawRow, 4, fix.speed);
        sqlite3_bind_double(rawRow, 5, fix.course);
        sqlite3_bind_double(rawRow, 6, fix.horizontalAccuracy);
        // This column takes milliseconds, while the event's date below is bound in seconds.
        sqlite3_bind_double(rawRow, 7, fix.timestamp * 1000.0);
        sqlite3_bind_text(rawRow, 8, type, -1, SQLITE_STATIC);
        sqlite3_bind_text(rawRow, 9, "unplug_-100", -1, SQLITE_STATIC);
        sqlite3_bind_text(rawRow, 10, "1.0(1)", -1, SQLITE_STATIC);
        sqlite3_bind_text(rawRow, 11, tripId.c_str(), -1, SQLITE_STATIC);
        step(rawRow);
        sqlite3_bind_text(rawEntry, 1, tripId.c_str(), -1, SQLITE_STATIC);
        sqlite3_bind_int64(rawEntry, 2, rawPosition++);
        sqlite3_bind_text(rawEntry, 3, id.c_str(), -1, SQLITE_TRANSIENT);
        step(rawEntry);
    };

    const auto began = Steady::now();
    if (!perChange) step(begin);
    for (int second = 0; second < fixes; ++second) {
        const auto fix = fixAt(second, start);
        // The fix is committed before its event opens a second transaction, so an hour makes 3600
        // + 360 = 3960 commits.
        if (perChange) step(begin);
        addRaw(fix, "raw");
        if (perChange) step(commit);
        ++run.rows;
        if (second % kEventEvery == 0) {
            if (perChange) step(begin);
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
            step(eventRow);
            sqlite3_bind_text(eventEntry, 1, tripId.c_str(), -1, SQLITE_STATIC);
            sqlite3_bind_int64(eventEntry, 2, eventPosition++);
            sqlite3_bind_text(eventEntry, 3, id.c_str(), -1, SQLITE_TRANSIENT);
            step(eventEntry);
            addRaw(fix, "heading_CHANGE");
            if (perChange) step(commit);
            // List entries are not counted: four inserts here count as two rows, matching the
            // store's tally.
            run.rows += 2;
        }
    }
    // Still inside the timed part, so the single large commit is paid for.
    if (!perChange) step(commit);
    run.seconds = std::chrono::duration<double>(Steady::now() - began).count();

    // sqlite3_close refuses to close a connection that still has unfinalized statements.
    for (auto* statement : {rawRow, rawEntry, eventRow, eventEntry, begin, commit}) sqlite3_finalize(statement);
    sqlite3_close(db);
    return run;
}

// The figure that counts: the store beside raw SQLite, one transaction per logical change each.
void BM_TripStoreBesideRawSqlite(benchmark::State& state) {
    platform::Console::silence(true);
    const int fixes = static_cast<int>(state.range(0));
    Run store, raw;
    bool storeFirst = true;
    for (auto _ : state) {
        if (storeFirst) {
            store.add(storeRun(fixes));
            raw.add(rawRun(fixes, true));
        } else {
            raw.add(rawRun(fixes, true));
            store.add(storeRun(fixes));
        }
        // With six iterations each side goes first three times; the single day-long iteration
        // starts with the store.
        storeFirst = !storeFirst;
    }
    if (!store.complete || !raw.complete) state.SkipWithError("rows missing");
    state.counters["store_rows_per_s"] = store.rate();
    state.counters["raw_sqlite_rows_per_s"] = raw.rate();
    // 1.0 means equal speed, 0.5 that the store writes half as many rows per second.
    state.counters["store_of_raw"] = raw.rate() > 0 ? store.rate() / raw.rate() : 0.0;
}
BENCHMARK(BM_TripStoreBesideRawSqlite)->ArgName("fixes")->Arg(kHour)->Iterations(6)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TripStoreBesideRawSqlite)->ArgName("fixes")->Arg(kDay)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// Every row of a day in one transaction: what the rows cost without a commit each.
void BM_RawSqliteOneTransaction(benchmark::State& state) {
    platform::Console::silence(true);
    Run raw;
    // A day is 86400 + 2 * 8640 = 103680 counted rows under one BEGIN and COMMIT.
    for (auto _ : state) raw.add(rawRun(static_cast<int>(state.range(0)), false));
    if (!raw.complete) state.SkipWithError("rows missing");
    state.counters["raw_sqlite_rows_per_s"] = raw.rate();
}
BENCHMARK(BM_RawSqliteOneTransaction)->ArgName("fixes")->Arg(kDay)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
