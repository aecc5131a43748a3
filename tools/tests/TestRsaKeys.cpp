/*
 * Makes key pairs with OpenSSL, hands them out as PEM text, and decrypts RSA and AES data. Each
 * PEM method writes its key to a memory BIO and passes that BIO to one shared helper, which turns
 * it into a string and frees it. The decrypting functions answer nullopt both for sizes they
 * refuse and for a failing OpenSSL call, never partial plaintext.
 */
#include "tools/tests/TestRsaKeys.h"

#include <memory>
#include <stdexcept>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

namespace tools {

namespace {

// Takes over the BIO, so callers must not touch it afterwards. The data pointer refers to memory
// the BIO owns, hence the copy before the free.
std::string bioText(BIO* bio) {
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio, &data);
    std::string text(data, static_cast<std::size_t>(length));
    BIO_free(bio);
    return text;
}

}  // namespace

const TestRsaKeys& TestRsaKeys::first() {
    static const TestRsaKeys keys;
    return keys;
}

const TestRsaKeys& TestRsaKeys::second() {
    static const TestRsaKeys keys;
    return keys;
}

TestRsaKeys::TestRsaKeys(int bits) {
    key_ = EVP_RSA_gen(static_cast<unsigned int>(bits));
    if (!key_) throw std::runtime_error("RSA key generation failed");
}

TestRsaKeys::~TestRsaKeys() { EVP_PKEY_free(key_); }

std::string TestRsaKeys::publicPem() const {
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_PUBKEY(bio, key_);
    return bioText(bio);
}

std::string TestRsaKeys::publicPkcs1Pem() const {
    BIO* bio = BIO_new(BIO_s_mem());
    unsigned char* der = nullptr;
    // With der null, OpenSSL allocates the buffer itself, so it must go back through OPENSSL_free.
    const int length = i2d_PublicKey(key_, &der);
    PEM_write_bio(bio, "RSA PUBLIC KEY", "", der, length);
    OPENSSL_free(der);
    return bioText(bio);
}

std::string TestRsaKeys::privatePem() const {
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_PrivateKey(bio, key_, nullptr, nullptr, 0, nullptr, nullptr);
    return bioText(bio);
}

std::string TestRsaKeys::privatePkcs1Pem() const {
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_PrivateKey_traditional(bio, key_, nullptr, nullptr, 0, nullptr, nullptr);
    return bioText(bio);
}

std::optional<std::vector<uint8_t>> TestRsaKeys::decrypt(const std::vector<uint8_t>& blocks) const {
    const auto blockSize = static_cast<std::size_t>(EVP_PKEY_get_size(key_));
    // Empty input needs its own check because 0 % blockSize is 0. A 2048-bit key has 256-byte
    // blocks: 512 bytes pass as two, 300 are refused.
    if (blocks.empty() || blocks.size() % blockSize != 0) return std::nullopt;
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new(key_, nullptr), EVP_PKEY_CTX_free);
    if (EVP_PKEY_decrypt_init(ctx.get()) != 1 || EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1)
        return std::nullopt;
    std::vector<uint8_t> plain;
    for (std::size_t offset = 0; offset < blocks.size(); offset += blockSize) {
        std::vector<uint8_t> out(blockSize);
        // Goes in as the room in out and comes back as the plaintext length; only that many bytes
        // are appended.
        std::size_t written = out.size();
        if (EVP_PKEY_decrypt(ctx.get(), out.data(), &written, blocks.data() + offset, blockSize) != 1) return std::nullopt;
        plain.insert(plain.end(), out.begin(), out.begin() + static_cast<std::ptrdiff_t>(written));
    }
    return plain;
}

std::string TestRsaKeys::ecPublicPem() {
    EVP_PKEY* ec = EVP_EC_gen("P-256");
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_PUBKEY(bio, ec);
    EVP_PKEY_free(ec);
    return bioText(bio);
}

std::optional<std::vector<uint8_t>> aes128CbcDecrypt(const std::vector<uint8_t>& key, const std::vector<uint8_t>& iv,
                                                    const std::vector<uint8_t>& ciphertext) {
    // A longer key is accepted, but AES-128 reads just its first 16 bytes.
    if (key.size() < 16 || iv.size() != 16) return std::nullopt;
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    std::vector<uint8_t> plain(ciphertext.size() + 16);
    int written = 0;
    int last = 0;
    // Update holds back the last block until Final has checked its padding. With 20 bytes of
    // plaintext in 32 of ciphertext, Update writes 16, Final adds 4 behind them, and the resize
    // leaves 20.
    if (EVP_DecryptInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr, key.data(), iv.data()) != 1 ||
        EVP_DecryptUpdate(ctx.get(), plain.data(), &written, ciphertext.data(), static_cast<int>(ciphertext.size())) != 1 ||
        EVP_DecryptFinal_ex(ctx.get(), plain.data() + written, &last) != 1)
        return std::nullopt;
    plain.resize(static_cast<std::size_t>(written + last));
    return plain;
}

}  // namespace tools
