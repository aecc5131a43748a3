#include <gtest/gtest.h>

#include "platform/foundation/UserDefaults.h"
#include "telemetry/tests/ServiceFixture.h"

namespace telemetry {
namespace {

class LastPosition : public testing::ServiceFixture {};

TEST_F(LastPosition, RegionIsRearmedAroundTheLastPosition) {
    service.keepMonitoringRegionFix();
    service.setSetLastLatitude(45.5);
    service.setSetLastLongitude(-73.6);
    service.keepMonitoringRegionFix();
    EXPECT_EQ(autoStart->regions, (std::vector<std::pair<double, double>>{{0.0, 0.0}, {45.5, -73.6}}));
    EXPECT_EQ(ConfigurationProfile::sharedInstance().setLastLatitude, 45.5);
    EXPECT_EQ(ConfigurationProfile::sharedInstance().setLastLongitude, -73.6);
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
    const auto running = runningTrip();
    service.setTripTypeParameter("3");
    EXPECT_EQ(Trip::find(running)->tripType, "3");
    EXPECT_EQ(Trip::find(other.id())->tripType, "1");
}

}  // namespace
}  // namespace telemetry
