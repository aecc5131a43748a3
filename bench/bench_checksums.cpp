// The tag protocol's CRC-32 step and XOR checksum over 1 MiB, beside zlib's standard crc32 over
// the same bytes.
#include <cstdint>
#include <vector>

#include <benchmark/benchmark.h>
#include <zlib.h>

#include "platform/foundation/Console.h"
#include "tools/math/Checksum.h"
#include "tools/math/Crc32.h"

namespace {

// The input is built on the first call and returned by reference afterwards. Each benchmark
// fetches it before its timing loop, so generating the bytes is not measured and all four read the
// same data.
const std::vector<uint8_t>& mebibyte() {
    static const std::vector<uint8_t> bytes = [] {
        std::vector<uint8_t> out(1 << 20);
        uint32_t x = 2463534242u;
        for (auto& b : out) {
            // A xorshift step: the fixed nonzero seed gives the same bytes on every run, whereas a
            // zero state would stay zero forever.
            x ^= x << 13, x ^= x >> 17, x ^= x << 5;
            b = static_cast<uint8_t>(x);
        }
        return out;
    }();
    return bytes;
}

// One progress call a byte, as the framing layer advances its register.
void BM_Crc32Step(benchmark::State& state) {
    const auto& bytes = mebibyte();
    for (auto _ : state) {
        uint32_t crc = 0;
        for (uint8_t b : bytes) crc = tools::Crc32::progress(b, crc);
        // Without this use of the result, the compiler could drop the whole inner loop.
        benchmark::DoNotOptimize(crc);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes.size()));
}

// Hands over the whole buffer in one call, where BM_Crc32Step makes 1,048,576.
void BM_Crc32Calc(benchmark::State& state) {
    const auto& bytes = mebibyte();
    for (auto _ : state) benchmark::DoNotOptimize(tools::Crc32::calc(bytes, 0));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes.size()));
}

void BM_XorChecksum(benchmark::State& state) {
    const auto& bytes = mebibyte();
    for (auto _ : state) benchmark::DoNotOptimize(tools::Checksum::calcXor(bytes, 0));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes.size()));
}

void BM_ZlibCrc32(benchmark::State& state) {
    const auto& bytes = mebibyte();
    // The cast to zlib's narrower length type loses nothing, since 1 << 20 fits.
    for (auto _ : state) benchmark::DoNotOptimize(::crc32(0L, bytes.data(), static_cast<uInt>(bytes.size())));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes.size()));
}

}  // namespace

BENCHMARK(BM_Crc32Step);
BENCHMARK(BM_Crc32Calc);
BENCHMARK(BM_XorChecksum);
BENCHMARK(BM_ZlibCrc32);

int main(int argc, char** argv) {
    platform::Console::silence(true);
    // Must precede the check below: it strips the flags it recognises from argv, so whatever
    // remains is a mistake and ends the program with 1 before anything is timed.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
