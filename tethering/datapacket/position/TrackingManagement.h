#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "tethering/packet/DataPacket.h"

namespace tethering {

// The tag's tracking settings: status, bearer, time and distance. Read with GET, written with SET.
class TrackingManagement : public DataPacket {
public:
    static constexpr uint16_t MY_ID = 26;
    static constexpr uint8_t TRCK_MANAG_STATUS_STOP = 0;
    static constexpr uint8_t TRCK_MANAG_STATUS_START_TIME_DISTANCE = 1;
    static constexpr uint8_t TRCK_MANAG_STATUS_START_COURSE = 2;
    static constexpr int64_t TRCK_MANAG_STATUS_START_COURSE_TIME_DISTANCE = 3;
    static constexpr int64_t TRCK_MANAG_BEARER_GPRS = 0;
    static constexpr int64_t TRCK_MANAG_BEARER_SMS = 1;

    TrackingManagement();
    // Throws Errors::DataPacket::wrongType for a type other than 0, 1 or 2.
    explicit TrackingManagement(uint8_t pType);

    void decode(std::span<const uint8_t> payload) override;
    // SET needs all four fields, with time and distance in 0..65535; GET is the bare request.
    std::vector<uint8_t> encode() const override;
    int64_t getSizeDynamic() const override;
    std::string toString() const override;

    uint8_t getStatus() const;
    void setStatus(uint8_t mbStatus);
    uint8_t getBearer() const;
    void setBearer(uint8_t mbBearer);
    int64_t getTime() const;
    void setTime(int64_t mlTime);
    int64_t getDistance() const;
    void setDistance(int64_t mlDistance);

protected:
    void listFields(Fields& fields) const override;

private:
    std::optional<uint8_t> mbStatus;
    std::optional<uint8_t> mbBearer;
    std::optional<int64_t> mlTime;
    std::optional<int64_t> mlDistance;
};

}  // namespace tethering
