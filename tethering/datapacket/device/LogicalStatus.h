#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "tethering/packet/DataPacket.h"

namespace tethering {

// The tag's 16-bit logical status word: one flag per input or sensor fault.
class LogicalStatus : public DataPacket {
public:
    static constexpr int64_t FLAGS_KEY_LOGICAL_MASK = 0x001;
    static constexpr int64_t FLAGS_INT_BATTERY_LOW_MASK = 0x002;
    static constexpr int64_t FLAGS_EXT_BATTERY_LOW_MASK = 0x004;
    static constexpr int64_t FLAGS_EXT_ANTENNA_GSM_ABSENT_MASK = 0x008;
    static constexpr int64_t FLAGS_EXT_ANTENNA_GPS_ABSENT_MASK = 0x010;
    static constexpr int64_t FLAGS_IDTAG_NOT_PRESENT_MASK = 0x020;
    static constexpr int64_t FLAGS_EXT_ACCELEROMETER_NOT_WORKING = 0x040;
    static constexpr int64_t FLAGS_INT_ACCELEROMETER_NOT_WORKING = 0x080;
    static constexpr int64_t FLAGS_INT_AUX_ACCELEROMETER_NOT_WORKING = 0x100;
    static constexpr int64_t FLAGS_INT_AUX_MICRO_NOT_WORKING = 0x200;

    // A field of every object here, so it is part of the packet's JSON.
    const uint16_t MY_ID = 16;

    LogicalStatus();
    explicit LogicalStatus(uint8_t pType);

    // These throw the packet error while no status word is stored.
    int64_t getLogicalStatus() const;
    bool isLogicalStatusAnd(int64_t miLogicalStatusMask) const;
    bool isLogicalStatusOr(int64_t miLogicalStatusMask) const;
    // Stored unmasked, without a range check.
    void setLogicalStatus(int64_t miLogicalStatus1) { miLogicalStatus = miLogicalStatus1; }

    std::string className() const override;
    void decode(std::span<const uint8_t> payload) override;
    std::vector<uint8_t> encode() const override;
    std::string toString() const override;
    std::optional<std::vector<uint8_t>> toPayloadJSON() const override;
    std::optional<Dictionary> toDictionaryPayLoad() const override;

protected:
    void listFields(Fields& fields) const override;

private:
    std::optional<int64_t> miLogicalStatus;
};

}  // namespace tethering
