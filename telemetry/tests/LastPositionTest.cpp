/*
 * Exercises how the service remembers the last position and re-arms a region around it.
 * Coordinates set in this process go to the shared profile, while a stop stored for the next trip
 * goes to the user defaults; keepMonitoringRegionFix falls back on the second when the first is
 * absent, and the pairs recorded in autoStart->regions show what was armed. A separate test pins
 * the trip type setter to the running trip.
 */
#include <gtest/gtest.h>

#include "platform/foundation/UserDefaults.h"
#include "telemetry/tests/ServiceFixture.h"

namespace telemetry {
namespace {

class LastPosition : public testing::ServiceFixture {};

TEST_F(LastPosition, RegionIsRearmedAroundTheLastPosition) {
    service.keepMonitoringRegionFix();
    EXPECT_TRUE(autoStart->regions.empty()) << "no position in this process nor stored: nothing is armed";
    service.setSetLastLatitude(45.5);
    service.setSetLastLongitude(-73.6);
    service.keepMonitoringRegionFix();
    EXPECT_EQ(autoStart->regions, (std::vector<std::pair<double, double>>{{45.5, -73.6}}));
    EXPECT_EQ(ConfigurationProfile::sharedInstance().setLastLatitude, 45.5);
    EXPECT_EQ(ConfigurationProfile::sharedInstance().setLastLongitude, -73.6);
}

TEST_F(LastPosition, WithoutAPositionInThisProcessTheRegionIsDrawnAroundTheStoredStop) {
    struct Case {
        const char* what;
        bool store;
        double latitude, longitude;
        std::vector<std::pair<double, double>> armed;
    };
    const Case cases[] = {
        {"a stop stored by an earlier run", true, 48.2, 16.4, {{48.2, 16.4}}},
        {"a stored placeholder is no position", true, 0.0, 0.0, {}},
        {"nothing stored", false, 0.0, 0.0, {}},
    };
    for (const auto& c : cases) {
        // The defaults outlive one pass of the loop, so without this the last case would read the
        // 0.0, 0.0 left by the one before it and not an absent key.
        platform::UserDefaults::standard().removeObject("lastLatitude");
        platform::UserDefaults::standard().removeObject("lastLongitude");
        if (c.store) service.storeLastLocationUpdateForNextTrip(c.latitude, c.longitude);
        autoStart->regions.clear();
        service.keepMonitoringRegionFix();
        EXPECT_EQ(autoStart->regions, c.armed) << c.what;
    }
}

TEST_F(LastPosition, StopPositionIsStoredAndFlushed) {
    service.storeLastLocationUpdateForNextTrip(45.5, -73.6);
    // A second reader of the same file sees the values: they reached storage.
    platform::UserDefaults reread;
    EXPECT_EQ(reread.doubleForKey("lastLatitude"), 45.5);
    EXPECT_EQ(reread.doubleForKey("lastLongitude"), -73.6);
}

TEST_F(LastPosition, TripTypeChangesOnlyTheRunningTrip) {
    Trip other;
    other.saveInDatabase();
    service.setTripTypeParameter("3");
    EXPECT_EQ(Trip::find(other.id())->tripType, "1") << "no trip open: nothing changes";
    // From here a trip is open, so the same call now has a target, while the other stored trip
    // keeps its "1".
    const auto running = runningTrip();
    service.setTripTypeParameter("3");
    EXPECT_EQ(Trip::find(running)->tripType, "3");
    EXPECT_EQ(Trip::find(other.id())->tripType, "1");
}

}  // namespace
}  // namespace telemetry
