#include "tools/entities/RSA.h"

#include <array>

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include "platform/foundation/Console.h"
#include "platform/security/SecureStore.h"
#include "tools/extensions/Base64.h"
#include "tools/extensions/Utf8.h"

namespace tools {

namespace {

const char* const beginMarker = "-----BEGIN PUBLIC KEY-----";
const char* const endMarker = "-----END PUBLIC KEY-----";
const char* const beginRsaPrivateMarker = "-----BEGIN RSA PRIVATE KEY-----";
const char* const endRsaPrivateMarker = "-----END RSA PRIVATE KEY-----";
const char* const beginPrivateMarker = "-----BEGIN PRIVATE KEY-----";
const char* const endPrivateMarker = "-----END PRIVATE KEY-----";

// rsaEncryption (1.2.840.113549.1.1.1) with NULL parameters.
const std::array<uint8_t, 15> rsaAlgorithm = {0x30, 0x0D, 0x06, 0x09, 0x2A, 0x86, 0x48, 0x86,
                                              0xF7, 0x0D, 0x01, 0x01, 0x01, 0x05, 0x00};

struct ContextRelease {
    void operator()(EVP_PKEY_CTX* ctx) const { EVP_PKEY_CTX_free(ctx); }
};

// The text between the begin and end line, or nothing when either is missing.
std::optional<std::string> between(const std::string& key, const char* begin, const char* end) {
    const auto at = key.find(begin);
    if (at == std::string::npos) return std::nullopt;
    const auto start = at + std::char_traits<char>::length(begin);
    const auto stop = key.find(end, start);
    if (stop == std::string::npos) return std::nullopt;
    return key.substr(start, stop - start);
}

std::string withoutBlanks(const std::string& body) {
    std::string out;
    out.reserve(body.size());
    for (char c : body)
        if (c != '\r' && c != '\n' && c != '\t' && c != ' ') out += c;
    return out;
}

// The base64 body between the markers, or the whole text without markers, white space removed.
std::string pemBody(const std::string& key) { return withoutBlanks(between(key, beginMarker, endMarker).value_or(key)); }

// Skips a DER length at `i` (short or long form); false when it runs past the end.
bool skipLength(const std::vector<uint8_t>& der, std::size_t& i) {
    if (i >= der.size()) return false;
    const uint8_t first = der[i++];
    if (first > 0x80) i += first - 0x80;
    return i <= der.size();
}

// Reads a DER length at `i` into `length` (short or long form, at most four bytes).
bool readLength(const std::vector<uint8_t>& der, std::size_t& i, std::size_t& length) {
    if (i >= der.size()) return false;
    const uint8_t first = der[i++];
    if (first < 0x80) {
        length = first;
        return true;
    }
    const std::size_t count = first & 0x7F;
    if (count == 0 || count > 4 || der.size() - i < count) return false;
    length = 0;
    for (std::size_t k = 0; k < count; ++k) length = (length << 8) | der[i++];
    return true;
}

RSA::KeyRef keyFromRsaPublicKey(const std::vector<uint8_t>& der) {
    const unsigned char* p = der.data();
    EVP_PKEY* key = d2i_PublicKey(EVP_PKEY_RSA, nullptr, &p, static_cast<long>(der.size()));
    return RSA::KeyRef(key);
}

RSA::KeyRef keyFromRsaPrivateKey(const std::vector<uint8_t>& der) {
    const unsigned char* p = der.data();
    EVP_PKEY* key = d2i_PrivateKey(EVP_PKEY_RSA, nullptr, &p, static_cast<long>(der.size()));
    return RSA::KeyRef(key);
}

bool isPrivate(EVP_PKEY* key) {
    BIGNUM* d = nullptr;
    const bool found = EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_RSA_D, &d) == 1;
    BN_clear_free(d);
    return found;
}

// Imports DER key bytes under `tag`, replacing the item stored before, and answers a handle on
// the stored key.
RSA::KeyRef store(const char* tag, const std::vector<uint8_t>& der, RSA::KeyRef (*parse)(const std::vector<uint8_t>&)) {
    auto& secure = platform::SecureStore::sharedInstance();
    secure.remove(tag);
    if (secure.setData(tag, der)) return nullptr;
    auto stored = secure.data(tag);
    if (!stored) return nullptr;
    return parse(*stored);
}

void logBlockFailure() { platform::Console::logger("Tools")->info("{}", "SecKeyEncrypt fail. Error Code: -1"); }

}  // namespace

