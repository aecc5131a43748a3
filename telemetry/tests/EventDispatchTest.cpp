/*
 * Checks what happens to an engine event during a trip: it is stored with the trip, posted as a
 * notification if its kind has a name, and used to arm or cancel the automatic trip stop. Each
 * test begins with an automatically started trip that is not yet promoted and whose auto stop is
 * already armed. Events are triggered straight on the engine, and the results are read from the
 * store, from the posted notifications and from the location service's fields. The order of
 * storing, posting and cancelling is part of what is checked.
 */
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "telemetry/tests/TripFixture.h"

namespace telemetry {
namespace {

using Status = RecordingService::ControllerStatus;

class EventDispatch : public testing::TripFixture {
protected:
    std::string tripId;
    std::shared_ptr<LocationService> location;

    void SetUp() override {
        tripId = service.startTrip();  // automatic: starting
        // A failed assertion in SetUp keeps the test body from running, so the tests may use
        // tripId and location unchecked.
        ASSERT_FALSE(tripId.empty());
        location = service.locationService;
        ASSERT_TRUE(location);
        // Drops whatever the start itself posted, so the tests see just the notifications that
        // follow.
        posted.clear();
    }

    void trigger(EventCode code) { location->mEngine->triggerEvent(code); }

    // Looks the trip up again on each call and returns the rows whose type starts with the prefix.
    // The spelling matters: started and updated rows begin with "AUTO STOP", cancelled rows with
    // "AUTO_STOP". The prefix "AUTO" therefore finds both kinds, and "AUTO_STOP" only the
    // cancellations.
    std::vector<std::pair<std::string, std::string>> rawRows(const std::string& kindPrefix) const {
        std::vector<std::pair<std::string, std::string>> rows;
        for (const auto& row : Trip::find(tripId)->rawLogs())
            if (row.type.rfind(kindPrefix, 0) == 0) rows.emplace_back(row.type, row.value);
        return rows;
    }
};

TEST_F(EventDispatch, EveryEventIsStoredBeforeItIsPostedAndNineKindsArePosted) {
    struct Case {
        EventCode code;
        std::optional<std::string> name;
    };
    // A case with a name must be posted under it; one with nullopt must be stored without a post.
    // The order counts, because posts and stored codes are later compared as sequences.
    const Case cases[] = {
        {EventCode::movement_START, ACTION_MOVEMENT_START},
        {EventCode::movement_STOP, ACTION_MOVEMENT_STOP},
        {EventCode::fix_ACQUIRED, ACTION_POSITION_ACQUIRED},
        {EventCode::fix_LOST, ACTION_POSITION_LOST},
        {EventCode::heartbeat_IGNITION_ON, HEARTBEAT_IGNITION_ON},
        {EventCode::heading_CHANGE, ACTION_DIRECTION_CHANGE},
        {EventCode::acceleration, ACTION_ACCELERATION},
        {EventCode::deceleration, ACTION_DECELERATION},
        {EventCode::low_BATTERY, ACTION_LOW_BATTERY},
        {EventCode::trip_STARTED, std::nullopt},
        {EventCode::trip_STOPPED, std::nullopt},
        {EventCode::DISTRACTION_START, std::nullopt},
        {EventCode::DISTRACTION_STOP, std::nullopt},
        {EventCode::heartbeat_IGNITION_OFF, std::nullopt},
        {EventCode::high_BATTERY, std::nullopt},
    };
    // At the moment of each post the event is already the trip's last stored one.
    std::vector<int64_t> storedWhenPosted;
    for (const auto& c : cases)
        if (c.name)
            platform::NotificationCenter::defaultCenter().addObserver(this, *c.name, [&](const platform::Notification&) {
                // Reads the store from inside the post. If posting came first, the last stored
                // code would still be that of the event before.
                storedWhenPosted.push_back(Trip::find(tripId)->events().back().code);
            });
    // Gives the engine a fix and a position, so that the posts can be checked for real
    // coordinates.
    location->mEngine->gpsFixAcquired(6, 1.0);
    location->mEngine->latitude = 45.25;
    location->mEngine->longitude = 7.5;
    location->mEngine->speed = 36.0;
    std::vector<std::string> expectedNames;
    std::vector<int64_t> expectedStored;
    // Counted after the fix is set up, so the difference covers the triggered events alone.
    const auto eventsBefore = Trip::find(tripId)->events().size();
    for (const auto& c : cases) {
        trigger(c.code);
        if (c.name) {
            expectedNames.push_back(*c.name);
            expectedStored.push_back(static_cast<int64_t>(c.code));
        }
    }
    EXPECT_EQ(Trip::find(tripId)->events().size() - eventsBefore, std::size(cases)) << "every event is stored";
    std::vector<std::string> eventNames;
    for (const auto& note : posted)
        if (note.name != ACTION_TRIP_START) eventNames.push_back(note.name);
    EXPECT_EQ(eventNames, expectedNames);
    EXPECT_EQ(storedWhenPosted, expectedStored);
    for (const auto& note : posted) {
        if (note.name == ACTION_TRIP_START) continue;
        ASSERT_TRUE(note.userInfo.contains(EXTRA_LOCATION_EVENT)) << note.name;
        const auto& values = note.userInfo[EXTRA_LOCATION_EVENT];
        for (const char* key : {"longitude", "latitude", "speed", "direction", "acceleration", "deceleration"})
            EXPECT_TRUE(values.contains(key) && values[key].is_number()) << note.name << " " << key;
        EXPECT_EQ(values["latitude"], 45.25) << note.name;
        EXPECT_EQ(values["longitude"], 7.5) << note.name;
    }
}

TEST_F(EventDispatch, BroadcastPostsAllSixValuesAlsoWhenZero) {
    Event event;
    // A new event has -1000.0 as its coordinates, so both are set to 0 to show that zeros are not
    // dropped as missing.
    event.latitude = 0.0;
    event.longitude = 0.0;
    service.broadcastEvent(ACTION_ACCELERATION, event);
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<std::monostate>(posted[0].sender));
    // Compares the whole payload, so an added, renamed or absent key fails as well as a wrong
    // value.
    EXPECT_EQ(posted[0].userInfo, (nlohmann::json{{"event",
                                                   {{"longitude", 0.0},
                                                    {"latitude", 0.0},
                                                    {"speed", 0.0},
                                                    {"direction", 0.0},
                                                    {"acceleration", 0.0},
                                                    {"deceleration", 0.0}}}}));
}

// The hook has already run, inside SetUp's startTrip. A new trip counts as standing still: its
// auto stop is armed as if a movement stop had been seen, so a trip that never moves can end by
// itself.
TEST_F(EventDispatch, TripStartHookArmsTheAutoStopAndTakesTheHeartbeatTime) {
    EXPECT_TRUE(location->isAutoStopRunning());
    EXPECT_TRUE(location->movementStopDetected);
    // Exact equality works because no test time passes between SetUp and this line.
    EXPECT_EQ(location->lastHeartbeatTriggerTime, platform::Clock::nowMillis());
    EXPECT_EQ(location->autoStopTimeStamp, platform::Clock::nowMillis());
    EXPECT_EQ(location->duration, 0);
    const auto events = Trip::find(tripId)->events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].code, static_cast<int64_t>(EventCode::trip_STARTED));
    EXPECT_EQ(rawRows("AUTO"), (std::vector<std::pair<std::string, std::string>>{
                                   {"AUTO STOP thread started", "MOVEMENT STOP"}}));
    EXPECT_TRUE(posted.empty()) << "the trip's own events are not posted";
}

