#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct evp_pkey_st;

namespace tools {

// RSA with the back end's public key: PEM import into the secure store under a fixed tag,
// PKCS#1 v1.5 encryption block by block, base64 and random texts. Absent answers stand for
// every failure; nothing here throws.
class RSA {
public:
    using Bytes = std::vector<uint8_t>;
    struct KeyRelease {
        void operator()(evp_pkey_st* key) const;
    };
    // A key handle; releasing it frees the key.
    using KeyRef = std::unique_ptr<evp_pkey_st, KeyRelease>;

    static constexpr const char* publicKeyTag = "com.halvorn.tools.publicKey";
    // Letters, digits, '+', '/' and '='.
    static constexpr const char* randomAlphabet =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789+/=";

    std::optional<std::string> base64_encode_data(const std::optional<Bytes>& data) const;
    std::optional<Bytes> base64_decode(const std::optional<std::string>& str) const;
    // Base64 of the PKCS#1 v1.5 encryption of the text's UTF-8 bytes.
    std::optional<std::string> encryptString(const std::optional<std::string>& str,
                                             const std::optional<std::string>& publicKey) const;
    std::optional<Bytes> encryptData(const std::optional<Bytes>& data, const std::optional<std::string>& publicKey) const;
    // Takes the key over and releases it.
    std::optional<Bytes> encryptData(const Bytes& data, KeyRef keyRef) const;
    // Exactly `length` characters of randomAlphabet from the secure random source; nothing when
    // that source fails.
    std::optional<std::string> randomStringOfLength(uint64_t length) const;

    // Imports the public key (replacing the stored one) and answers a handle on it; nothing when
    // the text is no RSA public key in SubjectPublicKeyInfo form.
    static KeyRef addPublicKey(const std::string& key);
    // The RSAPublicKey inside a SubjectPublicKeyInfo of rsaEncryption.
    static std::optional<Bytes> stripPublicKeyHeader(const std::optional<Bytes>& d_key);
    // The RSAPublicKey bytes a PEM text holds, checked as above; no store is touched.
    static std::optional<Bytes> publicKeyBytes(const std::string& key);
    // SHA-256 of publicKeyBytes in lower-case hex: the same for every text form of one key.
    static std::optional<std::string> fingerprint(const std::string& key);
};

}  // namespace tools
