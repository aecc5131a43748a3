// A drive at 1 Hz through the trip service, as recording runs it: each fix enters
// TripService::locationUpdate, passes the fix filter into the engine, leaves one raw row (and now
// and then an event) in the real SQLite file, and the service's timers run on the manual clock
// between fixes. Beside it, in the same run and the same file mode, raw SQLite committing one
// raw row (with its link to the trip) per transaction: the floor that a one-write-per-fix design
// cannot beat. Printed: fixes per second and their share of the raw rate, CPU microseconds per
// fix, heap allocations per fix on both sides (all, and those SQLite makes itself), and the
// resident memory at each quarter of the drive
// with the peak. The resident memory grows only by SQLite's page caches (the store's and the raw
// copy's) filling up to their bound (2000 KiB each by default) as the files grow; a second run
// holds both caches to a few pages, and there the quarters read the same, also over a day.
// The instruction counts per fix, which do not depend on the machine's load, come from
// bench/recording_instructions, which runs the short drive below under callgrind.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <time.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "bench/HeapCount.h"
#include "platform/device/DeviceState.h"
#include "platform/foundation/Console.h"
#include "platform/foundation/DataDirectory.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/SystemLog.h"
#include "platform/location/Location.h"
#include "platform/testing/TestEnvironment.h"
#include "telemetry/core/LocationService.h"
#include "telemetry/model/Trip.h"
#include "telemetry/service/TripService.h"
#include "tools/database/Database.h"

namespace {

constexpr int kHour = 3600;

double cpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// "VmRSS" or "VmHWM" of this process, KiB.
double memoryKiB(const std::string& field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field + ":", 0) == 0) return std::stod(line.substr(field.size() + 1));
    return 0.0;
}

// Bytes SQLite holds now (both connections' page caches among them), KiB.
double sqliteKiB() {
    sqlite3_int64 current = 0;
    sqlite3_int64 highest = 0;
    sqlite3_status64(SQLITE_STATUS_MEMORY_USED, &current, &highest, 0);
    return static_cast<double>(current) / 1024.0;
}

void quiet() {
    platform::Console::silence(true);
    platform::SystemLog::silence(true);
}

// A drive at 50 km/h that speeds up to 72 km/h for a minute every five and bends gently.
class Drive {
public:
    explicit Drive(double startSeconds) : time_(startSeconds) {}
    platform::Location next(int second) {
        const bool fast = second % 300 >= 240;
        speed_ += ((fast ? 20.0 : 13.9) - speed_) * 0.2;
        course_ = std::fmod(course_ + 0.5, 360.0);
        const double metres = speed_;
        const double radians = course_ * M_PI / 180.0;
        latitude_ += metres * std::cos(radians) / 111320.0;
        longitude_ += metres * std::sin(radians) / (111320.0 * std::cos(latitude_ * M_PI / 180.0));
        platform::Location fix;
        fix.coordinate = {latitude_, longitude_};
        fix.altitude = 120.0;
        fix.horizontalAccuracy = 5.0;
        fix.verticalAccuracy = 5.0;
        fix.speed = speed_;
        fix.course = course_;
        fix.timestamp = platform::Date{time_ + second};
        return fix;
    }

private:
    double time_;
    double speed_ = 13.9;
    double course_ = 10.0;
    double latitude_ = 45.0;
    double longitude_ = 9.0;
};

std::string storeSynchronousMode() {
    const auto row = tools::Database::current().queryOne("PRAGMA synchronous");
    return row ? std::to_string(row->integer(0)) : "2";
}

void check(int status, sqlite3* db, benchmark::State& state) {
    if (status != SQLITE_OK && status != SQLITE_DONE && status != SQLITE_ROW) state.SkipWithError(sqlite3_errmsg(db));
}