TEST_F(EventDispatch, MovementStartPromotesTheTripBeforeItsPostAndCancelsTheAutoStopLast) {
    std::vector<std::string> order;
    platform::NotificationCenter::defaultCenter().addObserver(this, ACTION_TRIP_START, [&](const platform::Notification&) {
        order.push_back("trip start");
    });
    platform::NotificationCenter::defaultCenter().addObserver(this, ACTION_MOVEMENT_START, [&](const platform::Notification&) {
        // Records the arming as it is during the post, which shows that the cancellation comes
        // after the observers have run.
        order.push_back(location->isAutoStopRunning() ? "movement start, auto stop armed" : "movement start, cancelled");
    });
    trigger(EventCode::movement_START);
    EXPECT_EQ(order, (std::vector<std::string>{"trip start", "movement start, auto stop armed"}));
    EXPECT_EQ(service.trip_status(), Status::started);
    EXPECT_EQ(location->autoStopTimeStamp, 0.0) << "cancelled is 0.0, not absent";
    EXPECT_FALSE(location->isAutoStopRunning());
    EXPECT_EQ(rawRows("AUTO_STOP"), (std::vector<std::pair<std::string, std::string>>{
                                        {"AUTO_STOP thread cancelled", "MOVEMENT_START detected"}}));

    // No auto stop running: no second cancel row; a started trip posts no second trip start.
    trigger(EventCode::movement_START);
    EXPECT_EQ(rawRows("AUTO_STOP").size(), 1u);
    // Two entries from the first trigger and one movement start from the second; another trip
    // start would make four.
    EXPECT_EQ(order.size(), 3u);
}

