// The log record splitter over any downloaded log bytes: records or nothing, never a read past the
// end and never an escaping error.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "fuzz/FuzzTarget.h"
#include "tethering/link/LogRecordSplitter.h"
#include <nlohmann/json.hpp>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::optional<std::vector<uint8_t>> bytes(std::vector<uint8_t>(data, data + size));
    for (const auto& record : tethering::LogRecordSplitter::decodeLogs(bytes)) (void)record->toDictionary();
    (void)tethering::LogRecordSplitter::decodeLogsGeneric(bytes);
    return 0;
}
