#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "tethering/packet/DataPacket.h"

namespace tethering {

// The tag's privacy level: read with GET, set with SET. Shares id 42 with the position with
// dilution of precision, which is what a received packet 42 becomes.
class Privacy : public DataPacket {
public:
    static constexpr uint16_t MY_ID = 42;
    static constexpr uint8_t PRIVACY_DISABLED = 0;
    static constexpr uint8_t PRIVACY_SOFT_ENABLED = 1;
    static constexpr uint8_t PRIVACY_HARD_ENABLED = 2;

    Privacy();
    // Throws Errors::DataPacket::wrongType for a type other than 0, 1 or 2.
    explicit Privacy(uint8_t pType);

    void decode(std::span<const uint8_t> payload) override;
    // SET carries the level (which must be set); GET is the bare request.
    std::vector<uint8_t> encode() const override;
    int64_t getSizeDynamic() const override;
    std::string toString() const override;

    uint8_t getLevel() const;
    void setLevel(uint8_t mbLevel);

protected:
    void listFields(Fields& fields) const override;

private:
    std::optional<uint8_t> mbLevel;
};

}  // namespace tethering
