#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "platform/foundation/Date.h"

namespace telemetry {

// The engine's record of the fastest fix since it was last cleared, with the engine's status values.
class SpeedEvent {
public:
    static constexpr double NOT_SET = -1000.0;

    std::optional<platform::Date> utcDate;
    double speed = NOT_SET;
    double acceleration = NOT_SET;
    double deceleration = NOT_SET;
    double latitude = NOT_SET;
    double longitude = NOT_SET;
    double altitude = NOT_SET;
    double heading = NOT_SET;
    double hdop = 0.0;
    double batteryLevel = 0.0;
    double odometer = NOT_SET;
    int64_t gpsFix = 0;
    int64_t satellitesInView = 0;
    std::string gt;
    std::string inIO;
    std::string outIO;

    // Forgets the fix; the status values (hdop, battery, fix state, satellites, gt, I/O) stay.
    void clear();
};

}  // namespace telemetry
