#include "tools/math/Crc32.h"

namespace tools {

namespace {

constexpr std::array<uint32_t, 256> makeTable() {
    std::array<uint32_t, 256> table{};
    for (uint32_t n = 0; n < 256; ++n) {
        uint32_t c = n;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[n] = c;
    }
    return table;
}

// Built at compile time: no first-use race and nothing to set up per call.
constexpr std::array<uint32_t, 256> table = makeTable();

}  // namespace

const std::array<uint32_t, 256>& Crc32::crc32tab() { return table; }

uint32_t Crc32::progress(uint8_t data, uint32_t crc) { return table[(crc ^ data) & 0xFF] ^ (crc >> 8); }

uint32_t Crc32::calc(std::span<const uint8_t> buff, uint32_t crc) {
    for (uint8_t b : buff) crc = table[(crc ^ b) & 0xFF] ^ (crc >> 8);
    return crc;
}

}  // namespace tools
