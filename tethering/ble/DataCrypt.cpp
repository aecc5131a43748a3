#include "tethering/ble/DataCrypt.h"

#include <openssl/crypto.h>

namespace tethering {

// The block holds key-derived bytes: wipe it before the memory goes back.
DataCrypt::~DataCrypt() {
    if (!block.empty()) OPENSSL_cleanse(block.data(), block.size());
}

void DataCrypt::setBlock(std::vector<uint8_t> blocki) {
    if (!block.empty()) OPENSSL_cleanse(block.data(), block.size());
    block = std::move(blocki);
}

}  // namespace tethering
