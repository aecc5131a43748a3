/*
 * Exercises the service that turns location events into trips, from its construction to whole
 * simulated drives. Significant changes, visits and region exits wake its activity agent;
 * automotive fixes then make the agent report a vehicle, and the service starts a trip if none
 * runs. The standard location manager supplies the fixes for both the classifier and the
 * recording, so several tests check that it keeps running during a trip and stops after a refused
 * start. The shared managers deliver through the run loop, so events need the loop to be run
 * before their effects are checked.
 */
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/foundation/Console.h"
#include "platform/location/LocationManager.h"
#include "platform/location/LocationServices.h"
#include "platform/location/ScriptedLocationSource.h"
#include "telemetry/core/autostart/ActivityDetectionAgent.h"
#include "telemetry/core/autostart/AutoStartService.h"
#include "telemetry/core/autostart/MotionDetector.h"
#include "telemetry/core/autostart/StandardLocationManager.h"
#include "telemetry/tests/TripFixture.h"

namespace telemetry {
namespace {

using Mode = ActivityDetectionAgent::Mode;
using Status = RecordingService::ControllerStatus;
using Auth = platform::LocationAuthorizationStatus;

class AutoStart : public testing::TripFixture {
protected:
    std::shared_ptr<AutoStartService> monitoring;

    AutoStart() {
        // Set before the service is built, so that the first authorisation report its location
        // manager receives is already "always".
        platform::LocationManager::setAuthorizationStatusForTests(Auth::authorizedAlways);
        service.setIsDebugMode(true);
        monitoring = std::make_shared<AutoStartService>();
        // Makes this instance the shared one, which is how calls on the trip service such as
        // startSignificantLocation reach it.
        AutoStartService::install(monitoring);
        settle();  // the platform's first authorisation report
    }

