// The upload text of a day of raw rows (86,400 rows, one a second): the trip store's encoding
// (pretty JSON, gzip, Base64) beside the raw libraries doing the same (nlohmann dump, zlib,
// Base64). Each prints its time and the peak of heap memory it took on top of the rows
// themselves ("peak_MB"); the rows are built once, outside the measurement.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <zlib.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <span>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/foundation/Console.h"
#include "telemetry/model/RawLog.h"
#include "telemetry/model/Trip.h"
#include "tools/extensions/Base64.h"

namespace {

std::atomic<int64_t> heapInUse{0};
std::atomic<int64_t> heapPeak{0};

void noteAllocated(void* pointer) {
    const auto now = heapInUse.fetch_add(static_cast<int64_t>(malloc_usable_size(pointer))) +
                     static_cast<int64_t>(malloc_usable_size(pointer));
    auto peak = heapPeak.load();
    while (now > peak && !heapPeak.compare_exchange_weak(peak, now)) {
    }
}

}  // namespace

// Every C++ allocation of this program is counted, so the peak of one encoding can be shown.
// Kept out of line: inlined, the compiler would pair the library's allocations with free().
__attribute__((noinline)) void* operator new(std::size_t size) {
    void* pointer = std::malloc(size == 0 ? 1 : size);
    if (!pointer) throw std::bad_alloc();
    noteAllocated(pointer);
    return pointer;
}
__attribute__((noinline)) void operator delete(void* pointer) noexcept {
    if (!pointer) return;
    heapInUse.fetch_sub(static_cast<int64_t>(malloc_usable_size(pointer)));
    std::free(pointer);
}
__attribute__((noinline)) void operator delete(void* pointer, std::size_t) noexcept { operator delete(pointer); }

namespace {

constexpr int kRows = 86400;

// A day of fix rows as the uploader lists them.
const nlohmann::json& dayOfRows() {
    static const nlohmann::json rows = [] {
        nlohmann::json list = nlohmann::json::array();
        for (int second = 0; second < kRows; ++second) {
            telemetry::RawLog row;
            row.type = "raw";
            row.latitude = 45.0 + second * 1e-5;
            row.longitude = 9.0 + second * 1e-5;
            row.speed = 13.9;
            row.heading = 45.0;
            row.accuracy = 5.0;
            row.timestamp = 1700000000000.0 + second * 1000.0;
            row.battery = "unplug_80";
            row.sdk = "1.0(1)";
            nlohmann::json entry = nlohmann::json::object();
            for (const auto& [key, value] : row.toDictionary()) entry[key] = value;
            list.push_back(std::move(entry));
        }
        return list;
    }();
    return rows;
}

// Peak heap taken by `work` above what was in use before it, in megabytes.
template <class Work>
double peakMegabytes(Work&& work) {
    const auto before = heapInUse.load();
    heapPeak.store(before);
    work();
    return static_cast<double>(heapPeak.load() - before) / (1024.0 * 1024.0);
}

std::string gzipOnce(const std::string& text) {
    z_stream stream{};
    deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&stream, static_cast<uLong>(text.size())), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    stream.avail_in = static_cast<uInt>(text.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

void BM_TripStoreEncode(benchmark::State& state) {
    platform::Console::silence(true);
    const auto& rows = dayOfRows();
    const telemetry::Trip trip;
    double peak = 0.0;
    std::size_t size = 0;
    for (auto _ : state) {
        peak = peakMegabytes([&] {
            auto text = trip.encodeObject(rows);
            size = text ? text->size() : 0;
            benchmark::DoNotOptimize(text);
        });
    }
    state.counters["rows"] = kRows;
    state.counters["peak_MB"] = peak;
    state.counters["text_MB"] = static_cast<double>(size) / (1024.0 * 1024.0);
}

void BM_RawLibraries(benchmark::State& state) {
    const auto& rows = dayOfRows();
    double peak = 0.0;
    std::size_t size = 0;
    for (auto _ : state) {
        peak = peakMegabytes([&] {
            const auto json = rows.dump(2);
            const auto compressed = gzipOnce(json);
            auto text = tools::Base64::encode(
                std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(compressed.data()), compressed.size()), false);
            size = text.size();
            benchmark::DoNotOptimize(text);
        });
    }
    state.counters["rows"] = kRows;
    state.counters["peak_MB"] = peak;
    state.counters["text_MB"] = static_cast<double>(size) / (1024.0 * 1024.0);
}

}  // namespace

BENCHMARK(BM_TripStoreEncode)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_RawLibraries)->Unit(benchmark::kMillisecond)->Iterations(3);

BENCHMARK_MAIN();
