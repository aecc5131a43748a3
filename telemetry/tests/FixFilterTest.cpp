/*
 * Feeds made-up fixes to LocationService::updateLocation and checks what reaches the location
 * engine, which events come back and which raw rows the trip keeps. EngineSpy writes each call
 * down and then forwards it to the real engine, so the engine's state and events stay real; the
 * fixture joins it to a DispatchRecorder that collects the event codes. Time comes from a clock
 * the tests advance by hand, so the ten-second limit on inaccurate fixes can be hit exactly. A
 * trip must be current and stored before a fix is fed, or the filter does nothing.
 */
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

// A whole value keeps its decimal in this text, so 36 km/h appears in the lists as 36.0.
std::string n(double value) { return tools::NumberText::format(value); }

// The real engine, with the calls the fix filter makes written down first.
class EngineSpy : public LocationEngine {
public:
    // One text per engine call, arguments included, so a single list comparison covers the calls,
    // their order and their values.
    std::vector<std::string> calls;
    // What the last position step was given, as numbers.
    struct Fed {
        bool complete;
        double altitude;
        std::optional<double> kmSpeed, heading;
    };
    // Set by the complete and the incomplete step, but not by the five-argument updatePosition.
    // Tests reset it before a fix, so an empty value afterwards shows that neither step ran.
    std::optional<Fed> lastFed;

    // Here and in the overrides below the call is written down before it is forwarded, so a call
    // the real engine makes on itself is listed after the one that caused it.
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
        // This overload is written as "position" and the one with speed and heading as "feed", so
        // an expected list tells which of the two ran.
        calls.push_back("position(" + n(time) + ", " + n(date.secondsSince1970) + ", " + n(lat) + ", " + n(lon) + ", " +
                        n(alt) + ")");
        LocationEngine::updatePosition(time, date, lat, lon, alt);
    }
    void updatePosition(double time, platform::Date date, double lat, double lon, double alt, double kmSpeed,
                        double heading) override {
        calls.push_back("feed(" + n(time) + ", " + n(date.secondsSince1970) + ", " + n(lat) + ", " + n(lon) + ", " +
                        n(alt) + ", " + n(kmSpeed) + ", " + n(heading) + ")");
        lastFed = Fed{true, alt, kmSpeed, heading};
        LocationEngine::updatePosition(time, date, lat, lon, alt, kmSpeed, heading);
    }
    void updateIncompletePosition(double time, platform::Date date, double lat, double lon, double alt,
                                  std::optional<double> kmSpeed, std::optional<double> heading) override {
        // An absent speed or heading is written as "none", which keeps it apart from a measured
        // 0.0.
        calls.push_back("incomplete(" + n(time) + ", " + n(date.secondsSince1970) + ", " + n(lat) + ", " + n(lon) +
                        ", " + n(alt) + ", " + (kmSpeed ? n(*kmSpeed) : "none") + ", " + (heading ? n(*heading) : "none") +
                        ")");
        lastFed = Fed{false, alt, kmSpeed, heading};
        LocationEngine::updateIncompletePosition(time, date, lat, lon, alt, kmSpeed, heading);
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
    // The base handler is not called, so an engine event ends here and sets off none of the
    // service's own reactions.
    void onLocationEvent(LocationEngine&, const std::string&, Event& event) override { codes.push_back(event.code); }
};

class FixFilter : public testing::ServiceFixture {
protected:
    std::shared_ptr<DispatchRecorder> location = std::make_shared<DispatchRecorder>();
    std::shared_ptr<EngineSpy> engine = std::make_shared<EngineSpy>();

    // The spy must be in place before initApi, so that whatever initApi does with mEngine is done
    // to the spy and not to the engine init left there. The profile is handed over because the spy
    // is new and has not seen the service's settings.
    FixFilter() {
        location->init();
        location->mEngine = engine;
        engine->setProfile(*location->mProfile);
        location->initApi();
    }

    // The position is the same for each fix made here, so a speed derived between two of them is
    // 0. The speed is in metres per second: 10.0 reaches the engine as 36.0 km/h.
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
    // Has to match the coordinate and altitude set in fix, in the order the engine receives them.
    static std::string where() { return "45.5, -73.25, 12.0"; }
};

