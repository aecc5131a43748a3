/*
 * Turns a tag key into an OpenSSL key schedule and the subkey K2 once, at construction, and then
 * answers challenges from those two. The constructor and calcCMAC share cipherLookup as their one
 * way into the block cipher. Buffers that held key-derived bytes are wiped after use.
 */
#include "tethering/ble/AES.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include "tethering/ble/DataCrypt.h"

namespace tethering {

struct AES::Cipher {
    EVP_CIPHER_CTX* ctx = nullptr;
};

// The length is checked first because OpenSSL reads 16 bytes from key.data() without knowing the
// vector's size. A throwing constructor skips the destructor, so both refusal branches release
// cipher_ themselves.
AES::AES(const std::vector<uint8_t>& key) : cipher_(new Cipher) {
    if (key.size() < KEY_SIZE) {
        delete cipher_;
        throw std::invalid_argument("AES: the tag key must be at least 16 bytes");
    }
    cipher_->ctx = EVP_CIPHER_CTX_new();
    // Single blocks: ECB without padding is exactly the raw AES-128 block cipher.
    if (cipher_->ctx == nullptr ||
        EVP_EncryptInit_ex(cipher_->ctx, EVP_aes_128_ecb(), nullptr, key.data(), nullptr) != 1 ||
        EVP_CIPHER_CTX_set_padding(cipher_->ctx, 0) != 1) {
        EVP_CIPHER_CTX_free(cipher_->ctx);
        delete cipher_;
        throw std::runtime_error("AES: cannot set up the block cipher");
    }
    // Needs the finished context, and relies on CMACSubkey still being all zero from its member
    // initialiser.
    calcCMACSubkey(CMACSubkey);
}

AES::~AES() {
    OPENSSL_cleanse(CMACSubkey.data(), CMACSubkey.size());
    EVP_CIPHER_CTX_free(cipher_->ctx);  // frees and wipes the key schedule
    delete cipher_;
}

void AES::cipherLookup(std::array<uint8_t, BLOCK_SIZE>& block) const {
    int written = 0;
    std::array<uint8_t, BLOCK_SIZE> out{};
    if (EVP_EncryptUpdate(cipher_->ctx, out.data(), &written, block.data(), static_cast<int>(block.size())) != 1 ||
        written != static_cast<int>(BLOCK_SIZE))
        throw std::runtime_error("AES: block encryption failed");
    block = out;
    OPENSSL_cleanse(out.data(), out.size());
}

// The top bit is read before the shift loses it. Example: 0x80 followed by fifteen zero bytes
// shifts to all zero, then the carry makes the last byte 0x87.
void AES::mul2modulo(std::array<uint8_t, BLOCK_SIZE>& bytes) {
    const bool carry = (bytes[0] & 0x80) != 0;
    for (std::size_t i = 0; i + 1 < BLOCK_SIZE; ++i)
        bytes[i] = static_cast<uint8_t>((bytes[i] << 1) | (bytes[i + 1] >> 7));
    bytes[BLOCK_SIZE - 1] = static_cast<uint8_t>(bytes[BLOCK_SIZE - 1] << 1);
    if (carry) bytes[BLOCK_SIZE - 1] ^= 0x87;
}

void AES::calcCMACSubkey(std::array<uint8_t, BLOCK_SIZE>& cryptoBlock) const {
    cipherLookup(cryptoBlock);
    mul2modulo(cryptoBlock);
    mul2modulo(cryptoBlock);
}

std::vector<uint8_t> AES::calcCMAC(const std::vector<uint8_t>& challenge) const {
    if (challenge.size() > BLOCK_SIZE) throw std::invalid_argument("AES: a challenge holds at most 16 bytes");
    DataCrypt work;
    std::vector<uint8_t> block(BLOCK_SIZE, 0);
    for (std::size_t i = 0; i < challenge.size(); ++i) block[i] = challenge[i] ^ CMACSubkey[i];
    // Replaces the 128-byte default block with 16 bytes; the copy below takes the whole block and
    // state has room for just 16.
    work.setBlock(std::move(block));
    std::array<uint8_t, BLOCK_SIZE> state{};
    std::copy(work.getBlock().begin(), work.getBlock().end(), state.begin());
    cipherLookup(state);
    // Cut to the challenge's length: 4 bytes in give 4 bytes out, and an empty challenge gives an
    // empty answer.
    std::vector<uint8_t> answer(state.begin(), state.begin() + static_cast<std::ptrdiff_t>(challenge.size()));
    OPENSSL_cleanse(state.data(), state.size());
    return answer;
}

}  // namespace tethering
