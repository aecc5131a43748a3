#pragma once
#include <optional>

#include "platform/location/Coordinate.h"

namespace platform {

// One track point of a GPX file, as written there. `number` counts the points of the file
// from 1, skipped ones included, so messages can name the point a reader would find.
struct GpxPoint {
    int number = 0;
    Coordinate coordinate;
    double time = 0.0;  // seconds since 1970, UTC
    std::optional<double> elevation;  // metres
    std::optional<double> hdop;
    std::optional<double> vdop;
    std::optional<double> speed;   // m/s
    std::optional<double> course;  // degrees from true north

    friend bool operator==(const GpxPoint&, const GpxPoint&) = default;
};

}  // namespace platform