TEST_F(FixFilter, NewServiceStartsLostWithTheDefaultThreshold) {
    auto fresh = LocationService::make();
    EXPECT_EQ(fresh->lostFix, true);
    EXPECT_EQ(fresh->discardTimestamp, 0.0);
    ASSERT_TRUE(fresh->mEngine && fresh->mProfile);
    EXPECT_EQ(fresh->mProfile->minimumAccuracy, 30.0);
    // The profile is the service's own object, so changing a threshold on it leaves the shared
    // instance as it was.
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
    // Drops the one strong reference the test holds on the service while engineKept keeps the
    // engine alive. If the engine's delegate owned the service, watch would not expire.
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
        // Both directions are checked because one is not the negation of the other: for two absent
        // or two equal values less and greater must both be false.
        EXPECT_EQ(LocationService::less(c.a, c.b), c.less) << c.what;
        EXPECT_EQ(LocationService::greater(c.a, c.b), c.greater) << c.what;
    }
}

// The steps form one sequence, not separate cases: each starts from the held or lost state, the
// running stretch of inaccurate fixes and the last accepted fix that the earlier steps left.
// Moving or removing a step changes what the later ones mean.
TEST_F(FixFilter, EachFixGivesTheExactEngineCallsAndOneRawRow) {
    const auto tripId = runningTrip();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    int stepIndex = 0;
    auto check = [&](const char* what, double advance, const platform::Location& in, auto expectedCalls,
                     const std::string& type, const std::string& value) {
        // The clock moves before the fix is stamped. The fix passed in was built before this
        // advance, so its own stamp would be more than two seconds old.
        env.clock().advance(advance);
        platform::Location fixNow = in;
        fixNow.timestamp = platform::Date{platform::Clock::nowSeconds() - 2.0};
        engine->calls.clear();
        location->updateLocation(fixNow);
        // expectedCalls is a function rather than a list because at() reads the clock, which has
        // only now reached this step's time.
        EXPECT_EQ(engine->calls, expectedCalls()) << "step " << stepIndex << ": " << what;
        const auto rows = Trip::find(tripId)->rawLogs();
        // Trip::start has written one row already, so the first fix, at stepIndex 0, must bring
        // the count to 2.
        EXPECT_EQ(rows.size(), static_cast<std::size_t>(stepIndex + 2)) << what << ": one raw row per fix";
        if (!rows.empty()) {
            EXPECT_EQ(rows.back().type, type) << what;
            EXPECT_EQ(rows.back().value, value) << what;
        }
        ++stepIndex;
    };
    Trip::start(tripId);  // the trip's first raw row

    // The hdop is a fifth of the accuracy, so 10.0 m gives 2.0, and 10 m/s times 3.6 gives 36
    // km/h. The event comes after the feed, when the engine has already been given this fix.
    check("first accurate fix acquires the fix after feeding 36 km/h", 0.0, fix(10.0, 10.0, 90.0),
          [&] { return std::vector<std::string>{"gpsFixAcquired(6, 2.0)", "feed(" + at() + ", " + where() + ", 36.0, 90.0)",
                                                "trigger(fix_ACQUIRED)"}; },
          "raw", "");
    // The fix is already held, so hdopUpdated takes the place of gpsFixAcquired and no event
    // follows. The hdop is 30.0 / 5 = 6.0.
    check("accuracy equal to the threshold is accurate; zero speed and course are valid", 1.0, fix(30.0, 0.0, 0.0),
          [&] { return std::vector<std::string>{"hdopUpdated(6.0)", "feed(" + at() + ", " + where() + ", 0.0, 0.0)"}; },
          "raw", "");
    // This fix marks second 0 of the run. The engine hears nothing of it, but the raw row is still
    // written and names the accuracy and the threshold.
    check("30.01 m starts a run of inaccurate fixes", 1.0, fix(30.01, 10.0, 90.0),
          [] { return std::vector<std::string>{}; }, "raw with inaccurate location",
          "Accuracy: 30.01 Threshold: Optional(30.0)");
    check("5 s into the run", 5.0, fix(50.0, 10.0, 90.0), [] { return std::vector<std::string>{}; },
          "raw with inaccurate location", "Accuracy: 50.0 Threshold: Optional(30.0)");
    // 5.0 + 4.999 puts this fix 9.999 s after the 30.01 m one, just short of the limit.
    check("9.999 s into the run", 4.999, fix(50.0, 10.0, 90.0), [] { return std::vector<std::string>{}; },
          "raw with inaccurate location", "Accuracy: 50.0 Threshold: Optional(30.0)");
    // The last 0.001 s makes it 10 s, and reaching the limit is enough; it need not be passed.
    check("10 s into the run the fix is lost", 0.001, fix(50.0, 10.0, 90.0),
          [] { return std::vector<std::string>{"gpsFixLost()", "trigger(fix_LOST)"}; }, "raw with inaccurate location",
          "Accuracy: 50.0 Threshold: Optional(30.0)");
    check("lost and still inaccurate: nothing more", 1.0, fix(50.0, 10.0, 90.0),
          [] { return std::vector<std::string>{}; }, "raw with inaccurate location",
          "Accuracy: 50.0 Threshold: Optional(30.0)");
    // The speed of -1.0 is replaced by one derived from the last accepted fix: 0 m apart gives 0.0
    // km/h. With a valid course beside it the step counts as complete, though the raw row still
    // reports the speed as measured.
    check("no valid speed: the speed from the last accepted fix, on the same spot 0 km/h; then acquired", 1.0,
          fix(5.0, -1.0, 45.0),
          [&] { return std::vector<std::string>{"gpsFixAcquired(6, 1.0)", "feed(" + at() + ", " + where() + ", 0.0, 45.0)",
                                                "trigger(fix_ACQUIRED)"}; },
          "raw without valid speed or bearing", "Speed: -1.0 Course: Optional(45.0)");
    // A missing course is not derived as a missing speed is, so the incomplete step runs with no
    // heading. The speed is 5 m/s times 3.6, or 18 km/h.
    check("no valid course: everything but the heading step", 1.0, fix(5.0, 5.0, -1.0),
          [&] { return std::vector<std::string>{"hdopUpdated(1.0)", "incomplete(" + at() + ", " + where() + ", 18.0, none)"}; },
          "raw without valid speed or bearing", "Speed: 5.0 Course: Optional(-1.0)");
    check("a run starts", 1.0, fix(40.0, 5.0, 10.0), [] { return std::vector<std::string>{}; },
          "raw with inaccurate location", "Accuracy: 40.0 Threshold: Optional(30.0)");
    check("an accurate fix ends the run", 1.0, fix(20.0, 5.0, 10.0),
          [&] { return std::vector<std::string>{"hdopUpdated(4.0)", "feed(" + at() + ", " + where() + ", 18.0, 10.0)"}; },
          "raw", "");
    check("10 s after the old run's start a new run only starts", 8.0, fix(40.0, 5.0, 10.0),
          [] { return std::vector<std::string>{}; }, "raw with inaccurate location",
          "Accuracy: 40.0 Threshold: Optional(30.0)");
    // This is 9 s into the new run but 18 s after the earlier 40 m run began (1 + 8 + 9). Had the
    // accurate fix between them not ended that run, the fix would be lost here.
    check("9 s into the new run", 9.0, fix(40.0, 5.0, 10.0), [] { return std::vector<std::string>{}; },
          "raw with inaccurate location", "Accuracy: 40.0 Threshold: Optional(30.0)");
    // A missing accuracy does not wait for the ten seconds: the run is only 9.1 s old, and the fix
    // is lost all the same.
    check("no accuracy while held: lost at once", 0.1, fix(0.0, 5.0, 10.0),
          [] { return std::vector<std::string>{"gpsFixLost()", "trigger(fix_LOST)"}; }, "raw location without accuracy",
          "No_accuracy_locations: 0");
    // A loss is reported once, so with the fix already lost neither gpsFixLost nor its event is
    // repeated, here or in the NaN step.
    check("negative accuracy while lost: the raw row only", 1.0, fix(-1.0, 5.0, 10.0),
          [] { return std::vector<std::string>{}; }, "raw location without accuracy", "No_accuracy_locations: 0");
    check("NaN accuracy counts as none", 1.0, fix(nan, 5.0, 10.0), [] { return std::vector<std::string>{}; },
          "raw location without accuracy", "No_accuracy_locations: 0");

    // Counted from 0 as in the failure messages, steps 0 and 7 acquire the fix (8007) and steps 5
    // and 13 lose it (8008).
    EXPECT_EQ(location->codes, (std::vector<int64_t>{8007, 8008, 8007, 8008}))
        << "acquired and lost events come back to the service";
    EXPECT_EQ(location->latitude, 45.5);
    EXPECT_EQ(location->longitude, -73.25);
}

