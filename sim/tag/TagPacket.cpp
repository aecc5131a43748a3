/*
 * Wraps ready payload bytes as a packet: encode has FieldWriter, set up with this packet, write
 * them, while decode replaces them with its own copy.
 */
#include "sim/tag/TagPacket.h"

#include "tethering/packet/FieldWriter.h"

namespace sim {

TagPacket::TagPacket(uint16_t id, uint8_t type, std::vector<uint8_t> payload)
    : tethering::DataPacket(type, id), payload_(std::move(payload)) {}

std::vector<uint8_t> TagPacket::encode() const { return tethering::FieldWriter(*this).bytes(payload_).take(); }

void TagPacket::decode(std::span<const uint8_t> payload) { payload_.assign(payload.begin(), payload.end()); }

}  // namespace sim
