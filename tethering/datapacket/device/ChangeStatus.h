#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "tethering/packet/DataPacket.h"

namespace tethering {

// The tag's life-cycle status as an old and a new status.
class ChangeStatus : public DataPacket {
public:
    static constexpr uint16_t MY_ID = 4;
    static constexpr uint8_t STATUS_PREACTIVATION = 0;
    static constexpr uint8_t STATUS_MAINTENANCE = 1;
    static constexpr uint8_t STATUS_REPAIR = 2;
    static constexpr uint8_t STATUS_TRANSPORT = 3;
    static constexpr uint8_t STATUS_ACTIVE = 4;

    ChangeStatus();
    explicit ChangeStatus(uint8_t pType);

    // Throw the packet error while the status is not stored.
    uint8_t getStatus() const;
    uint8_t getNewStatus() const;
    void setStatus(uint8_t value) { mbStatus = value; }
    void setNewStatus(uint8_t value) { mbNewStatus = value; }

    // Only GET packets are read: the tag reports this id with that type.
    void decode(std::span<const uint8_t> payload) override;
    std::vector<uint8_t> encode() const override;
    std::string toString() const override;

protected:
    void listFields(Fields& fields) const override;

private:
    std::optional<uint8_t> mbStatus;
    std::optional<uint8_t> mbNewStatus;
};

}  // namespace tethering