TEST_F(EventDispatch, LostAndRecoveredFixArmAndCancelOnlyTheirOwnAutoStop) {
    trigger(EventCode::movement_START);  // cancels the trip start's arming
    ASSERT_FALSE(location->isAutoStopRunning());

    trigger(EventCode::fix_LOST);
    EXPECT_TRUE(location->isAutoStopRunning());
    // Tells the two reasons for arming apart. It is false when a lost fix armed the auto stop, and
    // only then does a recovered fix cancel it.
    EXPECT_FALSE(location->movementStopDetected);
    trigger(EventCode::fix_ACQUIRED);
    EXPECT_FALSE(location->isAutoStopRunning());
    EXPECT_EQ(rawRows("AUTO"),
              (std::vector<std::pair<std::string, std::string>>{{"AUTO STOP thread started", "MOVEMENT STOP"},
                                                                {"AUTO_STOP thread cancelled", "MOVEMENT_START detected"},
                                                                {"AUTO STOP thread started", "FIX LOST"},
                                                                {"AUTO_STOP thread cancelled", "FIX_ACQUIRED detected"}}));

    // After a movement stop the fix coming back leaves the arming; a lost fix keeps its time.
    trigger(EventCode::movement_STOP);
    const auto armedAt = location->autoStopTimeStamp;
    // Moves the clock so that a fresh arming would show as a time stamp 30000 ms later. The delay
    // must not run out in this time, or there would be no arming left to compare.
    loop.advance(30.0);
    trigger(EventCode::fix_LOST);
    EXPECT_EQ(location->autoStopTimeStamp, armedAt);
    EXPECT_TRUE(location->movementStopDetected);
    trigger(EventCode::fix_ACQUIRED);
    EXPECT_TRUE(location->isAutoStopRunning());
    EXPECT_EQ(location->autoStopTimeStamp, armedAt);
}

// A movement stop takes over an arming made by a lost fix. The delay counts again from the stop,
// and the arming now belongs to the movement stop, so a returning fix no longer cancels it.
TEST_F(EventDispatch, MovementStopWhileALostFixArmingRunsRestartsTheDelay) {
    trigger(EventCode::movement_START);
    trigger(EventCode::fix_LOST);
    loop.advance(100.0);
    trigger(EventCode::movement_STOP);
    // 100 s have passed since the fix was lost, so a stamp that was kept would be 100000 ms
    // behind. The row says updated, not started, because the auto stop was still running.
    EXPECT_EQ(location->autoStopTimeStamp, platform::Clock::nowMillis());
    EXPECT_TRUE(location->movementStopDetected);
    EXPECT_EQ(rawRows("AUTO").back(), (std::pair<std::string, std::string>{"AUTO STOP thread updated", "MOVEMENT STOP"}));
}

TEST_F(EventDispatch, TripStopHookStoresTheStopEvent) {
    service.stopTrip(true);
    const auto events = Trip::find(tripId)->events();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().code, static_cast<int64_t>(EventCode::trip_STOPPED));
    // The fixture's shared pointer keeps the location service alive, so its engine can still be
    // read after the trip has stopped.
    EXPECT_EQ(location->mEngine->movementStatus, MovementStatus::STOPPED);
}

}  // namespace
}  // namespace telemetry
