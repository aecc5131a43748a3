/*
 * Follows a stored trip through creation, start, stop, sending marks and clean-up, and checks the
 * values worked out from its events. The operations take a trip's id and write to the database, so
 * a test loads the trip again with Trip::find to see their effect. Tests that need a current
 * position or an auto-stop delay run on the fixture with a trip service. Time comes from a clock
 * the tests advance by hand, which lets them compare moments and durations exactly.
 */
#include <gtest/gtest.h>

#include "tools/database/Database.h"
#include "tools/database/FailedWrites.h"
#include "tools/extensions/NumberText.h"
#include "telemetry/tests/ServiceFixture.h"
#include "telemetry/tests/StoreFixture.h"
#include "tools/tests/HeldStore.h"

namespace telemetry {
namespace {

using testing::StoreFixture;

class TripLifeCycle : public StoreFixture {};
// The trip rows as the trip service drives them: its user, position and auto-stop delay.
class TripOnTheService : public testing::ServiceFixture {};

TEST_F(TripLifeCycle, ANewTripHasItsInitialValues) {
    // Taken before the trip is made: the test clock moves only when advanced, so the start time
    // has to equal this value exactly.
    const double created = platform::Clock::nowMillis();
    const auto tripId = storedTrip();
    const auto trip = Trip::find(tripId);
    ASSERT_TRUE(trip);
    EXPECT_EQ(trip->sendStatus, 0);
    EXPECT_EQ(trip->tripType, "1");
    EXPECT_DOUBLE_EQ(trip->endTime, 0.0);
    EXPECT_EQ(trip->user_id, "-1");
    EXPECT_EQ(trip->server_id, "-1");
    EXPECT_EQ(trip->uuid, "-1");
    EXPECT_EQ(trip->noAccuracyLocations + trip->inacurrateLocations + trip->incompleteLocations, 0);
    EXPECT_FALSE(trip->sendToServerStatus);
    EXPECT_TRUE(trip->events().empty());
    EXPECT_TRUE(trip->rawLogs().empty());
    EXPECT_DOUBLE_EQ(trip->startTime, created);
    EXPECT_EQ(trip->delegate, nullptr);
    EXPECT_FALSE(trip->firstLocation());
}

TEST_F(TripOnTheService, StartTakesTheUserAndWritesTheStartRow) {
    service.setUser_id("user-42");
    const auto tripId = storedTrip();
    Trip::start(tripId);
    const auto trip = Trip::find(tripId);
    EXPECT_EQ(trip->user_id, "user-42");
    const auto rows = trip->rawLogs();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].type, "START_TRIP");
    // The row holds the start time as text, so the expected value goes through the same formatter
    // as the stored number.
    EXPECT_EQ(rows[0].value, tools::NumberText::format(trip->startTime));
}

TEST_F(TripLifeCycle, OperationsOnAnUnknownTripLogAndChangeNothing) {
    const auto tripId = storedTrip();
    struct Case {
        const char* function;
        void (*operation)(const std::string&);
    };
    // Each lambda captures nothing and so converts to the plain function pointer of the table. The
    // two operations that need a second value get a fixed one here. The text beside them is
    // compared exactly with the function name on the log line.
    const Case cases[] = {
        {"start", [](const std::string& id) { Trip::start(id); }},
        {"stop", [](const std::string& id) { Trip::stop(id); }},
        {"markAsWaiting", [](const std::string& id) { Trip::markAsWaiting(id); }},
        {"markAsSent", [](const std::string& id) { Trip::markAsSent(id); }},
        {"markAsFailed", [](const std::string& id) { Trip::markAsFailed(id); }},
        {"setServerId(_:server_id:)", [](const std::string& id) { Trip::setServerId(id, "S"); }},
        {"changeTripType(_:value:)", [](const std::string& id) { Trip::changeTripType(id, "2"); }},
    };
    for (const auto& c : cases) {
        service->lines.clear();
        c.operation("UNKNOWN");
        ASSERT_EQ(service->lines.size(), 1u) << c.function;
        EXPECT_EQ(service->lines[0].message, "TRIP N° UNKNOWN doesn't not exist ") << c.function;
        EXPECT_EQ(service->lines[0].functionName, c.function);
    }
    // The real trip is stored all along, so an update that ignored its id would show here. The
    // zero count proves that start and stop write no row for a trip they cannot find.
    const auto trip = Trip::find(tripId);
    EXPECT_EQ(trip->sendStatus, 0);
    EXPECT_EQ(trip->server_id, "-1");
    EXPECT_EQ(Record::count<RawLog>(), 0);
}

