/*
 * Encrypts payload texts into records and reads them back, with one symmetric secret per install
 * that travels beside the data under RSA. For writing, setSecretKey and loadPublicKey come first;
 * then the text overload of encryptAES runs the AES step, and createEncryptedEntity adds the user,
 * the time and the wrapped secret, which is cached in the user defaults. For reading,
 * loadPrivateKey comes first; both record overloads of decryptAES unwrap the secret and end in
 * payloadText. The AES steps share one cipher context and one pool of IVs without a lock, so calls
 * on the same manager must not overlap.
 */
#include "tools/entities/SecurityManager.h"

#include <algorithm>

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include "platform/foundation/Console.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/security/SecureStore.h"
#include "tools/entities/EncryptedEntity.h"
#include "tools/extensions/Base64.h"
#include "tools/extensions/DateExtension.h"
#include "tools/extensions/Utf8.h"
#include "tools/vocabulary/ToolsExceptions.h"

namespace tools {

namespace {

std::shared_ptr<platform::ConsoleLogger> securityManagerLog() { return platform::Console::logger("Tools"); }

// Reads std::current_exception, so it has to be called from inside a catch block.
std::string securityManagerCaught() { return ToolsExceptions::describe(std::current_exception()); }

// OpenSSL's last error code as the status of a failed step (never 0).
long long failureStatus() {
    const unsigned long code = ERR_get_error();
    // ERR_get_error takes a single entry off the thread's queue. The rest is cleared so that a
    // later failure does not report leftovers from this one.
    ERR_clear_error();
    // An empty queue gives -1, because 0 would make isOperationSuccessful read the failed step as
    // a success.
    return code == 0 ? -1 : static_cast<long long>(code);
}

// The argument completes the sentence and must end in its preposition: "moved into" gives "The
// secret could not be moved into the secure store."
ToolsExceptions secretStoreError(const std::string& what) {
    return ToolsExceptions(ToolsExceptions::AesSecretKey, "The secret could not be " + what + " the secure store.");
}

}  // namespace

// Defined here because the header just forward-declares the OpenSSL structs; the two overloads let
// one deleter type serve both smart pointers.
void SecurityManager::CipherRelease::operator()(evp_cipher_ctx_st* ctx) const { EVP_CIPHER_CTX_free(ctx); }
void SecurityManager::CipherRelease::operator()(evp_cipher_st* cipher) const { EVP_CIPHER_free(cipher); }

SecurityManager::SecurityManager() = default;
// keyInUse_ is a raw copy of key bytes outside OpenSSL's own context, so it is wiped by hand.
// OPENSSL_cleanse is used because a plain memset just before destruction may be optimised away.
SecurityManager::~SecurityManager() { OPENSSL_cleanse(keyInUse_.data(), keyInUse_.size()); }

// Both arguments are checked before either member is assigned, so a throw leaves the previous key
// and user id paired as they were.
void SecurityManager::loadPublicKey(const std::optional<std::string>& from, const std::optional<std::string>& forUser) {
    if (!from) throw ToolsExceptions(ToolsExceptions::RsaPublicKey, "key cannot be nil.");
    if (!forUser) throw ToolsExceptions(ToolsExceptions::UserId, "userId cannot be nil.");
    userId_ = forUser;
    publicKey_ = from;
}

void SecurityManager::loadPrivateKey(const std::optional<std::string>& fromKey) {
    if (!fromKey) throw ToolsExceptions(ToolsExceptions::RsaPublicKey, "key cannot be nil.");
    privateKey_ = fromKey;
}

// Tries three sources in order: the secure store, the legacy plain setting, then a newly generated
// secret. The cached wrap is dropped just in the last case, since a move keeps the same secret
// text.
void SecurityManager::setSecretKey() {
    auto& store = platform::SecureStore::sharedInstance();
    auto& defaults = platform::UserDefaults::standard();
    if (auto stored = store.string(secretKeyName)) {
        // A plain copy left behind by an interrupted move must not stay readable.
        if (defaults.hasKey(secretKeyName)) defaults.removeObject(secretKeyName);
        secretKey_ = convertStringToData(*stored);
        return;
    }
    // An older installation kept the secret as a plain setting: move it once.
    if (auto legacy = defaults.stringForKey(secretKeyName)) {
        // setString returns an error when it fails, so a true result here means failure. The plain
        // copy is removed after the write has succeeded; a stop between the two steps leaves both
        // copies, and the branch above clears the plain one on the next run.
        if (store.setString(secretKeyName, *legacy)) throw secretStoreError("moved into");
        defaults.removeObject(secretKeyName);
        secretKey_ = convertStringToData(*legacy);
        return;
    }
    std::string secret = generateSecret();
    // The cache must never wrap another secret than the stored one.
    if (defaults.hasKey(encryptedSecretKey)) defaults.removeObject(encryptedSecretKey);
    if (defaults.hasKey(encryptedSecretKeyFingerprint)) defaults.removeObject(encryptedSecretKeyFingerprint);
    // Written after the cache is cleared. The stored fingerprint tracks the public key, not the
    // secret, so in the other order an interruption could leave a wrap of an older secret that
    // getEncryptedSecret would still accept.
    const bool failed = store.setString(secretKeyName, secret).has_value();
    if (!failed) secretKey_ = convertStringToData(secret);
    // Wiped before the throw below, so that the local copy is cleared on failure as well as on
    // success.
    OPENSSL_cleanse(secret.data(), secret.size());
    if (failed) throw secretStoreError("written to");
}

// Asks for 128 characters although AES reads just the first 16 bytes; the whole text is what gets
// stored and wrapped.
std::string SecurityManager::generateSecret() {
    auto secret = rsa_.randomStringOfLength(secretKeySize);
    if (!secret) throw ToolsExceptions(ToolsExceptions::AesSecretKey, "The secure random source failed.");
    return *secret;
}

// ---- encryption ----

std::shared_ptr<EncryptedEntity> SecurityManager::encryptAES(const std::optional<std::string>& thisMessage) {
    if (!thisMessage) throw ToolsExceptions(ToolsExceptions::AesEncryption, "The message to encrypt cannot be nil.");
    // secretKey_ starts empty and is filled by setSecretKey alone, so that call has to succeed
    // before the first encryption.
    if (secretKey_.empty())
        throw ToolsExceptions(ToolsExceptions::AesEncryption, "You must set the secretKey before attempting AES encryption.");
    auto encrypted = encryptAES(convertStringToData(*thisMessage), secretKey_);
    if (!encrypted) throw ToolsExceptions(ToolsExceptions::AesEncryption, "The message could not be encrypted.");
    // Whatever goes wrong while the record is built leaves here as RsaEncryption, a missing user
    // id included; the original cause survives in the message text alone.
    try {
        return createEncryptedEntity(*encrypted);
    } catch (...) {
        throw ToolsExceptions(ToolsExceptions::RsaEncryption, "Failed to encrypt the entity's data with error " + securityManagerCaught() + ".");
    }
}

std::optional<SecurityManager::Bytes> SecurityManager::encryptAES(const Bytes& data, const Bytes& keyData) {
    // Room for the IV, the data and one block of padding. A 20-byte message gets 16 + 36 = 52
    // bytes; its ciphertext takes 32, so the result is cut to 48 at the end.
    Bytes buffer(ivLength + getDataLength(data), 0);
    if (!takeIv(buffer.data())) {
        securityManagerLog()->info("{}", "Initialization Vector Error #: " + std::to_string(failureStatus()));
        return std::nullopt;
    }
    // The key comparison and the copy into keyInUse_ below each read 16 bytes without checking the
    // size, so a shorter key must stop here.
    if (keyData.size() < keyLength) {
        securityManagerLog()->info("{}", "Error: -1");
        return std::nullopt;
    }
    EVP_CIPHER_CTX* ctx = cipherContext();
    // Both counts start at 0 because an empty message skips the update step. The final step then
    // writes one whole padding block right after the IV, 32 bytes in all.
    int written = 0;
    int last = 0;
    // The key schedule is kept while the key stays the same: only the IV is new then.
    const bool sameKey = encryptKeyed_ && CRYPTO_memcmp(keyInUse_.data(), keyData.data(), keyLength) == 0;
    // PKCS#7 padding is the cipher's default.
    const bool ok = ctx &&
                    (sameKey ? EVP_EncryptInit_ex(ctx, nullptr, nullptr, nullptr, buffer.data())
                             : EVP_EncryptInit_ex(ctx, aes_.get(), nullptr, keyData.data(), buffer.data())) == 1 &&
                    (data.empty() || EVP_EncryptUpdate(ctx, buffer.data() + ivLength, &written, data.data(),
                                                       static_cast<int>(data.size())) == 1) &&
                    EVP_EncryptFinal_ex(ctx, buffer.data() + ivLength + written, &last) == 1;
    const long long status = ok ? 0 : failureStatus();
    // A failed step leaves the context in an unknown state, so the flag drops and the next call
    // sets cipher and key again.
    encryptKeyed_ = isOperationSuccessful(status);
    if (!isOperationSuccessful(status)) {
        securityManagerLog()->info("{}", "Error: " + std::to_string(status));
        return std::nullopt;
    }
    if (!sameKey) std::copy_n(keyData.begin(), keyLength, keyInUse_.begin());
    buffer.resize(ivLength + static_cast<std::size_t>(written + last));
    return buffer;
}

// Expects the layout encryptAES produces, IV first. An input of exactly 16 bytes passes the size
// check but fails in the final step, because padded ciphertext has at least one block.
std::optional<SecurityManager::Bytes> SecurityManager::decryptAES(const Bytes& data, const Bytes& keyData) {
    // Without a whole IV there is nothing to decrypt.
    if (data.size() < ivLength || keyData.size() < keyLength) {
        securityManagerLog()->info("{}", "Error: -1");
        return std::nullopt;
    }
    Bytes buffer(getDataLength(data), 0);
    EVP_CIPHER_CTX* ctx = cipherContext();
    int written = 0;
    int last = 0;
    // For the 48-byte result of a 20-byte message this is 32: the update step holds back the last
    // block and writes 16 bytes, and the final step strips the padding and writes the other 4.
    const std::size_t length = data.size() - ivLength;
    // keyInUse_ still names the last encryption key. With the flag left set, the next encryptAES
    // under that key would skip keying, although the context no longer holds its encryption
    // schedule.
    encryptKeyed_ = false;  // the context is set up for decryption from here on
    const bool ok = ctx && EVP_DecryptInit_ex(ctx, aes_.get(), nullptr, keyData.data(), data.data()) == 1 &&
                    (length == 0 || EVP_DecryptUpdate(ctx, buffer.data(), &written, data.data() + ivLength,
                                                      static_cast<int>(length)) == 1) &&
                    EVP_DecryptFinal_ex(ctx, buffer.data() + written, &last) == 1;
    const long long status = ok ? 0 : failureStatus();
    if (!isOperationSuccessful(status)) {
        securityManagerLog()->info("{}", "Error: " + std::to_string(status));
        return std::nullopt;
    }
    buffer.resize(static_cast<std::size_t>(written + last));
    return buffer;
}

std::optional<std::string> SecurityManager::decryptAES(const std::shared_ptr<EncryptedEntity>& forEntity) {
    if (!forEntity) throw ToolsExceptions(ToolsExceptions::AesDecryption, "The entity cannot be nil.");
    if (!privateKey_) throw ToolsExceptions(ToolsExceptions::AesDecryption, "The private key cannot be nil.");
    // A failed decode is not tested here: payloadText receives the empty optional and answers
    // nothing after wiping the key.
    auto data = rsa_.base64_decode(forEntity->thisData());
    std::optional<std::string> secret;
    try {
        secret = decryptRSA(forEntity->thisSecret());
    } catch (...) {
        throw ToolsExceptions(ToolsExceptions::RsaDecryption, "Failed to decrypt the secret with error " + securityManagerCaught() + ".");
    }
    if (!secret) return std::nullopt;
    return payloadText(data, std::move(*secret));
}

// Does the unwrapping itself instead of calling decryptRSA, so that the intermediate bytes can be
// wiped. A private key that does not parse gives nothing here, not an exception.
std::optional<std::string> SecurityManager::decryptAES(const std::string& data, const std::string& secret) {
    if (!privateKey_) throw ToolsExceptions(ToolsExceptions::AesDecryption, "The private key cannot be nil.");
    auto wrapped = rsa_.base64_decode(secret);
    auto key = RSA::privateKeyRef(*privateKey_);
    if (!wrapped || !key) return std::nullopt;
    auto unwrapped = RSA::decryptData(*wrapped, std::move(key));
    if (!unwrapped) return std::nullopt;
    std::string secretText = convertDataToString(*unwrapped);
    // The conversion above copied the bytes, so this buffer and secretText each need their own
    // wipe.
    OPENSSL_cleanse(unwrapped->data(), unwrapped->size());
    // The wrapped secret is a text, as decryptRSA reads it.
    if (!Utf8::isValid(secretText)) {
        OPENSSL_cleanse(secretText.data(), secretText.size());
        return std::nullopt;
    }
    return payloadText(rsa_.base64_decode(data), std::move(secretText));
}

// Takes the secret by value so that it can wipe its own copy; callers move theirs in. The key
// bytes are the characters of the secret, taken one for one.
std::optional<std::string> SecurityManager::payloadText(const std::optional<Bytes>& data, std::string secret) {
    Bytes key = convertStringToData(secret);
    OPENSSL_cleanse(secret.data(), secret.size());
    if (!data) {
        OPENSSL_cleanse(key.data(), key.size());
        return std::nullopt;
    }
    auto plain = decryptAES(*data, key);
    OPENSSL_cleanse(key.data(), key.size());
    if (!plain) return std::nullopt;
    // Goes through base64 and back, which returns the same bytes when they are valid UTF-8 and an
    // empty text otherwise.
    std::string text = convertDecryptedMessageDataToDecodedBase64NsString(*plain);
    // An empty text here means bytes that are not UTF-8 (or an empty payload: the same answer).
    if (text.empty() && !plain->empty()) return std::nullopt;
    // NUL is valid UTF-8 and so passes the check above. A payload made of NULs alone therefore
    // gives an empty text, not nothing.
    text.erase(std::remove(text.begin(), text.end(), '\0'), text.end());
    return text;
}

bool SecurityManager::takeIv(uint8_t* iv) {
    // The random source is asked for many IVs at once: one call per payload cost as much as the
    // cipher. Every IV is still fresh secure random bytes, used once.
    if (ivPoolUsed_ + ivLength > ivPool_.size()) {
        // Holds 64 IVs, 1024 bytes. The pool starts empty, so the first call fills it, and the
        // 65th finds 1024 + 16 > 1024 and fills it again.
        ivPool_.resize(ivLength * 64);
        if (RAND_bytes(ivPool_.data(), static_cast<int>(ivPool_.size())) != 1) {
            // Marks the pool as used up, so the next call asks the random source again instead of
            // handing out bytes from a failed fill.
            ivPoolUsed_ = ivPool_.size();
            return false;
        }
        ivPoolUsed_ = 0;
    }
    std::copy_n(ivPool_.begin() + static_cast<std::ptrdiff_t>(ivPoolUsed_), ivLength, iv);
    ivPoolUsed_ += ivLength;
    return true;
}

// A handle that cannot be made stays null and is tried again on the next call. The returned
// pointer still belongs to cipher_, so callers must not free it.
EVP_CIPHER_CTX* SecurityManager::cipherContext() {
    // One context and one fetched cipher per manager: making them is most of what a small AES
    // call costs. Every use sets key and IV afresh.
    if (!aes_) aes_.reset(EVP_CIPHER_fetch(nullptr, "AES-128-CBC", nullptr));
    if (!cipher_) cipher_.reset(EVP_CIPHER_CTX_new());
    return aes_ && cipher_ ? cipher_.get() : nullptr;
}

// Callers get a complete record or an exception: a throw at any step drops the partly filled
// entity.
std::shared_ptr<EncryptedEntity> SecurityManager::createEncryptedEntity(const Bytes& with) {
    std::shared_ptr<EncryptedEntity> entity;
    try {
        entity = std::make_shared<EncryptedEntity>();
    } catch (...) {
        throw ToolsExceptions(ToolsExceptions::RsaEncryption, "Failed to encrypt the secret key with error " + securityManagerCaught() + ".");
    }
    if (!userId_) throw ToolsExceptions(ToolsExceptions::UserId, "userId cannot be nil.");
    // The store hands out the key inside the insert's own transaction (a key looked up here could
    // be taken by another writer first); 0 stands in until then.
    entity->setThisId(0);
    entity->setThisUserId(*userId_);
    entity->setThisTimeStamp(DateExtension::getTimeStamp());
    entity->setThisStatus(TransmissionStatus::local);
    entity->setThisData(convertEncryptedDataToBase64EncodedString(with));
    std::optional<std::string> secret;
    try {
        secret = getEncryptedSecret();
    } catch (...) {
        throw ToolsExceptions(ToolsExceptions::RsaEncryption, "Failed to encrypt the secret key with error " + securityManagerCaught() + ".");
    }
    // A record without its wrapped secret could never be read by the back end.
    if (!secret || secret->empty())
        throw ToolsExceptions(ToolsExceptions::RsaEncryption, "The secret key could not be encrypted with the public key.");
    entity->setThisSecret(*secret);
    return entity;
}

// The cache is compared by the full key text, so the setters need not reset it. A missing
// fingerprint is remembered too, and is not computed again until the text changes.
std::optional<std::string> SecurityManager::currentKeyFingerprint() {
    if (!publicKey_) return std::nullopt;
    if (!fingerprintCache_ || fingerprintCache_->first != *publicKey_)
        fingerprintCache_ = std::make_pair(*publicKey_, RSA::fingerprint(*publicKey_));
    return fingerprintCache_->second;
}

std::optional<std::string> SecurityManager::getEncryptedSecret() {
    auto& defaults = platform::UserDefaults::standard();
    auto cached = defaults.stringForKey(encryptedSecretKey);
    // Tested for presence in the condition below because two empty optionals compare equal:
    // without that, a cached wrap with no stored fingerprint would match a key that yields none.
    auto fingerprint = currentKeyFingerprint();
    // The cache serves only while the key it was made with is still the key in use: after the
    // back end changes its key, records wrapped with the old one could not be read.
    if (cached && !cached->empty() && fingerprint && defaults.stringForKey(encryptedSecretKeyFingerprint) == fingerprint) {
        securityManagerLog()->info("{}", "Getting the stored secret");
        return cached;
    }
    std::optional<std::string> wrapped;
    try {
        std::string secret = convertDataToString(secretKey_);
        wrapped = encryptRSA(secret);
        OPENSSL_cleanse(secret.data(), secret.size());
    } catch (...) {
        throw ToolsExceptions(ToolsExceptions::RsaEncryption, "Failed to encrypt the secret key with error " + securityManagerCaught() + ".");
    }
    securityManagerLog()->info("{}", "Storing the secret...");
    securityManagerLog()->info("{}", "encrypted secret - ");
    // A wrap without a fingerprint is returned but not cached, since nothing could later tell
    // which key made it.
    if (wrapped && fingerprint) {
        // The wrap goes in before its fingerprint. In the reverse order, an interruption could
        // pair the new fingerprint with the old key's wrap, which the check above would accept.
        defaults.setString(encryptedSecretKey, *wrapped);
        defaults.setString(encryptedSecretKeyFingerprint, *fingerprint);
    }
    return wrapped;
}

std::optional<std::string> SecurityManager::encryptRSA(const std::optional<std::string>& thisMessage) {
    if (!thisMessage) throw ToolsExceptions(ToolsExceptions::RsaEncryption, "message cannot be nil.");
    if (!publicKey_)
        throw ToolsExceptions(ToolsExceptions::RsaEncryption,
                              "A public key must be loaded before attempting encryption, see loadPublicKey(String,String).");
    // loadPublicKey accepts any text, so a malformed key comes to light here and throws. A failed
    // RSA operation returns nothing instead, which createEncryptedEntity turns into an exception.
    auto key = RSA::addPublicKey(*publicKey_);
    if (!key)
        throw ToolsExceptions(ToolsExceptions::RsaPublicKey,
                              "The public key is not an RSA public key in PEM form (SubjectPublicKeyInfo).");
    auto encrypted = rsa_.encryptData(convertStringToData(*thisMessage), std::move(key));
    securityManagerLog()->info("{}", "Debug - EncryptedSecret ");
    if (!encrypted) return std::nullopt;
    return rsa_.base64_encode_data(encrypted);
}

std::optional<std::string> SecurityManager::decryptRSA(const std::optional<std::string>& thisMessage) {
    if (!thisMessage) throw ToolsExceptions(ToolsExceptions::RsaMessage, "message cannot be nil.");
    if (!privateKey_)
        throw ToolsExceptions(ToolsExceptions::RsaPrivateKey,
                              "A private key must be loaded before attempting decryption, see loadPrivateKey(String).");
    return rsa_.decryptString(thisMessage, privateKey_);
}

// ---- conversions ----

std::string SecurityManager::convertEncryptedDataToBase64EncodedString(const Bytes& from) const {
    // A failed encoding becomes an empty text, which callers cannot tell from the encoding of
    // empty input.
    return rsa_.base64_encode_data(from).value_or("");
}

std::string SecurityManager::encodeToBase64(const Bytes& from) const { return convertEncryptedDataToBase64EncodedString(from); }

std::string SecurityManager::encodeToBase64(const std::string& from) const {
    return convertEncryptedDataToBase64EncodedString(convertStringToData(from));
}

std::string SecurityManager::convertNsDataToBase64EncodedNsString(const Bytes& from) { return Base64::encode(from, true); }

// An empty result has three causes: text that does not decode, bytes that are not UTF-8, or empty
// input. Callers who need to tell them apart must look at the input, as payloadText does.
std::string SecurityManager::decodeBase64(const std::string& from) {
    auto bytes = Base64::decode(from);
    if (!bytes) return "";
    std::string text = convertDataToString(*bytes);
    return Utf8::isValid(text) ? text : "";
}

// The net effect is a UTF-8 check. 100 bytes become 136 characters in three lines, and decoding
// drops the two CR LF pairs again.
std::string SecurityManager::convertDecryptedMessageDataToDecodedBase64NsString(const Bytes& from) {
    return decodeBase64(convertNsDataToBase64EncodedNsString(from));
}

}  // namespace tools
