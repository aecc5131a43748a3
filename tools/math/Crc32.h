#pragma once
#include <array>
#include <cstdint>
#include <span>

namespace tools {

// CRC-32 step of the tag protocol (reflected polynomial 0xEDB88320). The step applies no
// initial and no final complement: the seed and any complement belong to the caller
// (the standard CRC-32 is calc from 0xFFFFFFFF, complemented afterwards).
class Crc32 {
public:
    static const std::array<uint32_t, 256>& crc32tab();
    static uint32_t progress(uint8_t data, uint32_t crc);
    static uint32_t calc(std::span<const uint8_t> buff, uint32_t crc);
};

}  // namespace tools