void RSA::KeyRelease::operator()(evp_pkey_st* key) const { EVP_PKEY_free(key); }

std::optional<std::string> RSA::base64_encode_data(const std::optional<Bytes>& data) const {
    if (!data) return std::nullopt;
    return Base64::encode(*data, false);
}

std::optional<RSA::Bytes> RSA::base64_decode(const std::optional<std::string>& str) const {
    if (!str) return std::nullopt;
    return Base64::decode(*str);
}

std::optional<std::string> RSA::encryptString(const std::optional<std::string>& str,
                                              const std::optional<std::string>& publicKey) const {
    if (!str) return std::nullopt;
    auto encrypted = encryptData(Bytes(str->begin(), str->end()), publicKey);
    if (!encrypted) return std::nullopt;
    return base64_encode_data(encrypted);
}

std::optional<std::string> RSA::encryptStringPrivateKey(const std::optional<std::string>& str,
                                                        const std::optional<std::string>& privateKey) const {
    if (!str) return std::nullopt;
    auto encrypted = encryptDataPrivateKey(Bytes(str->begin(), str->end()), privateKey);
    if (!encrypted) return std::nullopt;
    return base64_encode_data(encrypted);
}

namespace {

std::optional<std::string> utf8Text(const std::optional<std::vector<uint8_t>>& bytes) {
    if (!bytes) return std::nullopt;
    std::string text(bytes->begin(), bytes->end());
    if (!Utf8::isValid(text)) return std::nullopt;
    return text;
}

}  // namespace

std::optional<std::string> RSA::decryptString(const std::optional<std::string>& str,
                                              const std::optional<std::string>& privateKey) const {
    auto data = base64_decode(str);
    if (!data) return std::nullopt;
    return utf8Text(decryptData(*data, privateKey));
}

std::optional<std::string> RSA::decryptStringPublicKey(const std::optional<std::string>& str,
                                                       const std::optional<std::string>& publicKey) const {
    auto data = base64_decode(str);
    if (!data) return std::nullopt;
    return utf8Text(decryptDataPublicKey(*data, publicKey));
}

std::optional<RSA::Bytes> RSA::encryptData(const std::optional<Bytes>& data, const std::optional<std::string>& publicKey) {
    if (!data || !publicKey) return std::nullopt;
    auto keyRef = addPublicKey(*publicKey);
    if (!keyRef) return std::nullopt;
    return encryptData(*data, std::move(keyRef), false);
}

std::optional<RSA::Bytes> RSA::encryptDataPrivateKey(const std::optional<Bytes>& data,
                                                     const std::optional<std::string>& privateKey) {
    if (!data || !privateKey) return std::nullopt;
    auto keyRef = addPrivateKey(*privateKey);
    if (!keyRef) return std::nullopt;
    return encryptData(*data, std::move(keyRef), true);
}

std::optional<RSA::Bytes> RSA::decryptData(const std::optional<Bytes>& data, const std::optional<std::string>& privateKey) {
    if (!data || !privateKey) return std::nullopt;
    auto keyRef = addPrivateKey(*privateKey);
    if (!keyRef) return std::nullopt;
    return decryptData(*data, std::move(keyRef));
}

std::optional<RSA::Bytes> RSA::decryptDataPublicKey(const std::optional<Bytes>& data,
                                                    const std::optional<std::string>& publicKey) {
    if (!data || !publicKey) return std::nullopt;
    auto keyRef = addPublicKey(*publicKey);
    if (!keyRef) return std::nullopt;
    return decryptData(*data, std::move(keyRef));
}