TEST_F(TripLifeCycle, StopWritesTheStopRowTheEndTimeAndWaiting) {
    const auto tripId = storedTrip();
    Trip::start(tripId);
    env.clock().advance(125.5);
    Trip::stop(tripId);

    const auto trip = Trip::find(tripId);
    // The clock has not moved since the stop, so the present moment is still the one the stop
    // recorded.
    EXPECT_DOUBLE_EQ(trip->endTime, platform::Clock::nowMillis());
    EXPECT_EQ(trip->sendStatus, static_cast<int64_t>(SendStatus::waiting));
    const auto rows = trip->rawLogs();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[1].type, "STOP_TRIP");
    EXPECT_EQ(rows[1].value, tools::NumberText::format(trip->endTime)) << "the row and the end time carry the same moment";
}

TEST_F(TripLifeCycle, StartAndStopAreKeptWholeOrNotAtAll) {
    // A store that refuses one step of the change (a trigger on the real file) must leave the
    // trip as it was: no start line without its user, no stop line without its end time.
    struct Case {
        const char* what;
        const char* trigger;
        bool stop;
    };
    // SQLite's ABORT undoes only the refused statement and keeps what the same transaction wrote
    // before it. The earlier steps of a start or stop therefore vanish only if the operation rolls
    // back as a whole, whichever of its writes is refused.
    const Case cases[] = {
        {"stop whose status cannot be written",
         "CREATE TRIGGER refuse BEFORE UPDATE OF sendStatus ON telemetry_trip BEGIN SELECT RAISE(ABORT, 'refused'); END",
         true},
        {"stop whose row cannot be written",
         "CREATE TRIGGER refuse BEFORE INSERT ON telemetry_raw_log BEGIN SELECT RAISE(ABORT, 'refused'); END", true},
        {"start whose row cannot be written",
         "CREATE TRIGGER refuse BEFORE INSERT ON telemetry_raw_log BEGIN SELECT RAISE(ABORT, 'refused'); END", false},
    };
    // With a user set, a start that kept its first half would leave user-42 on the trip instead of
    // -1.
    service->userId = "user-42";
    auto& db = tools::Database::current();
    for (const auto& c : cases) {
        const auto tripId = storedTrip();
        // Set up after the trip is stored, so that only the start or stop meets it. It is dropped
        // before the checks, and must be, because the next case creates a trigger of the same
        // name.
        db.execute(c.trigger);
        service->clearLines();
        c.stop ? Trip::stop(tripId) : Trip::start(tripId);
        db.execute("DROP TRIGGER refuse");

        const auto trip = Trip::find(tripId);
        ASSERT_TRUE(trip) << c.what;
        EXPECT_TRUE(trip->rawLogs().empty()) << c.what;
        EXPECT_DOUBLE_EQ(trip->endTime, 0.0) << c.what;
        EXPECT_EQ(trip->sendStatus, 0) << c.what;
        EXPECT_EQ(trip->user_id, "-1") << c.what;
        EXPECT_TRUE(service->logged("refused")) << c.what << ": the failure is logged";
    }
}

