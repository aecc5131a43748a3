#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "telemetry/core/LocationService.h"
#include "telemetry/model/Device.h"
#include "telemetry/model/EventCode.h"
#include "telemetry/tests/ServiceFixture.h"
#include "tools/extensions/NumberText.h"

namespace telemetry {
namespace {

std::string n(double value) { return tools::NumberText::format(value); }

// The real engine, with the calls the fix filter makes written down first.
class EngineSpy : public LocationEngine {
public:
    std::vector<std::string> calls;

    void gpsFixAcquired(int64_t satellites, double hdop) override {
        calls.push_back("gpsFixAcquired(" + std::to_string(satellites) + ", " + n(hdop) + ")");
        LocationEngine::gpsFixAcquired(satellites, hdop);
    }
    void hdopUpdated(double hdop) override {
        calls.push_back("hdopUpdated(" + n(hdop) + ")");
        LocationEngine::hdopUpdated(hdop);
    }
    void gpsFixLost() override {
        calls.push_back("gpsFixLost()");
        LocationEngine::gpsFixLost();
    }
    void updatePosition(double time, platform::Date date, double lat, double lon, double alt) override {
        calls.push_back("position(" + n(time) + ", " + n(date.secondsSince1970) + ", " + n(lat) + ", " + n(lon) + ", " +
                        n(alt) + ")");
        LocationEngine::updatePosition(time, date, lat, lon, alt);
    }
    void updatePosition(double time, platform::Date date, double lat, double lon, double alt, double kmSpeed,
                        double heading) override {
        calls.push_back("feed(" + n(time) + ", " + n(date.secondsSince1970) + ", " + n(lat) + ", " + n(lon) + ", " +
                        n(alt) + ", " + n(kmSpeed) + ", " + n(heading) + ")");
        LocationEngine::updatePosition(time, date, lat, lon, alt, kmSpeed, heading);
    }
    void triggerEvent(EventCode code) override {
        calls.push_back("trigger(" + EventCodes::name(code) + ")");
        LocationEngine::triggerEvent(code);
    }
};

// The engine's events as they come back to the location service.
class DispatchRecorder : public LocationService {
public:
    std::vector<int64_t> codes;
    void onLocationEvent(LocationEngine&, const std::string&, Event& event) override { codes.push_back(event.code); }
};

class FixFilter : public testing::ServiceFixture {
protected:
    std::shared_ptr<DispatchRecorder> location = std::make_shared<DispatchRecorder>();
    std::shared_ptr<EngineSpy> engine = std::make_shared<EngineSpy>();

    FixFilter() {
        location->init();
        location->mEngine = engine;
        engine->setProfile(*location->mProfile);
        location->initApi();
    }

