#pragma once
#include <cstddef>
#include <cstdint>
#include <span>

namespace tools {

// One-byte XOR checksum of the tag's message layer.
class Checksum {
public:
    static uint8_t progressXor(uint8_t pbData, uint8_t pbCrc);
    // The seed XOR the first piSize bytes. The size is full width so messages over 255 bytes
    // fold every byte; a size past the end folds the whole array.
    static uint8_t calcXor(std::span<const uint8_t> pbaBuff, std::size_t piSize, uint8_t pbCrc);
    static uint8_t calcXor(std::span<const uint8_t> pbaBuff, uint8_t pbCrc);
};

}  // namespace tools
