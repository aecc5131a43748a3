#pragma once
#include <string>

#include "platform/foundation/Date.h"
#include "platform/location/Coordinate.h"

namespace platform {

// One position fix as the phone reports it. Accuracies are radii in metres; a negative
// horizontal accuracy means the coordinate is not valid, a negative vertical one that the
// altitude is not. Speed (m/s) and course (degrees from true north) are negative when invalid.
struct Location {
    Coordinate coordinate;
    double altitude = 0.0;
    double horizontalAccuracy = -1.0;
    double verticalAccuracy = -1.0;
    double speed = -1.0;
    double course = -1.0;
    Date timestamp;

    double distanceFrom(const Location& other) const { return coordinate.distanceTo(other.coordinate); }
    // Text form for log lines, e.g. "<+45.50000000,-73.60000000> +/- 5.00m (speed 3.20 mps / course 90.00) @ 2016-02-02T16:58:58Z".
    std::string description() const;

    friend bool operator==(const Location&, const Location&) = default;
};

}  // namespace platform
