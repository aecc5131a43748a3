/*
 * Runs one trip from end to end: it starts, stops and uploads without the test asking for any of
 * these. Observers turn each watched notification into a mark holding the log length and the
 * number of fixes delivered at that moment, so that log lines, notifications and positions can be
 * put in one order. They also keep the trip's id at its start and its stored event codes at its
 * stop, because the stored trip is gone by the time the upload is checked against them.
 */
#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/location/GpxReplay.h"
#include "platform/location/LocationManager.h"
#include "telemetry/core/autostart/ActivityDetectionAgent.h"
#include "telemetry/core/autostart/AutoStartService.h"
#include "telemetry/tests/TripFixture.h"
#include "tools/extensions/DateExtension.h"

namespace telemetry {
namespace {

using Mode = ActivityDetectionAgent::Mode;

// A recorded ride played through the location stand-in with auto start on: nothing but the
// trace's positions drives the system from the first significant change to the upload.
class CityRide : public testing::TripFixture {
protected:
    // A log message at index i came before the mark exactly when i is less than logIndex: a
    // logIndex of 12 means messages 0 to 11 were already written.
    struct Mark {
        std::string what;
        std::size_t logIndex;    // system-log messages written before it
        std::size_t delivered;   // fixes of the replay delivered before it
    };
    std::vector<Mark> marks;
    std::unique_ptr<platform::GpxReplay> replay;
    std::vector<int64_t> storedAtStop;
    std::string tripId;
    std::optional<Mode> agentAtStart;

    CityRide() {
        platform::LocationManager::setAuthorizationStatusForTests(platform::LocationAuthorizationStatus::authorizedAlways);
        AutoStartService::install(std::make_shared<AutoStartService>());
        // Loaded before the observers are added, since their callback dereferences replay.
        replay = platform::GpxReplay::fromFile(CORVANE_TRACES_DIR "/city-ride.gpx", {});
        // Each callback owns its name as a string, so one lambda serves all six notifications.
        for (const char* watched : {ACTION_AUTO_START_DETECTED, ACTION_TRIP_START, ACTION_MOVEMENT_START,
                                    ACTION_AUTO_STOP_DETECTED, ACTION_TRIP_STOP, ACTION_TRIP_TRANSMITTED})
            platform::NotificationCenter::defaultCenter().addObserver(this, watched, [this, name = std::string(watched)](
                                                                                          const platform::Notification&) {
                marks.push_back({name, systemLog.messages().size(), replay->delivered()});
                // The id must be taken while the trip runs, as the service gives "-1" once it has
                // stopped. The agent's state is read here too, because it belongs to this moment.
                if (name == ACTION_TRIP_START) {
                    tripId = service.trip_id();
                    agentAtStart = AutoStartService::sharedInstance().activityDetectionAgent->state;
                }
                // The events are read during the stop notification, before the accepted upload
                // deletes the trip.
                if (name == ACTION_TRIP_STOP) {
                    // A stop without a known trip leaves the list empty for the test to report.
                    if (const auto trip = Trip::find(tripId))
                        for (const auto& event : trip->events()) storedAtStop.push_back(event.code);
                }
            });
    }

