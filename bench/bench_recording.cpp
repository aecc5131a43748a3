// One hour of a 1 Hz drive through the trip service, as recording runs it: each fix enters
// TripService::locationUpdate, passes the fix filter into the engine, leaves one raw row (and now
// and then an event) in the real SQLite file, and the service's timers run on the manual clock
// between fixes. Beside it, in the same run and the same file mode, raw SQLite committing one
// raw row (with its link to the trip) per transaction: the floor that a one-write-per-fix design
// cannot beat. Printed: fixes per second and their share of the raw rate, CPU microseconds per
// fix, and the resident memory at each quarter hour with the peak (it should stay flat).
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <time.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <memory>
#include <string>

#include "platform/device/DeviceState.h"
#include "platform/foundation/Console.h"
#include "platform/foundation/DataDirectory.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/SystemLog.h"
#include "platform/location/Location.h"
#include "platform/testing/TestEnvironment.h"
#include "telemetry/core/LocationService.h"
#include "telemetry/model/RealmMigrations.h"
#include "telemetry/model/Trip.h"
#include "telemetry/service/TripService.h"
#include "tools/database/Database.h"

namespace {

constexpr int kHour = 3600;
double rawRowsPerSecond = 0.0;  // set by the raw run, which is registered first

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

// Raw SQLite: one transaction per raw row and its link, the file opened in the store's mode.
void BM_RawSqliteOneRowTransactions(benchmark::State& state) {
    quiet();
    int64_t rows = 0;
    double elapsed = 0.0;
    for (auto _ : state) {
        state.PauseTiming();
        auto env = std::make_unique<platform::TestEnvironment>();
        telemetry::RealmMigrations().run();
        const std::string synchronous = storeSynchronousMode();
        telemetry::Trip trip;
        trip.saveInDatabase();
        const std::string tripId = trip.id();
        tools::Database::resetConnections();
        sqlite3* db = nullptr;
        check(sqlite3_open(platform::DataDirectory::database().c_str(), &db), db, state);
        sqlite3_exec(db, ("PRAGMA journal_mode=WAL; PRAGMA foreign_keys=ON; PRAGMA synchronous=" + synchronous).c_str(),
                     nullptr, nullptr, nullptr);
        sqlite3_stmt* rawRow = nullptr;
        sqlite3_stmt* rawEntry = nullptr;
        // Every column the store writes for a fix, so the rows are of the same size.
        sqlite3_prepare_v2(db,
                           "INSERT INTO telemetry_raw_log (id, acc_x, acc_y, acc_z, acceleration, accuracy, deceleration,"
                           " distanceFromLastLocation, heading, latitude, longitude, speed, speedFromPosition,"
                           " timeFromLastPosition, \"timestamp\", \"type\", value, battery, device, sdk, trip)"
                           " VALUES (?, 0, 0, 0, 0, ?, 0, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                           -1, &rawRow, nullptr);
        sqlite3_prepare_v2(db, "INSERT INTO telemetry_trip_raw_logs (trip, position, raw_log) VALUES (?, ?, ?)", -1,
                           &rawEntry, nullptr);
        Drive drive(platform::Clock::nowSeconds());
        const auto began = std::chrono::steady_clock::now();
        state.ResumeTiming();

        for (int second = 0; second < kHour; ++second) {
            const auto fix = drive.next(second);
            check(sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), db, state);
            const std::string id = telemetry::Record::newId();
            sqlite3_bind_text(rawRow, 1, id.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_double(rawRow, 2, fix.horizontalAccuracy);
            sqlite3_bind_double(rawRow, 3, fix.speed);
            sqlite3_bind_double(rawRow, 4, fix.course);
            sqlite3_bind_double(rawRow, 5, fix.coordinate.latitude);
            sqlite3_bind_double(rawRow, 6, fix.coordinate.longitude);
            sqlite3_bind_double(rawRow, 7, fix.speed);
            sqlite3_bind_double(rawRow, 8, fix.speed);
            sqlite3_bind_double(rawRow, 9, 1000.0);
            sqlite3_bind_double(rawRow, 10, fix.timestamp.secondsSince1970 * 1000.0);
            sqlite3_bind_text(rawRow, 11, "raw", -1, SQLITE_STATIC);
            sqlite3_bind_text(rawRow, 12, "", -1, SQLITE_STATIC);
            sqlite3_bind_text(rawRow, 13, "unplug_90", -1, SQLITE_STATIC);
            sqlite3_bind_text(rawRow, 14, "Linux x86_64", -1, SQLITE_STATIC);
            sqlite3_bind_text(rawRow, 15, "1.0(1)", -1, SQLITE_STATIC);
            sqlite3_bind_text(rawRow, 16, tripId.c_str(), -1, SQLITE_STATIC);
            check(sqlite3_step(rawRow), db, state);
            sqlite3_reset(rawRow);
            sqlite3_bind_text(rawEntry, 1, tripId.c_str(), -1, SQLITE_STATIC);
            sqlite3_bind_int64(rawEntry, 2, second);
            sqlite3_bind_text(rawEntry, 3, id.c_str(), -1, SQLITE_TRANSIENT);
            check(sqlite3_step(rawEntry), db, state);
            sqlite3_reset(rawEntry);
            check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db, state);
            ++rows;
        }

        state.PauseTiming();
        elapsed += std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
        sqlite3_finalize(rawRow);
        sqlite3_finalize(rawEntry);
        sqlite3_close(db);
        env.reset();
        state.ResumeTiming();
    }
    rawRowsPerSecond = elapsed > 0 ? static_cast<double>(rows) / elapsed : 0.0;
    state.counters["rows_per_s"] = benchmark::Counter(static_cast<double>(rows), benchmark::Counter::kIsRate);
}

// The system's own path for the same hour.
void BM_RecordingHour(benchmark::State& state) {
    quiet();
    int64_t fixes = 0;
    double cpu = 0.0;
    double elapsed = 0.0;
    double rssQuarter[4] = {0, 0, 0, 0};
    for (auto _ : state) {
        state.PauseTiming();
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
        Drive drive(platform::Clock::nowSeconds());
        const double cpuBefore = cpuSeconds();
        const auto began = std::chrono::steady_clock::now();
        state.ResumeTiming();

        for (int second = 0; second < kHour; ++second) {
            loop.advance(1.0);  // the service's own timers run between fixes, as on the phone
            service.locationUpdate(drive.next(second));
            ++fixes;
            if ((second + 1) % (kHour / 4) == 0) {
                state.PauseTiming();
                rssQuarter[(second + 1) / (kHour / 4) - 1] = memoryKiB("VmRSS");
                state.ResumeTiming();
            }
        }

        state.PauseTiming();
        elapsed += std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
        cpu += cpuSeconds() - cpuBefore;
        const auto trip = telemetry::Trip::find(tripId);
        if (!trip || trip->rawLogs().size() < static_cast<std::size_t>(kHour)) state.SkipWithError("raw rows missing");
        if (service.trip_id() != tripId) state.SkipWithError("the trip stopped during the drive");
        env.reset();
        state.ResumeTiming();
    }
    state.counters["fixes_per_s"] = benchmark::Counter(static_cast<double>(fixes), benchmark::Counter::kIsRate);
    const double rate = elapsed > 0 ? static_cast<double>(fixes) / elapsed : 0.0;
    state.counters["share_of_raw_pct"] = rawRowsPerSecond > 0 ? 100.0 * rate / rawRowsPerSecond : 0.0;
    state.counters["cpu_us_per_fix"] = cpu * 1e6 / static_cast<double>(fixes);
    state.counters["rss_15min_KiB"] = rssQuarter[0];
    state.counters["rss_30min_KiB"] = rssQuarter[1];
    state.counters["rss_45min_KiB"] = rssQuarter[2];
    state.counters["rss_60min_KiB"] = rssQuarter[3];
    state.counters["peak_rss_KiB"] = memoryKiB("VmHWM");
}

}  // namespace

BENCHMARK(BM_RawSqliteOneRowTransactions)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RecordingHour)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
