#pragma once
#include <optional>
#include <string>

namespace telemetry {

// A geographic point with great-circle distances in kilometres.
class TripPoint {
public:
    static constexpr double DEG_TO_RAD = 0.017453292519943295;
    static constexpr double EARTH_EQUATORIAL_RADIUS = 6378.1;  // km

    std::optional<double> latitude;
    std::optional<double> longitude;

    void initWithPoints(double latitude, double longitude);
    // "lat:lon" and "lat lon" in the default number text; an absent coordinate writes nothing.
    std::string getId() const;
    std::string toString() const;
    // Absent coordinates equal each other; an absent other point is unequal.
    bool equals(const TripPoint* other) const;
    double distanceToInMeter(const TripPoint& other) const;
    double distanceToInKm(const TripPoint& other) const;
    double distance(double lat1, double lon1, double lat2, double lon2) const;
    // Haversine whose radius shrinks with the second point's latitude.
    double haversineDistance(double lat1, double lon1, double lat2, double lon2) const;
    // Plain haversine on the equatorial radius; this point plays no part.
    double distance(const TripPoint& first, const TripPoint& secondPiont) const;
};

}  // namespace telemetry
