// Fixes per second through the trip engine: a generated one-hour 1 Hz drive with stops, hard
// accelerations, hard braking and turns, events built into real records (each looks up its trip
// in the store), console silenced.
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "platform/foundation/Console.h"
#include "platform/testing/TestEnvironment.h"
#include "telemetry/core/LocationEngine.h"
#include "telemetry/model/Trip.h"
#include "telemetry/service/RecordingService.h"

namespace {

struct Fix {
    double kmSpeed;
    double heading;
    double latitude;
    double longitude;
};

// Five-minute cycles: a stop longer than the stop delay, a normal start, a hard acceleration,
// a hard braking, two turns, a gentle slowdown to the next stop.
double cycleSpeed(int t) {
    if (t < 40) return 0.0;
    if (t < 48) return (t - 39) * 7.5;           // to 60 km/h, under the threshold
    if (t < 100) return 60.0;
    if (t < 102) return 60.0 + (t - 99) * 15.0;  // hard acceleration to 90
    if (t < 200) return 90.0;
    if (t < 202) return 90.0 - (t - 199) * 18.0; // hard braking to 54
    if (t < 252) return 54.0;
    if (t < 262) return 54.0 - (t - 251) * 5.4;  // gentle slowdown to a stop
    return 0.0;
}

std::vector<Fix> oneHourDrive() {
    std::vector<Fix> fixes;
    double lat = 45.0;
    double heading = 90.0;
    for (int s = 0; s < 3600; ++s) {
        const int t = s % 300;
        const double v = cycleSpeed(t);
        if (t == 70 || t == 150) heading = heading >= 330.0 ? 10.0 : heading + 30.0;
        lat += v / 3.6 / 111195.0;
        fixes.push_back({v, heading, lat, 7.0});
    }
    return fixes;
}

class BenchService : public telemetry::RecordingService {
public:
    std::string tripId;
    std::string trip_id() const override { return tripId; }
    std::optional<std::string> user_id() const override { return "bench"; }
    std::optional<telemetry::Location> location() const override { return std::nullopt; }
    void print(const std::string&, const std::string&, const std::string&, int) override {}
    void writeInFile(const std::string&) override {}
    std::optional<double> autoStopDelay() const override { return 180000.0; }
    std::string sdkVersion() const override { return "bench"; }
};

class CountingDelegate : public telemetry::LocationEventDelegate {
public:
    int64_t events = 0;
    void onLocationEvent(telemetry::LocationEngine&, const std::string&, telemetry::Event& event) override {
        benchmark::DoNotOptimize(event.code);
        ++events;
    }
};

}  // namespace

static void BM_LocationEngineFixes(benchmark::State& state) {
    platform::TestEnvironment env;
    platform::Console::silence(true);
    auto service = std::make_shared<BenchService>();
    telemetry::RecordingService::install(service);
    telemetry::Trip trip;
    trip.saveInDatabase();
    service->tripId = trip.id();

    const auto drive = oneHourDrive();
    telemetry::ConfigurationProfile profile;
    telemetry::LocationEngine engine;
    engine.setProfile(profile);
    auto delegate = std::make_shared<CountingDelegate>();
    engine.delegate = delegate;
    engine.gpsFixAcquired(8, 1.0);

    const double start = env.clock().seconds();
    std::size_t index = 0;
    double seconds = start;
    for (auto _ : state) {
        const Fix& fix = drive[index];
        engine.updatePosition(seconds * 1000.0, platform::Date{seconds}, fix.latitude, fix.longitude, 100.0,
                              fix.kmSpeed, fix.heading);
        seconds += 1.0;
        if (++index == drive.size()) index = 0;
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["events"] = static_cast<double>(delegate->events);
    platform::Console::silence(false);
}
BENCHMARK(BM_LocationEngineFixes);

BENCHMARK_MAIN();
