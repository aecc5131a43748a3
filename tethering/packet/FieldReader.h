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
    void require(std::size_t count) const {
        if (count > remaining()) refuse(offset_, count);
    }
    // Throws unless exactly `count` bytes remain from the current offset.
    void requireExactly(std::size_t count) const;

    // The reads are in this header: a decoder reads a dozen fields per packet, and a call into the
    // library for each, with a byte loop, cost more than the bytes.
    uint8_t u8() {
        const auto value = static_cast<uint8_t>(unsignedAt(offset_, 1));
        offset_ += 1;
        return value;
    }
    uint16_t u16() {
        const auto value = static_cast<uint16_t>(unsignedAt(offset_, 2));
        offset_ += 2;
        return value;
    }
    uint32_t u32() {
        const auto value = static_cast<uint32_t>(unsignedAt(offset_, 4));
        offset_ += 4;
        return value;
    }
    uint64_t u64() {
        const auto value = unsignedAt(offset_, 8);
        offset_ += 8;
        return value;
    }
    int8_t i8();
    int16_t i16();
    int32_t i32();
    int64_t i64();
    std::vector<uint8_t> bytes(std::size_t count);
    void skip(std::size_t count);

    // Reads at an absolute offset without moving the current one.
    uint8_t u8At(std::size_t offset) const { return static_cast<uint8_t>(unsignedAt(offset, 1)); }
    uint16_t u16At(std::size_t offset) const { return static_cast<uint16_t>(unsignedAt(offset, 2)); }
    uint32_t u32At(std::size_t offset) const { return static_cast<uint32_t>(unsignedAt(offset, 4)); }

    std::size_t offset() const { return offset_; }
    std::size_t remaining() const { return bytes_.size() - offset_; }
    std::size_t size() const { return bytes_.size(); }

private:
    // Little-endian, `width` bytes at `offset`.
    uint64_t unsignedAt(std::size_t offset, std::size_t width) const {
        if (offset > bytes_.size() || width > bytes_.size() - offset) refuse(offset, width);
        uint64_t value = 0;
        for (std::size_t i = width; i-- > 0;) value = (value << 8) | bytes_[offset + i];
        return value;
    }
    [[noreturn]] void refuse(std::size_t offset, std::size_t count) const;

    std::span<const uint8_t> bytes_;
    std::size_t offset_ = 0;
    int packetId_ = -1;
    int packetType_ = -1;
};

}  // namespace tethering
