#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "tethering/datapacket/position/TripInfo.h"

namespace tethering {

// Partial distance and time of a trip, both scaled by ten, and the bits of what caused the
// report. Uploads like a TripInfo (its class name and dictionary), with its own id 51.
class TripInfoDetailed : public TripInfo {
public:
    static constexpr uint8_t FLAGS_CAUSE_TIME = 0x01;
    static constexpr uint8_t FLAGS_CAUSE_DISTANCE = 0x02;
    static constexpr uint8_t FLAGS_CAUSE_COURSE = 0x04;
    static constexpr uint8_t FLAGS_CAUSE_IGNITION = 0x08;
    static constexpr uint8_t FLAGS_CAUSE_SPEED = 0x10;

    TripInfoDetailed();
    // Throws Errors::DataPacket::wrongType for a type other than 0, 1 or 2.
    explicit TripInfoDetailed(uint8_t pType);

    // The packet id this object carries (TripInfo::MY_ID is the plain trip report's).
    uint16_t getMY_ID() const { return MY_ID; }

    void decode(std::span<const uint8_t> payload) override;
    std::string toString() const override;

    int64_t getPartialTime() const;
    void setPartialTime(int64_t mlPartialTime);
    uint8_t getCause() const;
    void setCause(uint8_t mbCause);

protected:
    void listFields(Fields& fields) const override;

private:
    // Held by every object, as the uploaded JSON shows it.
    uint16_t MY_ID = 51;
    std::optional<int64_t> mlPartialTime;
    std::optional<uint8_t> mbCause;
};

}  // namespace tethering
