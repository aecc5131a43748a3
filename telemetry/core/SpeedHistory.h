#pragma once
#include <string>

namespace telemetry {

// One sample of the engine's short speed history; a speed of -1000 marks an empty slot.
class SpeedHistory {
public:
    static constexpr double NOT_SET = -1000.0;

    double tstamp = 0.0;  // ms since 1970
    double speed = NOT_SET;  // km/h
    double weight = 0.0;
    double latitude = 0.0;
    double longitude = 0.0;
    double altitude = 0.0;
    double heading = 0.0;

    void clear();
    // The speed alone, in the default number text ("30.0", "-1000.0").
    std::string toString() const;
    void copy(const SpeedHistory& other);
};

}  // namespace telemetry
