#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Data.h"
#include "tools/entities/RSA.h"

struct evp_cipher_ctx_st;
struct evp_cipher_st;

namespace tools {

class EncryptedEntity;

// Turns a payload text into a new, unsaved encrypted record: AES-128-CBC with PKCS#7 padding and a
// fresh random IV under the per-install secret, beside that secret wrapped with the back end's RSA
// public key. The secret lives in the secure store and never reaches a log line or an error text.
// With the matching private key loaded it reads such a record back (what the back end does).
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
    // Stored unchanged; the key is checked when a secret is unwrapped with it.
    void loadPrivateKey(const std::optional<std::string>& fromKey);
    std::string thisPrivateKey() const { return privateKey_.value_or(""); }

    // A filled record, not yet stored; throws ToolsExceptions.
    std::shared_ptr<EncryptedEntity> encryptAES(const std::optional<std::string>& thisMessage);
    // IV (16 random bytes) followed by the ciphertext; nothing when the random source or the
    // cipher fails, or the key holds fewer than 16 bytes.
    std::optional<Bytes> encryptAES(const Bytes& data, const Bytes& keyData);
    // The base64 wrap of the message under the public key. Throws when either is absent or the
    // key text is not an RSA public key; nothing when the RSA operation itself fails.
    std::optional<std::string> encryptRSA(const std::optional<std::string>& thisMessage);
    // The text inside a wrapped text, with the private key. Throws when either is absent; nothing
    // when the key or the blocks are refused or the text is not UTF-8.
    std::optional<std::string> decryptRSA(const std::optional<std::string>& thisMessage);
    // The payload text of a record (NUL characters removed), with the private key. Throws when the
    // record or the key is absent or the secret cannot be unwrapped; nothing when the data does
    // not decode, the secret does not unwrap or the payload does not decrypt to UTF-8 text.
    std::optional<std::string> decryptAES(const std::shared_ptr<EncryptedEntity>& forEntity);
    // The same for a record as it was uploaded, its data and wrapped secret texts, touching neither
    // the record store nor the secure store: what a back end holds. Throws when the private key is
    // absent; nothing when the secret does not unwrap or the data does not decrypt to UTF-8 text.
    std::optional<std::string> decryptAES(const std::string& data, const std::string& secret);
    // The plain bytes of an encrypted payload (IV, then ciphertext) under the first 16 key bytes;
    // nothing when the input holds no IV, the key is short or the padding is wrong.
    std::optional<Bytes> decryptAES(const Bytes& data, const Bytes& keyData);
    std::string generateSecret();

    static Bytes convertStringToData(const std::string& from) { return Bytes(from.begin(), from.end()); }
    static std::string convertDataToString(const Bytes& from) { return std::string(from.begin(), from.end()); }
    static platform::Data convertDataToNsData(const Bytes& from) { return platform::Data{from}; }
    static Bytes convertNsDataToData(const platform::Data& from) { return from.bytes; }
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
    // Writes ivLength fresh random bytes; false when the random source fails.
    bool takeIv(uint8_t* iv);
    // An AES step's status: 0 is success.
    static bool isOperationSuccessful(long long cryptStatus) { return cryptStatus == 0; }
    // The output room an AES step is given: one block more than its input.
    static std::size_t getDataLength(const Bytes& data) { return data.size() + 16; }
    std::shared_ptr<EncryptedEntity> createEncryptedEntity(const Bytes& with);
    // The payload text of decoded data under an unwrapped secret (cleansed here).
    std::optional<std::string> payloadText(const std::optional<Bytes>& data, std::string secret);
    std::optional<std::string> getEncryptedSecret();
    std::optional<std::string> currentKeyFingerprint();

    std::optional<std::string> userId_;
    Bytes secretKey_;
    std::optional<std::string> publicKey_;
    std::optional<std::string> privateKey_;
    RSA rsa_;
    std::unique_ptr<evp_cipher_st, CipherRelease> aes_;
    std::unique_ptr<evp_cipher_ctx_st, CipherRelease> cipher_;
    std::array<uint8_t, keyLength> keyInUse_{};  // the key the context holds while encryptKeyed_
    bool encryptKeyed_ = false;
    Bytes ivPool_;
    std::size_t ivPoolUsed_ = 0;
    // The fingerprint of the last public-key text seen, so records do not parse the key each time.
    std::optional<std::pair<std::string, std::optional<std::string>>> fingerprintCache_;
};

}  // namespace tools
