#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "tethering/packet/DataPacket.h"

namespace tethering {

// The distance travelled while privacy was on.
class PrivacyInfo : public DataPacket {
public:
    static constexpr uint16_t MY_ID = 33;

    PrivacyInfo();
    // Throws Errors::DataPacket::wrongType for a type other than 0, 1 or 2.
    explicit PrivacyInfo(uint8_t pType);

    void decode(std::span<const uint8_t> payload) override;
    // The bare GET request only.
    std::vector<uint8_t> encode() const override;
    int64_t getSizeDynamic() const override;
    std::string toString() const override;

    int64_t getTravelDist() const;
    void setTravelDist(int64_t mlTravelDist);

protected:
    void listFields(Fields& fields) const override;

private:
    std::optional<int64_t> mlTravelDist;
};

}  // namespace tethering
