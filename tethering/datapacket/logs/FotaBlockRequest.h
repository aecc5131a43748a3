/*
 * Declares the received block request: after a successful decode the getters give the block number
 * and the bank the tag asked for.
 */
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "tethering/packet/DataPacket.h"

namespace tethering {

// The tag's request for one block of the firmware image.
class FotaBlockRequest : public DataPacket {
public:
    static constexpr uint16_t MY_ID = 23;

    FotaBlockRequest();
    explicit FotaBlockRequest(uint8_t pType);

    void decode(std::span<const uint8_t> payload) override;
    std::vector<uint8_t> encode() const override;
    int64_t getSizeDynamic() const override;
    std::string toString() const override;

    uint16_t getBlockRequested() const;
    void setBlockRequested(uint16_t blockRequested);
    uint8_t getBank() const;
    void setBank(uint8_t bank);

protected:
    void listFields(Fields& fields) const override;

private:
    // The first payload byte must equal this code, or decode() throws.
    static constexpr uint8_t FOTA_BLOCK_REQUEST = 3;

    uint16_t blockRequested = 0;
    // Block 0 and bank 0 are also valid requests, so the defaults cannot show whether a decode has
    // happened.
    uint8_t bank = 0;
};

}  // namespace tethering
