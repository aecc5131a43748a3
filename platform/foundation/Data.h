#pragma once
#include <cstdint>
#include <vector>

namespace platform {

// The platform's byte buffer as a type of its own, for the places where it must stay apart from
// an array of bytes (JSON writes a buffer as base64 text and an array of bytes as numbers).
struct Data {
    std::vector<uint8_t> bytes;

    friend bool operator==(const Data&, const Data&) = default;
};

}  // namespace platform
