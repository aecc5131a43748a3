#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "tethering/packet/DataPacket.h"

namespace tethering {

// The access request the phone sends first (no payload); the tag's answer of the same id carries
// the four-byte challenge that the session answers.
class J6AccessRequest : public DataPacket {
public:
    static constexpr uint16_t MY_ID = 37;

    J6AccessRequest();
    // Throws Errors::DataPacket::wrongType for a type other than GET, SET or STATUS.
    explicit J6AccessRequest(uint8_t pType);

    std::vector<uint8_t> getChallenge() const override;
    void decode(std::span<const uint8_t> payload) override;
    std::vector<uint8_t> encode() const override;
    std::string toString() const override;

    // The tag's challenge, payload bytes 0 to 3.
    std::vector<uint8_t> challenge = std::vector<uint8_t>(4, 0);

protected:
    void listFields(Fields& fields) const override;
};

}  // namespace tethering
