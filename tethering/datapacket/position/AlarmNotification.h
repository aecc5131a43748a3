#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "tethering/packet/DataPacket.h"

namespace tethering {

// The tag's alarm word: 32 flag bits as received.
class AlarmNotification : public DataPacket {
public:
    static constexpr uint16_t MY_ID = 21;
    static constexpr int64_t FLAGS_MOVEMENT_WITHOUT_IGNITION_MASK = 0x1;
    static constexpr int64_t FLAGS_DRIVER_NOT_RECOGNIZED_MASK = 0x2;
    static constexpr int64_t FLAGS_CAR_BATTERY_LOW_LEVEL_MASK = 0x4;
    static constexpr int64_t FLAGS_CAR_BATTERY_DISCONNECTED_MASK = 0x8;
    static constexpr int64_t FLAGS_INT_BATTERY_LOW_LEVEL_MASK = 0x10;
    static constexpr int64_t FLAGS_INT_BATTERY_DISCONNECTED_MASK = 0x20;
    static constexpr int64_t FLAGS_GSM_ANTENNA_DISCONNECTED_MASK = 0x40;
    static constexpr int64_t FLAGS_GPS_ANTENNA_DISCONNECTED_MASK = 0x80;
    static constexpr int64_t FLAGS_IDTAG_BATTERY_LOW_LEVEL_MASK = 0x100;
    static constexpr int64_t FLAGS_SPEED_ALERT_MASK = 0x200;
    static constexpr int64_t FLAGS_GEO_FENCING_MASK = 0x400;
    static constexpr int64_t FLAGS_EXTERNAL_ALARM_INPUT_MASK = 0x800;
    static constexpr int64_t FLAGS_HAT_ALARM_MASK = 0x1000;
    static constexpr int64_t FLAGS_EXT_BUS_ALARM_MASK = 0x2000;
    static constexpr int64_t FLAGS_BONNET_ALARM_MASK = 0x4000;
    static constexpr int64_t FLAGS_JAMMING_ALARM_MASK = 0x8000;
    static constexpr int64_t FLAGS_PANIC_ALARM_MASK = 0x10000;

    AlarmNotification();
    // Throws Errors::DataPacket::wrongType for a type other than 0, 1 or 2.
    explicit AlarmNotification(uint8_t pType);

    std::string className() const override;
    void decode(std::span<const uint8_t> payload) override;
    // A status packet with the low 32 bits of the alarm word, which must be set.
    std::vector<uint8_t> encode() const override;
    int64_t getSizeDynamic() const override;
    std::string toString() const override;

    // These three raise the packet error while the alarm word is unset.
    int64_t getAlarmStatus() const;
    void setAlarmStatus(int64_t miAlarmStatus);
    // Every bit of the mask is set.
    bool isAlarmAnd(int64_t miAlarmMask) const;
    // At least one bit of the mask is set.
    bool isAlarmOr(int64_t miAlarmMask) const;

protected:
    void listFields(Fields& fields) const override;

private:
    std::optional<int64_t> miAlarmStatus;
};

}  // namespace tethering
