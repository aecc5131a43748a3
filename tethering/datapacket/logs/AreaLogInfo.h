#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "tethering/packet/DataPacket.h"

namespace tethering {

// State of the tag's log area: its size, the bytes in use and the bytes already sent and acknowledged.
class AreaLogInfo : public DataPacket {
public:
    static constexpr uint16_t MY_ID = 32;

    AreaLogInfo();
    explicit AreaLogInfo(uint8_t pType);

    void decode(std::span<const uint8_t> payload) override;
    std::vector<uint8_t> encode() const override;
    int64_t getSizeDynamic() const override;
    std::string toString() const override;

    // Unset until decoded or set.
    std::optional<int64_t> getAreaLogSize() const;
    void setAreaLogSize(int64_t mlAreaLogSize);
    std::optional<int64_t> getUsedSize() const;
    void setUsedSize(int64_t mlUsedSize);
    std::optional<int64_t> getSentAcked() const;
    void setSentAcked(int64_t mlSentAcked);

protected:
    void listFields(Fields& fields) const override;

private:
    std::optional<int64_t> mlAreaLogSize;
    std::optional<int64_t> mlUsedSize;
    std::optional<int64_t> mlSentAcked;
};

}  // namespace tethering
