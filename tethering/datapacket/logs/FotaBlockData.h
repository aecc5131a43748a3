#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "tethering/packet/DataPacket.h"

namespace tethering {

// One block of the firmware image, sent in answer to the tag's block request. Its length is
// fixed by the packet configuration (the transmit size of the set type of this id).
class FotaBlockData : public DataPacket {
public:
    static constexpr uint16_t MY_ID = 24;
    static constexpr uint8_t FOTA_BLOCK_DATA = 0x83;
    static constexpr uint8_t FOTA_SOFTWARE_UPDATE_MODE_BLOCK_HOLE = 0;
    static constexpr uint8_t FOTA_SOFTWARE_UPDATE_MODE_INCREMENTAL = 1;

    FotaBlockData();
    explicit FotaBlockData(uint8_t pType);

    void decode(std::span<const uint8_t> payload) override;
    std::vector<uint8_t> encode() const override;
    int64_t getSizeDynamic() const override;
    std::string toString() const override;

    // Unset until their setter runs.
    std::optional<uint16_t> getBlockRequested() const;
    void setBlockRequested(uint16_t blockRequested);
    std::optional<uint16_t> getOffset() const;
    void setOffset(uint16_t offSet);
    std::optional<uint8_t> getMode() const;
    void setMode(uint8_t mode);  // values above 1 become FOTA_SOFTWARE_UPDATE_MODE_BLOCK_HOLE
    const std::vector<uint8_t>& getData() const;
    void setData(std::vector<uint8_t> data);

protected:
    void listFields(Fields& fields) const override;

private:
    std::optional<uint16_t> blockRequested;
    std::vector<uint8_t> data;
    std::optional<uint16_t> offset;
    std::optional<uint8_t> mode;
};

}  // namespace tethering
