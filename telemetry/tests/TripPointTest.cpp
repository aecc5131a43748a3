/*
 * Checks a point's texts, its equality and its distances, which come in kilometres except where
 * the method name says metres. Two ways of measuring are compared: one adjusts the earth's radius
 * for latitude, the other does not.
 */
#include <gtest/gtest.h>

#include "telemetry/core/TripPoint.h"

namespace telemetry {
namespace {

TripPoint point(double lat, double lon) {
    TripPoint p;
    p.initWithPoints(lat, lon);
    return p;
}

TEST(TripPoint, TextsUseTheDefaultNumberText) {
    const auto p = point(45.5, -73.25);
    EXPECT_EQ(p.getId(), "45.5:-73.25");
    EXPECT_EQ(p.toString(), "45.5 -73.25");
}

TEST(TripPoint, EqualityComparesBothCoordinates) {
    // A default-built point has absent coordinates, which the last case keeps distinct from a real
    // point at 0, 0.
    const TripPoint empty;
    const TripPoint alsoEmpty;
    struct Case { const char* what; TripPoint a; TripPoint b; bool equal; };
    const Case cases[] = {
        {"absent coordinates equal each other", empty, alsoEmpty, true},
        {"same point", point(1.0, 2.0), point(1.0, 2.0), true},
        {"latitudes differ", point(1.0, 2.0), point(1.5, 2.0), false},
        {"longitudes differ", point(1.0, 2.0), point(1.0, 2.5), false},
        {"absent against present", empty, point(0.0, 0.0), false},
    };
    for (const auto& c : cases) EXPECT_EQ(c.a.equals(&c.b), c.equal) << c.what;
    EXPECT_FALSE(point(1.0, 2.0).equals(nullptr));
}

TEST(TripPoint, Distances) {
    const auto origin = point(0.0, 0.0);
    const auto east = point(0.0, 1.0);
    const auto north = point(1.0, 0.0);
    // One degree in radians times the equatorial radius: about 111.3188 km, which is the 111318.8
    // m expected below.
    const double oneDegree = 6378.1 * 0.017453292519943295;

    for (const auto& p : {origin, east, point(-33.9, 151.2)}) {
        EXPECT_EQ(p.distanceToInKm(p), 0.0);
        EXPECT_EQ(p.distance(p, p), 0.0);
    }
    EXPECT_NEAR(origin.haversineDistance(0, 0, 0, 1), oneDegree, 1e-9);
    EXPECT_NEAR(origin.distance(0, 0, 0, 1), oneDegree, 1e-9);
    EXPECT_NEAR(origin.distanceToInMeter(east), 111318.8, 0.1);
    // The radius shrinks with the second point's latitude; the plain form keeps the equatorial radius.
    const double corrected = origin.distanceToInKm(north);
    const double plain = east.distance(origin, north);
    // A gap of 0.0064 km over one degree (0.01745 rad) means a radius about 0.37 km smaller at
    // latitude 1.
    EXPECT_NEAR(plain - corrected, 0.0064, 0.0001);
    EXPECT_GT(origin.haversineDistance(0, 0, -1, 0), plain) << "south of the equator the radius grows";
}

}  // namespace
}  // namespace telemetry
