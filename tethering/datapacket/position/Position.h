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

// The tag's report of one satellite fix (18-byte status payload). The same record is the unit of
// the crash position packet and the head of the position with dilution of precision.
class Position : public DataPacket, public std::enable_shared_from_this<Position> {
public:
    static constexpr uint16_t MY_ID = 19;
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

    // Bytes of one position record.
    static constexpr std::size_t RECORD_SIZE = 18;

    // One position record read out of its bytes, before any field is assigned.
    struct Fix {
        int64_t secondsFrom2000 = 0;
        float latitude = 0;
        float longitude = 0;
        uint16_t altitude = 0;
        uint16_t course = 0;
        uint16_t speed = 0;
        uint8_t gpsNumSatellite = 0;
        uint8_t glonassNumSatellite = 0;
        bool fixValid = false;
        bool timeValid = false;
        bool wgs84degMinFormat = false;
        bool glonass = false;
        uint8_t fixMode = 0;
    };
    // Reads the first 18 bytes of `record`; a shorter record raises the packet error of `packet`.
    static Fix readFix(std::span<const uint8_t> record, const DataPacket& packet);

    Position();
    // Throws Errors::DataPacket::wrongType for a type other than 0, 1 or 2.
    explicit Position(uint8_t pType);

    void decode(std::span<const uint8_t> payload) override;
    std::vector<uint8_t> encode() const override;
    int64_t getSizeDynamic() const override;
    std::string toString() const override;

    // Getters raise the packet error while their field is unset.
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
    // The packet's own time object, not a copy; it keeps the packet alive.
    std::shared_ptr<Timestamp> getTimestamp() const;
    // Null leaves the packet without a time object until its next decode.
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
    // The time object is part of the packet (a fix is decoded at every record of a log), handed out
    // as a pointer that shares the packet; one given by setTimestamp, or made for a packet that
    // no shared pointer holds, takes its place.
    mutable Timestamp time_;
    mutable std::shared_ptr<Timestamp> ts;
    bool tsUnset_ = false;

    Timestamp& liveTime() const { return ts ? *ts : time_; }
};

}  // namespace tethering
