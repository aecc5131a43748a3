#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tools/entities/RSA.h"

struct evp_cipher_ctx_st;
struct evp_cipher_st;

namespace tools {

class EncryptedEntity;

// Turns a payload text into a new, unsaved encrypted record: AES-128-CBC with PKCS#7 padding and a
// fresh random IV under the per-install secret, beside that secret wrapped with the back end's RSA
// public key. The secret lives in the secure store and never reaches a log line or an error text.
class SecurityManager {
public:
    using Bytes = std::vector<uint8_t>;

    static constexpr const char* secretKeyName = "secretKey";  // secure-store item and legacy plain key
    static constexpr const char* encryptedSecretKey = "userDefaultsEncryptedSecret";
    // Fingerprint of the public key the cached wrapped secret was made with.
    static constexpr const char* encryptedSecretKeyFingerprint = "userDefaultsEncryptedSecretKeyFingerprint";

    SecurityManager();
    ~SecurityManager();
    SecurityManager(const SecurityManager&) = delete;
    SecurityManager& operator=(const SecurityManager&) = delete;

    const std::optional<std::string>& thisUserId() const { return userId_; }
    void setThisUserId(std::optional<std::string> value) { userId_ = std::move(value); }
    // Stored unchanged; the key is checked when a secret is wrapped with it.
    std::string thisPublicKey() const { return publicKey_.value_or(""); }
    void setThisPublicKey(std::string value) { publicKey_ = std::move(value); }

    // Loads the per-install secret, moves a legacy plain one into the secure store, or makes a
    // new one. Throws AesSecretKey when the secure store fails; the secret then stays as it was.
    void setSecretKey();
    bool isReady() const { return publicKey_.has_value() && userId_.has_value(); }
    void loadPublicKey(const std::optional<std::string>& from, const std::optional<std::string>& forUser);

    // A filled record, not yet stored; throws ToolsExceptions.
    std::shared_ptr<EncryptedEntity> encryptAES(const std::optional<std::string>& thisMessage);
    // IV (16 random bytes) followed by the ciphertext; nothing when the random source or the
    // cipher fails, or the key holds fewer than 16 bytes.
    std::optional<Bytes> encryptAES(const Bytes& data, const Bytes& keyData);
    // The base64 wrap of the message under the public key. Throws when either is absent or the
    // key text is not an RSA public key; nothing when the RSA operation itself fails.
    std::optional<std::string> encryptRSA(const std::optional<std::string>& thisMessage);
    std::string generateSecret();

    static Bytes convertStringToData(const std::string& from) { return Bytes(from.begin(), from.end()); }
    static std::string convertDataToString(const Bytes& from) { return std::string(from.begin(), from.end()); }
    std::string convertEncryptedDataToBase64EncodedString(const Bytes& from) const;
    std::string encodeToBase64(const Bytes& from) const;
    std::string encodeToBase64(const std::string& from) const;
    // Lines of 64 characters joined by CR LF.
    static std::string convertNsDataToBase64EncodedNsString(const Bytes& from);
    // The decoded bytes as text; empty when the text does not decode.
    static std::string decodeBase64(const std::string& from);
    static std::string convertDecryptedMessageDataToDecodedBase64NsString(const Bytes& from);

    static constexpr uint64_t secretKeySize = 128;
    static constexpr std::size_t keyLength = 16;
    static constexpr std::size_t ivLength = 16;

private:
    struct CipherRelease {
        void operator()(evp_cipher_ctx_st* ctx) const;
        void operator()(evp_cipher_st* cipher) const;
    };
    // The reused cipher context; null when OpenSSL cannot make one.
    evp_cipher_ctx_st* cipherContext();
    std::shared_ptr<EncryptedEntity> createEncryptedEntity(const Bytes& with);
    std::optional<std::string> getEncryptedSecret();
    std::optional<std::string> currentKeyFingerprint();

    std::optional<std::string> userId_;
    Bytes secretKey_;
    std::optional<std::string> publicKey_;
    RSA rsa_;
    std::unique_ptr<evp_cipher_st, CipherRelease> aes_;
    std::unique_ptr<evp_cipher_ctx_st, CipherRelease> cipher_;
    // The fingerprint of the last public-key text seen, so records do not parse the key each time.
    std::optional<std::pair<std::string, std::optional<std::string>>> fingerprintCache_;
};

}  // namespace tools
