#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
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
    // Records of earlier splits for the next ones to take up, and the packets of the record taken
    // up last: a log download decodes thousands of records of the same few classes.
    struct Spares {
        std::vector<std::shared_ptr<PacketsLog>> records;
        std::vector<std::shared_ptr<DataPacket>> packets;
    };
    // The same splitting into `records`, after the records it holds; a spare record (and its
    // packets) is taken up again in place of a new one where nobody else holds it.
    static void decodeLogs(std::span<const uint8_t> data, std::vector<std::shared_ptr<PacketsLog>>& records,
                           Spares& spares);

    // The generic message layer's splitter: walks the records and logs their packet words against
    // an empty configuration, and yields no record.
    static std::vector<std::shared_ptr<PacketsLog>> decodeLogsGeneric(
        const std::optional<std::vector<uint8_t>>& pDataReceived);
};

}  // namespace tethering
