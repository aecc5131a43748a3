#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "tethering/packet/DataPacket.h"

namespace tethering {

// One system-information byte of the tag.
class SysInfo : public DataPacket {
public:
    static constexpr uint16_t MY_ID = 11;

    SysInfo();
    explicit SysInfo(uint8_t pType);

    // Throws the packet error while the byte is not stored.
    uint8_t getSpare() const;
    void setSpare(uint8_t value) { mbSpare = value; }

    void decode(std::span<const uint8_t> payload) override;
    std::vector<uint8_t> encode() const override;
    std::string toString() const override;

protected:
    void listFields(Fields& fields) const override;

private:
    std::optional<uint8_t> mbSpare;
};

}  // namespace tethering
