#pragma once

#include "platform/location/Location.h"

namespace telemetry {

// One position fix as the phone's location service gives it. Speed and course are negative
// when the fix carries no valid value, as on the phone.
struct Location {
    double latitude = 0.0;            // degrees
    double longitude = 0.0;           // degrees
    double altitude = 0.0;            // metres
    double speed = -1.0;              // metres per second
    double course = -1.0;             // degrees
    double horizontalAccuracy = -1.0; // metres
    double timestamp = 0.0;           // seconds since 1970

    // The store's form of a platform fix.
    static Location from(const platform::Location& fix);

    // Straight-line (great-circle) distance in metres to `other`.
    double distanceFrom(const Location& other) const;
};

}  // namespace telemetry
