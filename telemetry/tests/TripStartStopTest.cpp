/*
 * Follows a trip from start to stop against a real loopback collector, checking status,
 * notifications, stored events, uploads and the re-arming of detection. A manual start goes
 * straight to `started`, while an automatic one waits in `starting` until movement is reported.
 * Stopping a trip closes it, uploads it, deletes it from the store once accepted, and sets a
 * five-second timer that may re-arm detection. Time moves only when a test advances the clock or
 * loop, so the timer checks are exact, and uploads need `settleUploads()` before their results can
 * be read.
 */
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "telemetry/tests/TripFixture.h"

namespace telemetry {
namespace {

using Status = RecordingService::ControllerStatus;

class TripStartStop : public testing::TripFixture {
protected:
    // The log line written when detection is re-armed; tests count it before and after a wait,
    // because earlier steps may have logged it too.
    const std::string rearmLine = "startDetection-ActivityDetectionAgent";

    // Starting a trip clears `isManualTrip`, so the flag must be set again for each manual start.
    std::string manualTrip() {
        service.isManualTrip = true;
        return service.startTrip();
    }
};

TEST_F(TripStartStop, TransitionsAndTheirNotifications) {
    struct Case {
        const char* what;
        // Brings the service into the state the case begins from; its notifications are discarded.
        std::function<void()> before;
        std::function<void()> action;
        Status status;
        bool tripOpen;
        // Exactly what the action posts, in order; an empty list means that nothing may be posted.
        std::vector<std::string> posted;
    };
    const auto nothing = [] {};
    const auto manualStart = [this] {
        service.isManualTrip = true;
        EXPECT_FALSE(service.startTrip().empty());
    };
    const auto autoStart = [this] { EXPECT_FALSE(service.startTrip().empty()); };
    // A refusal is an empty id, not an exception. The detection notification is still posted,
    // since it comes before the checks.
    const auto refusedStart = [this] { EXPECT_EQ(service.startTrip(), ""); };
    const auto movement = [this] { service.onMovementStart(); };
    const auto stop = [this] { service.stopTrip(true); };
    const std::string autoDetected = ACTION_AUTO_START_DETECTED;
    const Case cases[] = {
        {"manual start", nothing, manualStart, Status::started, true, {autoDetected, ACTION_TRIP_START}},
        {"automatic start", nothing, autoStart, Status::starting, true, {autoDetected}},
        {"start while a trip runs", autoStart, refusedStart, Status::starting, true, {autoDetected}},
        {"start as the placeholder user", [this] { service.setUser_id("-1"); }, refusedStart,
         Status::stopped, false, {autoDetected}},
        {"start without any user", [this] { service.setUser_id(std::nullopt); }, refusedStart,
         Status::stopped, false, {autoDetected}},
        {"start on a low battery", [] { setBattery(0.10f); }, refusedStart, Status::stopped, false,
         {autoDetected, ACTION_LOW_BATTERY}},
        {"movement start of a starting trip", autoStart, movement, Status::started, true, {ACTION_TRIP_START}},
        {"movement start of a started trip", manualStart, movement, Status::started, true, {}},
        {"movement start without a trip", nothing, movement, Status::stopped, false, {}},
        {"stop of a manual trip", manualStart, stop, Status::stopped, false, {ACTION_TRIP_STOP}},
        {"stop of a starting trip", autoStart, stop, Status::stopped, false, {ACTION_TRIP_STOP}},
        {"stop without a trip", nothing, stop, Status::stopped, false, {}},
    };
    for (const auto& c : cases) {
        // Undoes the previous case: the stop ends a trip left open, settling lets its upload
        // finish and its record go, and the setup restores a user that a case replaced or removed.
        service.stop();
        settleUploads();
        service.setup("U-1", server.url("/collector"));
        setBattery(0.9f);
        service.isBatteryOkay = true;
        c.before();
        const auto tripBefore = service.trip_id();
        const auto storedBefore = Trip::count();
        // Cleared after the preparation, so that "movement start of a started trip" is not charged
        // with the notifications of its own manual start.
        posted.clear();
        c.action();
        EXPECT_EQ(postedNames(), c.posted) << c.what;
        EXPECT_EQ(service.trip_status(), c.status) << c.what;
        EXPECT_EQ(service.trip_id() != "-1", c.tripOpen) << c.what;
        // Selects the start refused because a trip runs: it posts only the detection and had an id
        // beforehand. The plain automatic start posts the same, but its id was "-1" before.
        if (c.posted == std::vector<std::string>{autoDetected} && tripBefore != "-1") {
            EXPECT_EQ(service.trip_id(), tripBefore) << c.what << ": a refusal changes nothing";
            EXPECT_EQ(Trip::count(), storedBefore) << c.what;
        }
    }
}

TEST_F(TripStartStop, RefusalsByUserRunNoBatteryCheck) {
    setBattery(0.10f);
    for (const std::optional<std::string>& user : {std::optional<std::string>("-1"), std::optional<std::string>()}) {
        service.setUser_id(user);
        // At a level of 0.10 a battery check would turn this flag false, so finding it still true
        // shows the refusal came earlier.
        service.isBatteryOkay = true;
        posted.clear();
        EXPECT_EQ(service.startTrip(), "");
        EXPECT_TRUE(service.isBatteryOkay) << user.value_or("no user");
        EXPECT_EQ(postedNames(), std::vector<std::string>{ACTION_AUTO_START_DETECTED}) << user.value_or("no user");
        EXPECT_EQ(Trip::count(), 0) << user.value_or("no user");
    }
}

TEST_F(TripStartStop, LowBatteryRefusalFlipsTheBatteryState) {
    setBattery(0.10f);
    EXPECT_EQ(service.startTrip(), "");
    EXPECT_FALSE(service.isBatteryOkay);
    EXPECT_EQ(Trip::count(), 0);
}

TEST_F(TripStartStop, ManualStartOpensAStoredTripOfTheUserAndStartsTheService) {
    const auto id = manualTrip();
    ASSERT_FALSE(id.empty());
    EXPECT_EQ(id, service.trip_id());
    // The flag applies to one start only; left set, it would make the next automatic start count
    // as manual.
    EXPECT_FALSE(service.isManualTrip);
    const auto current = service.currentTrip();
    ASSERT_TRUE(current);
    EXPECT_EQ(current->id(), id);
    EXPECT_EQ(current->user_id, "U-1");
    ASSERT_TRUE(service.locationService) << "the service is started for the trip";
    const auto events = current->events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].code, static_cast<int64_t>(EventCode::trip_STARTED));
    EXPECT_EQ(logged("MANUAL_TRIP_ACTION_TRIP_START"), 1);
}

