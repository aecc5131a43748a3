#pragma once
#include <array>
#include <cstdint>
#include <stdexcept>
#include <vector>

namespace tethering {

// Answer to the tag's access challenge. Holds what one 16-byte tag key yields (the AES-128 key,
// through OpenSSL, and the second cipher-MAC subkey K2) and computes the tag's MAC: the first c
// bytes of AES-128 of (challenge XOR the first c bytes of K2) followed by zero bytes. This is
// the tag's own construction, not standard AES-CMAC (no 0x80 padding, K2 even for a full block,
// answer as long as the challenge). Bytes are carried by bit pattern.
class AES {
public:
    static constexpr std::size_t BLOCK_SIZE = 16;
    static constexpr std::size_t KEY_SIZE = 16;
    static constexpr std::size_t CMAC_SUBKEY_SIZE = 16;

    // Uses the first 16 bytes of `key`; a shorter key is refused with std::invalid_argument.
    explicit AES(const std::vector<uint8_t>& key);
    ~AES();
    AES(const AES&) = delete;
    AES& operator=(const AES&) = delete;

    // The MAC of a challenge of at most 16 bytes (a longer one is refused with std::invalid_argument).
    std::vector<uint8_t> calcCMAC(const std::vector<uint8_t>& challenge) const;

    // Enciphers one 16-byte block in place with the tag key.
    void cipherLookup(std::array<uint8_t, BLOCK_SIZE>& block) const;
    // Doubling in GF(2^128) with the constant 0x87, byte 0 most significant.
    static void mul2modulo(std::array<uint8_t, BLOCK_SIZE>& bytes);
    // Enciphers the bytes, then doubles them twice: from a zero block this leaves K2.
    void calcCMACSubkey(std::array<uint8_t, BLOCK_SIZE>& cryptoBlock) const;

    const std::array<uint8_t, CMAC_SUBKEY_SIZE>& subkey() const { return CMACSubkey; }

private:
    struct Cipher;
    Cipher* cipher_;
    std::array<uint8_t, CMAC_SUBKEY_SIZE> CMACSubkey{};
};

}  // namespace tethering
