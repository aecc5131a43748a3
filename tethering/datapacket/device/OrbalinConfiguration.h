#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "tethering/packet/DataPacket.h"

namespace tethering {

// One wireless accessory slot of the tag: slot number, the accessory's radio identifier, and an
// operation on the slot (sent) or the tag's status answer to one (received, bit 7 set).
class OrbalinConfiguration : public DataPacket {
public:
    static constexpr uint16_t MY_ID = 45;
    static constexpr uint8_t ORBALIN_CFG_OPER_TYPE_PAIR = 0;
    static constexpr uint8_t ORBALIN_CFG_OPER_TYPE_UNPAIR = 1;
    static constexpr uint8_t ORBALIN_CFG_OPER_TYPE_WRITE = 2;
    static constexpr uint8_t ORBALIN_CFG_OPER_TYPE_DELETE = 3;
    static constexpr uint8_t ORBALIN_CFG_OPER_TYPE_WRITE_AND_PAIR = 4;
    static constexpr uint8_t ORBALIN_CFG_OPER_TYPE_UNPAIR_AND_DELETE = 5;
    static constexpr uint8_t ORBALIN_CFG_STAT_OPER_PAIRED = 0x80;
    static constexpr uint8_t ORBALIN_CFG_STAT_OPER_PAIR_FAILED = 0x81;
    static constexpr uint8_t ORBALIN_CFG_STAT_OPER_UNPAIRED = 0x82;
    static constexpr uint8_t ORBALIN_CFG_STAT_OPER_UNPAIR_FAILED = 0x83;
    static constexpr uint8_t ORBALIN_CFG_STAT_OPER_WRITTEN = 0x84;
    static constexpr uint8_t ORBALIN_CFG_STAT_OPER_WRITE_FAILED = 0x85;
    static constexpr uint8_t ORBALIN_CFG_STAT_OPER_WRITE_FAILED_ALREADY_PAIRED = 0x86;
    static constexpr uint8_t ORBALIN_CFG_STAT_OPER_DELETED = 0x87;
    static constexpr uint8_t ORBALIN_CFG_STAT_OPER_DELETED_FAILED_SLOT_PAIRED = 0x88;
    static constexpr uint8_t ORBALIN_CFG_STAT_OPER_WRITTEN_AND_PAIRED = 0x89;
    static constexpr uint8_t ORBALIN_CFG_STAT_OPER_UNPAIRED_AND_DELETED = 0x8A;
    static constexpr uint8_t ORBALIN_CFG_STAT_OPER_NOT_POSS_IGNITION_OFF = 0x8B;
    static constexpr uint8_t ORBALIN_CFG_STAT_OPER_CMD_UNKNOWN = 0x8C;
    static constexpr uint8_t ORBALIN_CFG_STAT_RECOGN_MASK = 0x80;

    OrbalinConfiguration();
    explicit OrbalinConfiguration(uint8_t pType);

    // The getters throw the packet error while their field is not stored.
    uint8_t getSlotID() const;
    void setSlotID(uint8_t value) { mbSlotID = value; }
    int64_t getRfID() const;
    void setRfID(int64_t value) { mlRfID = value; }
    uint8_t getOperStat() const;
    void setOperStat(uint8_t value) { mbOperationOrStatus = value; }

    // Refuses a last byte that is not a status code (bit 7 clear).
    void decode(std::span<const uint8_t> payload) override;
    // GET names the slot; SET carries radio identifier and operation (bit 7 clear).
    std::vector<uint8_t> encode() const override;
    std::string toString() const override;

protected:
    void listFields(Fields& fields) const override;

private:
    std::optional<uint8_t> mbSlotID;
    std::optional<int64_t> mlRfID;  // 32 bits on the wire
    std::optional<uint8_t> mbOperationOrStatus;
};

}  // namespace tethering
