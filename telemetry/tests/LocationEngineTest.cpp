/*
 * Feeds timed fixes into a LocationEngine and checks the events that come out. A fix drives the
 * position and odometer, the movement state machine, the speed window and the heading history;
 * these queue events, or hold them while a start is unconfirmed, and the delegate then receives
 * them and saves them in the service's current trip. Some tests run whole drives through the
 * fixture, others call a single update step with the engine's fields set by hand. In the drives
 * the clock is set along with each fix, since the engine is given both the fix date and the time
 * of handling.
 */
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/foundation/Console.h"
#include "telemetry/core/LocationEngine.h"
#include "telemetry/tests/ServiceFixture.h"
#include "telemetry/tests/StoreFixture.h"

namespace telemetry {
namespace {

using testing::StoreFixture;

// Saves every event into the trip it names, as the recording service does, and keeps what it got.
class SavingDelegate : public LocationEventDelegate {
public:
    struct Received {
        std::string tripId;
        Event event;
    };
    std::vector<Received> received;

    void onLocationEvent(LocationEngine&, const std::string& trip_id, Event& event) override {
        // Saved first and copied after, so the kept copy shows the event as the save left it; the
        // engine hands it over by non-const reference.
        event.saveEventToDatabase(trip_id);
        received.push_back({trip_id, event});
    }
};

// What an emitted event is expected to carry: its code and the fix it was taken from.
struct Expected {
    EventCode code;
    double fixMs;   // ms after the start of the drive
    double speed;   // km/h of that fix
};

// Joins a stored trip, a profile and an engine that already has a GPS fix, so a test starts with a
// stopped engine whose events can be delivered at once. Times are given in ms after start: 1000
// becomes the date 1700000001.
class Engine : public testing::ServiceFixture {
protected:
    static constexpr double start = 1700000000.0;  // seconds; the test environment's clock start

    std::string tripId = storedTrip();
    // Declared before the engine and so destroyed after it: the engine goes on reading this
    // object, and a threshold changed later in a test still takes effect.
    ConfigurationProfile profile;
    std::shared_ptr<SavingDelegate> events = std::make_shared<SavingDelegate>();
    LocationEngine engine;

    Engine() {
        service.setTrip_id(tripId);
        engine.setProfile(profile);
        engine.delegate = events;
        engine.setUid("356938035643809");
        engine.gpsFixAcquired(8, 1.2);
    }

    // Every fix has its own position, so an event shows which fix it carries.
    static double latitudeAt(double ms) { return 45.0 + ms / 1e7; }

    // A fix `ms` after the start of the drive, handled at that moment.
    void fix(double ms, double kmSpeed, double heading = 90.0) {
        // The handling time passed below is read from this clock, so it must be set first; for ms
        // = 4000 both it and the fix date are 4 s after the start.
        env.clock().set(start + ms / 1000.0);
        engine.updatePosition(platform::Clock::nowMillis(), platform::Date{start + ms / 1000.0}, latitudeAt(ms), 7.0,
                              100.0, kmSpeed, heading);
    }

    void drive(const std::vector<std::pair<double, double>>& fixes) {
        for (const auto& [ms, kmSpeed] : fixes) fix(ms, kmSpeed);
    }