    static platform::Location fix(double accuracy, double speed, double course) {
        platform::Location made;
        made.coordinate = {45.5, -73.25};
        made.altitude = 12.0;
        made.horizontalAccuracy = accuracy;
        made.speed = speed;
        made.course = course;
        made.timestamp = platform::Date{platform::Clock::nowSeconds() - 2.0};  // two seconds old when handled
        return made;
    }
    // The calls a fix at the current clock makes: its processing time and its own time stamp.
    static std::string at() { return n(platform::Clock::nowMillis()) + ", " + n(platform::Clock::nowSeconds() - 2.0); }
    static std::string where() { return "45.5, -73.25, 12.0"; }
};

TEST_F(FixFilter, NewServiceStartsLostWithTheDefaultThreshold) {
    auto fresh = LocationService::make();
    EXPECT_EQ(fresh->lostFix, true);
    EXPECT_EQ(fresh->discardTimestamp, 0.0);
    ASSERT_TRUE(fresh->mEngine && fresh->mProfile);
    EXPECT_EQ(fresh->mProfile->minimumAccuracy, 30.0);
    EXPECT_NE(fresh->mProfile.get(), &ConfigurationProfile::sharedInstance());
    EXPECT_EQ(fresh->mEngine->uid(), Device::imei());
    EXPECT_EQ(fresh->mDevice, Device::imei());
    ASSERT_TRUE(fresh->mEngine->delegate);
    EXPECT_EQ(fresh->kick, 5000);
    EXPECT_EQ(fresh->gyro_threshold, 3.5);
    EXPECT_EQ(fresh->movementStopTimerDelay, 15.0);
    EXPECT_TRUE(fresh->timer_gyro->isValid());
    EXPECT_EQ(fresh->timer_gyro->interval(), 0.1);
    EXPECT_TRUE(fresh->timer_gyro->repeats());
    EXPECT_EQ(fresh->timer_counterforkick->interval(), 1.0);
}

TEST_F(FixFilter, EngineDelegateDoesNotKeepTheServiceAlive) {
    auto fresh = LocationService::make();
    auto engineKept = fresh->mEngine;
    std::weak_ptr<LocationService> watch = fresh;
    fresh.reset();
    EXPECT_TRUE(watch.expired());
    engineKept->triggerEvent(EventCode::fix_LOST);  // reaches no one, and does not crash
}

TEST_F(FixFilter, OptionalOrderingPutsAbsentBelowEverything) {
    using O = std::optional<double>;
    struct Case {
        const char* what;
        O a, b;
        bool less, greater;
    };
    const Case cases[] = {
        {"absent < 0.0", std::nullopt, 0.0, true, false},
        {"0.0 vs absent", 0.0, std::nullopt, false, true},
        {"two absent values are not ordered", std::nullopt, std::nullopt, false, false},
        {"1.0 > absent", 1.0, std::nullopt, false, true},
        {"both present", 1.0, 2.0, true, false},
        {"equal values", 2.0, 2.0, false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(LocationService::less(c.a, c.b), c.less) << c.what;
        EXPECT_EQ(LocationService::greater(c.a, c.b), c.greater) << c.what;
    }
}

TEST_F(FixFilter, EachFixGivesTheExactEngineCallsAndOneRawRow) {
    const auto tripId = runningTrip();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    int stepIndex = 0;
    auto check = [&](const char* what, double advance, const platform::Location& in, auto expectedCalls,
                     const std::string& type, const std::string& value) {
        env.clock().advance(advance);
        platform::Location fixNow = in;
        fixNow.timestamp = platform::Date{platform::Clock::nowSeconds() - 2.0};
        engine->calls.clear();
        location->updateLocation(fixNow);
        EXPECT_EQ(engine->calls, expectedCalls()) << "step " << stepIndex << ": " << what;
        const auto rows = Trip::find(tripId)->rawLogs();
        EXPECT_EQ(rows.size(), static_cast<std::size_t>(stepIndex + 2)) << what << ": one raw row per fix";
        if (!rows.empty()) {
            EXPECT_EQ(rows.back().type, type) << what;
            EXPECT_EQ(rows.back().value, value) << what;
        }
        ++stepIndex;
    };
    Trip::start(tripId);  // the trip's first raw row

    check("first accurate fix acquires the fix after feeding 36 km/h", 0.0, fix(10.0, 10.0, 90.0),
          [&] { return std::vector<std::string>{"gpsFixAcquired(6, 2.0)", "feed(" + at() + ", " + where() + ", 36.0, 90.0)",
                                                "trigger(fix_ACQUIRED)"}; },
          "raw", "");
    check("accuracy equal to the threshold is accurate; zero speed and course are valid", 1.0, fix(30.0, 0.0, 0.0),
          [&] { return std::vector<std::string>{"hdopUpdated(6.0)", "feed(" + at() + ", " + where() + ", 0.0, 0.0)"}; },
          "raw", "");
    check("30.01 m starts a run of inaccurate fixes", 1.0, fix(30.01, 10.0, 90.0),
          [] { return std::vector<std::string>{}; }, "raw with inaccurate location",
          "Accuracy: 30.01 Threshold: Optional(30.0)");
    check("5 s into the run", 5.0, fix(50.0, 10.0, 90.0), [] { return std::vector<std::string>{}; },
          "raw with inaccurate location", "Accuracy: 50.0 Threshold: Optional(30.0)");
    check("9.999 s into the run", 4.999, fix(50.0, 10.0, 90.0), [] { return std::vector<std::string>{}; },
          "raw with inaccurate location", "Accuracy: 50.0 Threshold: Optional(30.0)");
    check("10 s into the run the fix is lost", 0.001, fix(50.0, 10.0, 90.0),
          [] { return std::vector<std::string>{"gpsFixLost()", "trigger(fix_LOST)"}; }, "raw with inaccurate location",
          "Accuracy: 50.0 Threshold: Optional(30.0)");
    check("lost and still inaccurate: nothing more", 1.0, fix(50.0, 10.0, 90.0),
          [] { return std::vector<std::string>{}; }, "raw with inaccurate location",
          "Accuracy: 50.0 Threshold: Optional(30.0)");
    check("no valid speed: position only, then acquired", 1.0, fix(5.0, -1.0, 45.0),
          [&] { return std::vector<std::string>{"gpsFixAcquired(6, 1.0)", "position(" + at() + ", " + where() + ")",
                                                "trigger(fix_ACQUIRED)"}; },
          "raw without valid speed or bearing", "Speed: -1.0 Course: Optional(45.0)");
    check("no valid course: position only", 1.0, fix(5.0, 5.0, -1.0),
          [&] { return std::vector<std::string>{"hdopUpdated(1.0)", "position(" + at() + ", " + where() + ")"}; },
          "raw without valid speed or bearing", "Speed: 5.0 Course: Optional(-1.0)");
    check("a run starts", 1.0, fix(40.0, 5.0, 10.0), [] { return std::vector<std::string>{}; },
          "raw with inaccurate location", "Accuracy: 40.0 Threshold: Optional(30.0)");
    check("an accurate fix ends the run", 1.0, fix(20.0, 5.0, 10.0),
          [&] { return std::vector<std::string>{"hdopUpdated(4.0)", "feed(" + at() + ", " + where() + ", 18.0, 10.0)"}; },
          "raw", "");
    check("10 s after the old run's start a new run only starts", 8.0, fix(40.0, 5.0, 10.0),
          [] { return std::vector<std::string>{}; }, "raw with inaccurate location",
          "Accuracy: 40.0 Threshold: Optional(30.0)");
    check("9 s into the new run", 9.0, fix(40.0, 5.0, 10.0), [] { return std::vector<std::string>{}; },
          "raw with inaccurate location", "Accuracy: 40.0 Threshold: Optional(30.0)");
    check("no accuracy while held: lost at once", 0.1, fix(0.0, 5.0, 10.0),
          [] { return std::vector<std::string>{"gpsFixLost()", "trigger(fix_LOST)"}; }, "raw location without accuracy",
          "No_accuracy_locations: 0");
    check("negative accuracy while lost: the raw row only", 1.0, fix(-1.0, 5.0, 10.0),
          [] { return std::vector<std::string>{}; }, "raw location without accuracy", "No_accuracy_locations: 0");
    check("NaN accuracy counts as none", 1.0, fix(nan, 5.0, 10.0), [] { return std::vector<std::string>{}; },
          "raw location without accuracy", "No_accuracy_locations: 0");

    EXPECT_EQ(location->codes, (std::vector<int64_t>{8007, 8008, 8007, 8008}))
        << "acquired and lost events come back to the service";
    EXPECT_EQ(location->latitude, 45.5);
    EXPECT_EQ(location->longitude, -73.25);
}

TEST_F(FixFilter, InaccurateRunStartInvalidatesTheMovementStopTimer) {
    runningTrip();
    location->updateLocation(fix(10.0, 1.0, 1.0));
    location->movementStopTimer = loop.scheduleTimer(60.0, false, [](platform::Timer&) {});
    location->updateLocation(fix(99.0, 1.0, 1.0));
    EXPECT_FALSE(location->movementStopTimer->isValid());
}

TEST_F(FixFilter, NoStoredTripMeansNothingHappens) {
    service.setTrip_id("NOT-STORED");
    location->updateLocation(fix(10.0, 10.0, 90.0));
    EXPECT_TRUE(engine->calls.empty());
    EXPECT_FALSE(location->currentLocation);
    EXPECT_EQ(location->lostFix, true);
    EXPECT_EQ(Record::count<RawLog>(), 0);
}

// What is kept of the running trip answers "is it stored" for every fix: a trip removed while
// recording must stop the next fix all the same.
TEST_F(FixFilter, ATripRemovedWhileRecordingStopsTheNextFix) {
    const auto tripId = runningTrip();
    location->updateLocation(fix(10.0, 10.0, 90.0));
    const auto rowsBefore = Record::count<RawLog>();
    ASSERT_GT(rowsBefore, 0);
    ASSERT_TRUE(Record::remove(tripId, Trip::recordClass()));
    engine->calls.clear();
    location->updateLocation(fix(10.0, 10.0, 90.0));
    EXPECT_TRUE(engine->calls.empty());
    EXPECT_EQ(Record::count<RawLog>(), rowsBefore);
}

TEST_F(FixFilter, AbsentThresholdMakesEveryMeasuredFixInaccurate) {
    const auto tripId = runningTrip();
    location->mProfile->minimumAccuracy.reset();
    location->updateLocation(fix(1.0, 1.0, 1.0));
    EXPECT_TRUE(engine->calls.empty());
    const auto rows = Trip::find(tripId)->rawLogs();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].value, "Accuracy: 1.0 Threshold: nil");
}

}  // namespace
}  // namespace telemetry