TEST_F(TripLifeCycle, SendStatusMovesWithTheMarks) {
    const auto tripId = storedTrip();
    Trip::stop(tripId);
    struct Step {
        void (*mark)(const std::string&);
        SendStatus expected;
    };
    // Failed appears twice on purpose: repeating a mark changes nothing, and a failed trip can
    // still go back to waiting and then to sent.
    const Step steps[] = {
        {Trip::markAsFailed, SendStatus::failed},
        {Trip::markAsFailed, SendStatus::failed},
        {Trip::markAsWaiting, SendStatus::waiting},
        {Trip::markAsSent, SendStatus::sent},
    };
    for (const auto& step : steps) {
        step.mark(tripId);
        EXPECT_EQ(makeSendStatus(Trip::find(tripId)->sendStatus), step.expected);
    }
    // Numbers outside the known statuses give an empty result, while 0 is local, the status a new
    // trip starts with.
    EXPECT_FALSE(makeSendStatus(4));
    EXPECT_FALSE(makeSendStatus(-1));
    EXPECT_EQ(makeSendStatus(0), SendStatus::local);

    Trip::setServerId(tripId, "server-9");
    Trip::changeTripType(tripId, "business");
    EXPECT_EQ(Trip::find(tripId)->server_id, "server-9");
    EXPECT_EQ(Trip::find(tripId)->tripType, "business");
}

// A mark the held store refuses leaves the trip stored as it was: told, and no trip lost.
TEST_F(TripLifeCycle, AMarkTheHeldStoreRefusesLosesNoTrip) {
    const auto tripId = storedTrip();
    Trip::stop(tripId);
    // SQLite gives up on a locked database once this many milliseconds have passed, which keeps
    // each refused mark short.
    tools::Database::current().query("PRAGMA busy_timeout = 20");
    struct Case {
        void (*mark)(const std::string&);
        const char* said;
    };
    const Case cases[] = {{Trip::markAsFailed, "as failed"}, {Trip::markAsSent, "as sent"}, {Trip::markAsWaiting, "as being sent"}};
    for (const auto& c : cases) {
        {
            // The store is held only inside this block. It has to be released before the checks,
            // which read the trip again.
            tools::testing::HeldStore held(tools::Database::defaultPath());
            c.mark(tripId);
        }
        // The newest refused write stands last, so back() belongs to the mark just made, and its
        // text tells which mark that was.
        const auto kept = tools::FailedWrites::kept();
        ASSERT_FALSE(kept.empty()) << c.said;
        EXPECT_EQ(kept.back().kind, "telemetry_trip") << c.said;
        EXPECT_EQ(kept.back().said, c.said);
    }
    EXPECT_TRUE(tools::Database::failedWrites().empty());
    EXPECT_EQ(makeSendStatus(Trip::find(tripId)->sendStatus), SendStatus::waiting) << "as the stop left it";
}

TEST_F(TripLifeCycle, GhostTripsWithoutEventsAreDeletedTheirRawRowsStay) {
    const auto kept = storedTrip();
    const auto ghost = storedTrip();
    const auto started = storedTrip();
    // Only this trip gets an event. The started one has a raw START_TRIP row, which does not count
    // as an event, so it is deleted like the untouched ghost.
    savedEvent(kept, 6030, 45.0, 9.0);
    Trip::start(started);

    Trip::deleteGhostTrip();
    const auto remaining = Trip::all();
    ASSERT_EQ(remaining.size(), 1u);
    EXPECT_EQ(remaining[0].id(), kept);
    // One row came with the kept trip's event, the other from the start of the deleted trip.
    EXPECT_EQ(Record::count<RawLog>(), 2) << "the started ghost's START_TRIP row stays stored";
    EXPECT_FALSE(ghost.empty());

    Trip::deleteGhostTrip();
    EXPECT_EQ(Trip::count(), 1);
    EXPECT_TRUE(service->lines.empty());
}

TEST_F(TripLifeCycle, NextToTransmitOffersEveryStoredTrip) {
    const auto local = storedTrip();
    const auto waiting = storedTrip();
    const auto failed = storedTrip();
    Trip::markAsWaiting(waiting);
    Trip::markAsFailed(failed);
    // The status does not filter: local, waiting and failed trips are all offered, in the order
    // they were stored.
    const auto offered = Trip::nextToTransmit();
    ASSERT_TRUE(offered);
    ASSERT_EQ(offered->size(), 3u);
    EXPECT_EQ((*offered)[0].id(), local);
    EXPECT_EQ((*offered)[1].id(), waiting);
    EXPECT_EQ((*offered)[2].id(), failed);
}