    void expectEmitted(const std::vector<Expected>& expected) {
        // The sizes are asserted before the loop because it indexes both lists by expected.size();
        // a shorter list would be read past its end.
        ASSERT_EQ(events->received.size(), expected.size());
        const auto stored = Trip::find(tripId)->events();
        ASSERT_EQ(stored.size(), expected.size()) << "every emitted event is stored in the trip";
        for (std::size_t i = 0; i < expected.size(); ++i) {
            const auto& got = events->received[i];
            SCOPED_TRACE("event " + std::to_string(i) + " " + EventCodes::name(expected[i].code));
            EXPECT_EQ(got.tripId, tripId);
            EXPECT_EQ(got.event.code, EventCodes::rawValue(expected[i].code));
            EXPECT_DOUBLE_EQ(got.event.date.secondsSince1970, start + expected[i].fixMs / 1000.0);
            EXPECT_DOUBLE_EQ(got.event.latitude, latitudeAt(expected[i].fixMs));
            EXPECT_EQ(got.event.speed, expected[i].speed);
            EXPECT_EQ(got.event.uid, "356938035643809");
            EXPECT_EQ(stored[i].code, EventCodes::rawValue(expected[i].code));
            EXPECT_DOUBLE_EQ(stored[i].date.secondsSince1970, start + expected[i].fixMs / 1000.0);
        }
    }
};

TEST_F(Engine, WholeTripEmitsStartAccelerationBrakingAndStopInOrder) {
    // Start at 1 s, confirmed at 5 s (4 s > 3 s); a ramp 50 -> 72 km/h over 2 s (11 km/h/s) at 8 s;
    // a ramp back to 50 over 2 s at 13 s; gentle slowing below 2 km/h at 19 s; stopped for more
    // than 30 s at 50 s. Gentle steps stay at or under 10 km/h/s and raise nothing.
    drive({{0, 0},     {1000, 10},  {2000, 20},  {3000, 30},  {4000, 40},  {5000, 50},  {6000, 50},
           {7000, 61}, {8000, 72},  {9000, 72},  {10000, 72}, {11000, 72}, {12000, 61}, {13000, 50},
           {14000, 50}, {15000, 40}, {16000, 30}, {17000, 20}, {18000, 10}, {19000, 1}});
    for (double ms = 20000; ms <= 49000; ms += 1000) fix(ms, 0);
    EXPECT_EQ(engine.movementStatus, MovementStatus::MOVEMENT_STOPPING) << "exactly 30 s below is not yet a stop";
    fix(50000, 0);
    fix(51000, 0);

    expectEmitted({
        {EventCode::movement_START, 1000, 10},  // the fix that first exceeded the start speed
        {EventCode::acceleration, 6000, 50},    // the window's older sample
        {EventCode::deceleration, 11000, 72},
        {EventCode::movement_STOP, 19000, 1},   // the fix that first fell below the stop speed
    });
    // The window ends at 8 s with 72 km/h and its oldest sample is 50 km/h at 6 s: (72 - 50) / 2 =
    // 11, above the threshold of 10. The early climb from 0 to 50 gives 10 per second at most and
    // is not an event.
    EXPECT_EQ(events->received[1].event.acceleration, 11.0);
    EXPECT_EQ(events->received[1].event.deceleration, 0.0);
    EXPECT_EQ(events->received[2].event.deceleration, 11.0);
    EXPECT_GT(events->received[3].event.odometer, 0.0);
    EXPECT_EQ(engine.movementStatus, MovementStatus::STOPPED);
}

TEST_F(Engine, EventsHeldWhileStartingAreReleasedOnConfirmation) {
    // While starting, 10 -> 32 km/h over 2 s (11 km/h/s) and a 30 degree turn arrive at 4 s.
    fix(0, 0);
    fix(1000, 10);
    fix(2000, 10);
    fix(3000, 21);
    fix(4000, 32, 120.0);
    EXPECT_TRUE(events->received.empty()) << "held until the movement is confirmed";
    fix(5000, 32, 120.0);

    // Held events first (handed over by the state machine), then the queued start.
    ASSERT_EQ(events->received.size(), 3u);
    const auto& acceleration = events->received[0].event;
    EXPECT_EQ(acceleration.code, EventCodes::rawValue(EventCode::acceleration));
    // A held event mixes two fixes: its date is that of the fix at 4 s, its position and speed
    // those of the window's sample at 2 s. An acceleration queued while moving is dated by the
    // sample as well, as the whole-trip test expects.
    EXPECT_DOUBLE_EQ(acceleration.date.secondsSince1970, start + 4.0) << "dated by the fix that held it";
    EXPECT_DOUBLE_EQ(acceleration.latitude, latitudeAt(2000)) << "placed at the window's sample";
    EXPECT_EQ(acceleration.speed, 10.0);
    const auto& turn = events->received[1].event;
    EXPECT_EQ(turn.code, EventCodes::rawValue(EventCode::heading_CHANGE));
    EXPECT_DOUBLE_EQ(turn.date.secondsSince1970, start + 4.0);
    EXPECT_EQ(turn.direction, 120.0);
    // The start arrives last although its date, 1 s, lies before the 4 s of the held events: order
    // of delivery is not order of date.
    const auto& started = events->received[2].event;
    EXPECT_EQ(started.code, EventCodes::rawValue(EventCode::movement_START));
    EXPECT_DOUBLE_EQ(started.date.secondsSince1970, start + 1.0);
    EXPECT_EQ(Trip::find(tripId)->events().size(), 3u);
}

// A fix without a speed counts as not moving for the stop and starts nothing, and the speed it
// lacks raises no braking; a fix without a course runs every step but the heading step.
TEST_F(Engine, IncompleteFixesStillMoveTheStateMachine) {
    const std::optional<double> none;
    auto incomplete = [&](double ms, std::optional<double> kmSpeed, std::optional<double> heading) {
        env.clock().set(start + ms / 1000.0);
        engine.updateIncompletePosition(platform::Clock::nowMillis(), platform::Date{start + ms / 1000.0}, latitudeAt(ms),
                                        7.0, 100.0, kmSpeed, heading);
    };
    incomplete(0, none, none);
    EXPECT_EQ(engine.movementStatus, MovementStatus::STOPPED) << "an unknown speed starts nothing";
    drive({{1000, 10}, {2000, 20}, {3000, 30}, {4000, 40}, {5000, 50}, {6000, 50}});
    ASSERT_EQ(engine.movementStatus, MovementStatus::MOVING);
    const double heading = engine.heading;
    incomplete(7000, 72.0, none);  // 50 -> 72 over 2 s without a course: the acceleration still counts
    EXPECT_EQ(engine.heading, heading) << "the last valid heading stays";
    EXPECT_EQ(engine.headingHistory[0], LocationEngine::NOT_SET) << "the heading history starts again";
    incomplete(8000, none, none);  // no speed right after 72 km/h: no braking, but not moving
    EXPECT_EQ(engine.movementStatus, MovementStatus::MOVEMENT_STOPPING);
    // The stop began with the fix at 8 s. At 38 s exactly 30 s have passed and the engine is still
    // stopping; the fix at 39 s makes it 31 and confirms the stop.
    for (double ms = 9000; ms <= 39000; ms += 1000) incomplete(ms, none, none);

    expectEmitted({
        {EventCode::movement_START, 1000, 10},
        {EventCode::acceleration, 5000, 50},
        {EventCode::movement_STOP, 8000, 0},
    });
    // The fix that raised the acceleration had no course, so the event takes the engine's last
    // valid heading.
    EXPECT_EQ(events->received[1].event.direction, heading);
    EXPECT_EQ(engine.movementStatus, MovementStatus::STOPPED);
}

TEST_F(Engine, FalseStartEmitsNothing) {
    fix(0, 0);
    fix(1000, 10);
    fix(2000, 10);
    fix(3000, 21);
    fix(4000, 32, 120.0);  // held acceleration and turn
    fix(5000, 2.0);        // exactly the start speed: back to stopped
    EXPECT_EQ(engine.movementStatus, MovementStatus::STOPPED);
    EXPECT_TRUE(engine.bufferedEvents.empty());
    for (double ms = 6000; ms <= 60000; ms += 1000) fix(ms, 0);
    EXPECT_TRUE(events->received.empty());
    EXPECT_TRUE(Trip::find(tripId)->events().empty());
}

// Calls updateMovementStatus directly, with no position or events involved, and checks both the
// new status and the returned flag, which is true just when the status changed. Both delays are
// measured between fix dates, not on the clock: from 5 s to 35 s is exactly 30 s and not enough,
// to 35.001 s is.
TEST_F(Engine, MovementStateMachineThresholdsAreStrict) {
    using S = MovementStatus;
    struct Step { double ms; double speed; S status; };
    struct Case { const char* what; std::vector<Step> steps; };
    const Case cases[] = {
        {"start speed itself is not moving", {{0, 2.0, S::STOPPED}}},
        {"start speed while starting falls back", {{0, 5, S::MOVEMENT_STARTING}, {1000, 2.0, S::STOPPED}}},
        {"exactly the start delay keeps starting",
         {{0, 5, S::MOVEMENT_STARTING}, {1000, 5, S::MOVEMENT_STARTING}, {3000, 5, S::MOVEMENT_STARTING},
          {4000, 5, S::MOVING}}},
        {"stop speed itself keeps moving and ends a stop",
         {{0, 5, S::MOVEMENT_STARTING}, {3001, 5, S::MOVING}, {4000, 2.0, S::MOVING}, {5000, 1, S::MOVEMENT_STOPPING},
          {6000, 2.0, S::MOVING}, {7000, 1, S::MOVEMENT_STOPPING}}},
        {"exactly the stop delay keeps stopping",
         {{0, 5, S::MOVEMENT_STARTING}, {3001, 5, S::MOVING}, {5000, 1, S::MOVEMENT_STOPPING},
          {35000, 1, S::MOVEMENT_STOPPING}, {35001, 1, S::STOPPED}}},
        {"an earlier fix time never confirms", {{10000, 5, S::MOVEMENT_STARTING}, {0, 5, S::MOVEMENT_STARTING}}},
    };
    for (const auto& c : cases) {
        // A new engine for each case, since the time at which a start or stop began is state that
        // would carry over.
        LocationEngine fresh;
        fresh.setProfile(profile);
        S previous = fresh.movementStatus;
        for (const auto& step : c.steps) {
            const bool changed = fresh.updateMovementStatus(platform::Date{start + step.ms / 1000.0}, step.speed);
            EXPECT_EQ(fresh.movementStatus, step.status) << c.what << " at " << step.ms;
            EXPECT_EQ(changed, step.status != previous) << c.what << " at " << step.ms;
            previous = fresh.movementStatus;
        }
    }
}

// The sample used is the oldest one no more than 2300 ms old, and it must be at least 1700 ms old
// to give a value. With ages 1000 and 2000 the second is taken: 10 km/h over 2 s is 5. With 1000,
// 1699 and 2400 the last is too old and 1699 too young, so there is no result.
TEST_F(Engine, AccelerationWindowUsesTheOldestSampleWithin2300Ms) {
    struct Case { const char* what; std::vector<double> ages; std::optional<double> expected; };
    // Each sample is at 36 km/h; the fix at 46 km/h.
    const Case cases[] = {
        {"only a sample 1000 ms old", {1000}, std::nullopt},
        {"2000 ms", {1000, 2000}, 5.0},
        {"exactly 2300 ms is usable", {2300}, 10.0 * 1000.0 / 2300.0},
        {"2301 ms is too old", {2301}, std::nullopt},
        {"exactly 1700 ms yields a value", {1700}, 10.0 * 1000.0 / 1700.0},
        {"oldest usable 1699 ms: nothing, even with an older one", {1000, 1699, 2400}, std::nullopt},
        {"empty history", {}, std::nullopt},
    };
    const double now = 1700000010000.0;
    for (const auto& c : cases) {
        // The cases share the fixture's engine; without clearing, the 2000 ms sample of one case
        // would stay in slot 1 while the next fills slot 0 alone.
        engine.clearHistory(true, false);
        for (std::size_t i = 0; i < c.ages.size(); ++i) {
            engine.speedHistory[i].speed = 36.0;
            engine.speedHistory[i].tstamp = now - c.ages[i];
        }
        const auto result = engine.calculateAcceleration(now, 46.0);
        // Fatal, so that c.expected is known to hold a value when the block below dereferences it.
        ASSERT_EQ(result.has_value(), c.expected.has_value()) << c.what;
        if (result) {
            EXPECT_DOUBLE_EQ(result->acceleration, *c.expected) << c.what;
        }
    }
}

// An acceleration is queued while moving, held while starting and dropped while stopping; braking
// is queued while moving or stopping and dropped while starting. Over 2 s, 36 to 56 gives exactly
// 10 and nothing, 36 to 58 gives 11 and an event, 36 to 14 gives 11 of braking.
TEST_F(Engine, SpeedEventsDependOnTheMovementState) {
    using S = MovementStatus;
    struct Case { const char* what; S status; double to; std::vector<EventCode> queued; std::size_t held; };
    // From 36 km/h two seconds before; the thresholds are 10 km/h per second.
    const Case cases[] = {
        {"equal to the threshold raises nothing", S::MOVING, 56.0, {}, 0},
        {"moving: acceleration queued", S::MOVING, 58.0, {EventCode::acceleration}, 0},
        {"moving: braking queued", S::MOVING, 14.0, {EventCode::deceleration}, 0},
        {"stopping: acceleration ignored", S::MOVEMENT_STOPPING, 58.0, {}, 0},
        {"stopping: braking queued", S::MOVEMENT_STOPPING, 14.0, {EventCode::deceleration}, 0},
        {"starting: acceleration held", S::MOVEMENT_STARTING, 58.0, {}, 1},
        {"starting: braking ignored", S::MOVEMENT_STARTING, 14.0, {}, 0},
    };
    for (const auto& c : cases) {
        LocationEngine fresh;
        fresh.setProfile(profile);
        fresh.movementStatus = c.status;
        fresh.speedHistory[0].speed = 36.0;
        // History times are in milliseconds and dates in seconds, hence the factor; the fix at
        // start + 2.0 finds a sample 2000 ms old, inside the window.
        fresh.speedHistory[0].tstamp = start * 1000.0;
        fresh.updateSpeedStatus(platform::Date{start + 2.0}, c.to, false, 45.0, 7.0, 0.0, 90.0);
        std::vector<EventCode> queued;
        for (const auto& pending : fresh.eventsQueued) queued.push_back(*pending.eventCode);
        EXPECT_EQ(queued, c.queued) << c.what;
        EXPECT_EQ(fresh.eventsToBuffer.size(), c.held) << c.what;
        EXPECT_EQ(fresh.speedHistory[1].speed, 36.0) << c.what << ": history shifted by one";
        EXPECT_EQ(fresh.speedHistory[0].speed, c.to) << c.what;
    }
}

// The third argument says whether this fix changed the movement status. When it is true on a
// stopped engine, the two values survive that one fix; the next stopped fix, passing false, zeroes
// them.
TEST_F(Engine, StoppedKeepsTheEntryValuesOnceThenZeroes) {
    engine.acceleration = 4.0;
    engine.deceleration = 3.0;
    engine.updateSpeedStatus(platform::Date{start}, 1.0, true, 45.0, 7.0, 0.0, 90.0);
    EXPECT_EQ(engine.acceleration, 4.0) << "the fix that entered stopped";
    EXPECT_EQ(engine.deceleration, 3.0);
    engine.updateSpeedStatus(platform::Date{start + 1}, 1.0, false, 45.0, 7.0, 0.0, 90.0);
    EXPECT_EQ(engine.acceleration, 0.0);
    EXPECT_EQ(engine.deceleration, 0.0);
    EXPECT_EQ(engine.speedHistory[1].speed, LocationEngine::NOT_SET) << "cleared every stopped fix";
}

TEST_F(Engine, FastestFixNeedsAGpsFixAndAStrictlyHigherSpeed) {
    engine.updateSpeedStatus(platform::Date{start}, 50.0, false, 45.0, 7.0, 0.0, 90.0);
    EXPECT_EQ(engine.speedEvent.speed, 50.0);
    engine.updateSpeedStatus(platform::Date{start + 1}, 50.0, false, 46.0, 7.0, 0.0, 90.0);
    EXPECT_EQ(engine.speedEvent.latitude, 45.0) << "equal speed does not replace";
    engine.gpsFixLost();
    engine.updateSpeedStatus(platform::Date{start + 2}, 90.0, false, 46.0, 7.0, 0.0, 90.0);
    EXPECT_EQ(engine.speedEvent.speed, 50.0) << "no fix, no record";

    engine.triggerSpeedEvent();
    ASSERT_EQ(events->received.size(), 1u);
    EXPECT_EQ(events->received[0].event.code, EventCodes::rawValue(EventCode::heartbeat_FASTEST_SPEED_EVENT));
    EXPECT_EQ(engine.speedEvent.speed, LocationEngine::NOT_SET);
    engine.triggerSpeedEvent();
    EXPECT_EQ(events->received.size(), 1u) << "a cleared record sends nothing";
}

// Differences are folded to the shorter way round: 350 to 10 is 20, not 340. A change is raised
// from 7 degrees up, by the largest difference to the last four headings: in 90, 93, 96, 97
// neighbours differ by 3 at most, but 97 - 90 = 7 counts. A raised change drops the older
// headings, so after 98 the step to 104 is measured as 6 and not as 14 from 90.
TEST_F(Engine, HeadingChangeIsFoldedAndMeasuredAgainstRecentHeadings) {
    struct Case { const char* what; std::vector<double> headings; int changes; };
    const Case cases[] = {
        // The first heading of a fresh engine is only stored (its heading was 0), so each case
        // opens with one.
        {"crossing north is a small turn", {359, 1, 3, 357}, 0},
        {"350 to 10 is a 20 degree turn", {90, 350, 10}, 1},
        {"exactly the threshold counts", {80, 90, 97}, 1},
        {"the first heading has nothing to compare with", {200, 200, 201}, 0},
        {"a zero heading is only stored", {90, 0, 180, 185}, 0},
        {"after a change only the new heading counts", {80, 90, 98, 104}, 1},
        {"largest difference within the last four", {80, 90, 93, 96, 97}, 1},
        {"a heading five fixes back is forgotten", {80, 90, 93, 95, 95, 95, 97}, 0},
    };
    for (const auto& c : cases) {
        LocationEngine fresh;
        fresh.setProfile(profile);
        fresh.movementStatus = MovementStatus::MOVING;
        for (double h : c.headings) fresh.updateHeadingStatus(platform::Date{start}, h);
        int changes = 0;
        for (const auto& pending : fresh.eventsQueued) changes += *pending.eventCode == EventCode::heading_CHANGE;
        EXPECT_EQ(changes, c.changes) << c.what;
    }
}

TEST_F(Engine, HeadingsAreNotComparedWhileStoppedAndHeldWhileStarting) {
    engine.updateHeadingStatus(platform::Date{start}, 90);
    engine.updateHeadingStatus(platform::Date{start}, 270);
    EXPECT_TRUE(engine.eventsQueued.empty());
    EXPECT_EQ(engine.heading, 0.0) << "while stopped with movement enabled the heading is not taken";

    engine.movementStatus = MovementStatus::MOVEMENT_STARTING;
    // Three calls are needed: the first heading after 0 is only stored, the second enters the
    // history, and the third, 140 against 91, is the first that can differ by enough.
    engine.updateHeadingStatus(platform::Date{start}, 90);
    engine.updateHeadingStatus(platform::Date{start}, 91);
    engine.updateHeadingStatus(platform::Date{start + 1}, 140);
    EXPECT_TRUE(engine.eventsQueued.empty());
    ASSERT_EQ(engine.eventsToBuffer.size(), 1u);
    EXPECT_EQ(engine.eventsToBuffer[0].eventCode, EventCode::heading_CHANGE);
}

TEST_F(Engine, OdometerCountsOnlyWhileMovingWithATrip) {
    const double oneKmOfLatitude = 1.0 / 111.19508;
    engine.updatePositionAndOdometer(45.0, 7.0);
    engine.updatePositionAndOdometer(45.0 + oneKmOfLatitude, 7.0);
    EXPECT_EQ(engine.getOdomoter(), 0.0) << "stopped";
    EXPECT_DOUBLE_EQ(engine.latitude, 45.0 + oneKmOfLatitude) << "the position still moves";

    engine.movementStatus = MovementStatus::MOVING;
    engine.updatePositionAndOdometer(45.0 + 2 * oneKmOfLatitude, 7.0);
    EXPECT_NEAR(engine.getOdomoter(), 1.0, 1e-4);

    // After a reset the previous point no longer counts: the next fix only sets the new starting
    // point, where otherwise 1 km would be added.
    engine.resetOdomoter();
    engine.updatePositionAndOdometer(45.0 + 3 * oneKmOfLatitude, 7.0);
    EXPECT_EQ(engine.getOdomoter(), 0.0) << "the first fix after a reset adds nothing";
    EXPECT_DOUBLE_EQ(engine.lastKnownLat, 45.0 + 3 * oneKmOfLatitude);

    // With the id "-1" the service has no current trip, and the fix is dropped whole: the jump to
    // 50.0 would otherwise show as some 550 km.
    service.setTrip_id("-1");
    engine.updatePositionAndOdometer(50.0, 7.0);
    EXPECT_EQ(engine.getOdomoter(), 0.0) << "no current trip";
    EXPECT_DOUBLE_EQ(engine.latitude, 45.0 + 3 * oneKmOfLatitude) << "nor a new position";
}

TEST_F(Engine, DistanceCoveredWhileStartingIsNeverCounted) {
    // Each fix is 1 km north of the one before; only a fix taken while moving or stopping adds
    // its distance, and the position moves on in every status.
    const double oneKmOfLatitude = 1.0 / 111.19508;
    struct Step {
        MovementStatus status;
        double odometer;  // km after the fix
    };
    const Step steps[] = {
        {MovementStatus::STOPPED, 0.0},
        {MovementStatus::MOVEMENT_STARTING, 0.0},
        {MovementStatus::MOVEMENT_STARTING, 0.0},
        {MovementStatus::MOVING, 1.0},  // only the last km: the starting ones are lost
        {MovementStatus::MOVEMENT_STOPPING, 2.0},
        {MovementStatus::STOPPED, 2.0},
    };
    double latitude = 45.0;
    for (const auto& step : steps) {
        // Set by hand before the fix, so the status alone decides whether that kilometre counts;
        // over the six steps the total goes 0, 0, 0, 1, 2, 2.
        engine.movementStatus = step.status;
        latitude += oneKmOfLatitude;
        engine.updatePositionAndOdometer(latitude, 7.0);
        EXPECT_NEAR(engine.getOdomoter(), step.odometer, 1e-4) << static_cast<int>(step.status);
        EXPECT_DOUBLE_EQ(engine.latitude, latitude) << static_cast<int>(step.status);
    }
}

TEST_F(Engine, QueuedEventsWaitForATrip) {
    service.setTrip_id("-1");
    engine.movementStatus = MovementStatus::MOVING;
    engine.queueEvent(EventCode::heading_CHANGE, platform::Date{start});
    // Without a trip the release leaves the queue as it was; the same call after a trip id is set
    // delivers the event and empties it, so waiting loses nothing.
    engine.triggerQueuedEvents();
    EXPECT_EQ(engine.eventsQueued.size(), 1u);
    EXPECT_TRUE(events->received.empty());
    service.setTrip_id(tripId);
    engine.triggerQueuedEvents();
    EXPECT_TRUE(engine.eventsQueued.empty());
    ASSERT_EQ(events->received.size(), 1u);
}

TEST_F(Engine, QueuedStopWithoutSnapshotIsBuiltFromTheCurrentState) {
    engine.queueEvent(EventCode::movement_STOP, platform::Date{start + 7});
    engine.triggerQueuedEvents();
    ASSERT_EQ(events->received.size(), 1u);
    EXPECT_EQ(events->received[0].event.code, EventCodes::rawValue(EventCode::movement_STOP));
    EXPECT_EQ(events->received[0].event.date, platform::Date{start + 7});
}

TEST_F(Engine, FixLossResetsPositionSpeedAndHistoriesButNotMovement) {
    fix(0, 0);
    fix(1000, 10);
    fix(2000, 10);
    fix(3000, 21);
    fix(4000, 32, 120.0);
    const double lastLat = engine.lastKnownLat;
    const auto held = engine.bufferedEvents.size();
    // Without at least one held event the later comparison would be 0 with 0 and prove nothing.
    ASSERT_GT(held, 0u);
    engine.gpsFixLost();
    EXPECT_EQ(engine.latitude, LocationEngine::NOT_SET);
    EXPECT_EQ(engine.longitude, LocationEngine::NOT_SET);
    EXPECT_EQ(engine.lastKnownLat, lastLat);
    EXPECT_EQ(engine.speed, 0.0);
    EXPECT_EQ(engine.acceleration, 0.0);
    EXPECT_EQ(engine.deceleration, 0.0);
    for (const auto& sample : engine.speedHistory) EXPECT_EQ(sample.speed, LocationEngine::NOT_SET);
    for (double entry : engine.headingHistory) EXPECT_EQ(entry, LocationEngine::NOT_SET);
    EXPECT_EQ(engine.movementStatus, MovementStatus::MOVEMENT_STARTING);
    EXPECT_EQ(engine.bufferedEvents.size(), held);
    EXPECT_EQ(engine.gpsFix, engine.NO_GPS_FIX);
}

// The short form of updatePosition takes no speed or heading and moves the position alone: 120
// fixes over two minutes outlast both the start and the stop delay, yet status, events and speed
// history stay as they began.
TEST_F(Engine, FixesWithoutSpeedNeverMoveTheStateOrEmit) {
    for (double ms = 0; ms < 120000; ms += 1000) {
        env.clock().set(start + ms / 1000.0);
        engine.updatePosition(platform::Clock::nowMillis(), platform::Date{start + ms / 1000.0}, latitudeAt(ms), 7.0,
                              100.0);
    }
    EXPECT_EQ(engine.movementStatus, MovementStatus::STOPPED);
    EXPECT_TRUE(events->received.empty());
    EXPECT_EQ(engine.speedHistory[0].speed, LocationEngine::NOT_SET);
    EXPECT_DOUBLE_EQ(engine.latitude, latitudeAt(119000));
}

TEST_F(Engine, TriggeredEventsCarryTheLastFixTimeForwardAndTheFixLossMinutes) {
    fix(0, 0);
    env.clock().advance(30.0);
    // The clock moved 30 s past the last fix with no new one, and the event is dated by adding
    // that time to the fix date; 5 s later the next is dated 35 s on.
    engine.triggerEvent(EventCode::heartbeat_IGNITION_ON);
    env.clock().advance(5.0);
    engine.triggerEvent(EventCode::heartbeat_IGNITION_ON);
    ASSERT_EQ(events->received.size(), 2u);
    EXPECT_DOUBLE_EQ(events->received[0].event.date.secondsSince1970, start + 30.0);
    EXPECT_DOUBLE_EQ(events->received[1].event.date.secondsSince1970, start + 35.0);

    engine.gpsFixLost();
    env.clock().advance(150.0);
    engine.triggerEvent(EventCode::fix_LOST);
    const auto& lost = events->received.back().event;
    // 150 s are 2.5 minutes. triggerEvent writes the text as "2", and triggerQueuedEvents later
    // sets gt to "2.5", so the field's format depends on which ran last.
    EXPECT_EQ(lost.gt, "2") << "whole minutes";
    EXPECT_DOUBLE_EQ(lost.date.secondsSince1970, start + 35.0) << "the fix time stops advancing";
    EXPECT_DOUBLE_EQ(lost.latitude, latitudeAt(0)) << "the last known position";
    engine.triggerQueuedEvents();
    EXPECT_EQ(engine.gt, "2.5") << "the queue release writes fractional minutes";
}

// An event needs the old level at or above 0.15 and the new one below it: 0.15 to 0.14 crosses,
// 0.5 to 0.15 does not get below, 0.1 to 0.05 was already there.
TEST_F(Engine, LowBatteryOnlyWhenCrossingBelowTheThreshold) {
    struct Case { double stored; double level; bool raised; };
    const Case cases[] = {{0.5, 0.1, true}, {0.15, 0.14, true}, {0.1, 0.05, false}, {0.5, 0.15, false}};
    for (const auto& c : cases) {
        events->received.clear();
        // Written to the field directly, so that setting up the old level does not itself count as
        // a crossing.
        engine.batteryLevel = c.stored;
        engine.setBatteryLevel(c.level);
        EXPECT_EQ(events->received.size(), c.raised ? 1u : 0u) << c.stored << " -> " << c.level;
        EXPECT_EQ(engine.batteryLevel, c.level);
    }
}

TEST_F(Engine, EveryEventCarriesTheUidSetLast) {
    LocationEngine fresh;
    EXPECT_EQ(fresh.uid(), "000000000000000");
    fresh.delegate = events;
    const char* writes[] = {"123", "123", "456", "123"};
    for (const char* uid : writes) {
        fresh.setUid(uid);
        EXPECT_EQ(fresh.uid(), uid);
        fresh.triggerEvent(EventCode::heading_CHANGE);
        ASSERT_FALSE(events->received.empty());
        EXPECT_EQ(events->received.back().event.uid, uid) << "a change after the first one is kept too";
    }
    EXPECT_EQ(Trip::find(tripId)->events().back().uid, "123");
}

// The engine's debug lines as a recording service receives them, with the console silenced or not.
class EngineLines : public StoreFixture {
protected:
    LocationEngine engine;
};

// A line needs both debugMode in the shared profile and a console that is not silenced. The two
// negative checks come first, because a line once recorded would still be found by a later check.
TEST_F(EngineLines, DebugLinesOnlyInDebugModeWithAConsole) {
    engine.gpsFixLost();
    EXPECT_FALSE(service->logged("gpsFixLost")) << "debug mode is off";
    ConfigurationProfile::sharedInstance().debugMode = true;
    platform::Console::silence(true);
    engine.gpsFixLost();
    EXPECT_FALSE(service->logged("gpsFixLost")) << "console silenced";
    platform::Console::silence(false);
    engine.gpsFixLost();
    EXPECT_TRUE(service->logged("LocationDebugging - Telemetry.LocationEngine - gpsFixLost"));
}

// A start at 10 km/h would follow from the shared instance's 1.0, or from a copy taken in the
// constructor with the earlier threshold of 2.0. Only the fixture's own object, changed after
// setProfile, explains false at 10 and true at 25.
TEST_F(Engine, EngineReadsTheProfileItIsGiven) {
    profile.movementStartSpeed = 20.0;
    ConfigurationProfile::sharedInstance().movementStartSpeed = 1.0;
    EXPECT_FALSE(engine.updateMovementStatus(platform::Date{start}, 10.0));
    EXPECT_TRUE(engine.updateMovementStatus(platform::Date{start}, 25.0));
}

}  // namespace
}  // namespace telemetry
