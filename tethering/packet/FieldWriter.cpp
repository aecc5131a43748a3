/*
 * Appends packet fields to a growing byte vector, lowest byte first. The fixed-width writers share
 * unsignedField, and each call returns the writer so that calls can be chained.
 */
#include "tethering/packet/FieldWriter.h"

#include "tethering/packet/DataPacket.h"

namespace tethering {

FieldWriter::FieldWriter(const DataPacket& packet) { u16(packet.getDataPacket()); }

FieldWriter& FieldWriter::unsignedField(uint64_t value, std::size_t width) {
    // With width 2, 0x1234 is stored as 34 12.
    for (std::size_t i = 0; i < width; ++i) bytes_.push_back(static_cast<uint8_t>(value >> (8 * i)));
    return *this;
}

FieldWriter& FieldWriter::u8(uint8_t value) { return unsignedField(value, 1); }
FieldWriter& FieldWriter::u16(uint16_t value) { return unsignedField(value, 2); }
FieldWriter& FieldWriter::u32(uint32_t value) { return unsignedField(value, 4); }
FieldWriter& FieldWriter::u64(uint64_t value) { return unsignedField(value, 8); }

FieldWriter& FieldWriter::bytes(std::span<const uint8_t> values) {
    // The span must not view this writer's own buffer, because insert may reallocate it while
    // copying.
    bytes_.insert(bytes_.end(), values.begin(), values.end());
    return *this;
}

FieldWriter& FieldWriter::zeros(std::size_t count) {
    bytes_.insert(bytes_.end(), count, 0);
    return *this;
}

}  // namespace tethering
