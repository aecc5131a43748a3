#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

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

protected:
    void listFields(Fields& fields) const override;

private:
    uint16_t mbHandle = 0;
    int64_t miRemaining = 0;
    int64_t miSize = 0;
    std::vector<std::shared_ptr<PacketsLog>> log;
};

}  // namespace tethering