std::optional<RSA::Bytes> RSA::encryptData(const Bytes& data, KeyRef keyRef, bool isSign) {
    if (!keyRef) return std::nullopt;
    const int blockSize = EVP_PKEY_get_size(keyRef.get());
    const std::size_t chunk = blockSize > 11 ? static_cast<std::size_t>(blockSize - 11) : 0;
    std::unique_ptr<EVP_PKEY_CTX, ContextRelease> ctx(EVP_PKEY_CTX_new(keyRef.get(), nullptr));
    // Signing raw (no digest) with PKCS#1 v1.5 is the private-key direction of the block cipher.
    const bool ready = chunk != 0 && ctx &&
                       (isSign ? EVP_PKEY_sign_init(ctx.get()) : EVP_PKEY_encrypt_init(ctx.get())) == 1 &&
                       EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) == 1;
    if (!ready) return std::nullopt;
    Bytes result;
    for (std::size_t offset = 0; offset < data.size(); offset += chunk) {
        const std::size_t length = std::min(chunk, data.size() - offset);
        Bytes block(static_cast<std::size_t>(blockSize));
        std::size_t written = block.size();
        const int status = isSign ? EVP_PKEY_sign(ctx.get(), block.data(), &written, data.data() + offset, length)
                                  : EVP_PKEY_encrypt(ctx.get(), block.data(), &written, data.data() + offset, length);
        if (status != 1) {
            logBlockFailure();
            return std::nullopt;
        }
        result.insert(result.end(), block.begin(), block.begin() + static_cast<std::ptrdiff_t>(written));
    }
    return result;
}

std::optional<RSA::Bytes> RSA::decryptData(const Bytes& data, KeyRef keyRef) {
    if (!keyRef) return std::nullopt;
    const int size = EVP_PKEY_get_size(keyRef.get());
    if (size <= 0) return std::nullopt;
    const auto blockSize = static_cast<std::size_t>(size);
    // Blocks made with the public key open with the private one; blocks signed with the private
    // key are recovered with the public one. OpenSSL checks the padding of each block: a block
    // whose padding is wrong fails instead of yielding whatever bytes follow a zero.
    const bool withPrivate = isPrivate(keyRef.get());
    std::unique_ptr<EVP_PKEY_CTX, ContextRelease> ctx(EVP_PKEY_CTX_new(keyRef.get(), nullptr));
    const bool ready = ctx &&
                       (withPrivate ? EVP_PKEY_decrypt_init(ctx.get()) : EVP_PKEY_verify_recover_init(ctx.get())) == 1 &&
                       EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) == 1;
    if (!ready) return std::nullopt;
    Bytes result;
    for (std::size_t offset = 0; offset < data.size(); offset += blockSize) {
        const std::size_t length = std::min(blockSize, data.size() - offset);
        Bytes block(blockSize);
        std::size_t written = block.size();
        const int status = withPrivate
                               ? EVP_PKEY_decrypt(ctx.get(), block.data(), &written, data.data() + offset, length)
                               : EVP_PKEY_verify_recover(ctx.get(), block.data(), &written, data.data() + offset, length);
        if (status != 1) {
            logBlockFailure();
            return std::nullopt;
        }
        result.insert(result.end(), block.begin(), block.begin() + static_cast<std::ptrdiff_t>(written));
    }
    return result;
}

std::optional<std::string> RSA::randomStringOfLength(uint64_t length) const {
    std::string out;
    out.reserve(length);
    const std::size_t alphabetLength = std::char_traits<char>::length(randomAlphabet);
    std::array<uint32_t, 64> draws{};
    while (out.size() < length) {
        if (RAND_bytes(reinterpret_cast<unsigned char*>(draws.data()), static_cast<int>(sizeof(draws))) != 1)
            return std::nullopt;
        for (uint32_t draw : draws) {
            if (out.size() == length) break;
            out += randomAlphabet[draw % alphabetLength];
        }
    }
    return out;
}

