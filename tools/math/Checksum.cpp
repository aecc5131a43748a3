/*
 * Folds bytes into a one-byte XOR; passing a result back in as the seed continues it over a
 * message that arrives in pieces.
 */
#include "tools/math/Checksum.h"

#include <algorithm>

namespace tools {

uint8_t Checksum::progressXor(uint8_t pbData, uint8_t pbCrc) { return static_cast<uint8_t>(pbData ^ pbCrc); }

uint8_t Checksum::calcXor(std::span<const uint8_t> pbaBuff, std::size_t piSize, uint8_t pbCrc) {
    const std::size_t n = std::min(piSize, pbaBuff.size());
    // Seed 0 with the bytes 12 and 34 (hex) gives 26.
    for (std::size_t k = 0; k < n; ++k) pbCrc ^= pbaBuff[k];
    return pbCrc;
}

uint8_t Checksum::calcXor(std::span<const uint8_t> pbaBuff, uint8_t pbCrc) {
    return calcXor(pbaBuff, pbaBuff.size(), pbCrc);
}

}  // namespace tools
