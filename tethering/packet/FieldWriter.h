#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

namespace tethering {

class DataPacket;

// Little-endian writer of an encoded packet: the packet word first, low byte first, then the
// payload fields in order. Appends only, so nothing is ever written outside the buffer.
class FieldWriter {
public:
    FieldWriter() = default;
    // Starts with the packet's word, read through getDataPacket().
    explicit FieldWriter(const DataPacket& packet);

    FieldWriter& u8(uint8_t value);
    FieldWriter& u16(uint16_t value);
    FieldWriter& u32(uint32_t value);
    FieldWriter& u64(uint64_t value);
    FieldWriter& i8(int8_t value) { return u8(static_cast<uint8_t>(value)); }
    FieldWriter& i16(int16_t value) { return u16(static_cast<uint16_t>(value)); }
    FieldWriter& i32(int32_t value) { return u32(static_cast<uint32_t>(value)); }
    FieldWriter& i64(int64_t value) { return u64(static_cast<uint64_t>(value)); }
    FieldWriter& bytes(std::span<const uint8_t> values);
    // Appends `count` zero bytes (reserved fields).
    FieldWriter& zeros(std::size_t count);

    std::size_t size() const { return bytes_.size(); }
    const std::vector<uint8_t>& data() const { return bytes_; }
    std::vector<uint8_t> take() { return std::move(bytes_); }

private:
    FieldWriter& unsignedField(uint64_t value, std::size_t width);
    std::vector<uint8_t> bytes_;
};

}  // namespace tethering
