/*
 * Makes an RSA key with OpenSSL and keeps it only as two PEM strings, public and private. Both are
 * written through the same in-memory helper, and the OpenSSL key is freed when the constructor
 * ends, also when it throws.
 */
#include "sim/backend/KeyPair.h"

#include <memory>
#include <stdexcept>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

namespace sim {

namespace {

struct KeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct BioFree {
    void operator()(BIO* bio) const { BIO_free(bio); }
};

template <class Write>
std::string pemOf(Write write) {
    std::unique_ptr<BIO, BioFree> bio(BIO_new(BIO_s_mem()));
    if (!bio || write(bio.get()) != 1) throw std::runtime_error("backend key pair: the key could not be written as PEM");
    char* data = nullptr;
    // The data pointer belongs to the BIO, so the text is copied out before the BIO is freed on
    // return.
    const long length = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<std::size_t>(length));
}

}  // namespace

KeyPair::KeyPair(int bits) {
    std::unique_ptr<EVP_PKEY, KeyFree> key(EVP_RSA_gen(static_cast<unsigned int>(bits)));
    if (!key) throw std::runtime_error("backend key pair: OpenSSL made no RSA key");
    publicPem_ = pemOf([&](BIO* bio) { return PEM_write_bio_PUBKEY(bio, key.get()); });
    privatePem_ = pemOf([&](BIO* bio) {
        // No cipher and no passphrase: the private PEM is plain text, readable without a password
        // prompt.
        return PEM_write_bio_PrivateKey(bio, key.get(), nullptr, nullptr, 0, nullptr, nullptr);
    });
}

}  // namespace sim
