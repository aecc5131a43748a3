// Hostile tag input: one long frame of nested start markers (escaped 10s each followed by what
// reads as a frame start once the escapes pair the other way) and an end marker whose trailer fits
// nothing. Unframed by the framing layer in one call, and assembled by a session from 20-byte
// notifications, from 16 KiB to 1 MiB; beside zlib's crc32 over the same bytes, the floor no
// reader of the bytes goes below. The cost per byte should not grow with the size.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <zlib.h>

#include "platform/foundation/Console.h"
#include "tethering/link/J6Transport.h"
#include "tethering/session/J6Service.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes nestedStarts(std::size_t bytes) {
    Bytes out = {0x10, 0x55, 0x01, 0x00};
    while (out.size() + 11 <= bytes) out.insert(out.end(), {0x10, 0x10, 0x55, 0x01, 0x00});
    out.insert(out.end(), {0x10, 0x03, 0xDE, 0xAD, 0xBE, 0xEF});
    return out;
}

// Seconds per input byte, shown beside the time.
void perByte(benchmark::State& state, std::size_t bytes) {
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes));
    state.counters["per_byte"] = benchmark::Counter(static_cast<double>(bytes),
                                                    benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_HostileUnframe(benchmark::State& state) {
    platform::Console::silence(true);
    const Bytes input = nestedStarts(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        tethering::J6Transport transport(false);
        benchmark::DoNotOptimize(transport.receiveAll(input));
    }
    perByte(state, input.size());
}

void BM_HostileAssemble(benchmark::State& state) {
    platform::Console::silence(true);
    const Bytes input = nestedStarts(static_cast<std::size_t>(state.range(0)));
    std::vector<std::string> notifications;
    for (std::size_t at = 0; at < input.size(); at += 20)
        notifications.push_back(tethering::J6Service::hexString(
            Bytes(input.begin() + static_cast<std::ptrdiff_t>(at),
                  input.begin() + static_cast<std::ptrdiff_t>(std::min(at + 20, input.size())))));
    for (auto _ : state) {
        auto session = std::make_shared<tethering::J6Service>();
        for (const auto& text : notifications) session->onBytesReceived(text);
        benchmark::DoNotOptimize(session->mInputBuffer);
    }
    perByte(state, input.size());
}

void BM_ZlibCrc32SameBytes(benchmark::State& state) {
    const Bytes input = nestedStarts(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(::crc32(0L, input.data(), static_cast<uInt>(input.size())));
    perByte(state, input.size());
}

}  // namespace

BENCHMARK(BM_HostileUnframe)->RangeMultiplier(4)->Range(16 << 10, 1 << 20)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_HostileAssemble)->RangeMultiplier(4)->Range(16 << 10, 1 << 20)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ZlibCrc32SameBytes)->RangeMultiplier(4)->Range(16 << 10, 1 << 20)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