// A phone reports no speed (-1) or course (-1) when it has none, and a value that is not a number
// may come from anywhere: the engine gets no such value, and movement detection still runs on
// every accepted fix whose speed is known or can be derived from the previous accepted fix.
TEST_F(FixFilter, FixesWithoutSpeedOrCourseStillFeedMovementDetection) {
    runningTrip();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Turns the metres of the table into degrees: 20 m north adds about 0.00018 to the latitude.
    constexpr double metresPerDegree = 111195.08;  // of latitude
    const std::optional<double> none;
    struct Case {
        const char* what;
        double advance;  // seconds of clock and fix time since the previous fix
        // Counted from the start and not from the fix before, so a derived speed uses the
        // difference of two rows: 25.0 after 20.0 is 5 m, and over 1 s that is 18 km/h.
        double north;    // metres from the start
        double speed, course, altitude;
        bool complete;   // the whole pipeline, or the one for an incomplete fix
        std::optional<double> kmSpeed, heading;
        double altitudeFed;
    };
    const Case cases[] = {
        {"a complete fix", 0.0, 0.0, 10.0, 0.0, 12.0, true, 36.0, 0.0, 12.0},
        {"neither speed nor course: 20 m in 2 s is 36 km/h; no heading step", 2.0, 20.0, -1.0, -1.0, 12.0, false, 36.0,
         none, 12.0},
        {"a speed that is not a number is derived too: 5 m in 1 s", 1.0, 25.0, nan, 0.0, 12.0, true, 18.0, 0.0, 12.0},
        {"a course that is not a number leaves only the heading step out", 1.0, 30.0, 5.0, nan, 12.0, false, 18.0, none,
         12.0},
        {"no time since the last fix: the speed cannot be known", 0.0, 35.0, -1.0, 0.0, 12.0, false, none, 0.0, 12.0},
        {"an altitude that is not a number reaches the engine as 0", 1.0, 35.0, 0.0, 0.0, nan, true, 0.0, 0.0, 0.0},
    };
    // An absent value matches only an absent one. Present values may differ by up to a thousandth,
    // because a derived speed goes from metres to degrees and back and does not come out exact.
    auto same = [](const std::optional<double>& got, const std::optional<double>& want) {
        return got.has_value() == want.has_value() && (!got || std::fabs(*got - *want) < 1e-3);
    };
    double fixTime = platform::Clock::nowSeconds();
    // The rows depend on their order, since a missing speed is worked out from the distance and
    // time to the row before.
    for (const auto& c : cases) {
        env.clock().advance(c.advance);
        // The stamp moves by the same amount as the clock, so the row with an advance of 0.0
        // repeats the previous stamp and leaves no time to divide by.
        fixTime += c.advance;
        platform::Location made = fix(5.0, c.speed, c.course);
        made.coordinate = {45.5 + c.north / metresPerDegree, -73.25};
        made.altitude = c.altitude;
        made.timestamp = platform::Date{fixTime};
        // Without this a fix that fed nothing would be judged by the values of the row before.
        engine->lastFed.reset();
        location->updateLocation(made);
        ASSERT_TRUE(engine->lastFed) << c.what;
        EXPECT_EQ(engine->lastFed->complete, c.complete) << c.what;
        EXPECT_TRUE(same(engine->lastFed->kmSpeed, c.kmSpeed)) << c.what;
        EXPECT_TRUE(same(engine->lastFed->heading, c.heading)) << c.what;
        EXPECT_EQ(engine->lastFed->altitude, c.altitudeFed) << c.what;
    }

    // A coordinate that is not a number is no position: the fix counts as one without accuracy.
    platform::Location broken = fix(5.0, 10.0, 0.0);
    // The accuracy of 5.0 would pass by itself, so the loss expected below comes from the
    // latitude.
    broken.coordinate = {nan, -73.25};
    engine->calls.clear();
    location->updateLocation(broken);
    EXPECT_EQ(engine->calls, (std::vector<std::string>{"gpsFixLost()", "trigger(fix_LOST)"}));

    // A new trip derives nothing from the last fix of the one before.
    location->onStartTrip();
    env.clock().advance(1.0);
    platform::Location first = fix(5.0, -1.0, -1.0);
    first.coordinate = {45.6, -73.25};
    engine->lastFed.reset();
    location->updateLocation(first);
    ASSERT_TRUE(engine->lastFed);
    EXPECT_FALSE(engine->lastFed->kmSpeed) << "no speed from a fix of the trip before";
}