// Raw SQLite on a copy of the store's file (same tables, same trip rows), in the store's mode:
// one transaction per raw row and its link to the trip. A file of its own, so neither connection
// empties the other's page cache with its commits.
class RawWriter {
public:
    RawWriter(benchmark::State& state, const std::string& tripId, int64_t cachePages)
        : state_(state), tripId_(tripId) {
        const std::string synchronous = storeSynchronousMode();
        tools::Database::current().query("PRAGMA wal_checkpoint(TRUNCATE)");
        const auto store = platform::DataDirectory::database();
        const auto copy = store.parent_path() / "raw-sqlite.sqlite";
        std::filesystem::copy_file(store, copy, std::filesystem::copy_options::overwrite_existing);
        check(sqlite3_open(copy.c_str(), &db_), db_, state_);
        sqlite3_exec(db_, ("PRAGMA journal_mode=WAL; PRAGMA foreign_keys=ON; PRAGMA synchronous=" + synchronous).c_str(),
                     nullptr, nullptr, nullptr);
        if (cachePages > 0)
            sqlite3_exec(db_, ("PRAGMA cache_size=" + std::to_string(cachePages)).c_str(), nullptr, nullptr, nullptr);
        // Every column the store writes for a fix, so the rows are of the same size.
        sqlite3_prepare_v2(db_,
                           "INSERT INTO telemetry_raw_log (id, acc_x, acc_y, acc_z, acceleration, accuracy, deceleration,"
                           " distanceFromLastLocation, heading, latitude, longitude, speed, speedFromPosition,"
                           " timeFromLastPosition, \"timestamp\", \"type\", value, battery, device, sdk, trip)"
                           " VALUES (?, 0, 0, 0, 0, ?, 0, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                           -1, &row_, nullptr);
        sqlite3_prepare_v2(db_, "INSERT INTO telemetry_trip_raw_logs (trip, position, raw_log) VALUES (?, ?, ?)", -1,
                           &link_, nullptr);
        // The transaction's statements too: a fair baseline parses no SQL per fix.
        sqlite3_prepare_v2(db_, "BEGIN IMMEDIATE", -1, &begin_, nullptr);
        sqlite3_prepare_v2(db_, "COMMIT", -1, &commit_, nullptr);
    }
    ~RawWriter() {
        sqlite3_finalize(begin_);
        sqlite3_finalize(commit_);
        sqlite3_finalize(row_);
        sqlite3_finalize(link_);
        sqlite3_close(db_);
    }
    RawWriter(const RawWriter&) = delete;
    RawWriter& operator=(const RawWriter&) = delete;

    void write(const platform::Location& fix, int64_t position) {
        step(begin_);
        const std::string id = telemetry::Record::newId();
        sqlite3_bind_text(row_, 1, id.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_double(row_, 2, fix.horizontalAccuracy);
        sqlite3_bind_double(row_, 3, fix.speed);
        sqlite3_bind_double(row_, 4, fix.course);
        sqlite3_bind_double(row_, 5, fix.coordinate.latitude);
        sqlite3_bind_double(row_, 6, fix.coordinate.longitude);
        sqlite3_bind_double(row_, 7, fix.speed);
        sqlite3_bind_double(row_, 8, fix.speed);
        sqlite3_bind_double(row_, 9, 1000.0);
        sqlite3_bind_double(row_, 10, fix.timestamp.secondsSince1970 * 1000.0);
        sqlite3_bind_text(row_, 11, "raw", -1, SQLITE_STATIC);
        sqlite3_bind_text(row_, 12, "", -1, SQLITE_STATIC);
        sqlite3_bind_text(row_, 13, "unplug_90", -1, SQLITE_STATIC);
        sqlite3_bind_text(row_, 14, "Linux x86_64", -1, SQLITE_STATIC);
        sqlite3_bind_text(row_, 15, "1.0(1)", -1, SQLITE_STATIC);
        sqlite3_bind_text(row_, 16, tripId_.c_str(), -1, SQLITE_STATIC);
        check(sqlite3_step(row_), db_, state_);
        sqlite3_reset(row_);
        sqlite3_bind_text(link_, 1, tripId_.c_str(), -1, SQLITE_STATIC);
        sqlite3_bind_int64(link_, 2, position);
        sqlite3_bind_text(link_, 3, id.c_str(), -1, SQLITE_TRANSIENT);
        check(sqlite3_step(link_), db_, state_);
        sqlite3_reset(link_);
        step(commit_);
    }

private:
    void step(sqlite3_stmt* statement) {
        check(sqlite3_step(statement), db_, state_);
        sqlite3_reset(statement);
    }

    benchmark::State& state_;
    std::string tripId_;
    sqlite3* db_ = nullptr;
    sqlite3_stmt* begin_ = nullptr;
    sqlite3_stmt* commit_ = nullptr;
    sqlite3_stmt* row_ = nullptr;
    sqlite3_stmt* link_ = nullptr;
};

using Clock = std::chrono::steady_clock;
double since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// The system's path for one fix: the service's own timers run up to it, as on the phone, then the
// fix. Kept out of line, so that callgrind names its cost.
[[gnu::noinline]] void systemFix(platform::RunLoop& loop, telemetry::TripService& service, const platform::Location& fix) {
    loop.advance(1.0);
    service.locationUpdate(fix);
}

// Raw SQLite's transaction for the same fix, out of line for the same reason.
[[gnu::noinline]] void rawFix(RawWriter& writer, const platform::Location& fix, int64_t position) {
    writer.write(fix, position);
}

struct Figures {
    int64_t fixes = 0;
    double ours = 0.0;
    double raw = 0.0;
    double cpu = 0.0;
    uint64_t allocations = 0;
    uint64_t allocationsInSqlite = 0;
    uint64_t rawAllocations = 0;
    uint64_t rawAllocationsInSqlite = 0;
    double rssQuarter[4] = {0, 0, 0, 0};
    double sqliteQuarter[4] = {0, 0, 0, 0};
    double peak = 0.0;
};

// Each second of the drive: the system's path for one fix, then one raw transaction, timed apart.
// Taken in turns, both meet the same disk: a machine busy with other work slows both alike.
void drive(benchmark::State& state, int seconds, int64_t cachePages, Figures& figures) {
    bench::findSqliteCode();
    auto env = std::make_unique<platform::TestEnvironment>();
    auto& loop = platform::RunLoop::main();
    auto& device = platform::DeviceState::shared();
    device.setBatteryMonitoringEnabled(true);
    device.setBatteryLevel(0.9f);
    auto& service = telemetry::TripService::sharedInstance();
    service.setup("bench-user", "http://127.0.0.1:9/collector");
    service.isManualTrip = true;
    const auto tripId = service.startTrip();
    if (tripId.empty()) state.SkipWithError("the trip did not start");
    if (cachePages > 0) tools::Database::current().execute("PRAGMA cache_size=" + std::to_string(cachePages));
    RawWriter writer(state, tripId, cachePages);
    Drive road(platform::Clock::nowSeconds());

    for (int second = 0; second < seconds; ++second) {
        const auto fix = road.next(second);
        const double cpuBefore = cpuSeconds();
        const uint64_t allocationsBefore = bench::allocationsSoFar();
        const uint64_t inSqliteBefore = bench::sqliteAllocationsSoFar();
        const auto began = Clock::now();
        systemFix(loop, service, fix);
        figures.ours += since(began);
        figures.allocations += bench::allocationsSoFar() - allocationsBefore;
        figures.allocationsInSqlite += bench::sqliteAllocationsSoFar() - inSqliteBefore;
        figures.cpu += cpuSeconds() - cpuBefore;
        const uint64_t rawAllocationsBefore = bench::allocationsSoFar();
        const uint64_t rawInSqliteBefore = bench::sqliteAllocationsSoFar();
        const auto rawBegan = Clock::now();
        rawFix(writer, fix, kHour + second);  // after the rows the trip already holds
        figures.raw += since(rawBegan);
        figures.rawAllocations += bench::allocationsSoFar() - rawAllocationsBefore;
        figures.rawAllocationsInSqlite += bench::sqliteAllocationsSoFar() - rawInSqliteBefore;
        ++figures.fixes;
        if ((second + 1) % (seconds / 4) == 0) {
            const int quarter = (second + 1) / (seconds / 4) - 1;
            figures.rssQuarter[quarter] = memoryKiB("VmRSS");
            figures.sqliteQuarter[quarter] = sqliteKiB();
        }
    }
    figures.peak = memoryKiB("VmHWM");  // before the check below reads the whole trip back

    const auto trip = telemetry::Trip::find(tripId);
    if (!trip || trip->rawLogs().size() < static_cast<std::size_t>(seconds)) state.SkipWithError("raw rows missing");
    if (service.trip_id() != tripId) state.SkipWithError("the trip stopped during the drive");
}

// Heap allocations per fix on both sides: all of them, and those SQLite made itself for the
// statements (the same for both sides' rows, so the system's own are the difference).
void allocationCounters(benchmark::State& state, const Figures& figures) {
    const double n = static_cast<double>(figures.fixes);
    state.counters["allocs_per_fix"] = static_cast<double>(figures.allocations) / n;
    state.counters["allocs_in_sqlite_per_fix"] = static_cast<double>(figures.allocationsInSqlite) / n;
    state.counters["own_allocs_per_fix"] = static_cast<double>(figures.allocations - figures.allocationsInSqlite) / n;
    state.counters["raw_sqlite_allocs_per_fix"] = static_cast<double>(figures.rawAllocations) / n;
    state.counters["raw_sqlite_allocs_in_sqlite_per_fix"] = static_cast<double>(figures.rawAllocationsInSqlite) / n;
}

void BM_RecordingBesideRawSqlite(benchmark::State& state) {
    quiet();
    const int64_t cachePages = state.range(0);
    const int seconds = static_cast<int>(state.range(1)) * kHour;
    Figures figures;
    for (auto _ : state) {
        figures = Figures{};
        drive(state, seconds, cachePages, figures);
    }
    const double n = static_cast<double>(figures.fixes);
    state.counters["fixes_per_s"] = figures.ours > 0 ? n / figures.ours : 0.0;
    state.counters["raw_sqlite_rows_per_s"] = figures.raw > 0 ? n / figures.raw : 0.0;
    state.counters["share_of_raw_pct"] = figures.ours > 0 ? 100.0 * figures.raw / figures.ours : 0.0;
    state.counters["cpu_us_per_fix"] = figures.cpu * 1e6 / n;
    allocationCounters(state, figures);
    state.counters["rss_q1_KiB"] = figures.rssQuarter[0];
    state.counters["rss_q2_KiB"] = figures.rssQuarter[1];
    state.counters["rss_q3_KiB"] = figures.rssQuarter[2];
    state.counters["rss_q4_KiB"] = figures.rssQuarter[3];
    state.counters["peak_rss_KiB"] = figures.peak;
    // What is left once SQLite's own memory is taken out: the system's part, which must not grow.
    state.counters["rss_less_sqlite_q1_KiB"] = figures.rssQuarter[0] - figures.sqliteQuarter[0];
    state.counters["rss_less_sqlite_q4_KiB"] = figures.rssQuarter[3] - figures.sqliteQuarter[3];
}

// The short drive that bench/recording_instructions runs under callgrind: the fixes of its
// figure are the calls of systemFix and rawFix. Printed here as the others, for a run without it.
void BM_RecordingInstructionSample(benchmark::State& state) {
    quiet();
    Figures figures;
    for (auto _ : state) {
        figures = Figures{};
        drive(state, static_cast<int>(state.range(0)), 0, figures);
    }
    allocationCounters(state, figures);
}

}  // namespace

// An hour with SQLite's page caches as opened (0), then held to a few pages: resident memory that
// still grows in the second run would be the system's own; then a day with the small caches.
BENCHMARK(BM_RecordingBesideRawSqlite)
    ->ArgNames({"cache_pages", "hours"})
    ->Args({0, 1})
    ->Args({50, 1})
    ->Args({50, 24})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

BENCHMARK(BM_RecordingInstructionSample)->ArgName("fixes")->Arg(900)->Iterations(1)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
