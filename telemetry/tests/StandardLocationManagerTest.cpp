/*
 * Drives the standard location manager both by calling its delegate methods directly and by
 * sending scripted fixes through the platform. Results are read from the notifications the fixture
 * records in posted, from the manager's last fix and from the logs. Platform deliveries need the
 * run loop to turn before they can be observed, while direct delegate calls have posted by the
 * time they return.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/application/Application.h"
#include "platform/foundation/Console.h"
#include "platform/foundation/SystemLog.h"
#include "platform/location/LocationServices.h"
#include "platform/location/ScriptedLocationSource.h"
#include "platform/testing/TestEnvironment.h"
#include "telemetry/core/Intents.h"
#include "telemetry/core/autostart/StandardLocationManager.h"
#include "telemetry/tests/ServiceFixture.h"
#include "platform/foundation/Notification.h"

namespace telemetry {
namespace {

class StandardLocation : public testing::ServiceFixture {
protected:
    // The order matters. Authorisation is set and the observers are registered before the first
    // manager() call, which makes the manager. The loop then delivers the initial authorisation
    // report, and clearing posted keeps that report out of each test's counts.
    StandardLocation() {
        platform::DeviceState::shared().setSystemVersion("12.4");
        platform::LocationManager::setAuthorizationStatusForTests(platform::LocationAuthorizationStatus::authorizedAlways);
        watch({ACTION_LOCATION_UPDATE, LOCATION_DID_FAILED_NOTIFICATION, LOCATION_AUTHORIZATION_STATUS_CHANGED_NOTIFICATION,
               ACTION_DEVICE_CONFIGURATION_ISSUE_DETECTED});
        manager();
        loop.runPending();  // the platform's first authorisation report
        posted.clear();
    }
    static StandardLocationManager& manager() { return StandardLocationManager::sharedInstance(); }
    static platform::Location fixAt(double latitude, double longitude, double speed) {
        return platform::ScriptedLocationSource::fix(latitude, longitude, speed, 90.0, 5.0);
    }
    // Turns the loop three times, so work queued during one pass can still be handled in a later
    // one.
    void settle() {
        for (int i = 0; i < 3; ++i) loop.runPending();
    }
};

TEST_F(StandardLocation, IsMadeForEveryFixAtTheBestAccuracy) {
    EXPECT_EQ(manager().locationManager->desiredAccuracy(), platform::LocationManager::accuracyBestForNavigation);
    EXPECT_EQ(manager().locationManager->distanceFilter(), platform::LocationManager::distanceFilterNone);
    EXPECT_TRUE(manager().locationManager->allowsBackgroundLocationUpdates());
    EXPECT_FALSE(manager().lastLocation);
    EXPECT_FALSE(manager().locationType);
    // Raw numbers are turned into the enum through a checked conversion: 17 and 16 have a value,
    // while 2 gives an empty result instead of an invalid enum.
    EXPECT_EQ(makeStandardLocationManagerType(17), StandardLocationManagerType::locationManagetTypeStandartAndSignificant);
    EXPECT_EQ(makeStandardLocationManagerType(16), StandardLocationManagerType::locationManagerTypeStandart);
    EXPECT_FALSE(makeStandardLocationManagerType(2));
}

TEST_F(StandardLocation, ADeliveryPostsOnlyItsLastFixOnce) {
    service.setIsLogger(true);
    platform::SystemLog::Capture system;
    // Three fixes arrive in one batch and the last one stands for all of them: 45.5, -73.6 at
    // speed 3.25 is what gets posted, remembered and logged. The first two leave no trace.
    manager().locationManagerDidUpdateLocations(*manager().locationManager,
                                                {fixAt(1.0, 1.0, 1.0), fixAt(2.0, 2.0, 2.0), fixAt(45.5, -73.6, 3.25)});
    ASSERT_EQ(postedNames(), (std::vector<std::string>{ACTION_LOCATION_UPDATE}));
    EXPECT_EQ(posted[0].userInfo["location"]["latitude"], 45.5);
    EXPECT_EQ(posted[0].userInfo["location"]["speed"], 3.25);
    ASSERT_TRUE(manager().lastCoordinate);
    EXPECT_EQ(manager().lastCoordinate->latitude, 45.5);
    EXPECT_EQ(manager().lastCoordinate->longitude, -73.6);
    EXPECT_EQ(manager().lastLocation->speed, 3.25);
    // Called without an argument these read the stored coordinate, so the delivery has updated the
    // service as well as the manager.
    EXPECT_EQ(service.setLastLatitude(), 45.5);
    EXPECT_EQ(service.setLastLongitude(), -73.6);
    // Comparing the whole list proves that there is a single log line for the batch, with numbers
    // printed without padding zeros.
    EXPECT_EQ(system.messages(),
              (std::vector<std::string>{"Location Update in Standard Location Manager - Speed - 3.25 Lat - 45.5 Long - -73.6"}));
}

TEST_F(StandardLocation, FixesFromThePlatformReachObserversWhileUpdating) {
    platform::ScriptedLocationSource source;
    // Nothing has been started yet, so this fix must be lost and not kept for a later start.
    source.deliver(fixAt(45.5, -73.6, 10.0));
    settle();
    EXPECT_TRUE(posted.empty()) << "not started";
    service.startLocationManager(true);
    // Starting twice must not double the deliveries: the fix sent next gives one notification. The
    // second call's false replaces the first call's true for the automatic pause.
    service.startLocationManager(false);
    EXPECT_FALSE(manager().locationManager->pausesLocationUpdatesAutomatically()) << "the last start's flag holds";
    source.deliver(fixAt(45.6, -73.6, 10.0));
    settle();
    EXPECT_EQ(postedNames(), (std::vector<std::string>{ACTION_LOCATION_UPDATE}));

    service.stopLocationManager();
    EXPECT_FALSE(manager().locationManager->isUpdatingLocation());
    ASSERT_TRUE(manager().lastLocation) << "a stop keeps the last fix";
    // The 45.6 fix was the last one received while updating. Stopping ends the flow but does not
    // clear it, so readers can still see a position that grows old.
    EXPECT_EQ(manager().lastLocation->coordinate.latitude, 45.6);
    source.deliver(fixAt(45.7, -73.6, 10.0));
    settle();
    // Still the one notification from before the stop; the 45.7 fix reached no observer.
    EXPECT_EQ(posted.size(), 1u);
}

TEST_F(StandardLocation, ErrorsAreReportedAndUpdatesGoOn) {
    struct Case {
        int code;
        std::string debugLine;
        bool notification;
    };
    // All three errors post the failure notification. Network and denied also put up a local
    // notification for the user, while an unknown location does not.
    const Case cases[] = {
        {platform::LocationError::network, "Location stop with network error", true},
        {platform::LocationError::denied, "Location stop with denied error", true},
        {platform::LocationError::locationUnknown, "default error for failed location", false},
    };
    // Debug mode is on before the first error, because the test also expects a console line for
    // each case.
    service.setIsDebugMode(true);
    service.startLocationManager(false);
    for (const auto& c : cases) {
        posted.clear();
        // Clears the alerts of the previous case, so the count below is 1 or 0 for this error
        // alone.
        platform::Application::sharedApplication().cancelAllLocalNotifications();
        platform::Console::Capture console;
        const auto error = platform::LocationError::make(c.code);
        manager().locationManagerDidFailWithError(*manager().locationManager, error);
        ASSERT_EQ(postedNames(), (std::vector<std::string>{LOCATION_DID_FAILED_NOTIFICATION})) << c.code;
        EXPECT_EQ(posted[0].userInfo["error"], error.localizedDescription) << c.code;
        EXPECT_TRUE(console.contains(c.debugLine)) << c.code;
        EXPECT_EQ(platform::Application::sharedApplication().scheduledLocalNotifications().size(),
                  c.notification ? 1u : 0u)
            << c.code;
        // Even a denied error leaves updating switched on; the manager does not stop itself.
        EXPECT_TRUE(manager().locationManager->isUpdatingLocation()) << c.code;
    }
}

TEST_F(StandardLocation, AuthorisationChangeIsPostedAfterTheGpsCheck) {
    manager().locationManagerDidChangeAuthorization(*manager().locationManager,
                                                    platform::LocationAuthorizationStatus::authorizedAlways);
    // One authorisation report gives two notifications, the device configuration issue first and
    // the new status second. Observers of the status can rely on the check having been made.
    ASSERT_EQ(postedNames(), (std::vector<std::string>{ACTION_DEVICE_CONFIGURATION_ISSUE_DETECTED,
                                                       LOCATION_AUTHORIZATION_STATUS_CHANGED_NOTIFICATION}));
    // The status travels as text, not as a number: authorizedAlways arrives as "3" and
    // notDetermined, below, as "0".
    EXPECT_EQ(posted[1].userInfo, (nlohmann::json{{"status", "3"}}));

    // The request counter is static and may already have counted earlier requests, so the test
    // compares with a starting value instead of expecting a fixed number.
    const int before = platform::LocationManager::alwaysAuthorizationRequests();
    manager().locationManagerDidChangeAuthorization(*manager().locationManager,
                                                    platform::LocationAuthorizationStatus::notDetermined);
    EXPECT_GT(platform::LocationManager::alwaysAuthorizationRequests(), before);
    // posted is not cleared between the two reports, so two notifications from each add up to
    // four.
    ASSERT_EQ(posted.size(), 4u);
    EXPECT_EQ(posted.back().name, LOCATION_AUTHORIZATION_STATUS_CHANGED_NOTIFICATION);
    EXPECT_EQ(posted.back().userInfo, (nlohmann::json{{"status", "0"}}));
}

}  // namespace
}  // namespace telemetry
