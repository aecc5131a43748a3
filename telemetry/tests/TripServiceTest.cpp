/*
 * Covers the life cycle of the trip service: first access, start with its refusals, stop, logout
 * and the calls it forwards. A start asks for location permission, checks the user id and then the
 * collector address, and only after that creates the location service; a stop lets go of that
 * service. User and collector live in one shared profile, so every `TripService` object sees the
 * same values. Most tests use the fixture's service and its manually advanced loop, while the
 * first two build a bare environment to control the state themselves.
 */
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "platform/foundation/Console.h"
#include "platform/location/LocationManager.h"
#include "platform/motion/MotionSensors.h"
#include "telemetry/core/Intents.h"
#include "telemetry/core/LocationService.h"
#include "telemetry/tests/ServiceFixture.h"

namespace telemetry {
namespace {

using Error = TripService::InitialisationError;
using testing::ServiceFixture;

class TripServiceLifeCycle : public ServiceFixture {};

TEST(TripServiceInstance, FirstAccessRunsTheSchemaStepOnceAndServesTheStore) {
    platform::TestEnvironment env;
    // The capture has to precede the first `sharedInstance()` call, or the line printed by the
    // schema step would be missed.
    platform::Console::Capture console;
    auto& first = TripService::sharedInstance();
    auto& second = TripService::sharedInstance();
    EXPECT_EQ(&first, &second);
    int runs = 0;
    for (const auto& line : console.lines())
        if (line == "Running the TelemetryService Realm database migrations ...") ++runs;
    EXPECT_EQ(runs, 1);
    // The first access also installs the instance as the shared recording service, so both routes
    // reach the same object.
    EXPECT_EQ(RecordingService::shared().get(), &first);
    EXPECT_EQ(first.trip_id(), "-1");
    EXPECT_EQ(first.trip_status(), RecordingService::ControllerStatus::stopped);
    EXPECT_TRUE(first.isBatteryOkay);
    EXPECT_FALSE(first.isManualTrip);
    EXPECT_FALSE(first.location());
}

TEST(TripServiceStart, RefusesWithoutUserOrCollectorAndChangesNothingElse) {
    platform::SystemLog::silence(true);
    struct Case {
        const char* what;
        std::optional<std::string> user;
        std::optional<std::string> collector;
        std::optional<Error::Code> refusal;
    };
    const Case cases[] = {
        {"no user id", std::nullopt, "https://collector.invalid", Error::missing_USER_ID},
        {"no user id and no collector: the user id is named", std::nullopt, std::nullopt, Error::missing_USER_ID},
        {"a user id without a collector", "U-1", std::nullopt, Error::missing_COLLECTOR_URL},
        {"an empty collector address is present", "U-1", "", std::nullopt},
    };
    for (const auto& c : cases) {
        // Each case gets its own environment; otherwise a location service created by an earlier
        // case could satisfy or spoil the check on `locationService`.
        platform::TestEnvironment fresh;
        auto& trips = TripService::sharedInstance();
        trips.setUser_id(c.user);
        trips.setCollectorURL(c.collector);
        // Starting from off makes the later check meaningful: `start(true)` turns the setting on
        // only if it gets past the refusals.
        trips.setAutoStartEnabled(false);
        const int requestsBefore = platform::LocationManager::alwaysAuthorizationRequests();
        // Stays empty when `start` does not throw, so one comparison covers both the refused and
        // the accepted cases.
        std::optional<Error::Code> thrown;
        try {
            trips.start(true);
        } catch (const Error& error) {
            thrown = error.code();
        }
        EXPECT_EQ(thrown, c.refusal) << c.what;
        EXPECT_GT(platform::LocationManager::alwaysAuthorizationRequests(), requestsBefore)
            << c.what << ": permission is asked before any check";
        EXPECT_EQ(trips.locationService != nullptr, !c.refusal) << c.what;
        EXPECT_EQ(trips.autoStartEnabled(), !c.refusal) << c.what << ": the setting changes only on success";
    }
}

TEST_F(TripServiceLifeCycle, InitialiserWithUserAndCollectorSetsBothThroughTheProfile) {
    auto logger = std::make_shared<TelemetryFileLogger>();
    auto other = std::make_shared<TripService>("U-9", "https://c.invalid/trip", logger);
    EXPECT_EQ(other->logger, logger);
    EXPECT_EQ(ConfigurationProfile::sharedInstance().user_id, "U-9");
    EXPECT_EQ(ConfigurationProfile::sharedInstance().collector, "https://c.invalid/trip");
    service.setup("U-1", "https://collector.invalid");
    // The address and user given to the second object were replaced through the first one, with no
    // call on `other`.
    EXPECT_EQ(other->user_id(), "U-1") << "both read the one shared profile";
}

TEST_F(TripServiceLifeCycle, LogoutClearsTheUserSoTheNextStartRefuses) {
    service.setup("U-1", "https://collector.invalid");
    service.start(false);
    service.onUserLogout();
    EXPECT_FALSE(service.user_id());
    EXPECT_FALSE(service.collectorURL());
    try {
        service.start(false);
        ADD_FAILURE() << "start after logout must refuse";
    } catch (const Error& error) {
        // Logout removed the collector too, but the user id is checked first and so is the one
        // named.
        EXPECT_TRUE(error == Error::missing_USER_ID);
    }
}

TEST_F(TripServiceLifeCycle, BatteryGateOfTheStartCountsAnUnknownLevelAsFull) {
    struct Case {
        const char* what;
        float level;
        bool okay;
    };
    // 0.25 is exact in single precision, so equality with the threshold is real equality.
    const Case cases[] = {
        {"level equal to the low threshold", 0.25f, false},
        {"level just above it", 0.26f, true},
        {"level below it", 0.05f, false},
        {"no level from the platform (-1)", -1.0f, true},
    };
    service.setup("U-1", "https://collector.invalid");
    service.setLowBatteryLevel(0.25);
    for (const auto& c : cases) {
        setBattery(c.level);
        // The flag is preset to the opposite of the expected value, so the check passes only if
        // `start` itself writes it.
        service.isBatteryOkay = !c.okay;
        EXPECT_NO_THROW(service.start(false)) << c.what;
        EXPECT_EQ(service.isBatteryOkay, c.okay) << c.what;
    }
}

TEST_F(TripServiceLifeCycle, RepeatedStartsKeepOneLocationServiceAndStopDropsIt) {
    service.setup("U-1", "https://collector.invalid");
    service.start(true);
    auto first = service.locationService;
    ASSERT_TRUE(first);
    // Counted after the first start, so an equal count later shows that the repeated start added
    // no timer.
    const auto timers = loop.timerCount();
    service.start(false);
    EXPECT_EQ(service.locationService, first);
    EXPECT_EQ(loop.timerCount(), timers) << "no second pair of distraction timers";

    service.stop();
    EXPECT_FALSE(service.locationService);
    service.start(true);
    ASSERT_TRUE(service.locationService);
    // `first` still owns the old object, so its address cannot be reused and a different pointer
    // really means a new service.
    EXPECT_NE(service.locationService, first);
    EXPECT_NE(service.locationService->mEngine, first->mEngine);
    EXPECT_EQ(service.locationService->lostFix, true);
    EXPECT_EQ(service.locationService->discardTimestamp, 0.0);
}

TEST_F(TripServiceLifeCycle, DroppedLocationServiceStopsItsTimers) {
    service.setup("U-1", "https://collector.invalid");
    service.start(true);
    std::shared_ptr<LocationService> kept = service.locationService;  // someone still holds it
    ASSERT_TRUE(kept->timer_gyro && kept->timer_counterforkick);
    kept->timer = 3000;  // an episode is open: its countdown would tick on a live timer
    service.stop();
    // Validity is checked only after the loop has moved on, so the timers may end either at the
    // stop itself or at a later tick.
    loop.advance(5.0);
    EXPECT_FALSE(kept->timer_gyro->isValid());
    EXPECT_FALSE(kept->timer_counterforkick->isValid());
    EXPECT_FALSE(kept->motionManager->isGyroActive());
    EXPECT_EQ(kept->timer, 3000) << "no countdown ran after the drop";

    // After a new start only the new service watches the gyroscope.
    service.start(true);
    // Closes the kept service's episode before the rotation, so that the values checked below are
    // not left over from it.
    kept->timer = 0;
    platform::MotionSensors::shared().setRotationRate({9.0, 0.0, 0.0});
    loop.advance(0.5);
    // The same rotation reaches both services' shared sensor source; a status of 1 on the new
    // service proves it was strong enough to be noticed, which gives the zeros on the kept one
    // their meaning.
    EXPECT_EQ(service.locationService->DISTRACTED_STATUS, 1);
    EXPECT_EQ(kept->DISTRACTED_STATUS, 0);
    EXPECT_EQ(kept->gyro_prev, 0.0);
}

TEST_F(TripServiceLifeCycle, StopWithoutTripPostsNothingAndSchedulesNothing) {
    watch({ACTION_TRIP_STOP, ACTION_TRIP_START});
    service.setup("U-1", "https://collector.invalid");
    service.start(true);
    service.stop();
    // Lets work already queued on the loop run first, so the empty list also covers notifications
    // that are delivered late.
    loop.runPending();
    EXPECT_EQ(service.trip_status(), RecordingService::ControllerStatus::stopped);
    EXPECT_EQ(service.trip_id(), "-1");
    EXPECT_FALSE(service.locationService);
    EXPECT_TRUE(posted.empty());
    EXPECT_FALSE(service.delayLocationUpdateTimer);
    EXPECT_FALSE(service.currentTrip());
}

TEST_F(TripServiceLifeCycle, FacadeForwardsMonitoringToTheAutoStartService) {
    service.startSignificantLocation();
    service.restartSignificantLocation();
    service.stopDetection();
    EXPECT_EQ(autoStart->calls, (std::vector<std::string>{"startMonitoringLocation", "restartMonitoringLocation",
                                                          "stopMonitoringLocation"}));
}

TEST_F(TripServiceLifeCycle, TripsListsEveryStoredTripAndMigrationsChangeNothing) {
    Trip a;
    a.saveInDatabase();
    Trip b;
    b.saveInDatabase();
    service.runDatabaseMigrations();
    EXPECT_EQ(service.trips().size(), 2u);
    // Setting the id is enough to make a stored trip current: `getCurrentTrip` finds it although
    // no trip was started.
    service.setTrip_id(b.id());
    ASSERT_TRUE(service.getCurrentTrip());
    EXPECT_EQ(service.getCurrentTrip()->id(), b.id());
}

}  // namespace
}  // namespace telemetry
