#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "tethering/packet/DataPacket.h"

namespace tethering {

// The partial travel distance of a trip.
class TripInfo : public DataPacket {
public:
    static constexpr uint16_t MY_ID = 25;

    TripInfo();
    // Throws Errors::DataPacket::wrongType for a type other than 0, 1 or 2.
    explicit TripInfo(uint8_t pType);

    std::string className() const override;
    void decode(std::span<const uint8_t> payload) override;
    // The bare GET request only.
    std::vector<uint8_t> encode() const override;
    int64_t getSizeDynamic() const override;
    std::string toString() const override;
    // The distance must be set; unset raises the packet error.
    std::optional<Dictionary> toDictionaryPayLoad() const override;

    int64_t getPartialTravelDist() const;
    void setPartialTravelDist(int64_t mlPartialTravelDist);

protected:
    void listFields(Fields& fields) const override;

    // In a TripInfoDetailed already multiplied by ten.
    std::optional<int64_t> mlPartialTravelDist;
};

}  // namespace tethering
