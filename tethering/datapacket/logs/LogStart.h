#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "tethering/packet/DataPacket.h"

namespace tethering {

// Command that starts the download of the tag's log area; the tag then sends its log in chunks.
class LogStart : public DataPacket {
public:
    static constexpr uint16_t MY_ID = 12;

    LogStart();
    explicit LogStart(uint8_t pType);

    void decode(std::span<const uint8_t> payload) override;
    std::vector<uint8_t> encode() const override;
    int64_t getSizeDynamic() const override;
    std::string toString() const override;

protected:
    void listFields(Fields& fields) const override;
};

}  // namespace tethering
