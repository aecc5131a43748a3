#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "tethering/packet/DataPacket.h"

namespace tethering {

// The quality of the tag's satellite fix: dilution of precision and carrier-to-noise values.
class GPSInfoDetail : public DataPacket {
public:
    static constexpr uint16_t MY_ID = 54;

    GPSInfoDetail();
    // Throws Errors::DataPacket::wrongType for a type other than 0, 1 or 2.
    explicit GPSInfoDetail(uint8_t pType);

    void decode(std::span<const uint8_t> payload) override;
    // Only a status packet word: this packet has no request form.
    std::vector<uint8_t> encode() const override;
    int64_t getSizeDynamic() const override;
    std::string toString() const override;
    // All six fields must be set; an unset one raises the packet error.
    std::optional<Dictionary> toDictionaryPayLoad() const override;

    float getPdop() const;
    void setPdop(float pdop);
    float getHdop() const;
    void setHdop(float hdop);
    float getVdop() const;
    void setVdop(float vdop);
    int64_t getCno() const;
    void setCno(int64_t cno);
    int64_t getCnoMaxGps() const;
    void setCnoMaxGps(int64_t cnoMaxGps);
    int64_t getCnoMaxGnss() const;
    void setCnoMaxGnss(int64_t cnoMaxGnss);

    std::optional<float> pdop;
    std::optional<float> hdop;
    std::optional<float> vdop;
    std::optional<int64_t> cno;
    std::optional<int64_t> cnoMaxGps;
    std::optional<int64_t> cnoMaxGnss;

protected:
    void listFields(Fields& fields) const override;
};

}  // namespace tethering
