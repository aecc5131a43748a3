// Replay of the shipped city ride on the manual clock, in replayed fixes per second, beside the
// raw run loop firing the same number of timers; and the GPX reader, in track points per second
// over the city ride and over five copies of it, beside expat parsing the same bytes with handlers
// that do nothing.
#include <expat.h>

#include <cstring>
#include <fstream>
#include <map>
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

// The city ride's points `copies` times over, each copy an hour after the one before so that no
// point goes back in time: a trace as long as a day's driving, in the shipped file's layout.
const std::string& longRide(int copies) {
    static std::map<int, std::string> rides;
    auto& ride = rides[copies];
    if (!ride.empty()) return ride;
    const std::string& city = cityRide();
    auto first = city.find("<trkpt");
    auto last = city.rfind("</trkpt>") + std::strlen("</trkpt>");
    const std::string points = city.substr(first, last - first);
    ride = city.substr(0, first);
    for (int copy = 0; copy < copies; ++copy) {
        std::string shifted = points;
        for (auto at = shifted.find("<time>"); at != std::string::npos; at = shifted.find("<time>", at + 1)) {
            auto hour = at + std::strlen("<time>2016-02-02T");
            int value = (shifted[hour] - '0') * 10 + (shifted[hour + 1] - '0') + copy;
            shifted[hour] = static_cast<char>('0' + value / 10);
            shifted[hour + 1] = static_cast<char>('0' + value % 10);
        }
        ride += shifted;
    }
    ride += city.substr(last);
    return ride;
}

int64_t pointsIn(const std::string& document) {
    int64_t count = 0;
    for (auto at = document.find("<trkpt"); at != std::string::npos; at = document.find("<trkpt", at + 1)) ++count;
    return count;
}

// Track points read per second; the argument is the number of copies of the city ride.
void BM_ReadGpx(benchmark::State& state) {
    platform::Console::silence(true);
    const std::string& document = longRide(static_cast<int>(state.range(0)));
    int64_t points = 0;
    for (auto _ : state) points += static_cast<int64_t>(platform::GpxReader::parse(document, "ride.gpx").size());
    if (points != pointsIn(document) * state.iterations()) state.SkipWithError("points were lost");
    state.SetItemsProcessed(points);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * document.size()));
    state.SetLabel("track points read");
}
BENCHMARK(BM_ReadGpx)->Arg(1)->Arg(5)->Unit(benchmark::kMillisecond);

void noStart(void*, const XML_Char*, const XML_Char**) {}
void noEnd(void*, const XML_Char*) {}
void noText(void*, const XML_Char*, int) {}

// expat over the same bytes, handing every element and every text to handlers that do nothing:
// the floor of any reader built on it. Items are the same track points.
void BM_RawExpatGpx(benchmark::State& state) {
    const std::string& document = longRide(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        XML_Parser parser = XML_ParserCreateNS(nullptr, '|');
        XML_SetElementHandler(parser, &noStart, &noEnd);
        XML_SetCharacterDataHandler(parser, &noText);
        benchmark::DoNotOptimize(XML_Parse(parser, document.data(), static_cast<int>(document.size()), XML_TRUE));
        XML_ParserFree(parser);
    }
    state.SetItemsProcessed(state.iterations() * pointsIn(document));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * document.size()));
    state.SetLabel("raw expat, no-op handlers");
}
BENCHMARK(BM_RawExpatGpx)->Arg(1)->Arg(5)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
