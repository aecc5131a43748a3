#pragma once
// Byte helpers of the link tests: joining parts and closing a message with its XOR checksum.
#include <cstdint>
#include <initializer_list>
#include <vector>

namespace tethering::link_bytes {

using Bytes = std::vector<uint8_t>;

inline Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Appends the XOR of all bytes.
inline Bytes withChecksum(Bytes message) {
    uint8_t x = 0;
    for (uint8_t b : message) x ^= b;
    message.push_back(x);
    return message;
}

}  // namespace tethering::link_bytes
