/*
 * Checks which reports each location manager passes to its delegate: plain fixes, significant
 * changes, visits, region exits, errors and authorisation. Fixes enter through a scripted source
 * or the shared services, are queued on the run loop, and reach a LocationRecorder that notes them
 * in order. Nothing arrives until the loop runs, so tests call runPending() or advance the clock
 * before checking. Authorisation and the monitored regions are shared between managers, which is
 * why the tests set the status explicitly.
 */
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/application/Application.h"
#include "platform/foundation/RunLoop.h"
#include "platform/location/LocationManager.h"
#include "platform/location/LocationManagerDelegate.h"
#include "platform/location/LocationServices.h"
#include "platform/location/ScriptedLocationSource.h"
#include "platform/testing/TestEnvironment.h"

using platform::CircularRegion;
using platform::Coordinate;
using platform::Location;
using platform::LocationError;
using platform::LocationManager;
using platform::LocationServices;
using platform::RunLoop;
using platform::ScriptedLocationSource;
using platform::Visit;
using Status = platform::LocationAuthorizationStatus;

namespace {

// Turns metres north into degrees: 100 m is 100 / 111195.08, about 0.0009 degree. Moving along a
// meridian keeps the distance independent of longitude.
constexpr double metresPerDegreeOfLatitude = 111195.08;
constexpr double baseLatitude = 45.5;
constexpr double baseLongitude = -73.6;

// A fix `north` metres north of the base point.
Location fixAt(double north, double speed = 5.0) {
    return ScriptedLocationSource::fix(baseLatitude + north / metresPerDegreeOfLatitude, baseLongitude, speed, 0.0);
}

// Records every report, in order, with the manager it came from.
struct LocationRecorder : platform::LocationManagerDelegate {
    // Holds all kinds of report in one sequence, so a test can check their order; the lists below
    // keep the details per kind.
    std::vector<std::string> events;
    std::vector<Location> fixes;
    std::vector<Visit> visits;
    std::vector<LocationError> errors;
    std::vector<Status> statuses;
    // Runs inside the report of a fix, after the fix is stored. Tests use it to change managers in
    // the middle of a delivery.
    std::function<void(LocationManager&)> onFix;

    void locationManagerDidUpdateLocations(LocationManager& manager, const std::vector<Location>& locations) override {
        events.push_back("fix");
        fixes.insert(fixes.end(), locations.begin(), locations.end());
        if (onFix) onFix(manager);
    }
    void locationManagerDidFailWithError(LocationManager&, const LocationError& error) override {
        events.push_back("error");
        errors.push_back(error);
    }
    void locationManagerDidChangeAuthorization(LocationManager&, Status status) override {
        events.push_back("authorization");
        statuses.push_back(status);
    }
    void locationManagerDidVisit(LocationManager&, const Visit& visit) override {
        // Arrivals and departures come through the same callback, so the visit itself has to tell
        // which one it is.
        events.push_back(visit.isDeparture() ? "departure" : "arrival");
        visits.push_back(visit);
    }
    void locationManagerDidExitRegion(LocationManager&, const CircularRegion& region) override {
        events.push_back("exit " + region.identifier);
    }
};

class LocationManagerTest : public ::testing::Test {
protected:
    // Without this status a manager would report an error instead of fixes. A test that needs
    // another status sets it after creating its managers.
    LocationManagerTest() { LocationManager::setAuthorizationStatusForTests(Status::authorizedAlways); }

    // A manager with its recorder, past the authorisation report every new delegate gets.
    std::unique_ptr<LocationManager> make(LocationRecorder& recorder) {
        // The recorder is handed over as a plain pointer, so it has to outlive the manager. Tests
        // declare recorders first, which makes them the last to be destroyed.
        auto manager = std::make_unique<LocationManager>();
        manager->setDelegate(&recorder);
        // The report to a new delegate waits on the loop. It has to be delivered before the lists
        // are cleared, or it would turn up later among the events under test.
        loop.runPending();
        recorder.events.clear();
        recorder.statuses.clear();
        return manager;
    }

    // Hands in fixes `north` metres from the base, `every` seconds apart on the clock.
    void drive(const std::vector<double>& north, double every = 1.0) {
        // The fix goes in before the clock moves, so the first one has the time at which drive()
        // was called and the n-th comes n - 1 intervals later. Advancing the loop also delivers
        // the reports.
        for (double n : north) {
            source.deliver(fixAt(n));
            loop.advance(every);
        }
    }

