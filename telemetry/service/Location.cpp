/*
 * Copies platform fixes into the store's plain form and measures the distance between two
 * positions.
 */
#include "telemetry/service/Location.h"

#include <algorithm>
#include <cmath>

namespace telemetry {

Location Location::from(const platform::Location& fix) {
    Location stored;
    stored.latitude = fix.coordinate.latitude;
    stored.longitude = fix.coordinate.longitude;
    stored.altitude = fix.altitude;
    stored.speed = fix.speed;
    stored.course = fix.course;
    stored.horizontalAccuracy = fix.horizontalAccuracy;
    stored.timestamp = fix.timestamp.secondsSince1970;
    return stored;
}

// One degree of latitude along a meridian gives about 111195 metres. Only latitude and longitude
// count; altitude is ignored.
double Location::distanceFrom(const Location& other) const {
    // Haversine on the mean Earth radius: well inside a metre per kilometre for trip distances.
    constexpr double earthRadiusMetres = 6371008.8;
    constexpr double toRadians = 3.14159265358979323846 / 180.0;
    const double phi1 = latitude * toRadians;
    const double phi2 = other.latitude * toRadians;
    const double dPhi = phi2 - phi1;
    const double dLambda = (other.longitude - longitude) * toRadians;
    const double h = std::sin(dPhi / 2) * std::sin(dPhi / 2) +
                     std::cos(phi1) * std::cos(phi2) * std::sin(dLambda / 2) * std::sin(dLambda / 2);
    // For nearly opposite points rounding can push h just above 1; the clamp keeps the square root
    // from becoming not-a-number.
    return 2.0 * earthRadiusMetres * std::atan2(std::sqrt(h), std::sqrt(std::max(0.0, 1.0 - h)));
}

}  // namespace telemetry