// A trip that ended on a fix, then a new one whose first fix has no speed and lies 11 km away: the
// speed derived from the old fix would be 40,000 km/h.
TEST_F(FixFilter, ANewTripAfterAnEndedOneDerivesNoSpeedFromItsLastFix) {
    runningTrip();
    location->onStartTrip();
    location->updateLocation(fix(5.0, 10.0, 0.0));
    ASSERT_TRUE(engine->lastFed);
    // Here the old trip is stopped before the next start; in the test above onStartTrip follows a
    // fix with no stop between them.
    location->onStopTrip();

    runningTrip();
    location->onStartTrip();
    // Keeps the two stamps apart. With equal stamps no speed can be derived at all, and the check
    // below would pass for that reason alone.
    env.clock().advance(1.0);
    platform::Location far = fix(5.0, -1.0, -1.0);
    far.coordinate = {45.6, -73.25};
    engine->lastFed.reset();
    location->updateLocation(far);
    ASSERT_TRUE(engine->lastFed);
    EXPECT_FALSE(engine->lastFed->kmSpeed) << "no speed from the last fix of the trip before";
}

TEST_F(FixFilter, InaccurateRunStartInvalidatesTheMovementStopTimer) {
    runningTrip();
    // An accurate fix first, so that the 99.0 m one begins a run instead of continuing one.
    location->updateLocation(fix(10.0, 1.0, 1.0));
    // Nothing in this test advances the clock, so the 60 s cannot have run out when the timer is
    // found invalid.
    location->movementStopTimer = loop.scheduleTimer(60.0, false, [](platform::Timer&) {});
    location->updateLocation(fix(99.0, 1.0, 1.0));
    EXPECT_FALSE(location->movementStopTimer->isValid());
}

