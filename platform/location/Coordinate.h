#pragma once

namespace platform {

// A point on the earth: latitude and longitude in degrees (WGS 84).
struct Coordinate {
    double latitude = 0.0;
    double longitude = 0.0;

    // Latitude within ±90 and longitude within ±180, both finite.
    bool isValid() const;
    // Great-circle distance in metres (haversine on a sphere of the earth's mean radius).
    double distanceTo(const Coordinate& other) const;
    // Initial bearing towards `other`, degrees clockwise from true north in [0, 360).
    double bearingTo(const Coordinate& other) const;

    friend bool operator==(const Coordinate&, const Coordinate&) = default;
};

}  // namespace platform
