#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "tethering/packet/DataPacket.h"

namespace tethering {

// The tag's odometer, a 32-bit counter.
class OdometerInfo : public DataPacket {
public:
    static constexpr uint16_t MY_ID = 43;

    OdometerInfo();
    // Throws Errors::DataPacket::wrongType for a type other than 0, 1 or 2.
    explicit OdometerInfo(uint8_t pType);

    std::string className() const override;
    void decode(std::span<const uint8_t> payload) override;
    // A status packet carrying the low 32 bits of the odometer.
    std::vector<uint8_t> encode() const override;
    int64_t getSizeDynamic() const override;
    std::string toString() const override;

    int64_t getOdometer() const { return miOdometer; }
    void setOdometer(int64_t value) { miOdometer = value; }

    // 0 to 4294967295 as the tag reports it.
    int64_t miOdometer = 0;

protected:
    void listFields(Fields& fields) const override;
};

}  // namespace tethering
