#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "tethering/link/LogRecordSplitter.h"
#include "tethering/packet/DataPacket.h"
#include "tethering/packet/PacketsLog.h"

namespace tethering {

// One chunk of the tag's log: handle, remaining count, announced size and the log records split
// from its log bytes. The session uploads it as JSON and acknowledges it with a LogAck.
class J6LogData : public DataPacket {
public:
    static constexpr uint16_t MY_ID = 14;

    J6LogData();
    explicit J6LogData(uint8_t pType);

    void decode(std::span<const uint8_t> payload) override;
    std::vector<uint8_t> encode() const override;
    int64_t getSizeDynamic() const override;
    std::string toString() const override;
    std::optional<std::vector<uint8_t>> toPayloadJSON() const override;

    uint16_t getHandle() const;
    void setHandle(uint16_t mbHandle);
    int64_t getRemaining() const;
    void setRemaining(int64_t miRemaining);
    int64_t getSize() const;
    void setSize(int64_t miSize);
    const std::vector<std::shared_ptr<PacketsLog>>& getLog() const;
    void setLog(std::vector<std::shared_ptr<PacketsLog>> logs);

    // Makes this packet as a new one is, keeping its records for the next decode to take up again
    // where nobody else holds them: the message layer does this with the last message's chunk.
    void recycle();

protected:
    void listFields(Fields& fields) const override;

private:
    uint16_t mbHandle = 0;
    int64_t miRemaining = 0;
    int64_t miSize = 0;
    std::vector<std::shared_ptr<PacketsLog>> log;
    // Records of earlier decodes, for the next ones to take up; not part of the packet's value.
    LogRecordSplitter::Spares spares_;
};

}  // namespace tethering
