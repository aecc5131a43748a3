#pragma once
#include <string>

#include "platform/location/Coordinate.h"

namespace platform {

// A monitored circle. The platform keeps one region per identifier for the whole process.
struct CircularRegion {
    Coordinate center;
    double radius = 0.0;  // metres
    std::string identifier;
    bool notifyOnEntry = true;
    bool notifyOnExit = true;

    bool contains(const Coordinate& point) const { return center.distanceTo(point) <= radius; }
    friend bool operator==(const CircularRegion&, const CircularRegion&) = default;
};

}  // namespace platform
