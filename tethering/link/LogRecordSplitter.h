#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "tethering/packet/PacketsLog.h"

namespace tethering {

// Splits the log bytes of one downloaded chunk into timed log records. Each record is framed like a
// message (start byte, control byte, length, optional timestamp, packets, optional checksum); its
// packets are made by class name from the packet configuration and decoded.
class LogRecordSplitter {
public:
    // The tag's splitter. Never fails: a problem is logged and ends the splitting with the records
    // finished so far.
    static std::vector<std::shared_ptr<PacketsLog>> decodeLogs(const std::optional<std::vector<uint8_t>>& pDataReceived);

    // The generic message layer's splitter: walks the records and logs their packet words against
    // an empty configuration, and yields no record.
    static std::vector<std::shared_ptr<PacketsLog>> decodeLogsGeneric(
        const std::optional<std::vector<uint8_t>>& pDataReceived);
};

}  // namespace tethering
