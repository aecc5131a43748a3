#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace tools {

// Byte-buffer helpers for the tag's key material: signed bytes, lenient hex reading and
// lower-case hex writing.
class DataExtension {
public:
    using Bytes = std::vector<uint8_t>;

    // Same bit patterns, same length.
    static Bytes withBytesAES(const std::vector<int8_t>& bytes);
    static std::vector<int8_t> arrayOfBytesAES(std::span<const uint8_t> data);
    // One byte per two characters: leading white space of a pair is skipped, digits of either
    // case are read up to the first other character, a pair without a digit gives 0, and a
    // single character left at the end is dropped.
    static Bytes fromHexString(const std::string& text);
    static std::string toHexStringAES(std::span<const uint8_t> data);
    // Sum of the bytes modulo 65536.
    static uint16_t checksumAES(std::span<const uint8_t> data);
};

}  // namespace tools
