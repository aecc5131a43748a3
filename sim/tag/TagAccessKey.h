#pragma once
#include <cstdint>
#include <vector>

namespace sim {

// The tag's check of the access answer: the first bytes of AES-128 (OpenSSL) of the challenge
// XOR the second cipher-MAC subkey, padded with zero bytes. Computed here on its own, not
// with the project's cipher, so that the two can be checked against each other.
class TagAccessKey {
public:
    // Throws std::invalid_argument for a key that is not 16 bytes or a challenge over 16.
    static std::vector<uint8_t> expectedResponse(const std::vector<uint8_t>& key, const std::vector<uint8_t>& challenge);
};

}  // namespace sim
