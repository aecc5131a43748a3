#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "tethering/packet/DataPacket.h"

namespace tethering {

// The mobile network cell the tag sees: location area code and cell id.
class CellInfo : public DataPacket {
public:
    static constexpr uint16_t MY_ID = 18;

    CellInfo();
    // Throws Errors::DataPacket::wrongType for a type other than 0, 1 or 2.
    explicit CellInfo(uint8_t pType);

    void decode(std::span<const uint8_t> payload) override;
    std::vector<uint8_t> encode() const override;
    int64_t getSizeDynamic() const override;
    std::string toString() const override;

    uint16_t getLAC() const;
    void setLAC(uint16_t msLAC);
    uint16_t getCellID() const;
    void setCellID(uint16_t msCellID);

protected:
    void listFields(Fields& fields) const override;

private:
    std::optional<uint16_t> msLAC;
    std::optional<uint16_t> msCellID;
};

}  // namespace tethering
