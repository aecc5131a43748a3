#pragma once
#include <cstdint>
#include <span>
#include <vector>

#include "tethering/packet/DataPacket.h"

namespace sim {

// A packet as the tag sends it: the packet word of its id and type, then the payload bytes the
// tag puts there. The phone's packet classes only encode what the phone sends; the tag's side
// needs this one.
class TagPacket : public tethering::DataPacket {
public:
    TagPacket(uint16_t id, uint8_t type, std::vector<uint8_t> payload);

    std::vector<uint8_t> encode() const override;
    void decode(std::span<const uint8_t> payload) override;

private:
    std::vector<uint8_t> payload_;
};

}  // namespace sim
