/*
 * Computes great-circle distances between points given in degrees and builds their text forms. The
 * distances share centralAngle, which yields radians, and scale its result by a radius in
 * kilometres. The distanceTo methods and the four-number overload take a radius that depends on
 * the second point, while the two-point overload keeps the equatorial one, so the two ways can
 * differ slightly for the same pair.
 */
#include "telemetry/core/TripPoint.h"

#include <algorithm>
#include <cmath>

#include "tools/extensions/NumberText.h"

namespace telemetry {

namespace {

std::string coordinateText(const std::optional<double>& value) {
    return value ? tools::NumberText::format(*value) : std::string();
}

// Central angle in radians between two points given in degrees.
double centralAngle(double lat1, double lon1, double lat2, double lon2) {
    const double phi1 = lat1 * TripPoint::DEG_TO_RAD;
    const double phi2 = lat2 * TripPoint::DEG_TO_RAD;
    const double dPhi = phi2 - phi1;
    const double dLambda = (lon2 - lon1) * TripPoint::DEG_TO_RAD;
    // h runs from 0 for equal points to 1 for antipodes. Two equator points 90 degrees apart give
    // 0.5, hence an angle of pi/2.
    const double h = std::pow(std::sin(dPhi / 2.0), 2) +
                     std::cos(phi1) * std::cos(phi2) * std::pow(std::sin(dLambda / 2.0), 2);
    // Rounding can push h a hair past 1 for antipodes; keep the root real.
    return 2.0 * std::atan2(std::sqrt(h), std::sqrt(std::max(0.0, 1.0 - h)));
}

// Distances of a point with an absent coordinate are not defined: they come out as NaN.
double coordinate(const std::optional<double>& value) { return value.value_or(std::nan("")); }

}  // namespace

void TripPoint::initWithPoints(double lat, double lon) {
    latitude = lat;
    longitude = lon;
}

std::string TripPoint::getId() const { return coordinateText(latitude) + ":" + coordinateText(longitude); }

std::string TripPoint::toString() const { return coordinateText(latitude) + " " + coordinateText(longitude); }

bool TripPoint::equals(const TripPoint* other) const {
    if (!other) return false;
    // Exact comparison without a tolerance: coordinates that differ in the last bit make the
    // points unequal.
    if (latitude != other->latitude) return false;
    return longitude == other->longitude;
}

double TripPoint::distanceToInMeter(const TripPoint& other) const { return distanceToInKm(other) * 1000.0; }

double TripPoint::distanceToInKm(const TripPoint& other) const {
    return haversineDistance(coordinate(latitude), coordinate(longitude), coordinate(other.latitude),
                             coordinate(other.longitude));
}

double TripPoint::distance(double lat1, double lon1, double lat2, double lon2) const {
    return haversineDistance(lat1, lon1, lat2, lon2);
}

double TripPoint::haversineDistance(double lat1, double lon1, double lat2, double lon2) const {
    // Only the second point's latitude counts, so swapping the points can change the result: from
    // the equator to 30 north the radius is 6367.6 km, on the way back 6378.1 km.
    const double radius = EARTH_EQUATORIAL_RADIUS - 21.0 * std::sin(lat2 * DEG_TO_RAD);
    return radius * centralAngle(lat1, lon1, lat2, lon2);
}

double TripPoint::distance(const TripPoint& first, const TripPoint& secondPiont) const {
    return EARTH_EQUATORIAL_RADIUS * centralAngle(coordinate(first.latitude), coordinate(first.longitude),
                                                  coordinate(secondPiont.latitude), coordinate(secondPiont.longitude));
}

}  // namespace telemetry
