#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "telemetry/tests/TripFixture.h"

namespace telemetry {
namespace {

using Status = RecordingService::ControllerStatus;

class AutoStop : public testing::TripFixture {
protected:
    double startSeconds = 0.0;

    std::string startedTrip() {
        const auto id = service.startTrip();
        startSeconds = platform::Clock::nowSeconds();
        posted.clear();
        return id;
    }

    // A parked phone's fix at `seconds` after the trip's start.
    void parkedFixAt(double seconds) {
        env.clock().set(startSeconds + seconds);
        service.locationUpdate(fix(45.0, 7.0, 0.0));
    }

    int count(const std::string& name) const {
        int n = 0;
        for (const auto& note : posted)
            if (note.name == name) ++n;
        return n;
    }
};

TEST_F(AutoStop, AParkedTripStopsAtTheDelayAndNotAMillisecondBefore) {
    const auto id = startedTrip();
    parkedFixAt(179.999);
    EXPECT_EQ(service.trip_id(), id) << "179999 ms is not enough";
    EXPECT_TRUE(postedNames().empty() || count(ACTION_TRIP_STOP) == 0);
    parkedFixAt(180.0);
    EXPECT_EQ(service.trip_id(), "-1");
    EXPECT_EQ(service.trip_status(), Status::stopped);
    std::vector<std::string> stops;
    for (const auto& name : postedNames())
        if (name == ACTION_AUTO_STOP_DETECTED || name == ACTION_TRIP_STOP) stops.push_back(name);
    EXPECT_EQ(stops, (std::vector<std::string>{ACTION_AUTO_STOP_DETECTED, ACTION_TRIP_STOP}));
    EXPECT_EQ(service.locationService->autoStopTimeStamp, platform::Clock::nowMillis())
        << "left at the stop time until the next trip re-arms it";
    ASSERT_TRUE(settleUploads());
    EXPECT_EQ(uploadedTrips(), std::vector<std::string>{id});
}

TEST_F(AutoStop, TheDelaySettingDoesNotMoveTheStopButShowsInTheLog) {
    service.setAutoStopDelay(60000.0);
    startedTrip();
    parkedFixAt(61.0);
    EXPECT_NE(service.trip_id(), "-1");
    EXPECT_EQ(logged("LocationDebugging - Telemetry.LocationService - onAutoStopTimerProcess() verifying the interval = "
                     "61000.0  and the auto stop delay is Optional(60000.0)"),
              2)
        << "day log and system log";
    parkedFixAt(180.0);
    EXPECT_EQ(service.trip_id(), "-1");
}

TEST_F(AutoStop, ACancelledAutoStopStopsNothing) {
    startedTrip();
    service.locationService->resetAutoStopTimer(service.trip_id(), "MOVEMENT_START detected");
    EXPECT_FALSE(service.locationService->isAutoStopRunning());
    parkedFixAt(600.0);
    EXPECT_NE(service.trip_id(), "-1");
}

TEST_F(AutoStop, HeartbeatsComeAtTheFirstFixAMinuteAfterTheLast) {
    startedTrip();
    // Driving north at 10 m/s, one fix every 10 s: the movement start cancels the auto stop.
    std::vector<double> heartbeatTimes;
    platform::NotificationCenter::defaultCenter().addObserver(this, HEARTBEAT_IGNITION_ON, [&](const platform::Notification&) {
        heartbeatTimes.push_back(platform::Clock::nowSeconds() - startSeconds);
    });
    for (int second = 10; second <= 200; second += 10) {
        env.clock().set(startSeconds + second);
        service.locationUpdate(fix(45.0 + second * 0.00009, 7.0, 10.0, 5.0, 0.0));
    }
    EXPECT_EQ(heartbeatTimes, (std::vector<double>{60.0, 120.0, 180.0}));
    EXPECT_NE(service.trip_id(), "-1");

    // Five minutes without a fix, then one: one heartbeat, however long the gap.
    env.clock().set(startSeconds + 500);
    service.locationUpdate(fix(45.02, 7.0, 10.0, 5.0, 0.0));
    EXPECT_EQ(heartbeatTimes.size(), 4u);
}

TEST_F(AutoStop, OneLateFixAfterAGapGivesOneHeartbeatAndTheStop) {
    const auto id = startedTrip();
    parkedFixAt(300.0);
    EXPECT_EQ(count(HEARTBEAT_IGNITION_ON), 1);
    EXPECT_EQ(count(ACTION_TRIP_STOP), 1);
    EXPECT_EQ(service.trip_id(), "-1");
    const auto events = Trip::find(id)->events();
    std::vector<int64_t> codes;
    for (const auto& event : events) codes.push_back(event.code);
    EXPECT_EQ(codes.front(), static_cast<int64_t>(EventCode::trip_STARTED));
    EXPECT_EQ(codes.back(), static_cast<int64_t>(EventCode::trip_STOPPED));
}

// A minute of driving, then a fix every 5 s parked: a phone standing still reports course -1 and
// often speed -1; whatever it reports, the movement stop comes with the first fix more than 30 s
// after the first parked one (40 s parked) and the auto stop 180 s after that.
TEST_F(AutoStop, AParkedPhoneStopsTheTripWhateverItSaysOfSpeedAndCourse) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    constexpr double metresPerDegree = 111195.08;  // of latitude
    struct Case {
        const char* what;
        double speed, course;
    };
    const Case cases[] = {
        {"speed 0, course 0", 0.0, 0.0},
        {"speed 0, no course", 0.0, -1.0},
        {"neither speed nor course", -1.0, -1.0},
        {"a speed that is not a number", nan, 0.0},
    };
    for (const auto& c : cases) {
        const auto id = startedTrip();
        double north = 0.0;
        for (int second = 1; second <= 60; ++second) {
            env.clock().advance(1.0);
            north += 10.0;
            service.locationUpdate(fix(45.0 + north / metresPerDegree, 7.0, 10.0, 5.0, 0.0));
        }
        ASSERT_EQ(count(ACTION_MOVEMENT_START), 1) << c.what;
        int stoppedAfter = -1;
        for (int second = 5; second <= 1800 && stoppedAfter < 0; second += 5) {
            env.clock().advance(5.0);
            service.locationUpdate(fix(45.0 + north / metresPerDegree, 7.0, c.speed, 5.0, c.course));
            if (service.trip_id() != id) stoppedAfter = second;
        }
        EXPECT_EQ(count(ACTION_MOVEMENT_STOP), 1) << c.what;
        EXPECT_EQ(stoppedAfter, 220) << c.what;
        if (service.trip_id() != "-1") service.stopTrip(false);  // the next case starts afresh
    }
}

// The phone's clock set back an hour mid-trip (by the user or the network time): the heartbeat,
// the auto stop and the lost-fix run still count the time that really passed, while what is
// stored keeps the wall-clock dates.
TEST_F(AutoStop, AWallClockSetBackDelaysNoInterval) {
    const auto id = startedTrip();
    auto parkedFix = [&](double accuracy = 5.0) { service.locationUpdate(fix(45.0, 7.0, 0.0, accuracy)); };
    parkedFix();  // the fix is held
    env.clock().advance(30.0);
    env.clock().set(platform::Clock::nowSeconds() - 3600.0);
    env.clock().advance(30.0);
    parkedFix();
    EXPECT_EQ(count(HEARTBEAT_IGNITION_ON), 1) << "60 s after the start";

    // A run of inaccurate fixes across a second change: lost 10 s after the run began.
    service.locationService->resetAutoStopTimer(id, "MOVEMENT_START detected");
    parkedFix(80.0);
    env.clock().advance(5.0);
    env.clock().set(platform::Clock::nowSeconds() - 3600.0);
    env.clock().advance(5.0);
    parkedFix(80.0);
    EXPECT_EQ(count(ACTION_POSITION_LOST), 1);
    ASSERT_TRUE(service.locationService->isAutoStopRunning()) << "armed by the lost fix";

    env.clock().advance(179.0);
    parkedFix(80.0);
    EXPECT_EQ(service.trip_id(), id);
    env.clock().advance(1.0);
    parkedFix(80.0);
    EXPECT_EQ(service.trip_id(), "-1") << "180 s after the arming, as the time really passed";
    const auto trip = Trip::find(id);
    ASSERT_TRUE(trip);
    EXPECT_EQ(trip->endTime, platform::Clock::nowMillis()) << "the stored end is the wall-clock date";
}

TEST_F(AutoStop, BatteryValuesOfTheEngineAreRefreshedAtEveryFix) {
    startedTrip();
    setBattery(0.5f);
    parkedFixAt(10.0);
    EXPECT_DOUBLE_EQ(service.locationService->mEngine->batteryLevel, 0.5);
    setBattery(0.75f);
    parkedFixAt(20.0);
    EXPECT_DOUBLE_EQ(service.locationService->mEngine->batteryLevel, 0.75);
}

}  // namespace
}  // namespace telemetry