    // The environment is declared first, so it is set up before the loop and source and torn down
    // after them.
    platform::TestEnvironment env;
    RunLoop& loop = RunLoop::main();
    ScriptedLocationSource source;
};

TEST_F(LocationManagerTest, EachManagerGetsTheFixesItsDistanceFilterLetsThrough) {
    LocationRecorder all, filtered, idle;
    auto everyFix = make(all);
    auto hundredMetres = make(filtered);
    auto notStarted = make(idle);
    everyFix->startUpdatingLocation();
    hundredMetres->setDistanceFilter(100);
    hundredMetres->startUpdatingLocation();

    // For the filter of 100 m, 0 passes as the first fix, 120 is 120 m from it, and 230 is 110 m
    // from 120. No two neighbouring fixes are 100 m apart, so measuring from the last one seen
    // would let only the first through.
    drive({0, 50, 99, 120, 150, 230});

    EXPECT_EQ(all.fixes.size(), 6u);
    std::vector<double> passed;
    for (const auto& fix : filtered.fixes) passed.push_back(std::round((fix.coordinate.latitude - baseLatitude) * metresPerDegreeOfLatitude));
    EXPECT_EQ(passed, (std::vector<double>{0, 120, 230})) << "measured from the last fix delivered, not the last one seen";
    EXPECT_TRUE(idle.events.empty());
    ASSERT_TRUE(hundredMetres->location());
    // A filtered manager's own location is the last fix it delivered, not a newer one that was
    // held back.
    EXPECT_EQ(*hundredMetres->location(), filtered.fixes.back());
}

TEST_F(LocationManagerTest, StopThenStartMeasuresTheFilterFromTheNextFix) {
    LocationRecorder recorder;
    auto manager = make(recorder);
    manager->setDistanceFilter(100);
    manager->startUpdatingLocation();
    drive({0});
    manager->stopUpdatingLocation();
    // Comes in while the manager is stopped, so it is neither reported nor used as the point to
    // measure from.
    drive({10});
    manager->startUpdatingLocation();
    drive({20, 60});
    EXPECT_EQ(recorder.fixes.size(), 2u) << "the first fix after a restart passes; 40 m later does not";
    // Stopping and starting again does not leave the manager without a known location.
    EXPECT_TRUE(manager->location());
}

TEST_F(LocationManagerTest, StoppingOrDestroyingFromInsideACallbackTakesEffectAtOnce) {
    LocationRecorder first, second;
    auto a = make(first);
    auto b = make(second);
    a->startUpdatingLocation();
    b->startUpdatingLocation();
    // Both changes happen while other reports are still queued: the first manager's second fix and
    // both fixes of the second manager. Each queued report has to check that its manager still
    // exists and is still updating.
    first.onFix = [&](LocationManager& manager) {
        manager.stopUpdatingLocation();
        b.reset();  // the other manager goes away before its report of the same fix runs
    };
    // Two fixes handed in before the loop turns: both are waiting when the first report runs.
    source.deliver(fixAt(0));
    source.deliver(fixAt(10));
    loop.runPending();

    EXPECT_EQ(first.fixes.size(), 1u);
    EXPECT_TRUE(second.fixes.empty());
}

TEST_F(LocationManagerTest, SignificantChangeEveryFiveHundredMetresFromTheLastOneReported) {
    LocationRecorder recorder;
    auto manager = make(recorder);
    manager->startMonitoringSignificantLocationChanges();
    // The first fix only sets the reference and is not reported. 510 is the first at least 500 m
    // away and becomes the new reference; 1009 is then 499 m off and stays silent, while 1020 is
    // 510 m off and is reported.
    drive({0, 300, 499, 510, 900, 1009, 1020});
    std::vector<double> at;
    for (const auto& fix : recorder.fixes) at.push_back(std::round((fix.coordinate.latitude - baseLatitude) * metresPerDegreeOfLatitude));
    EXPECT_EQ(at, (std::vector<double>{510, 1020}));
}

TEST_F(LocationManagerTest, VisitArrivesAfterFiveMinutesWithinAHundredMetresAndDepartsWhenLeft) {
    LocationRecorder recorder;
    auto manager = make(recorder);
    manager->startMonitoringVisits();
    // Read before the first fix goes in, because the visit is dated from the start of the stay and
    // not from the moment five minutes have passed.
    double arrival = platform::Clock::nowSeconds();
    drive({0, 20, 40, 60, 30, 10}, 60);  // 0 to 300 s after the first fix
    drive({10}, 60);                      // still there: no second arrival
    drive({250}, 60);                     // left

    EXPECT_EQ(recorder.events, (std::vector<std::string>{"arrival", "departure"}));
    ASSERT_EQ(recorder.visits.size(), 2u);
    EXPECT_DOUBLE_EQ(recorder.visits[0].arrivalDate.secondsSince1970, arrival);
    EXPECT_DOUBLE_EQ(recorder.visits[1].arrivalDate.secondsSince1970, arrival);
    // Seven fixes 60 s apart precede the one that leaves, so it comes 7 x 60 = 420 s after the
    // arrival and sets the departure date.
    EXPECT_DOUBLE_EQ(recorder.visits[1].departureDate.secondsSince1970, arrival + 420);
}

TEST_F(LocationManagerTest, ShortStopMakesNoVisit) {
    LocationRecorder recorder;
    auto manager = make(recorder);
    manager->startMonitoringVisits();
    drive({0, 10, 20, 30, 40}, 60);  // 240 s
    // The fix at 500 m comes 300 s after the first, but it is outside the 100 m, so it ends the
    // stay instead of completing the five minutes.
    drive({500, 1000}, 60);
    EXPECT_TRUE(recorder.events.empty());
}

TEST_F(LocationManagerTest, RegionExitGoesToTheManagerThatRegisteredTheIdentifierLast) {
    LocationRecorder first, second;
    auto a = make(first);
    auto b = make(second);
    // Gives the services a last known position, so both regions are armed with the phone already
    // inside.
    drive({0});
    a->startMonitoring(CircularRegion{fixAt(0).coordinate, 100, "monitorRegion"});
    // The same identifier replaces the earlier region, radius included, even though another
    // manager registered it. One region is left, and its exits belong to the second manager.
    b->startMonitoring(CircularRegion{fixAt(0).coordinate, 250, "monitorRegion"});
    ASSERT_EQ(LocationManager::monitoredRegions().size(), 1u);
    EXPECT_EQ(LocationManager::monitoredRegions()[0].radius, 250);

    // With a radius of 250 m, 150 and 240 are inside, 260 is the first exit, 400 is already
    // outside, 10 goes back in, and 300 is the second exit.
    drive({150, 240, 260, 400, 10, 300});

    EXPECT_TRUE(first.events.empty());
    EXPECT_EQ(second.events, (std::vector<std::string>{"exit monitorRegion", "exit monitorRegion"}))
        << "one exit per crossing out, none while outside";
}

// Armed around the phone, the region counts it inside from the last known position: the very
// next fix outside is one exit, and further fixes outside are none.
TEST_F(LocationManagerTest, RegionArmedAroundThePhoneExitsOnceAtTheFirstFixOutside) {
    LocationRecorder recorder;
    auto manager = make(recorder);
    drive({0});
    manager->startMonitoring(CircularRegion{fixAt(0).coordinate, 100, "monitorRegion"});
    drive({300, 600, 900});
    EXPECT_EQ(recorder.events, std::vector<std::string>{"exit monitorRegion"});
}

TEST_F(LocationManagerTest, RegionDrawnAwayFromThePhoneGivesNoExit) {
    LocationRecorder recorder;
    auto manager = make(recorder);
    // An exit needs the phone to have been inside first. This centre is thousands of kilometres
    // from the fixes, so being outside from the start must not count as a crossing.
    manager->startMonitoring(CircularRegion{Coordinate{0, 0}, 100, "monitorRegion"});
    drive({0, 1000});
    EXPECT_TRUE(recorder.events.empty());
}

TEST_F(LocationManagerTest, AuthorisationIsReportedToANewDelegateAndOnEveryChange) {
    LocationRecorder first, second;
    // Created directly because make() would discard the first authorisation report, which is what
    // this test looks at.
    LocationManager a, b;
    a.setDelegate(&first);
    loop.runPending();
    EXPECT_EQ(first.statuses, (std::vector<Status>{Status::authorizedAlways}));

    b.setDelegate(&second);
    // The loop has not run since the second delegate was set, so its first report is still queued
    // when the status changes. That report must hold the old status and not look it up on
    // delivery.
    LocationManager::setAuthorizationStatusForTests(Status::denied);
    LocationManager::setAuthorizationStatusForTests(Status::denied);  // no change, no report
    loop.runPending();
    EXPECT_EQ(first.statuses, (std::vector<Status>{Status::authorizedAlways, Status::denied}));
    EXPECT_EQ(second.statuses, (std::vector<Status>{Status::authorizedAlways, Status::denied})) << "each report carries the status of its moment";
}

TEST_F(LocationManagerTest, DeniedManagerGetsTheDeniedErrorAndNoFixes) {
    LocationRecorder recorder;
    auto manager = make(recorder);
    LocationManager::setAuthorizationStatusForTests(Status::denied);
    loop.runPending();
    // Drops the report of the change to denied, so what follows comes from the two start calls
    // alone.
    recorder.events.clear();
    manager->startUpdatingLocation();
    manager->startMonitoringSignificantLocationChanges();
    // The fixes are 600 m apart, enough to count as significant changes if the status allowed
    // them. Two services were started, yet a single error is expected.
    drive({0, 600, 1200});
    EXPECT_EQ(recorder.events, (std::vector<std::string>{"error"}));
    EXPECT_EQ(recorder.errors[0].code, LocationError::denied);
}

TEST_F(LocationManagerTest, InjectedEventsReachTheManagersThatAskForThem) {
    LocationRecorder updating, monitoring, idle;
    auto a = make(updating);
    auto b = make(monitoring);
    auto c = make(idle);
    a->startUpdatingLocation();
    b->startMonitoringSignificantLocationChanges();
    b->startMonitoringVisits();
    b->startMonitoring(CircularRegion{fixAt(0).coordinate, 100, "monitorRegion"});

    auto& services = LocationServices::shared();
    // A failure goes to managers with a running service of either sort, once per manager, however
    // many services it has started.
    services.deliverFailure(LocationError::make(LocationError::network));
    // Goes to the manager that monitors significant changes and not to the one that only takes
    // regular updates.
    services.deliverSignificantChange(fixAt(5000));
    // A departure date in the distant future means the visit has not ended, so it is reported as
    // an arrival.
    services.deliverVisit(Visit{fixAt(0).coordinate, 5, platform::Date::now(), platform::Date{Visit::distantFuture}});
    services.deliverRegionExit("monitorRegion");
    // No manager registered this identifier, so the exit is dropped without a report.
    services.deliverRegionExit("unknown");
    loop.runPending();

    EXPECT_EQ(updating.events, (std::vector<std::string>{"error"}));
    EXPECT_EQ(updating.errors[0].code, LocationError::network);
    // The events keep the order in which they were handed in.
    EXPECT_EQ(monitoring.events, (std::vector<std::string>{"error", "fix", "arrival", "exit monitorRegion"}));
    EXPECT_TRUE(idle.events.empty());
}

TEST_F(LocationManagerTest, BackgroundUpdatesNeedTheBackgroundFlag) {
    LocationRecorder plain, background;
    auto a = make(plain);
    auto b = make(background);
    a->startUpdatingLocation();
    b->setAllowsBackgroundLocationUpdates(true);
    b->startUpdatingLocation();
    // The state changes after both managers have started, so the flag has to be honoured for
    // updates already running. The plain manager is not stopped, yet gets nothing.
    platform::Application::sharedApplication().setApplicationState(platform::Application::State::background);
    drive({0, 10});
    EXPECT_TRUE(plain.fixes.empty());
    EXPECT_EQ(background.fixes.size(), 2u);
}

}  // namespace

