/*
 * Derives the answer the tag expects to its challenge: the key's length is checked first, because
 * encrypt hands AES the bare key pointer, then both the subkey and the answer come from that
 * one-block cipher.
 */
#include "sim/tag/TagAccessKey.h"

#include <array>
#include <memory>
#include <stdexcept>

#include <openssl/evp.h>

namespace sim {

namespace {

using Block = std::array<uint8_t, 16>;

Block encrypt(const std::vector<uint8_t>& key, const Block& in) {
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    Block out{};
    int len = 0;
    if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_128_ecb(), nullptr, key.data(), nullptr) != 1 ||
        EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1 || EVP_EncryptUpdate(ctx.get(), out.data(), &len, in.data(), 16) != 1)
        throw std::runtime_error("AES-128 failed");
    return out;
}

// Doubling in GF(2^128), byte 0 most significant.
Block twice(const Block& in) {
    // Byte 0 has nowhere to carry to: the cast drops its top bit and 0x87 stands in for it, so 80
    // 00 .. 00 doubles to 00 .. 00 87.
    Block out{};
    for (std::size_t i = 0; i < 16; ++i) out[i] = static_cast<uint8_t>(in[i] << 1 | (i + 1 < 16 ? in[i + 1] >> 7 : 0));
    if (in[0] & 0x80) out[15] ^= 0x87;
    return out;
}

}  // namespace

std::vector<uint8_t> TagAccessKey::expectedResponse(const std::vector<uint8_t>& key, const std::vector<uint8_t>& challenge) {
    if (key.size() != 16) throw std::invalid_argument("the tag key has 16 bytes");
    if (challenge.size() > 16) throw std::invalid_argument("a challenge has at most 16 bytes");
    const Block k2 = twice(twice(encrypt(key, Block{})));
    Block block{};
    for (std::size_t i = 0; i < challenge.size(); ++i) block[i] = challenge[i] ^ k2[i];
    const Block out = encrypt(key, block);
    // The answer is as long as the challenge: 4 bytes in give the first 4 of the 16 out, none give
    // none.
    return std::vector<uint8_t>(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(challenge.size()));
}

}  // namespace sim
