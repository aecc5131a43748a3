/*
 * Checks coordinate ranges and works out great-circle distance and initial bearing, converting
 * degrees to radians before any trigonometry; neither calculation calls isValid first.
 */
#include "platform/location/Coordinate.h"

#include <cmath>
#include <numbers>

namespace platform {

namespace {
constexpr double earthRadius = 6371008.8;  // metres, mean radius
constexpr double radians(double degrees) { return degrees * std::numbers::pi / 180.0; }
}  // namespace

bool Coordinate::isValid() const {
    return std::isfinite(latitude) && std::isfinite(longitude) && std::fabs(latitude) <= 90.0 &&
           std::fabs(longitude) <= 180.0;
}

double Coordinate::distanceTo(const Coordinate& other) const {
    double dLat = radians(other.latitude - latitude);
    double dLon = radians(other.longitude - longitude);
    double a = std::sin(dLat / 2) * std::sin(dLat / 2) +
               std::cos(radians(latitude)) * std::cos(radians(other.latitude)) * std::sin(dLon / 2) * std::sin(dLon / 2);
    // Rounding can lift the root just above 1 for opposite points, where asin would give NaN; the
    // cap holds the result at half the circumference.
    return 2 * earthRadius * std::asin(std::min(1.0, std::sqrt(a)));
}

double Coordinate::bearingTo(const Coordinate& other) const {
    double lat1 = radians(latitude);
    double lat2 = radians(other.latitude);
    double dLon = radians(other.longitude - longitude);
    double y = std::sin(dLon) * std::cos(lat2);
    double x = std::cos(lat1) * std::sin(lat2) - std::sin(lat1) * std::cos(lat2) * std::cos(dLon);
    double degrees = std::atan2(y, x) * 180.0 / std::numbers::pi;
    // atan2 answers from -180 to 180: -90 becomes 270, while 90 becomes 450 and then 90 again.
    degrees = std::fmod(degrees + 360.0, 360.0);
    return degrees >= 360.0 ? 0.0 : degrees;
}

}  // namespace platform
