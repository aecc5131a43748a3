#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace tethering {

class DataPacket;

// Bounds-checked reader of the little-endian fields of a payload. A decoder checks the type,
// then asks `require` for the whole length it needs, reads the fields into locals and only
// then assigns them, so a refused payload leaves the packet as it was. Any read past the end
// throws ExceptionType::dataPacketException naming the packet (when one is given) and the
// offsets; nothing outside the bytes is ever touched.
class FieldReader {
public:
    explicit FieldReader(std::span<const uint8_t> bytes);
    FieldReader(std::span<const uint8_t> bytes, const DataPacket& packet);

    // Throws unless at least `count` bytes remain from the current offset.
    void require(std::size_t count) const;
    // Throws unless exactly `count` bytes remain from the current offset.
    void requireExactly(std::size_t count) const;

    uint8_t u8();
    uint16_t u16();
    uint32_t u32();
    uint64_t u64();
    int8_t i8();
    int16_t i16();
    int32_t i32();
    int64_t i64();
    std::vector<uint8_t> bytes(std::size_t count);
    void skip(std::size_t count);

    // Reads at an absolute offset without moving the current one.
    uint8_t u8At(std::size_t offset) const;
    uint16_t u16At(std::size_t offset) const;
    uint32_t u32At(std::size_t offset) const;

    std::size_t offset() const { return offset_; }
    std::size_t remaining() const { return bytes_.size() - offset_; }
    std::size_t size() const { return bytes_.size(); }

private:
    uint64_t unsignedAt(std::size_t offset, std::size_t width) const;
    [[noreturn]] void refuse(std::size_t offset, std::size_t count) const;

    std::span<const uint8_t> bytes_;
    std::size_t offset_ = 0;
    int packetId_ = -1;
    int packetType_ = -1;
};

}  // namespace tethering