std::optional<RSA::Bytes> RSA::stripPublicKeyHeader(const std::optional<Bytes>& d_key) {
    if (!d_key || d_key->empty()) return std::nullopt;
    const auto& der = *d_key;
    std::size_t i = 0;
    if (der[i++] != 0x30) return std::nullopt;
    if (!skipLength(der, i)) return std::nullopt;
    if (der.size() - i < rsaAlgorithm.size()) return std::nullopt;
    for (uint8_t expected : rsaAlgorithm)
        if (der[i++] != expected) return std::nullopt;
    if (i >= der.size() || der[i++] != 0x03) return std::nullopt;
    if (!skipLength(der, i)) return std::nullopt;
    if (i >= der.size() || der[i++] != 0x00) return std::nullopt;
    return Bytes(der.begin() + static_cast<std::ptrdiff_t>(i), der.end());
}

std::optional<RSA::Bytes> RSA::stripPrivateKeyHeader(const std::optional<Bytes>& d_key) {
    if (!d_key || d_key->empty()) return std::nullopt;
    const auto& der = *d_key;
    std::size_t i = 0;
    std::size_t length = 0;
    // PrivateKeyInfo: SEQUENCE { INTEGER 0, AlgorithmIdentifier rsaEncryption, OCTET STRING key }.
    if (der[i++] != 0x30 || !readLength(der, i, length)) return std::nullopt;
    if (der.size() - i < 3 || der[i] != 0x02 || der[i + 1] != 0x01 || der[i + 2] != 0x00) return std::nullopt;
    i += 3;
    if (der.size() - i < rsaAlgorithm.size()) return std::nullopt;
    for (uint8_t expected : rsaAlgorithm)
        if (der[i++] != expected) return std::nullopt;
    if (i >= der.size() || der[i++] != 0x04 || !readLength(der, i, length)) return std::nullopt;
    if (length > der.size() - i) return std::nullopt;
    return Bytes(der.begin() + static_cast<std::ptrdiff_t>(i), der.begin() + static_cast<std::ptrdiff_t>(i + length));
}

std::optional<RSA::Bytes> RSA::privateKeyBytes(const std::string& key) {
    // A PKCS#1 text holds the RSAPrivateKey itself; a PKCS#8 one wraps it.
    std::optional<Bytes> der;
    if (auto pkcs1 = between(key, beginRsaPrivateMarker, endRsaPrivateMarker)) {
        der = Base64::decode(withoutBlanks(*pkcs1));
    } else {
        der = stripPrivateKeyHeader(Base64::decode(withoutBlanks(between(key, beginPrivateMarker, endPrivateMarker).value_or(key))));
    }
    if (!der || der->empty() || !keyFromRsaPrivateKey(*der)) return std::nullopt;
    return der;
}

std::optional<RSA::Bytes> RSA::publicKeyBytes(const std::string& key) {
    auto stripped = stripPublicKeyHeader(Base64::decode(pemBody(key)));
    // The header check alone would pass any bytes after it: the key itself must parse too.
    if (!stripped || !keyFromRsaPublicKey(*stripped)) return std::nullopt;
    return stripped;
}

RSA::KeyRef RSA::privateKeyRef(const std::string& key) {
    auto der = privateKeyBytes(key);
    if (!der) return nullptr;
    return keyFromRsaPrivateKey(*der);
}

RSA::KeyRef RSA::addPublicKey(const std::string& key) {
    auto der = publicKeyBytes(key);
    if (!der) return nullptr;
    // One item per tag: an import always replaces the key stored before.
    return store(publicKeyTag, *der, keyFromRsaPublicKey);
}

RSA::KeyRef RSA::addPrivateKey(const std::string& key) {
    auto der = privateKeyBytes(key);
    if (!der) return nullptr;
    return store(privateKeyTag, *der, keyFromRsaPrivateKey);
}

std::optional<std::string> RSA::fingerprint(const std::string& key) {
    auto der = publicKeyBytes(key);
    if (!der) return std::nullopt;
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    if (EVP_Digest(der->data(), der->size(), digest.data(), &length, EVP_sha256(), nullptr) != 1) return std::nullopt;
    static const char* const hex = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < length; ++i) {
        out += hex[digest[i] >> 4];
        out += hex[digest[i] & 0x0F];
    }
    return out;
}

}  // namespace tools