namespace {

TEST(ScriptedLocationSourceTest, DelayedFixesCarryTheirMomentAndDieWithTheSource) {
    platform::TestEnvironment env;
    auto& loop = RunLoop::main();
    // This test does not use the fixture, so it has to grant the authorisation itself.
    LocationManager::setAuthorizationStatusForTests(Status::authorizedAlways);
    LocationRecorder recorder;
    LocationManager manager;
    manager.setDelegate(&recorder);
    manager.startUpdatingLocation();
    const double start = platform::Clock::nowSeconds();
    {
        // The inner scope destroys the source while its fix due at 5 s is still waiting.
        ScriptedLocationSource source;
        source.deliverAfter(2, fixAt(0));
        source.deliverAfter(5, fixAt(10));
        EXPECT_EQ(source.pending(), 2u);
        // Three seconds cover the fix due at 2 s but not the one due at 5 s, which leaves one
        // pending.
        loop.advance(3);
        EXPECT_EQ(source.pending(), 1u);
    }
    // Moves the clock to 13 s after the start, well past the second fix, to show that it went away
    // with its source.
    loop.advance(10);
    ASSERT_EQ(recorder.fixes.size(), 1u);
    // The fix was built at the start but has to carry the time of its delivery, 2 s later.
    EXPECT_DOUBLE_EQ(recorder.fixes[0].timestamp.secondsSince1970, start + 2);
    EXPECT_EQ(LocationServices::shared().lastLocation(), recorder.fixes[0]);
}

}  // namespace
