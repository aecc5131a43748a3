/*
 * Checks where the trip service's settings live. Most getters and setters pass straight through to
 * the shared ConfigurationProfile, so a change made on either side is seen on the other. The
 * logger switch and the minimum speed are held elsewhere, and a started location service works
 * from a profile of its own that later setters do not reach.
 */
#include <string>

#include <gtest/gtest.h>

#include "telemetry/core/LocationService.h"
#include "telemetry/core/autostart/MotionDetector.h"
#include "telemetry/tests/ServiceFixture.h"

namespace telemetry {
namespace {

class RecordingSettings : public testing::ServiceFixture {
protected:
    // Base classes are constructed first, so this reference is bound after the fixture has set up
    // its fresh environment.
    ConfigurationProfile& profile = ConfigurationProfile::sharedInstance();
};

TEST_F(RecordingSettings, FreshProcessReadsTheDefaults) {
    EXPECT_EQ(service.collectorURL(), ConfigurationProfile::DEFAULT_COLLECTOR_URL());
    EXPECT_EQ(service.tripStatusURL(), ConfigurationProfile::DEFAULT_TRIP_STATUS_URL());
    EXPECT_FALSE(service.user_id());
    // The two significant_ values are plain members of the service, read without a getter.
    EXPECT_EQ(service.significant_desiredAccuracy, 10.0);
    EXPECT_EQ(service.significant_distanceFilter, 1.0);
    EXPECT_EQ(service.minimumAccuracy(), 30.0);
    EXPECT_EQ(service.lowBatteryLevel(), 0.15);
    EXPECT_EQ(service.okayBatteryLevel(), 0.3);
    // Despite its name this overload reads the radius; the matching setter is setSetRegionRadius.
    EXPECT_EQ(service.setRegionRadius(), 100.0);
    EXPECT_EQ(service.acceleration(), 10);
    EXPECT_EQ(service.braking(), 10);
    EXPECT_EQ(service.heartbeat(), 60000);
    EXPECT_EQ(service.directionChange(), 7.0);
    EXPECT_EQ(service.movementStart(), 3000.0);
    EXPECT_EQ(service.movementStartSpeed(), 2.0);
    EXPECT_EQ(service.movementStop(), 30000.0);
    EXPECT_EQ(service.movementStopSpeed(), 2.0);
    EXPECT_TRUE(service.captureHighestSpeed());
    EXPECT_TRUE(service.captureRawEvents());
    EXPECT_FALSE(service.tripStatusNotification());
    EXPECT_EQ(service.autoStopDelay(), 180000.0);
    EXPECT_TRUE(service.autoStartEnabled());
    EXPECT_FALSE(service.useOnlyWifi());
    EXPECT_FALSE(service.isDebugMode());
    EXPECT_EQ(service.minimumSpeed(), 3.0);
    EXPECT_FALSE(service.isLogger());
}

TEST_F(RecordingSettings, SettersWriteTheSharedProfileAndKeepNoCopy) {
    service.setCollectorURL("https://c.invalid/trip");
    EXPECT_EQ(profile.collector, "https://c.invalid/trip");
    // An empty optional clears the stored address. The getter then answers nothing and does not
    // fall back to the default.
    service.setCollectorURL(std::nullopt);
    EXPECT_FALSE(service.collectorURL());
    EXPECT_FALSE(profile.collector);

    service.setUseOnlyWifi(true);
    EXPECT_EQ(profile.useWifiOnly, true);
    profile.useWifiOnly = false;  // written elsewhere: the service reads it back
    EXPECT_FALSE(service.useOnlyWifi());

    service.setMovementStart(5.0);
    EXPECT_EQ(profile.movementStart, 5.0) << "stored as given: no unit conversion on the way";
    service.setAutoStopDelay(60000.0);
    EXPECT_EQ(profile.autoStopDelay, 60000.0);
    service.setIsDebugMode(true);
    EXPECT_TRUE(profile.debugMode);
    service.setSetRegionRadius(250.0);
    EXPECT_EQ(profile.setRegionRadius, 250.0);
}

TEST_F(RecordingSettings, LoggerSwitchAndMinimumSpeedLiveInTheService) {
    service.setIsLogger(true);
    EXPECT_TRUE(service.isLogger());
    // The switch is held in fileLogger, which is read with load().
    EXPECT_TRUE(service.fileLogger.load());
    service.setMinimumSpeed(4.5);
    // The minimum speed is handed to the motion detector, whose field is the value in use.
    EXPECT_EQ(service.motionDetector->kMinimumAutomotiveSpeed, 4.5);
}

TEST_F(RecordingSettings, FilterThresholdComesFromTheLocationServiceOwnProfile) {
    service.setup("U-1", "https://collector.invalid");
    // Starting comes before the setters, so the location service already exists when the shared
    // values change.
    service.start(true);
    service.setMinimumAccuracy(10.0);
    service.setAcceleration(3);
    EXPECT_EQ(profile.minimumAccuracy, 10.0);
    ASSERT_TRUE(service.locationService);
    // The shared profile now says 10, yet the location service keeps its 30. In the same way the
    // acceleration of 3 set above leaves the engine at 10.
    EXPECT_EQ(service.locationService->mProfile->minimumAccuracy, 30.0);
    // Addresses are compared, not contents: engine and location service must share one profile
    // object, or a change to one would miss the other.
    EXPECT_EQ(&service.locationService->mEngine->profile(), service.locationService->mProfile.get());
    EXPECT_EQ(service.locationService->mEngine->profile().acceleration, 10);
}

}  // namespace
}  // namespace telemetry
