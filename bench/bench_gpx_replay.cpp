// Replay of the shipped city ride on the manual clock, in replayed fixes per second, beside the
// raw run loop firing the same number of timers; and the GPX reader beside expat alone.
#include <expat.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "platform/foundation/Clock.h"
#include "platform/foundation/Console.h"
#include "platform/foundation/RunLoop.h"
#include "platform/location/GpxReader.h"
#include "platform/location/GpxReplay.h"
#include "platform/location/LocationManager.h"
#include "platform/location/LocationManagerDelegate.h"

namespace {

const std::string& cityRide() {
    static const std::string text = [] {
        std::ifstream in(CORVANE_TRACES_DIR "/city-ride.gpx", std::ios::binary);
        std::ostringstream out;
        out << in.rdbuf();
        return out.str();
    }();
    return text;
}

struct Counter : platform::LocationManagerDelegate {
    std::size_t fixes = 0;
    void locationManagerDidUpdateLocations(platform::LocationManager&, const std::vector<platform::Location>& locations) override {
        fixes += locations.size();
    }
};

void BM_ReplayCityRide(benchmark::State& state) {
    platform::Console::silence(true);
    const auto points = platform::GpxReader::parse(cityRide(), "city-ride.gpx");
    auto& loop = platform::RunLoop::main();
    std::size_t delivered = 0;
    for (auto _ : state) {
        platform::Clock::installManual(points.front().time);
        Counter counter;
        platform::LocationManager manager;
        manager.setDelegate(&counter);
        manager.startUpdatingLocation();
        platform::GpxReplay replay(points, {100.0, 5.0, 300.0});
        replay.start();
        replay.runToEnd(loop);
        delivered += counter.fixes;
    }
    state.SetItemsProcessed(static_cast<int64_t>(delivered));
    state.SetLabel("fixes delivered to a location manager");
}
BENCHMARK(BM_ReplayCityRide)->Unit(benchmark::kMillisecond);

// The run loop alone: one timer per fix, each scheduled when the previous one fires.
void BM_RawTimersPerFix(benchmark::State& state) {
    auto& loop = platform::RunLoop::main();
    const int count = 850 + 300;
    int64_t fired = 0;
    for (auto _ : state) {
        platform::Clock::installManual();
        int left = count;
        std::function<void(platform::Timer&)> next = [&](platform::Timer&) {
            ++fired;
            if (--left > 0) loop.scheduleTimer(1.0, false, next);
        };
        loop.scheduleTimer(0.0, false, next);
        loop.advance(count + 1.0);
    }
    state.SetItemsProcessed(fired);
    state.SetLabel("raw run-loop timers");
}
BENCHMARK(BM_RawTimersPerFix)->Unit(benchmark::kMillisecond);

void BM_ReadCityRide(benchmark::State& state) {
    platform::Console::silence(true);
    int64_t points = 0;
    for (auto _ : state) points += static_cast<int64_t>(platform::GpxReader::parse(cityRide(), "city-ride.gpx").size());
    state.SetItemsProcessed(points);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * cityRide().size()));
}
BENCHMARK(BM_ReadCityRide)->Unit(benchmark::kMillisecond);

// expat with no handlers over the same bytes.
void BM_RawExpatCityRide(benchmark::State& state) {
    for (auto _ : state) {
        XML_Parser parser = XML_ParserCreateNS(nullptr, '|');
        benchmark::DoNotOptimize(XML_Parse(parser, cityRide().data(), static_cast<int>(cityRide().size()), XML_TRUE));
        XML_ParserFree(parser);
    }
    state.SetItemsProcessed(state.iterations() * 850);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * cityRide().size()));
}
BENCHMARK(BM_RawExpatCityRide)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