TEST_F(FixFilter, NoStoredTripMeansNothingHappens) {
    // The service now names a trip the store does not have, and the filter must find that out
    // before it touches the engine, its own state or the raw log.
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
    // Had the first fix written no row, an unchanged count at the end would prove nothing.
    ASSERT_GT(rowsBefore, 0);
    ASSERT_TRUE(Record::remove(tripId, Trip::recordClass()));
    engine->calls.clear();
    location->updateLocation(fix(10.0, 10.0, 90.0));
    EXPECT_TRUE(engine->calls.empty());
    // The count neither grows with the refused fix nor shrinks with the removed trip: rows already
    // written stay.
    EXPECT_EQ(Record::count<RawLog>(), rowsBefore);
}

TEST_F(FixFilter, AbsentThresholdMakesEveryMeasuredFixInaccurate) {
    const auto tripId = runningTrip();
    // No threshold does not mean no limit. An absent value orders below each number, so even 1.0 m
    // is greater than it and the fix counts as inaccurate.
    location->mProfile->minimumAccuracy.reset();
    location->updateLocation(fix(1.0, 1.0, 1.0));
    EXPECT_TRUE(engine->calls.empty());
    const auto rows = Trip::find(tripId)->rawLogs();
    // Trip::start is not called in this test, so the fix's own row is the only one.
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].value, "Accuracy: 1.0 Threshold: nil");
}

}  // namespace
}  // namespace telemetry
