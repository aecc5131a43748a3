#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct evp_pkey_st;

namespace tools {

// Key pairs made at run time for the tests (no private key lives in the repository), with the
// text forms of their public keys.
class TestRsaKeys {
public:
    // Two key pairs made once per test process: the back end's key and the key it changes to.
    static const TestRsaKeys& first();
    static const TestRsaKeys& second();

    // A new RSA key pair of the given size.
    explicit TestRsaKeys(int bits = 2048);
    ~TestRsaKeys();
    TestRsaKeys(const TestRsaKeys&) = delete;
    TestRsaKeys& operator=(const TestRsaKeys&) = delete;

    // SubjectPublicKeyInfo PEM with markers and 64-character lines.
    std::string publicPem() const;
    // The same key as PKCS#1 "RSA PUBLIC KEY" PEM.
    std::string publicPkcs1Pem() const;
    // PKCS#8 private key PEM.
    std::string privatePem() const;
    // The same key as PKCS#1 "RSA PRIVATE KEY" PEM.
    std::string privatePkcs1Pem() const;
    evp_pkey_st* key() const { return key_; }

    // PKCS#1 v1.5 decryption of every block with the private key, by OpenSSL directly.
    std::optional<std::vector<uint8_t>> decrypt(const std::vector<uint8_t>& blocks) const;

    // A public key of another algorithm (P-256) as SubjectPublicKeyInfo PEM.
    static std::string ecPublicPem();

private:
    evp_pkey_st* key_ = nullptr;
};

// AES-128-CBC decryption with PKCS#7 padding, by OpenSSL directly.
std::optional<std::vector<uint8_t>> aes128CbcDecrypt(const std::vector<uint8_t>& key, const std::vector<uint8_t>& iv,
                                                    const std::vector<uint8_t>& ciphertext);

}  // namespace tools