TEST_F(TripOnTheService, DistanceRunsFromTheFirstLocatedEventToTheCurrentPosition) {
    const auto tripId = storedTrip();
    service.setLocation(Location{45.0, 10.0});
    // None of these three can serve as a starting point: the first has no coordinates, the second
    // a zero longitude, the third a zero latitude. A zero is treated like a missing value.
    savedEvent(tripId, 8007, Event::NOT_SET, Event::NOT_SET);
    savedEvent(tripId, 8007, 45.0, 0.0);
    savedEvent(tripId, 8007, 0.0, 9.0);
    EXPECT_DOUBLE_EQ(Trip::find(tripId)->distance(), 0.0) << "no event has both coordinates known and non-zero";

    savedEvent(tripId, 6030, 45.0, 9.0);
    // This later event lies hundreds of kilometres from the current position, so a distance
    // measured from it would miss the expected 78.7 by far.
    savedEvent(tripId, 6001, 50.0, 20.0);
    auto trip = Trip::find(tripId);
    // One degree of longitude at 45° north is about 78.7 km.
    EXPECT_NEAR(trip->distance(), 78.7, 0.3) << "from the first located event, not the farthest";
    ASSERT_TRUE(trip->firstLocation());
    EXPECT_DOUBLE_EQ(trip->firstLocation()->latitude, 45.0);

    // The trip object is the one loaded before, so this also shows that the position is read at
    // each call and not kept from loading.
    service.setLocation(std::nullopt);
    EXPECT_DOUBLE_EQ(trip->distance(), 0.0) << "no current position, no distance";
}

TEST_F(TripLifeCycle, DurationGrowsWhileRunningAndStopsWithTheTrip) {
    const auto tripId = storedTrip();
    env.clock().advance(1.0);
    // Times are in milliseconds, so one second on the clock gives 1000.
    const double running = Trip::find(tripId)->duration();
    EXPECT_DOUBLE_EQ(running, 1000.0);
    env.clock().advance(1.0);
    EXPECT_DOUBLE_EQ(Trip::find(tripId)->duration(), 2000.0);

    Trip::stop(tripId);
    // An hour passes after the stop and must not count: the duration stays at the 2000 reached
    // when the trip ended.
    env.clock().advance(3600.0);
    const auto stopped = Trip::find(tripId);
    EXPECT_DOUBLE_EQ(stopped->duration(), stopped->endTime - stopped->startTime);
    EXPECT_DOUBLE_EQ(stopped->duration(), 2000.0);
}

TEST_F(TripOnTheService, LastPositionIsAccurateComparesMillisecondsWithMilliseconds) {
    const auto tripId = storedTrip();
    EXPECT_FALSE(Trip::find(tripId)->lastPositionIsAccurate()) << "no events";

    savedEvent(tripId, 6030, 45.0, 9.0);
    service.setAutoStopDelay(180000.0);  // three minutes, in milliseconds
    struct Case {
        const char* what;
        double ageSeconds;
        bool expected;
    };
    // The limit itself is already too old: 179.999 seconds are 179999 ms, under the delay of
    // 180000, while 180.0 seconds equal it. The last case catches mixed units, because 600
    // compared as seconds with 180000 would still look fresh.
    const Case cases[] = {
        {"fresh", 0.0, true},
        {"just under the delay", 179.999, true},
        {"exactly the delay", 180.0, false},
        {"ten minutes old", 600.0, false},
    };
    double aged = 0.0;
    for (const auto& c : cases) {
        // The table gives ages counted from the event, but the clock moves by steps, so only the
        // difference is added: 0, 179.999, 0.001 and then 420 seconds.
        env.clock().advance(c.ageSeconds - aged);
        aged = c.ageSeconds;
        EXPECT_EQ(Trip::find(tripId)->lastPositionIsAccurate(), c.expected) << c.what;
    }

    // The event is 600 seconds old by now, so only the missing delay can make the position count
    // as accurate.
    ConfigurationProfile::sharedInstance().autoStopDelay.reset();
    EXPECT_TRUE(Trip::find(tripId)->lastPositionIsAccurate()) << "without a delay nothing gets too old";
}

}  // namespace
}  // namespace telemetry
