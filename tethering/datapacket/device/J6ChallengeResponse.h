#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "tethering/packet/DataPacket.h"

namespace tethering {

// The phone's answer to the tag's access challenge; the tag's reply of the same id carries a
// status byte that the system keeps without giving it a meaning.
class J6ChallengeResponse : public DataPacket {
public:
    static constexpr uint16_t MY_ID = 38;

    J6ChallengeResponse();
    // Throws wrongType for a bad type, and the packet error for fewer than four response bytes.
    J6ChallengeResponse(uint8_t pType, const std::vector<uint8_t>& mresponse);

    // Copy elements 0 to 3; fewer than four raise the packet error and change nothing.
    void setResponse(const std::vector<uint8_t>& mresponse);
    void setChallenge(const std::vector<uint8_t>& mchallenge);

    void decode(std::span<const uint8_t> payload) override;
    std::vector<uint8_t> encode() const override;
    std::string toString() const override;

    std::vector<uint8_t> challenge = std::vector<uint8_t>(4, 0);  // kept, never encoded
    std::vector<uint8_t> response = std::vector<uint8_t>(4, 0);   // bytes 2 to 5 of the packet
    uint8_t status = 0;

protected:
    void listFields(Fields& fields) const override;

private:
    void copyFour(const std::vector<uint8_t>& from, std::vector<uint8_t>& into, const char* name);
};

}  // namespace tethering
