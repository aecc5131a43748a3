// The packet configuration as its users get it: a full parse of the resource on every call,
// against one parse per process copied into each new configuration. The resource is a
// catalogue-sized document (64 rows) so the figure does not depend on how many rows have landed.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/foundation/Bundle.h"
#include "platform/foundation/Console.h"
#include "tethering/packet/DataPacketConfiguration.h"

namespace {

std::string catalogue() {
    std::string document = R"(<?xml version="1.0" encoding="UTF-8"?>
<DataPacketConfiguration>
  <QueueDefault><prefix>corvane.j6</prefix><tx>toDevice</tx><txAck>toDeviceAck</txAck><rx>fromDevice</rx>
    <smsTx>smsToDevice</smsTx><smsRx>smsFromDevice</smsRx></QueueDefault>
)";
    for (int id = 1; id <= 64; ++id) {
        document += "  <DataPacket id=\"" + std::to_string(id) + "\"" + (id % 5 == 0 ? " persistent=\"true\"" : "") +
                    ">\n    <class>kvr.qlx.datapacket.Packet" + std::to_string(id) + "</class>\n" +
                    "    <rx><get size=\"0\"/><set size=\"-1\"/><status size=\"" + std::to_string(id % 40) +
                    "\" dyn=\"" + (id % 7 == 0 ? "true" : "false") + "\"/></rx>\n" +
                    "    <tx><get size=\"0\"/><set size=\"" + std::to_string(id % 20) + "\"/></tx>\n  </DataPacket>\n";
    }
    return document + "</DataPacketConfiguration>\n";
}

const std::filesystem::path& resourceDirectory() {
    static const std::filesystem::path dir = [] {
        char pattern[] = "/tmp/corvane-bench-XXXXXX";
        std::filesystem::path made = mkdtemp(pattern);
        std::ofstream(made / "dataPacketConfiguration.xml") << catalogue();
        setenv("CORVANE_RESOURCES", made.c_str(), 1);
        platform::Console::silence(true);
        return made;
    }();
    return dir;
}

// What each call cost before the cache: find the resource, read it, parse it.
void BM_ReparsePerCall(benchmark::State& state) {
    resourceDirectory();
    for (auto _ : state) {
        auto path = platform::Bundle::pathForResource("dataPacketConfiguration", "xml");
        std::ifstream in(*path, std::ios::binary);
        std::string document((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        tethering::DataPacketConfiguration config(document);
        benchmark::DoNotOptimize(config.getIdDetail(14));
    }
}
BENCHMARK(BM_ReparsePerCall);

// What each call costs now: a new configuration with its own copy of the rows.
void BM_ParsedOncePerProcess(benchmark::State& state) {
    resourceDirectory();
    for (auto _ : state) {
        auto config = tethering::DataPacketConfiguration::getDataPacketConfiguration();
        benchmark::DoNotOptimize(config->getIdDetail(14));
    }
}
BENCHMARK(BM_ParsedOncePerProcess);

}  // namespace

BENCHMARK_MAIN();
