#pragma once
#include <cstdint>
#include <vector>

#include "tethering/ble/Sect.h"

namespace tethering {

// Working record of one access-MAC computation: the crypto block and its layout record.
class DataCrypt {
public:
    DataCrypt() : block(128, 0) {}
    ~DataCrypt();
    DataCrypt(const DataCrypt&) = delete;
    DataCrypt& operator=(const DataCrypt&) = delete;

    const Sect& getSect() const { return msect; }
    void setSect(const Sect& secti) { msect = secti; }
    std::vector<uint8_t>& getBlock() { return block; }
    void setBlock(std::vector<uint8_t> blocki);

private:
    Sect msect;
    std::vector<uint8_t> block;
};

}  // namespace tethering