// Kept, such a trip would never get a fix and never stop.
TEST_F(TripStartStop, AStartWhoseLocationServiceCannotStartIsRefusedAndStoresNothing) {
    // Without a collector address the location service refuses to start, and the trip start must
    // then leave nothing behind: no id, no stored trip, no raw log.
    service.setCollectorURL(std::nullopt);
    // Both kinds of start are tried, as they take different paths to their status and
    // notifications.
    for (bool manual : {true, false}) {
        service.isManualTrip = manual;
        posted.clear();
        EXPECT_EQ(service.startTrip(), "") << manual;
        EXPECT_EQ(postedNames(), std::vector<std::string>{ACTION_AUTO_START_DETECTED}) << manual;
        EXPECT_EQ(service.trip_id(), "-1") << manual;
        EXPECT_EQ(service.trip_status(), Status::stopped) << manual;
        EXPECT_FALSE(service.locationService) << manual;
        EXPECT_EQ(Trip::count(), 0) << manual;
        EXPECT_EQ(Record::count<RawLog>(), 0) << manual;
    }
    service.setCollectorURL(server.url("/collector"));
    service.isManualTrip = true;
    EXPECT_FALSE(service.startTrip().empty()) << "with its address back the next start runs";
    EXPECT_TRUE(service.locationService);
}

// The trip's start event is dated when the trip starts, as its upload's start time is, whatever
// the engine saw before: nothing yet since the service was built, or an earlier trip's last fix.
TEST_F(TripStartStop, TheStartEventIsDatedAtTheTripsStart) {
    struct Case {
        const char* what;
        std::function<void()> before;
    };
    const Case cases[] = {
        {"no fix since the service was built ten minutes before", [&] { service.start(true); }},
        {"an earlier trip's last fix", [&] {
             manualTrip();
             service.locationUpdate(fix(45.0, 7.0, 10.0));
             service.stopTrip(false);
         }},
        {"an earlier trip whose fix was lost", [&] {
             manualTrip();
             service.locationUpdate(fix(45.0, 7.0, 10.0));
             // The negative accuracy marks this fix as invalid, so the trip ends with its position
             // lost.
             service.locationUpdate(fix(45.0, 7.0, 10.0, -1.0));
             service.stopTrip(false);
         }},
    };
    for (const auto& c : cases) {
        c.before();
        // Ten minutes separate the preparation from the start, so an event dated from the earlier
        // fix would be 600 s off.
        env.clock().advance(600.0);
        const auto id = manualTrip();
        const auto trip = Trip::find(id);
        ASSERT_TRUE(trip) << c.what;
        const auto events = trip->events();
        ASSERT_FALSE(events.empty()) << c.what;
        EXPECT_EQ(events[0].code, static_cast<int64_t>(EventCode::trip_STARTED)) << c.what;
        // The event's date is in seconds and the trip's start time in milliseconds, hence the
        // factor of 1000.
        EXPECT_DOUBLE_EQ(events[0].date.secondsSince1970 * 1000.0, trip->startTime) << c.what;
        EXPECT_DOUBLE_EQ(trip->startTime, platform::Clock::nowMillis()) << c.what;
        service.stopTrip(false);
        // Drops the location service as well, so the next case does not inherit this one's engine.
        service.stop();
    }
}

