/*
 * Drives the motion and location permission calls against the platform's test hooks: a test sets
 * an authorisation status by hand, calls Permissions, then reads back what the notification center
 * or the location manager recorded. Status, notifications and request counts build up from step to
 * step, so the order of the steps within a test matters. Withdrawals are checked after the main
 * run loop has run its pending work.
 */
#include <gtest/gtest.h>

#include "platform/application/UserNotificationCenter.h"
#include "platform/foundation/RunLoop.h"
#include "platform/location/LocationManager.h"
#include "platform/motion/SensorRecorder.h"
#include "platform/testing/TestEnvironment.h"
#include "tools/permissions/Permissions.h"

namespace tools {
using Motion = platform::SensorRecorder::AuthorizationStatus;

class PermissionsTest : public ::testing::Test {
protected:
    // Declared first, so it is constructed before the members below ask for the notification
    // center and the singleton.
    platform::TestEnvironment env;
    platform::UserNotificationCenter& center = platform::UserNotificationCenter::current();
    Permissions& permissions = Permissions::sharedInstance();
};

TEST_F(PermissionsTest, MissingMotionAuthorisationSendsTheWarning) {
    // The reset at the top of each round empties the center, so the single request found belongs
    // to this status alone.
    for (Motion status : {Motion::denied, Motion::restricted, Motion::notDetermined}) {
        platform::UserNotificationCenter::resetForTests();
        platform::SensorRecorder::setAuthorizationStatusForTests(status);
        EXPECT_FALSE(permissions.isMotionAndFitnessEnabled()) << static_cast<int>(status);
        auto added = platform::UserNotificationCenter::current().addedRequests();
        ASSERT_EQ(added.size(), 1u);
        EXPECT_EQ(added[0].identifier, "lasttrigger-112");
        EXPECT_EQ(added[0].content.title, "Permissions needed");
        EXPECT_EQ(added[0].content.body,
                  "Please enable \u201CMotion & Fitness\u201D in settings, for trip recording. NOTIFICATION TYPE 112");
        EXPECT_EQ(added[0].trigger->timeInterval, 4.0);
    }
    // Nothing was reset since the last round, which left the status at notDetermined, so this
    // check adds a second request to the same center.
    EXPECT_FALSE(permissions.isMotionAndFitnessEnabled());
    auto added = platform::UserNotificationCenter::current().addedRequests();
    ASSERT_EQ(added.size(), 2u) << "every check with the authorisation missing sends it again";
    EXPECT_EQ(added[0].identifier, added[1].identifier);
    // Both requests carry one identifier, so the later takes the earlier's place: two added, one
    // pending.
    EXPECT_EQ(platform::UserNotificationCenter::current().pendingRequests().size(), 1u);
}

TEST_F(PermissionsTest, GrantedAuthorisationWithdrawsTheWarningEvenOnceShown) {
    auto& loop = platform::RunLoop::main();
    platform::SensorRecorder::setAuthorizationStatusForTests(Motion::denied);
    permissions.isMotionAndFitnessEnabled();
    platform::SensorRecorder::setAuthorizationStatusForTests(Motion::authorized);
    EXPECT_TRUE(permissions.isMotionAndFitnessEnabled());
    loop.runPending();
    EXPECT_TRUE(center.pendingRequests().empty());

    platform::SensorRecorder::setAuthorizationStatusForTests(Motion::denied);
    permissions.isMotionAndFitnessEnabled();
    // The warning's trigger is 4 seconds, so this moves it from pending to delivered, and the
    // withdrawal must then reach the delivered list.
    env.clock().advance(4);
    ASSERT_EQ(center.deliveredNotifications().size(), 1u);
    platform::SensorRecorder::setAuthorizationStatusForTests(Motion::authorized);
    EXPECT_TRUE(permissions.isMotionAndFitnessEnabled());
    loop.runPending();
    EXPECT_TRUE(center.deliveredNotifications().empty());
}

TEST_F(PermissionsTest, LocationRequestAsksForAlwaysAndBackgroundUpdates) {
    platform::LocationManager::setAlwaysRequestAnswerForTests(platform::LocationManager::AuthorizationStatus::authorizedAlways);
    permissions.requestLocationPermissions();
    EXPECT_EQ(platform::LocationManager::alwaysAuthorizationRequests(), 1);
    EXPECT_TRUE(permissions.locationManager->allowsBackgroundLocationUpdates());
    EXPECT_EQ(platform::LocationManager::authorizationStatus(), platform::LocationManager::AuthorizationStatus::authorizedAlways);

    // Without a manager the next request has to make one, and the count of requests goes on from 1
    // to 2.
    permissions.locationManager.reset();
    permissions.requestLocationPermissions();
    ASSERT_TRUE(permissions.locationManager) << "a cleared manager is made again";
    EXPECT_EQ(platform::LocationManager::alwaysAuthorizationRequests(), 2);
}

}  // namespace tools
