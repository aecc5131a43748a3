// Receiving a log download: 1 MiB of framed log-chunk messages, one frame per call as the tag
// sends them, unframed, CRC-checked, checksummed and decoded into packets and log records, beside the
// unframing alone and zlib's crc32 over the same bytes (the floor no decoder can go below). The
// decode also prints its heap allocations per log record and per frame.
#include <any>
#include <cstdint>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>
#include <zlib.h>

#include "bench/HeapCount.h"
#include "platform/foundation/Console.h"
#include "tethering/datapacket/logs/J6LogData.h"
#include "tethering/link/J6Application.h"
#include "tethering/link/J6Transport.h"

namespace {

using Bytes = std::vector<uint8_t>;

void append(Bytes& out, const Bytes& part) { out.insert(out.end(), part.begin(), part.end()); }

// One chunk of the tag's log: timed records of a position fix each, as a trip's log holds them.
Bytes chunkMessage(uint32_t deviceTime, uint8_t handle) {
    Bytes log;
    for (int k = 0; k < 8; ++k) {
        const uint32_t t = deviceTime + static_cast<uint32_t>(k);
        // start, timed control byte, length (4 time + 2 word + 18 fix + 1 checksum = 25)
        Bytes record = {0x55, 0x61, 25 << 1};
        append(record, {static_cast<uint8_t>(t), static_cast<uint8_t>(t >> 8), static_cast<uint8_t>(t >> 16),
                        static_cast<uint8_t>(t >> 24)});
        append(record, {0x4E, 0x00, 0x78, 0x56, 0x34, 0x12, 0xEF, 0x66, 0xB6, 0x02, 0x80, 0x96, 0x98, 0x00,
                        static_cast<uint8_t>(0x70 + k), 0x00, 0x5A, 0x32, 0xA7, 0x3D});
        uint8_t x = 0;
        for (uint8_t b : record) x ^= b;
        record.push_back(x);
        append(log, record);
    }
    Bytes chunk = {0x39, 0x00, handle, 0x02, static_cast<uint8_t>(log.size()), static_cast<uint8_t>(log.size() >> 8)};
    append(chunk, log);
    Bytes message = {0x55, 0x23};
    append(message, tethering::Application::writeLength(chunk.size() + 1).value());
    append(message, chunk);
    uint8_t x = 0;
    for (uint8_t b : message) x ^= b;
    message.push_back(x);
    return message;
}

// The download as it arrives: one frame per notification from the tag, about 1 MiB in all.
const std::vector<Bytes>& frames() {
    static const std::vector<Bytes> list = [] {
        std::vector<Bytes> out;
        size_t total = 0;
        uint32_t time = 600000000;
        for (uint8_t handle = 0; total < (1u << 20); ++handle, time += 8) {
            tethering::J6Transport sender(false);
            sender.setTransmittContent(chunkMessage(time, handle));
            out.push_back(sender.transmitt().value());
            total += out.back().size();
        }
        return out;
    }();
    return list;
}

const Bytes& stream() {
    static const Bytes bytes = [] {
        Bytes out;
        for (const auto& frame : frames()) append(out, frame);
        return out;
    }();
    return bytes;
}

void BM_LinkDecodeLogDownload(benchmark::State& state) {
    platform::Console::silence(true);
    tethering::J6Transport transport(false);
    tethering::J6Application application;
    transport.setUpperProtocolLayer(&application);
    application.setLowerProtocolLayer(&transport);
    size_t records = 0;
    uint64_t allocations = 0;
    for (auto _ : state) {
        records = 0;
        const uint64_t before = bench::allocationsSoFar();
        for (const auto& frame : frames()) {
            for (const auto& result : transport.receiveAll(frame)) {
                const auto packets = std::any_cast<std::shared_ptr<tethering::Packets>>(result);
                records += std::static_pointer_cast<tethering::J6LogData>(packets->getDataPackets()[0])->getLog().size();
            }
        }
        allocations += bench::allocationsSoFar() - before;
        benchmark::DoNotOptimize(records);
    }
    const double runs = static_cast<double>(state.iterations());
    state.counters["frames"] = static_cast<double>(frames().size());
    state.counters["records"] = static_cast<double>(records);
    state.counters["allocs_per_record"] = static_cast<double>(allocations) / runs / static_cast<double>(records);
    state.counters["allocs_per_frame"] = static_cast<double>(allocations) / runs / static_cast<double>(frames().size());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(stream().size()));
}

// The framing layer alone (unframe and CRC check, no message decoded): where the decode's time is not.
void BM_LinkUnframeOnly(benchmark::State& state) {
    platform::Console::silence(true);
    tethering::J6Transport transport(false);
    for (auto _ : state) {
        for (const auto& frame : frames()) benchmark::DoNotOptimize(transport.receive(frame));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(stream().size()));
}

void BM_ZlibCrc32SameBytes(benchmark::State& state) {
    const Bytes& bytes = stream();
    for (auto _ : state) benchmark::DoNotOptimize(::crc32(0L, bytes.data(), static_cast<uInt>(bytes.size())));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes.size()));
}

}  // namespace

BENCHMARK(BM_LinkDecodeLogDownload)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LinkUnframeOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZlibCrc32SameBytes);
BENCHMARK_MAIN();
