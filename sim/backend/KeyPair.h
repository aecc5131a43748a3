#pragma once
#include <string>

namespace sim {

// An RSA key pair made when the back end starts: the public half goes to the application's
// configuration, the private half never leaves the process.
class KeyPair {
public:
    // Throws std::runtime_error when OpenSSL cannot make the key.
    explicit KeyPair(int bits = 2048);

    // SubjectPublicKeyInfo PEM ("PUBLIC KEY"), as the application takes it.
    const std::string& publicPem() const { return publicPem_; }
    // PKCS#8 PEM ("PRIVATE KEY").
    const std::string& privatePem() const { return privatePem_; }

private:
    std::string publicPem_;
    std::string privatePem_;
};

}  // namespace sim
