#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "tethering/packet/DataPacket.h"

namespace tethering {

// The phone number of the tag's SIM card: number type, size and the number bytes as text.
class MSISDNInfo : public DataPacket {
public:
    static constexpr uint16_t MY_ID = 42;

    MSISDNInfo();
    explicit MSISDNInfo(uint8_t pType);

    // The getters throw the packet error while their field is not stored.
    const std::string& getMSISDN() const;
    void setMSISDN(const std::string& value) { MSISDN = value; }
    uint16_t getSize() const;
    void setSize(uint16_t value) { size = value; }
    uint16_t getNumberType() const;
    void setNumberType(uint16_t value) { numberType = value; }

    void decode(std::span<const uint8_t> payload) override;
    std::vector<uint8_t> encode() const override;
    // The decoded size: the number bytes that follow the two header bytes (0 before a decode).
    int64_t getSizeDynamic() const override;
    std::string toString() const override;

protected:
    void listFields(Fields& fields) const override;

private:
    std::optional<uint16_t> numberType;
    std::optional<uint16_t> size;
    std::optional<std::string> MSISDN;
};

}  // namespace tethering
