#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "tethering/packet/DataPacket.h"

namespace tethering {

// Which tracking triggers apply: per time, per distance, per course. Received only.
class TrackingPosition : public DataPacket {
public:
    static constexpr uint16_t MY_ID = 27;
    // Class-wide and settable; the decoder reads their current values each time.
    static inline uint8_t FLAGS_TRCK_POS_PER_TIME_MASK = 0x01;
    static inline uint8_t FLAGS_TRCK_POS_PER_DIST_MASK = 0x02;
    static inline uint8_t FLAGS_TRCK_POS_PER_COURSE_MASK = 0x04;

    TrackingPosition();
    // Throws Errors::DataPacket::wrongType for a type other than 0, 1 or 2.
    explicit TrackingPosition(uint8_t pType);

    void decode(std::span<const uint8_t> payload) override;
    // This packet has no encoded form: always the packet error.
    std::vector<uint8_t> encode() const override;
    int64_t getSizeDynamic() const override;
    std::string toString() const override;

    bool isTrckPosPerTime() const;
    void setTrckPosPerTime(bool mbTrckPosPerTime);
    bool isTrckPosPerDist() const;
    void setTrckPosPerDist(bool mbTrckPosPerDist);
    bool isTrckPosPerCourse() const;
    void setTrckPosPerCourse(bool mbTrckPosPerCourse);

protected:
    void listFields(Fields& fields) const override;

private:
    std::optional<bool> mbTrckPosPerTime;
    std::optional<bool> mbTrckPosPerDist;
    std::optional<bool> mbTrckPosPerCourse;
};

}  // namespace tethering
