/*
 * Pins the defaults of a configuration profile and the rules of its setters, enabled flags and
 * version text. Tests work on a local profile, on the shared one, or on both set to conflicting
 * values to show which of them a flag reads. The shared profile is expected to have its defaults
 * again when a test begins, whereas the SDK version is kept from its first reading.
 */
#include <functional>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "platform/foundation/Bundle.h"
#include "platform/testing/TestEnvironment.h"
#include "telemetry/core/ConfigurationProfile.h"

namespace telemetry {
namespace {

// The environment is a member, so each test gets its own, built before the body and destroyed
// after it.
class Profile : public ::testing::Test {
protected:
    platform::TestEnvironment env;
};

TEST_F(Profile, StartsWithTheDefaults) {
    ConfigurationProfile p;
    EXPECT_EQ(p.directionChange, 7.0);
    EXPECT_EQ(p.movementStopSpeed, 2.0);
    EXPECT_EQ(p.movementStartSpeed, 2.0);
    EXPECT_EQ(p.acceleration, 10);
    EXPECT_EQ(p.braking, 10);
    EXPECT_EQ(p.minimumAccuracy, 30.0);
    EXPECT_EQ(p.lowBatteryLevel, 0.15);
    EXPECT_EQ(p.okayBatteryLevel, 0.3);
    // The heartbeat and the delays are in milliseconds: 60000 is one minute and 180000 three.
    EXPECT_EQ(p.heartbeat, 60000);
    EXPECT_EQ(p.autoStopDelay, 180000.0);
    EXPECT_EQ(p.movementStart, 3000.0);
    EXPECT_EQ(p.movementStop, 30000.0);
    // This setting is optional, so the comparison also demands that a value is present.
    // EXPECT_FALSE would test presence alone and fail on a stored false.
    EXPECT_EQ(p.useWifiOnly, false);
    EXPECT_EQ(p.autoStartEnabled, true);
    EXPECT_EQ(p.captureHighestSpeed, true);
    EXPECT_EQ(p.captureRawEvents, true);
    EXPECT_EQ(p.tripStatusNotification, false);
    EXPECT_EQ(p.setRegionRadius, 100.0);
    EXPECT_EQ(p.setLastLatitude, 0.0);
    EXPECT_EQ(p.setLastLongitude, 0.0);
    EXPECT_FALSE(p.anonymousDriving);
    EXPECT_FALSE(p.user_id);
    EXPECT_FALSE(p.metricSystem);
    EXPECT_FALSE(p.debugMode);
    // Checked for a value before it is dereferenced. Only the end of the address is pinned, so the
    // host may differ.
    ASSERT_TRUE(p.collector);
    EXPECT_TRUE(p.collector->ends_with("/gamify/strandelApi/sendTrip")) << *p.collector;
    ASSERT_TRUE(p.tripStatusURL);
    EXPECT_TRUE(p.tripStatusURL->ends_with("/gamify/api/getTripStatus")) << *p.tripStatusURL;
}

TEST_F(Profile, MovementDelaysUnderOneThousandAreSeconds) {
    struct Case { double given; double stored; };
    // The unit changes at 1000: 999 is read as seconds and stored as 999000, while 1000 is taken
    // as milliseconds and kept, so the larger input gives the shorter delay.
    const Case cases[] = {{2.5, 2500.0}, {999.0, 999000.0}, {1000.0, 1000.0}, {45000.0, 45000.0}};
    for (const auto& c : cases) {
        // Two fresh profiles for each case, so that the delay not being set still has its default
        // to compare with.
        ConfigurationProfile p;
        p.setMovementStart(c.given);
        EXPECT_EQ(p.movementStart, c.stored) << c.given;
        EXPECT_EQ(p.movementStop, 30000.0) << "start delay leaves the stop delay alone";
        ConfigurationProfile q;
        q.setMovementStop(c.given);
        EXPECT_EQ(q.movementStop, c.stored) << c.given;
        EXPECT_EQ(q.movementStart, 3000.0) << "stop delay leaves the start delay alone";
    }
    ConfigurationProfile p;
    // Speeds are stored as given, with no change of unit for small values.
    p.setMovementStartSpeed(12.5);
    p.setMovementStopSpeed(0.5);
    EXPECT_EQ(p.movementStartSpeed, 12.5);
    EXPECT_EQ(p.movementStopSpeed, 0.5);
}

TEST_F(Profile, AccelerationAndBrakingFlagsReadTheirOwnProfile) {
    // The shared values would disable both flags, so the true results below can only come from the
    // local profile.
    ConfigurationProfile::sharedInstance().acceleration = -1;
    ConfigurationProfile::sharedInstance().braking = -1;
    ConfigurationProfile p;
    p.acceleration = 0;
    p.braking = 0;
    EXPECT_TRUE(p.isAccelerationEnabled()) << "zero is enabled";
    EXPECT_TRUE(p.isBrakingEnabled());
    p.acceleration = -1;
    p.braking = -1;
    EXPECT_FALSE(p.isAccelerationEnabled());
    EXPECT_FALSE(p.isBrakingEnabled());
    p.acceleration.reset();
    EXPECT_FALSE(p.isAccelerationEnabled()) << "an absent threshold disables";
}

TEST_F(Profile, OtherFlagsReadTheSharedProfile) {
    auto& shared = ConfigurationProfile::sharedInstance();
    ConfigurationProfile own;
    // The local values would disable all four flags; they stay enabled because the shared profile
    // still has its defaults.
    own.movementStart = -1.0;
    own.directionChange = -1.0;
    own.heartbeat = 0;
    own.autoStopDelay = 0.0;
    EXPECT_TRUE(own.isMovementEnabled());
    EXPECT_TRUE(own.isDirectionChangeEnabled());
    EXPECT_TRUE(own.isHeartbeatEnabled());
    EXPECT_TRUE(own.isAutoStopEnabled());

    struct Case { const char* what; std::function<void()> set; std::function<bool()> flag; bool expected; };
    // Each case changes the shared profile and asks the local one. Zero switches off the heartbeat
    // and the auto stop, but movement and direction change go off only below zero. Earlier changes
    // remain, which does no harm as a case sets the very field its flag reads.
    const Case cases[] = {
        {"heartbeat 0 is disabled", [&] { shared.heartbeat = 0; }, [&] { return own.isHeartbeatEnabled(); }, false},
        {"heartbeat 1 is enabled", [&] { shared.heartbeat = 1; }, [&] { return own.isHeartbeatEnabled(); }, true},
        {"auto stop 0 is disabled", [&] { shared.autoStopDelay = 0.0; }, [&] { return own.isAutoStopEnabled(); }, false},
        {"movement 0 is enabled", [&] { shared.movementStart = 0.0; }, [&] { return own.isMovementEnabled(); }, true},
        {"negative movement delay disables", [&] { shared.movementStart = -1.0; }, [&] { return own.isMovementEnabled(); }, false},
        {"direction 0 is enabled", [&] { shared.directionChange = 0.0; }, [&] { return own.isDirectionChangeEnabled(); }, true},
        {"negative direction disables", [&] { shared.directionChange = -0.5; }, [&] { return own.isDirectionChangeEnabled(); }, false},
    };
    for (const auto& c : cases) {
        c.set();
        EXPECT_EQ(c.flag(), c.expected) << c.what;
    }
}

TEST_F(Profile, SharedProfileIsOneObjectResetBetweenTests) {
    auto& shared = ConfigurationProfile::sharedInstance();
    EXPECT_EQ(&shared, &ConfigurationProfile::sharedInstance());
    // This has force only if a test that changed the value ran earlier in the same process.
    EXPECT_EQ(shared.movementStart, 3000.0) << "a previous test's change does not leak";
    shared.user_id = "someone";
    EXPECT_EQ(ConfigurationProfile::sharedInstance().user_id, "someone");
}

// Needs no environment, and GoogleTest does not allow TEST and TEST_F in one suite, hence the
// separate suite name.
TEST(ProfileVersion, ShortVersionThenBuildInParentheses) {
    EXPECT_EQ(ConfigurationProfile::versionText("1.0", "1"), "1.0(1)");
    EXPECT_EQ(ConfigurationProfile::versionText("2.4.1", "37"), "2.4.1(37)");
}

TEST_F(Profile, SdkVersionIsTheBundlesShortVersionAndBuildNumber) {
    // The dictionary must be set before the first reading in the process, because that reading is
    // kept. An SDK_VERSION() call in an earlier test, with other bundle values, would decide the
    // result here.
    platform::Bundle::setInfoDictionaryForTests(
        nlohmann::json{{"CFBundleShortVersionString", "1.0"}, {"CFBundleVersion", "1"}});
    EXPECT_EQ(ConfigurationProfile::SDK_VERSION(), "1.0(1)");
    platform::Bundle::setInfoDictionaryForTests(
        nlohmann::json{{"CFBundleShortVersionString", "2.4.1"}, {"CFBundleVersion", "37"}});
    EXPECT_EQ(ConfigurationProfile::SDK_VERSION(), "1.0(1)") << "taken once";
}

}  // namespace
}  // namespace telemetry
