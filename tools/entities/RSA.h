#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct evp_pkey_st;

namespace tools {

// RSA keys given as PEM text, imported into the secure store under a fixed tag per kind, and
// PKCS#1 v1.5 operations block by block with them: encryption with the public key (the back
// end's, which wraps the per-install secret), decryption with the private key, and the signing
// form of both directions. Also base64 and random texts. Absent answers stand for every failure;
// nothing here throws.
//
// Where two forms of one operation differ only in the kind of key, the form for the other kind
// carries the kind in its name (encryptStringPrivateKey beside encryptString).
class RSA {
public:
    using Bytes = std::vector<uint8_t>;
    struct KeyRelease {
        void operator()(evp_pkey_st* key) const;
    };
    // A key handle; releasing it frees the key.
    using KeyRef = std::unique_ptr<evp_pkey_st, KeyRelease>;

    static constexpr const char* publicKeyTag = "com.halvorn.tools.publicKey";
    static constexpr const char* privateKeyTag = "com.halvorn.tools.privateKey";
    // Letters, digits, '+', '/' and '='.
    static constexpr const char* randomAlphabet =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789+/=";

    std::optional<std::string> base64_encode_data(const std::optional<Bytes>& data) const;
    std::optional<Bytes> base64_decode(const std::optional<std::string>& str) const;
    // Base64 of the PKCS#1 v1.5 encryption of the text's UTF-8 bytes.
    std::optional<std::string> encryptString(const std::optional<std::string>& str,
                                             const std::optional<std::string>& publicKey) const;
    // The same with the private key, in the signing form of PKCS#1 v1.5.
    std::optional<std::string> encryptStringPrivateKey(const std::optional<std::string>& str,
                                                       const std::optional<std::string>& privateKey) const;
    // The UTF-8 text inside a base64 text of blocks made with the public key; nothing when a step
    // fails or the bytes are not UTF-8.
    std::optional<std::string> decryptString(const std::optional<std::string>& str,
                                             const std::optional<std::string>& privateKey) const;
    // The same for blocks made with the private key (encryptStringPrivateKey).
    std::optional<std::string> decryptStringPublicKey(const std::optional<std::string>& str,
                                                      const std::optional<std::string>& publicKey) const;

    static std::optional<Bytes> encryptData(const std::optional<Bytes>& data, const std::optional<std::string>& publicKey);
    static std::optional<Bytes> encryptDataPrivateKey(const std::optional<Bytes>& data,
                                                      const std::optional<std::string>& privateKey);
    static std::optional<Bytes> decryptData(const std::optional<Bytes>& data, const std::optional<std::string>& privateKey);
    static std::optional<Bytes> decryptDataPublicKey(const std::optional<Bytes>& data,
                                                     const std::optional<std::string>& publicKey);
    // Blocks of (key size - 11) bytes, each PKCS#1 v1.5 encrypted with a public key or, with
    // isSign, signed raw with a private key. Takes the key over and releases it.
    static std::optional<Bytes> encryptData(const Bytes& data, KeyRef keyRef, bool isSign = false);
    // Blocks of the key size, each decrypted with a private key or recovered with a public one;
    // the PKCS#1 v1.5 padding of every block is checked. Takes the key over and releases it.
    static std::optional<Bytes> decryptData(const Bytes& data, KeyRef keyRef);
    // Exactly `length` characters of randomAlphabet from the secure random source; nothing when
    // that source fails.
    std::optional<std::string> randomStringOfLength(uint64_t length) const;

    // Imports the public key (replacing the stored one) and answers a handle on it; nothing when
    // the text is no RSA public key in SubjectPublicKeyInfo form.
    static KeyRef addPublicKey(const std::string& key);
    // The same for a private key in PKCS#8 ("PRIVATE KEY") or PKCS#1 ("RSA PRIVATE KEY") form.
    static KeyRef addPrivateKey(const std::string& key);
    // The RSAPublicKey inside a SubjectPublicKeyInfo of rsaEncryption.
    static std::optional<Bytes> stripPublicKeyHeader(const std::optional<Bytes>& d_key);
    // The RSAPrivateKey inside a PKCS#8 PrivateKeyInfo of rsaEncryption.
    static std::optional<Bytes> stripPrivateKeyHeader(const std::optional<Bytes>& d_key);
    // The RSAPublicKey bytes a PEM text holds, checked as above; no store is touched.
    static std::optional<Bytes> publicKeyBytes(const std::string& key);
    // The RSAPrivateKey bytes a PEM text holds, checked to parse; no store is touched.
    static std::optional<Bytes> privateKeyBytes(const std::string& key);
    // A handle on the private key a PEM text holds (the forms addPrivateKey takes); no store is
    // touched. Null when the text holds no RSA private key.
    static KeyRef privateKeyRef(const std::string& key);
    // SHA-256 of publicKeyBytes in lower-case hex: the same for every text form of one key.
    static std::optional<std::string> fingerprint(const std::string& key);
};

}  // namespace tools
