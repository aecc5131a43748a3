#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "tethering/packet/DataPacket.h"
#include "tethering/packet/Timestamp.h"

namespace tethering {

// A satellite fix followed by its position, horizontal and vertical dilution of precision
// (21-byte status payload). Uploads the whole fix under a class name of its own.
class PositionWithDOP : public DataPacket {
public:
    static constexpr uint16_t MY_ID = 42;
    static constexpr uint8_t FLAGS_FIX_VALID_MASK = 0x01;
    static constexpr uint8_t FLAGS_TIME_VALID_MASK = 0x02;
    static constexpr uint8_t FLAGS_FIX_MODE_MASK = 0x0C;
    static constexpr uint8_t FLAGS_FIX_MODE_SHIFT = 2;
    static constexpr uint8_t GPS_FIX_MODE_NO_FIX = 1;
    static constexpr uint8_t GPS_FIX_MODE_FIX_2D = 2;
    static constexpr uint8_t GPS_FIX_MODE_FIX_3D = 3;
    static constexpr uint8_t FLAGS_COORDINATES_FORMAT_MASK = 0x10;
    static constexpr uint8_t FLAGS_GLONASS_MASK = 0x20;
    static constexpr uint8_t SATELLITES_NUMBER_MASK = 0x0F;
    static constexpr uint8_t GLONASS_SATELLITES_NUMBER_SHIFT = 4;

    static constexpr std::size_t PAYLOAD_SIZE = 21;

    PositionWithDOP();
    // Throws Errors::DataPacket::wrongType for a type other than 0, 1 or 2.
    explicit PositionWithDOP(uint8_t pType);

    std::string className() const override;
    void decode(std::span<const uint8_t> payload) override;
    std::vector<uint8_t> encode() const override;
    int64_t getSizeDynamic() const override;
    std::string toString() const override;
    // Every field must be set; an unset one raises the packet error.
    std::optional<Dictionary> toDictionaryPayLoad() const override;

    // Getters raise the packet error while their field is unset.
    float getPDOP() const;
    void setPDOP(float PDOP);
    float getHDOP() const;
    void setHDOP(float HDOP);
    float getVDOP() const;
    void setVDOP(float VDOP);
    float getLatitude() const;
    void setLatitude(float latitude);
    float getLongitude() const;
    void setLongitude(float longitude);
    uint16_t getAltitude() const;
    void setAltitude(uint16_t altitude);
    uint16_t getSpeed() const;
    void setSpeed(uint16_t speed);
    uint16_t getCourse() const;
    void setCourse(uint16_t course);
    uint8_t getGpsNumSatellite() const;
    void setGpsNumSatellite(uint8_t gpsNumSatellite);
    uint8_t getGlonassNumSatellite() const;
    void setGlonassNumSatellite(uint8_t glonassNumSatellite);
    bool isFixValid() const;
    void setFixValid(bool fixValid);
    bool isTimeValid() const;
    void setTimeValid(bool timeValid);
    bool isWgs84degMinFormat() const;
    void setWgs84degMinFormat(bool wgs84degMinFormat);
    bool isGlonass() const;
    void setGlonass(bool glonass);
    uint8_t getFixMode() const;
    void setFixMode(uint8_t fixMode);
    // The packet's own time object, not a copy.
    std::shared_ptr<Timestamp> getTimestamp() const;
    void setTimestamp(std::shared_ptr<Timestamp> ts);

protected:
    void listFields(Fields& fields) const override;

private:
    std::optional<float> latitude;
    std::optional<float> longitude;
    std::optional<uint16_t> altitude;
    std::optional<uint16_t> speed;
    std::optional<uint16_t> course;
    std::optional<uint8_t> gpsNumSatellite;
    std::optional<uint8_t> glonassNumSatellite;
    std::optional<bool> fixValid;
    std::optional<bool> timeValid;
    std::optional<bool> wgs84degMinFormat;
    std::optional<bool> glonass;
    std::optional<uint8_t> fixMode;
    std::shared_ptr<Timestamp> timestamp;
    std::optional<float> PDOP;
    std::optional<float> HDOP;
    std::optional<float> VDOP;
};

}  // namespace tethering
