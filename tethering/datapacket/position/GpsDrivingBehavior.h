#pragma once
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "tethering/datapacket/position/CrashSampleDataItem.h"
#include "tethering/packet/DataPacket.h"

namespace tethering {

// A driving-behaviour event: cause bits, a value and the three-axis mean acceleration.
class GpsDrivingBehavior : public DataPacket {
public:
    static constexpr uint16_t MY_ID = 71;

    GpsDrivingBehavior();
    // Throws Errors::DataPacket::wrongType for a type other than 0, 1 or 2.
    explicit GpsDrivingBehavior(uint8_t pType);

    std::string className() const override;
    // Accepts every type: a type other than STATUS only prints a line.
    void decode(std::span<const uint8_t> payload) override;
    int64_t getSizeDynamic() const override;
    std::string toString() const override;
    std::optional<Dictionary> toDictionaryPayLoad() const override;

    uint8_t getCause() const { return mbCause; }
    void setCause(uint8_t value) { mbCause = value; }
    uint16_t getValue() const { return mlValue; }
    void setValue(uint16_t value) { mlValue = value; }
    using DataPacket::setValue;
    // The packet's own mean-acceleration item, not a copy.
    std::shared_ptr<CrashSampleDataItem> getAccelerationsMean() const { return accelerationMean; }
    void setAccelerationsMean(std::shared_ptr<CrashSampleDataItem> accelerations);

    // Cause bit values, held by every packet.
    uint8_t GPS_DRV_BEHAV_CAUSE_GPS_ACC_DEC = 1;
    uint8_t GPS_DRV_BEHAV_HEADING = 2;
    uint8_t GPS_DRV_BEHAV_G_ACC_DEC = 4;
    uint8_t GPS_DRV_BEHAV_O_ACC = 8;

protected:
    void listFields(Fields& fields) const override;

private:
    uint8_t mbCause = 0;
    uint16_t mlValue = 0;
    std::shared_ptr<CrashSampleDataItem> accelerationMean;
};

}  // namespace tethering
