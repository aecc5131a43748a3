/*
 * Declares the packet that carries a flash operation code, with the codes a caller can pass to the
 * setter before encoding.
 */
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "tethering/packet/DataPacket.h"

namespace tethering {

// Erase operation on the tag's flash memory.
class Flash : public DataPacket {
public:
    static constexpr uint16_t MY_ID = 10;
    // The setter takes any byte and does not compare it with these four codes.
    static constexpr uint8_t FLASH_ERASE_EXT_ALL_AND_RESET = 255;
    static constexpr uint8_t FLASH_ERASE_EXT_PARAM_AREA_AND_RESET = 1;
    static constexpr uint8_t FLASH_ERASE_EXT_LOG_AREA = 2;
    static constexpr uint8_t FLASH_ERASE_EXT_CODE_AREA = 3;

    Flash();
    explicit Flash(uint8_t pType);

    void decode(std::span<const uint8_t> payload) override;
    std::vector<uint8_t> encode() const override;
    int64_t getSizeDynamic() const override;
    std::string toString() const override;

    uint8_t getDevOperation() const;
    void setDevOperation(uint8_t mbDevOperation);

protected:
    void listFields(Fields& fields) const override;

private:
    // Starts at 0, which is none of the codes above, so callers choose the operation before
    // encoding.
    uint8_t mbDevOperation = 0;
};

}  // namespace tethering
