#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "tethering/packet/DataPacket.h"

namespace tethering {

// The terminal's IMEI, eight bytes kept exactly as the tag sends them.
class TerminalId : public DataPacket {
public:
    static constexpr uint16_t MY_ID = 0;

    TerminalId();
    explicit TerminalId(uint8_t pType);

    const std::vector<uint8_t>& getImei() const { return mbImei; }
    // Stored unchanged, any length; a decode into fewer than eight bytes is refused.
    void setImei(const std::vector<uint8_t>& value) { mbImei = value; }

    void decode(std::span<const uint8_t> payload) override;
    std::vector<uint8_t> encode() const override;
    std::string toString() const override;

protected:
    void listFields(Fields& fields) const override;

private:
    std::vector<uint8_t> mbImei = std::vector<uint8_t>(8, 0);
};

}  // namespace tethering
