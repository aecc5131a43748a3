#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "tethering/packet/DataPacket.h"

namespace tethering {

// The tag's transmission bearer, reported by the tag and set by the phone.
class TransmissionMode : public DataPacket {
public:
    static constexpr uint16_t MY_ID = 6;
    static constexpr uint8_t TRANSMISSION_MODE_GPRS = 0;
    static constexpr uint8_t TRANSMISSION_MODE_SMS_8_BIT = 1;
    static constexpr uint8_t TRANSMISSION_MODE_SMS_8_BIT_SINGLE = 2;

    TransmissionMode();
    explicit TransmissionMode(uint8_t pType);

    // Throws the packet error while no mode is stored.
    uint8_t getMode() const;
    void setMode(uint8_t value) { mbMode = value; }

    void decode(std::span<const uint8_t> payload) override;
    std::vector<uint8_t> encode() const override;
    std::string toString() const override;

protected:
    void listFields(Fields& fields) const override;

private:
    std::optional<uint8_t> mbMode;
};

}  // namespace tethering
