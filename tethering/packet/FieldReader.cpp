/*
 * Implements the refusals, signed reads and block reads of the payload reader. Reads check the
 * length first and advance the offset afterwards, so a refused read leaves the position unchanged.
 * The reader holds only a span, so the payload must outlive it.
 */
#include "tethering/packet/FieldReader.h"

#include "tethering/packet/DataPacket.h"
#include "tethering/packet/ExceptionType.h"

namespace tethering {

FieldReader::FieldReader(std::span<const uint8_t> bytes) : bytes_(bytes) {}

FieldReader::FieldReader(std::span<const uint8_t> bytes, const DataPacket& packet)
    : bytes_(bytes), packetId_(packet.getID()), packetType_(packet.getType()) {}

// The packet prefix appears only when an id was given, as packetId_ stays -1 otherwise. Reading
// four bytes at offset 4 of a six-byte payload reports "payload of 6 bytes has no 4 bytes at
// offset 4".
void FieldReader::refuse(std::size_t offset, std::size_t count) const {
    std::string text;
    if (packetId_ >= 0)
        text = "ID: " + std::to_string(packetId_) + " Type: " + std::to_string(packetType_) + " : ";
    text += "payload of " + std::to_string(bytes_.size()) + " bytes has no " + std::to_string(count) +
            " bytes at offset " + std::to_string(offset);
    throw ExceptionType::dataPacketException(text);
}

void FieldReader::requireExactly(std::size_t count) const {
    // Counts from the current offset: after a u16 from an eight-byte payload, only 6 passes.
    if (count != remaining()) {
        std::string text;
        if (packetId_ >= 0)
            text = "ID: " + std::to_string(packetId_) + " Type: " + std::to_string(packetType_) + " : ";
        text += "payload of " + std::to_string(remaining()) + " bytes where " + std::to_string(count) +
                " are expected";
        throw ExceptionType::dataPacketException(text);
    }
}

// Two's complement reinterpretation of the unsigned field.
int8_t FieldReader::i8() { return static_cast<int8_t>(u8()); }
// The bytes FE FF read as 0xFFFE and become -2.
int16_t FieldReader::i16() { return static_cast<int16_t>(u16()); }
int32_t FieldReader::i32() { return static_cast<int32_t>(u32()); }
int64_t FieldReader::i64() { return static_cast<int64_t>(u64()); }

std::vector<uint8_t> FieldReader::bytes(std::size_t count) {
    // Must precede the iterator arithmetic, which is undefined past the end of the span.
    require(count);
    auto first = bytes_.begin() + static_cast<std::ptrdiff_t>(offset_);
    std::vector<uint8_t> out(first, first + static_cast<std::ptrdiff_t>(count));
    offset_ += count;
    return out;
}

void FieldReader::skip(std::size_t count) {
    require(count);
    offset_ += count;
}

}  // namespace tethering
