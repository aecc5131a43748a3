#pragma once
#include <cstdint>
#include <optional>

#include "telemetry/service/CardinalHeading.h"
#include "telemetry/service/Location.h"

namespace telemetry {

// The running trip's figures as the application shows them.
class TripSummary {
public:
    TripSummary(double distance, int64_t duration, double speed, double heading, CardinalHeading cardinalHeading,
                std::optional<Location> location, bool startedManually)
        : distance(distance),
          duration(duration),
          speed(speed),
          heading(heading),
          cardinalHeading(cardinalHeading),
          location(location),
          startedManually(startedManually) {}

    const double distance;    // km travelled (engine odometer)
    const int64_t duration;   // whole seconds since the trip started
    const double speed;       // km/h
    const double heading;     // degrees
    const CardinalHeading cardinalHeading;
    const std::optional<Location> location;  // the trip service's last position
    const bool startedManually;
};

}  // namespace telemetry