TEST_F(TripStartStop, StopClosesTheTripAndUploadsExactlyIt) {
    // The argument of `stopTrip` must not affect closing or uploading, so both values go through
    // the same checks.
    for (bool flag : {true, false}) {
        const auto id = manualTrip();
        posted.clear();
        service.stopTrip(flag);
        EXPECT_EQ(postedNames(), std::vector<std::string>{ACTION_TRIP_STOP}) << flag;
        EXPECT_EQ(service.trip_id(), "-1") << flag;
        EXPECT_EQ(service.trip_status(), Status::stopped) << flag;
        const auto stored = Trip::find(id);
        ASSERT_TRUE(stored) << flag;
        EXPECT_GT(stored->endTime, 0.0) << flag;
        const auto events = stored->events();
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(events.back().code, static_cast<int64_t>(EventCode::trip_STOPPED)) << flag;
        // The location service outlives the trip, so its engine has to be reset or the next trip
        // would begin with this one's distance.
        EXPECT_EQ(service.locationService->mEngine->odometer, 0.0);
        ASSERT_TRUE(settleUploads());
        EXPECT_EQ(uploadedTrips().back(), id) << flag;
        EXPECT_FALSE(Trip::find(id)) << flag << ": deleted once accepted";
    }
    // One upload for each of the two trips: a repeated upload would still pass the check on the
    // last id but fail here.
    EXPECT_EQ(uploadedTrips().size(), 2u);
}

TEST_F(TripStartStop, DetectionIsRearmedFiveSecondsAfterAStopWhenAllowed) {
    struct Case {
        const char* what;
        bool autoStart;
        bool batteryOkay;
        int rearmed;
    };
    const Case cases[] = {
        {"auto start on, battery okay", true, true, 1},
        {"auto start off", false, true, 0},
        {"battery low", true, false, 0},
    };
    for (const auto& c : cases) {
        manualTrip();
        service.setAutoStartEnabled(c.autoStart);
        service.stopTrip(c.autoStart);
        // Set after the stop, when the timer is already running: the battery state that counts is
        // the one found when the five seconds are over.
        service.isBatteryOkay = c.batteryOkay;
        const int before = logged(rearmLine);
        // The two steps add up to exactly 5 s, which puts the re-arm at the limit and not just
        // somewhere near it.
        loop.advance(4.999);
        EXPECT_EQ(logged(rearmLine), before) << c.what << ": not before 5 s";
        loop.advance(0.001);
        EXPECT_EQ(logged(rearmLine) - before, c.rearmed) << c.what;
        loop.advance(10.0);
        EXPECT_EQ(logged(rearmLine) - before, c.rearmed) << c.what << ": once";
        settleUploads();
    }
}

TEST_F(TripStartStop, ATripStartedWithinTheFiveSecondsDoesNotCancelTheRearm) {
    manualTrip();
    service.stopTrip(true);
    loop.advance(2.0);
    manualTrip();
    // Taken at 2 s, with the second trip already running; the 3 s that follow complete the first
    // stop's five.
    const int before = logged(rearmLine);
    loop.advance(3.0);
    EXPECT_EQ(logged(rearmLine) - before, 1);
}

TEST_F(TripStartStop, TwoStopsLessThanFiveSecondsApartRearmTwice) {
    manualTrip();
    service.stopTrip(true);
    loop.advance(2.0);
    manualTrip();
    service.stopTrip(true);
    // Counting from the first stop, the second comes at 2 s, so the timers are due at 5 s and 7 s.
    // The waits of 3 s and 2 s land on each in turn.
    const int before = logged(rearmLine);
    loop.advance(3.0);
    EXPECT_EQ(logged(rearmLine) - before, 1) << "the first stop's timer";
    loop.advance(2.0);
    EXPECT_EQ(logged(rearmLine) - before, 2) << "the second stop's timer fires on its own";
    loop.advance(10.0);
    EXPECT_EQ(logged(rearmLine) - before, 2);
}

TEST_F(TripStartStop, AStoppedServiceIsNotRearmedByItsLastTrip) {
    manualTrip();
    // Ends the service with a trip still open, unlike `stopTrip`, which ends only the trip and
    // leaves detection to be re-armed.
    service.stop();
    const int before = logged(rearmLine);
    loop.advance(10.0);
    EXPECT_EQ(logged(rearmLine), before) << "stop() turns detection off for good";

    // A trip started after the stop, within the 5 s of the old re-arm, does not bring it back.
    manualTrip();
    service.stop();
    // The new trip starts 1 s after the stop, and the 10 s wait then runs well past the 5 s mark
    // where an old timer would fire.
    loop.advance(1.0);
    manualTrip();
    const int later = logged(rearmLine);
    loop.advance(10.0);
    EXPECT_EQ(logged(rearmLine), later);
}

}  // namespace
}  // namespace telemetry