    // Runs the pending work three times, so that work queued by one pass is run by the next. The
    // clock is not advanced, so no watchdog time is used up.
    void settle() {
        for (int i = 0; i < 3; ++i) loop.runPending();
    }
    ActivityDetectionAgent& agent() { return *monitoring->activityDetectionAgent; }
    static std::vector<platform::CircularRegion> regions() { return platform::LocationManager::monitoredRegions(); }
    void significantChangeAt(double latitude, double longitude) {
        platform::LocationServices::shared().deliverSignificantChange(
            platform::ScriptedLocationSource::fix(latitude, longitude, 0.0, 0.0, 65.0));
        settle();
    }
};

TEST_F(AutoStart, ConstructionTakesTheSignificantSettingsOnceAndArmsNothing) {
    EXPECT_EQ(monitoring->locationManager->desiredAccuracy(), TripService::kCLLocationAccuracyNearestTenMeters);
    EXPECT_EQ(monitoring->locationManager->distanceFilter(), 1.0);
    EXPECT_EQ(monitoring->locationManager->activityType(), platform::LocationManager::ActivityType::automotiveNavigation);
    EXPECT_TRUE(monitoring->locationManager->allowsBackgroundLocationUpdates());
    EXPECT_FALSE(monitoring->locationManager->isMonitoringSignificantLocationChanges());
    EXPECT_TRUE(regions().empty());
    EXPECT_EQ(agent().delegate, monitoring.get());
    service.significant_distanceFilter = 250.0;
    EXPECT_EQ(monitoring->locationManager->distanceFilter(), 1.0) << "a later change does not reach the manager";
    EXPECT_EQ(&AutoStartService::sharedInstance(), monitoring.get());
}

TEST_F(AutoStart, TheFacadeStartsRestartsAndStopsSignificantChanges) {
    service.startSignificantLocation();
    EXPECT_TRUE(monitoring->locationManager->isMonitoringSignificantLocationChanges());
    service.restartSignificantLocation();
    EXPECT_TRUE(monitoring->locationManager->isMonitoringSignificantLocationChanges());
    service.stopDetection();
    EXPECT_FALSE(monitoring->locationManager->isMonitoringSignificantLocationChanges());
    // Nothing in this test arms visits: the authorisation report handled in the fixture's
    // constructor did, and stopping significant changes does not undo it.
    EXPECT_TRUE(monitoring->locationManager->isMonitoringVisits()) << "visits stay armed";
    EXPECT_EQ(logged("startMonitoringWKLocation"), 1);
    EXPECT_EQ(logged("restartMonitoringWKLocation"), 1);
    EXPECT_EQ(logged("stopMonitoringWKLocation"), 1);
}

TEST_F(AutoStart, ASignificantChangeWakesTheAgentAndRedrawsTheRegionAroundTheLastFix) {
    service.startSignificantLocation();
    significantChangeAt(10.0, 10.0);
    EXPECT_EQ(agent().state, Mode::MONITORING);
    EXPECT_TRUE(regions().empty()) << "no position in this process or stored: never around 0,0";

    // Calls the delegate method directly, which records a last position without standard updates
    // having to run. The region is drawn only at the next significant change.
    StandardLocationManager::sharedInstance().locationManagerDidUpdateLocations(
        *StandardLocationManager::sharedInstance().locationManager,
        {platform::ScriptedLocationSource::fix(45.5, -73.6, 0.0, 0.0, 5.0)});
    // The change lies far from the recorded fix, so the region's centre shows which of the two
    // positions was used.
    significantChangeAt(11.0, 11.0);
    ASSERT_EQ(regions().size(), 1u);
    EXPECT_EQ(regions()[0].identifier, "monitorRegion");
    EXPECT_EQ(regions()[0].center, (platform::Coordinate{45.5, -73.6})) << "the last standard fix, not the change";
    EXPECT_EQ(regions()[0].radius, 100.0);
    EXPECT_EQ(logged("Region is being monitored with coordinates la45.5,lo-73.6"), 1);

    service.setSetRegionRadius(250.0);
    EXPECT_EQ(regions()[0].radius, 100.0) << "kept until re-armed";
    // Redrawing replaces the region instead of adding a second one, and this is when the new
    // radius takes effect.
    significantChangeAt(12.0, 12.0);
    ASSERT_EQ(regions().size(), 1u);
    EXPECT_EQ(regions()[0].radius, 250.0);
}

TEST_F(AutoStart, VisitsAndRegionExitsWakeTheAgentAfterSignificantChangesStop) {
    // A last position has to be stored first, since no region is drawn without one and there would
    // be nothing to exit.
    service.setSetLastLatitude(45.5);
    service.setSetLastLongitude(-73.6);
    service.keepMonitoringRegionFix();
    service.startSignificantLocation();
    service.stopDetection();
    platform::LocationServices::shared().deliverVisit(platform::Visit{{45.5, -73.6}, 20.0, platform::Date::now()});
    settle();
    EXPECT_EQ(agent().state, Mode::MONITORING);
    EXPECT_EQ(logged("onCLVisitTriggered"), 1);
    // Put back by hand, so that a return to MONITORING can only come from the region exit and not
    // from the visit before it.
    agent().state = Mode::INACTIVE;
    platform::LocationServices::shared().deliverRegionExit("monitorRegion");
    settle();
    EXPECT_EQ(agent().state, Mode::MONITORING);
    EXPECT_EQ(logged("onGeoFenceExit"), 1);
}

TEST_F(AutoStart, AuthorisationReportsCheckTheGpsAndArmVisitsWhenAllowed) {
    struct Case {
        Auth status;
        bool visits;
        bool deniedLine;
    };
    const Case cases[] = {
        {Auth::authorizedWhenInUse, true, false},
        {Auth::authorizedAlways, true, false},
        {Auth::denied, false, true},
        {Auth::restricted, false, true},
        {Auth::notDetermined, false, false},
    };
    watch({ACTION_DEVICE_CONFIGURATION_ISSUE_DETECTED});
    for (const auto& c : cases) {
        // Visits armed by an earlier case would stay armed, so they are switched off before each
        // report.
        monitoring->locationManager->stopMonitoringVisits();
        posted.clear();
        platform::Console::Capture console;
        // The request count is cumulative, so only its growth during this case tells whether
        // permission was asked for.
        const int requests = platform::LocationManager::alwaysAuthorizationRequests();
        monitoring->locationManagerDidChangeAuthorization(*monitoring->locationManager, c.status);
        EXPECT_EQ(monitoring->locationManager->isMonitoringVisits(), c.visits) << static_cast<int>(c.status);
        EXPECT_EQ(console.contains("User has not given access to location data"), c.deniedLine) << static_cast<int>(c.status);
        EXPECT_EQ(platform::LocationManager::alwaysAuthorizationRequests() > requests, c.status == Auth::notDetermined)
            << static_cast<int>(c.status);
        // Holds for all five statuses, the denied ones included: the check does not depend on the
        // answer. The assertion must stop the test here, because the next line reads the first
        // element.
        ASSERT_FALSE(posted.empty()) << static_cast<int>(c.status) << ": the GPS state is checked first";
        EXPECT_EQ(posted[0].userInfo[EXTRA_REASON], REASON_GPS_STATE);
    }
}

TEST_F(AutoStart, AVehicleStartsATripOnlyWhenNoneRuns) {
    service.setTrip_status(Status::started);
    monitoring->onVehicleEnter();
    EXPECT_EQ(logged("onVehicleEnter in ASS"), 1);
    // The two numbered lines mark how far the launch gets: with a trip running it logs the first,
    // then turns back before the second and creates no trip.
    EXPECT_EQ(logged("launchTripService 1"), 1);
    EXPECT_EQ(logged("launchTripService 2"), 0);
    EXPECT_EQ(Trip::count(), 0);

    service.setTrip_status(Status::stopped);
    monitoring->onVehicleEnter();
    EXPECT_EQ(logged("Starting the trip in Auto Start Service."), 1);
    EXPECT_NE(service.trip_id(), "-1");
    EXPECT_EQ(service.trip_status(), Status::starting);

    monitoring->onVehicleExit();
    EXPECT_EQ(logged("On Vehicle Exit Triggered"), 1);
    EXPECT_EQ(service.trip_status(), Status::starting) << "a vehicle exit ends no trip";
}

TEST_F(AutoStart, InitTripServiceStartsAStoppedServiceAndSwallowsItsRefusal) {
    // Switched off first, so that finding it on afterwards shows that initTripService enabled it.
    service.setAutoStartEnabled(false);
    monitoring->initTripService();
    EXPECT_TRUE(service.locationService);
    EXPECT_TRUE(service.autoStartEnabled());
    EXPECT_EQ(logged("significant class Telemetry start"), 1);

    service.stop();
    // Without a user id the start fails. The error ends as a console line, and locationService
    // stays empty.
    service.setUser_id(std::nullopt);
    platform::Console::Capture console;
    EXPECT_NO_THROW(monitoring->initTripService());
    EXPECT_FALSE(service.locationService);
    EXPECT_TRUE(console.contains("didExitRegion - Error when starting telemetry service"));
}

// The road from a visit or a region exit to a recorded trip, with nothing but positions handed to
// the phone's location service: no significant-change monitoring, no injected event.
class AutoStartRoad : public AutoStart {
protected:
    static constexpr double metresPerDegree = 111195.08;  // of latitude
    static constexpr double parkedLatitude = 45.5;
    platform::ScriptedLocationSource source;