    // Matches a whole message, not a part of one, and gives the index of its first occurrence.
    std::optional<std::size_t> firstLog(const std::string& text) const {
        // Held in one local so that both iterators and the subtraction refer to the same vector.
        const auto messages = systemLog.messages();
        const auto found = std::find(messages.begin(), messages.end(), text);
        if (found == messages.end()) return std::nullopt;
        return static_cast<std::size_t>(found - messages.begin());
    }
    // Gives the first mark of that name, or null. The pointer leads into marks, so it holds only
    // until another mark is added.
    const Mark* mark(const std::string& what) const {
        for (const auto& m : marks)
            if (m.what == what) return &m;
        return nullptr;
    }
};

TEST_F(CityRide, StartsByItselfStopsWhenParkedAndUploadsTheTripInOrder) {
    service.start(true);
    service.startSignificantLocation();
    replay->start();
    replay->runToEnd(loop);
    // The replay can end before the upload does, so the loop keeps running until the transmitted
    // mark appears, for 20 seconds at most.
    ASSERT_TRUE(loop.runUntil([&] { return mark(ACTION_TRIP_TRANSMITTED) != nullptr; }, std::chrono::seconds(20)));

    // The road, in order.
    const auto woken = firstLog("onSignificantLocationUpdate");
    const auto monitoring = firstLog("Inactive state so starting the MotionDetector");
    const auto vehicle = firstLog("onVehicleEnter in ADA");
    ASSERT_TRUE(woken && monitoring && vehicle);
    EXPECT_LT(*woken, *monitoring);
    EXPECT_LT(*monitoring, *vehicle);
    std::vector<std::string> names;
    for (const auto& m : marks) names.push_back(m.what);
    EXPECT_EQ(names, (std::vector<std::string>{ACTION_AUTO_START_DETECTED, ACTION_TRIP_START, ACTION_MOVEMENT_START,
                                               ACTION_AUTO_STOP_DETECTED, ACTION_TRIP_STOP, ACTION_TRIP_TRANSMITTED}));
    const Mark* detected = mark(ACTION_AUTO_START_DETECTED);
    const Mark* started = mark(ACTION_TRIP_START);
    const Mark* stopped = mark(ACTION_TRIP_STOP);
    ASSERT_NE(detected, nullptr);
    ASSERT_NE(started, nullptr);
    ASSERT_NE(stopped, nullptr);
    // An index is compared with a count here: less means the vehicle line was already logged when
    // auto start was detected.
    EXPECT_LT(*vehicle, detected->logIndex);
    EXPECT_GT(detected->delivered, 1u) << "the trip starts once the ride is under way";
    EXPECT_LT(started->delivered, replay->fixes().size());
    // The delivered count passes the size of the trace only once fixes beyond its end have been
    // delivered.
    EXPECT_GT(stopped->delivered, replay->fixes().size()) << "stopped among the parked fixes";
    EXPECT_EQ(agentAtStart, Mode::INVEHICLE);

    // What the collector received: the trip's events, in the order they were stored.
    ASSERT_EQ(uploadedTrips(), std::vector<std::string>{tripId});
    const auto trip = uploadedTrip(server.requests().back());
    ASSERT_TRUE(trip.is_object());
    std::vector<int64_t> received;
    // The event code arrives as text and is turned into a number to compare with the stored ones.
    for (const auto& event : trip["events"]) received.push_back(std::stoll(event["EV"].get<std::string>()));
    EXPECT_EQ(received, storedAtStop);
    ASSERT_GE(received.size(), 4u);
    EXPECT_EQ(received.front(), static_cast<int64_t>(EventCode::trip_STARTED));
    ASSERT_TRUE(trip["start"].is_number());
    // The upload gives the start in milliseconds and Date takes seconds: 1500 becomes 1.5.
    const platform::Date start{trip["start"].get<double>() / 1000.0};
    EXPECT_EQ(trip["events"][0]["D"], tools::DateExtension::short_(start)) << "the start event is dated at the trip's start";
    EXPECT_EQ(trip["events"][0]["T"], tools::DateExtension::time(start));
    EXPECT_EQ(received.back(), static_cast<int64_t>(EventCode::trip_STOPPED));
    // A code that was not received gives received.size(), which makes the comparisons below fail.
    // With six events a missing movement stop gives 6, and 6 is not less than 5.
    const auto position = [&](EventCode code) {
        return std::find(received.begin(), received.end(), static_cast<int64_t>(code)) - received.begin();
    };
    EXPECT_LT(position(EventCode::movement_START), position(EventCode::movement_STOP));
    EXPECT_LT(position(EventCode::movement_STOP), static_cast<long>(received.size()) - 1);
    EXPECT_FALSE(Trip::find(tripId)) << "deleted once the collector accepted it";
}

}  // namespace
}  // namespace telemetry
