#include "tools/entities/RSA.h"

#include <array>

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include "platform/foundation/Console.h"
#include "platform/security/SecureStore.h"
#include "tools/extensions/Base64.h"

namespace tools {

namespace {

const char* const beginMarker = "-----BEGIN PUBLIC KEY-----";
const char* const endMarker = "-----END PUBLIC KEY-----";

// rsaEncryption (1.2.840.113549.1.1.1) with NULL parameters.
const std::array<uint8_t, 15> rsaAlgorithm = {0x30, 0x0D, 0x06, 0x09, 0x2A, 0x86, 0x48, 0x86,
                                              0xF7, 0x0D, 0x01, 0x01, 0x01, 0x05, 0x00};

struct ContextRelease {
    void operator()(EVP_PKEY_CTX* ctx) const { EVP_PKEY_CTX_free(ctx); }
};

// The base64 body between the markers, or the whole text without markers, white space removed.
std::string pemBody(const std::string& key) {
    std::string body = key;
    const auto begin = key.find(beginMarker);
    if (begin != std::string::npos) {
        const auto start = begin + std::char_traits<char>::length(beginMarker);
        const auto end = key.find(endMarker, start);
        if (end != std::string::npos) body = key.substr(start, end - start);
    }
    std::string out;
    out.reserve(body.size());
    for (char c : body)
        if (c != '\r' && c != '\n' && c != '\t' && c != ' ') out += c;
    return out;
}

// Skips a DER length at `i` (short or long form); false when it runs past the end.
bool skipLength(const std::vector<uint8_t>& der, std::size_t& i) {
    if (i >= der.size()) return false;
    const uint8_t first = der[i++];
    if (first > 0x80) i += first - 0x80;
    return i <= der.size();
}

RSA::KeyRef keyFromRsaPublicKey(const std::vector<uint8_t>& der) {
    const unsigned char* p = der.data();
    EVP_PKEY* key = d2i_PublicKey(EVP_PKEY_RSA, nullptr, &p, static_cast<long>(der.size()));
    return RSA::KeyRef(key);
}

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

std::optional<RSA::Bytes> RSA::encryptData(const std::optional<Bytes>& data, const std::optional<std::string>& publicKey) const {
    if (!data || !publicKey) return std::nullopt;
    auto keyRef = addPublicKey(*publicKey);
    if (!keyRef) return std::nullopt;
    return encryptData(*data, std::move(keyRef));
}

std::optional<RSA::Bytes> RSA::encryptData(const Bytes& data, KeyRef keyRef) const {
    if (!keyRef) return std::nullopt;
    const int blockSize = EVP_PKEY_get_size(keyRef.get());
    const std::size_t chunk = blockSize > 11 ? static_cast<std::size_t>(blockSize - 11) : 0;
    std::unique_ptr<EVP_PKEY_CTX, ContextRelease> ctx(EVP_PKEY_CTX_new(keyRef.get(), nullptr));
    if (chunk == 0 || !ctx || EVP_PKEY_encrypt_init(ctx.get()) != 1 ||
        EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1)
        return std::nullopt;
    Bytes result;
    for (std::size_t offset = 0; offset < data.size(); offset += chunk) {
        const std::size_t length = std::min(chunk, data.size() - offset);
        Bytes block(static_cast<std::size_t>(blockSize));
        std::size_t written = block.size();
        if (EVP_PKEY_encrypt(ctx.get(), block.data(), &written, data.data() + offset, length) != 1) {
            platform::Console::logger("Tools")->info("{}", "SecKeyEncrypt fail. Error Code: -1");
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

std::optional<RSA::Bytes> RSA::publicKeyBytes(const std::string& key) {
    auto stripped = stripPublicKeyHeader(Base64::decode(pemBody(key)));
    // The header check alone would pass any bytes after it: the key itself must parse too.
    if (!stripped || !keyFromRsaPublicKey(*stripped)) return std::nullopt;
    return stripped;
}

RSA::KeyRef RSA::addPublicKey(const std::string& key) {
    auto der = publicKeyBytes(key);
    if (!der) return nullptr;
    // One item per tag: an import always replaces the key stored before.
    auto& store = platform::SecureStore::sharedInstance();
    store.remove(publicKeyTag);
    if (store.setData(publicKeyTag, *der)) return nullptr;
    auto stored = store.data(publicKeyTag);
    if (!stored) return nullptr;
    return keyFromRsaPublicKey(*stored);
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