    // Turns metres north of the parking place into degrees: 600 m is 600 / 111195.08, about
    // 0.0054, so the latitude becomes about 45.5054.
    void deliverAt(double northMetres, double speed) {
        source.deliver(platform::ScriptedLocationSource::fix(parkedLatitude + northMetres / metresPerDegree, -73.6, speed, 0.0));
    }
    // A minute north at 10 m/s, a fix a second.
    void driveAway() {
        for (int second = 1; second <= 60; ++second) {
            // The clock moves before each fix, so distance, time and speed agree: 10 m further on
            // for every second at 10 m/s. The extra second after the loop lets work caused by the
            // last fix run.
            loop.advance(1.0);
            deliverAt(second * 10.0, 10.0);
        }
        loop.advance(1.0);
    }
    // Checks the order of the log, then of the notifications, then what was recorded. A failed
    // ASSERT leaves only this helper and not the calling test, so call it last.
    void expectATripStartedBy(const std::string& wakeUp) {
        const auto woken = firstLogIndex(wakeUp);
        const auto entered = firstLogIndex("onVehicleEnter in ASS");
        ASSERT_TRUE(woken && entered) << wakeUp;
        EXPECT_LT(*woken, *entered);
        std::vector<std::string> starts;
        for (const auto& name : postedNames())
            if (name == ACTION_AUTO_START_DETECTED || name == ACTION_TRIP_START) starts.push_back(name);
        // Other notifications are filtered out, so they may come in between, but a repeated or
        // reversed start fails.
        EXPECT_EQ(starts, (std::vector<std::string>{ACTION_AUTO_START_DETECTED, ACTION_TRIP_START}));
        const auto trip = service.currentTrip();
        ASSERT_TRUE(trip);
        int recorded = 0;
        for (const auto& row : trip->rawLogs())
            if (row.type.rfind("raw", 0) == 0) ++recorded;
        // The drive has 60 fixes, and those before the trip starts are not part of it; the limit
        // leaves room for up to 20 of them.
        EXPECT_GE(recorded, 40) << "the drive after the start is recorded";
    }
    // Matches whole messages, not parts of them, and returns nothing if the text was never logged,
    // so check the result before using it.
    std::optional<std::size_t> firstLogIndex(const std::string& text) const {
        const auto messages = systemLog.messages();
        for (std::size_t i = 0; i < messages.size(); ++i)
            if (messages[i] == text) return i;
        return std::nullopt;
    }
};

TEST_F(AutoStartRoad, AVisitStartsATrip) {
    // Six minutes parked within a few metres: the phone reports the visit's arrival.
    for (int second = 0; second <= 360; second += 30) {
        // Thirteen fixes, 30 s apart, alternate between the parking place (0 s, 60 s, ...) and a
        // point 5 m north (30 s, 90 s, ...), with a speed of zero.
        deliverAt(second % 60 == 0 ? 0.0 : 5.0, 0.0);
        loop.advance(30.0);
    }
    ASSERT_EQ(logged("onCLVisitTriggered"), 1);
    // The visit alone must not start a trip; that leaves the drive that follows as the cause.
    EXPECT_EQ(service.trip_id(), "-1");
    driveAway();
    expectATripStartedBy("onCLVisitTriggered");
}

TEST_F(AutoStartRoad, ARegionExitStartsATrip) {
    deliverAt(0.0, 0.0);
    loop.advance(1.0);
    // The stored position becomes the centre of the region. With the 100 m radius seen earlier,
    // the drive gets that far at second 10 and leaves most of its fixes for the recording.
    service.setSetLastLatitude(parkedLatitude);
    service.setSetLastLongitude(-73.6);
    service.keepMonitoringRegionFix();
    // With standard updates off before the drive, the region exit has to be what wakes the agent.
    EXPECT_FALSE(StandardLocationManager::sharedInstance().locationManager->isUpdatingLocation());
    driveAway();
    EXPECT_EQ(logged("onGeoFenceExit"), 1);
    expectATripStartedBy("onGeoFenceExit");
}

// Significant changes keep coming while a manual trip records (one every 500 m): each wakes the
// agent, and none may cost the trip a fix.
TEST_F(AutoStart, WakeUpsDuringAManualTripCostItNoFix) {
    service.isManualTrip = true;
    const auto id = service.startTrip();
    ASSERT_FALSE(id.empty());
    service.startSignificantLocation();
    significantChangeAt(45.5, -73.6);
    ASSERT_EQ(agent().state, Mode::MONITORING) << "woken during the trip";
    // Ten minutes north at 10 m/s, a fix every 5 s: 121 fixes.
    constexpr double metresPerDegree = 111195.08;  // of latitude
    platform::ScriptedLocationSource source;
    for (int second = 0; second <= 600; second += 5) {
        source.deliver(platform::ScriptedLocationSource::fix(45.5 + second * 10.0 / metresPerDegree, -73.6, 10.0, 0.0));
        loop.advance(5.0);
    }
    // The drive lasts about 600 s, longer than the 300 s window, so the watchdog must have fired
    // during the trip. Without this check the test could pass without meeting the case it is for.
    EXPECT_GE(logged("onWatchdogWarning"), 1);
    EXPECT_TRUE(StandardLocationManager::sharedInstance().locationManager->isUpdatingLocation());
    EXPECT_EQ(service.trip_id(), id);
    int recorded = 0;
    const auto trip = Trip::find(id);
    ASSERT_TRUE(trip);
    for (const auto& row : trip->rawLogs())
        if (row.type.rfind("raw", 0) == 0) ++recorded;
    // An exact count: the loop runs from 0 to 600 s inclusive in steps of 5, which is 600 / 5 + 1.
    // One fix lost at the wake-up or at a watchdog tick would fail it.
    EXPECT_EQ(recorded, 121);
}

// On a low battery the start is refused; the next automotive fixes of the same wake-up must not
// ask again (each refusal posts), nor may the best-accuracy updates run on.
TEST_F(AutoStart, AStartRefusedOnALowBatteryIsTriedOncePerWakeUp) {
    service.start(true);
    service.startSignificantLocation();
    setBattery(0.1f);
    // Drops whatever the start and the battery change posted, so the counts below cover only the
    // drives.
    posted.clear();
    // Reads the list anew at each call and nothing clears it again, so the later expectations are
    // totals over both wake-ups.
    auto count = [&](const std::string& name) {
        int n = 0;
        for (const auto& note : posted) n += note.name == name ? 1 : 0;
        return n;
    };
    constexpr double metresPerDegree = 111195.08;  // of latitude
    platform::ScriptedLocationSource source;
    // The argument lets a second drive go on where the first ended: 600 s at 10 m/s is 6000 m,
    // about 0.054 degrees, so there is no jump back to the start.
    auto drive = [&](double fromMetres) {
        for (int second = 0; second <= 600; second += 5) {
            source.deliver(platform::ScriptedLocationSource::fix(45.5 + (fromMetres + second * 10.0) / metresPerDegree,
                                                                -73.6, 10.0, 0.0));
            loop.advance(5.0);
        }
    };
    significantChangeAt(45.5, -73.6);
    monitoring->stopMonitoringLocation();  // one wake-up: the drive brings no further significant change
    drive(0.0);
    EXPECT_EQ(count(ACTION_AUTO_START_DETECTED), 1);
    EXPECT_EQ(count(ACTION_LOW_BATTERY), 1);
    EXPECT_EQ(Trip::count(), 0);
    EXPECT_FALSE(StandardLocationManager::sharedInstance().locationManager->isUpdatingLocation());
    EXPECT_EQ(agent().state, Mode::INACTIVE);

    platform::LocationServices::shared().deliverVisit(platform::Visit{{45.56, -73.6}, 20.0, platform::Date::now()});
    settle();
    drive(6000.0);
    EXPECT_EQ(count(ACTION_AUTO_START_DETECTED), 2) << "one more try for the new wake-up";
    EXPECT_EQ(count(ACTION_LOW_BATTERY), 2);
}

TEST_F(AutoStart, ABatchOfFixesReachesTheTripServiceOnceAsItsLast) {
    auto& standard = StandardLocationManager::sharedInstance();
    int relayed = 0;
    // Counts the fixes the classifier hands on; a batch of three must come out as one.
    agent().detector->locationChangedBlock = [&](const platform::Location&) { ++relayed; };
    standard.locationManagerDidUpdateLocations(*standard.locationManager,
                                               {platform::ScriptedLocationSource::fix(1.0, 1.0, 1.0, 0.0, 5.0),
                                                platform::ScriptedLocationSource::fix(2.0, 2.0, 2.0, 0.0, 5.0),
                                                platform::ScriptedLocationSource::fix(45.5, -73.6, 3.0, 0.0, 5.0)});
    EXPECT_EQ(relayed, 1);
    ASSERT_TRUE(service.location());
    // Each fix in the batch has its own latitude, so 45.5 can only come from the last.
    EXPECT_EQ(service.location()->latitude, 45.5);
}

}  // namespace
}  // namespace telemetry
