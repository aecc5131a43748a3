/*
 * Exercises a MotionDetector that turns speeds, accelerometer samples and activity updates into a
 * motion type and tells a delegate and blocks about it. Fixes arrive as a notification, after
 * which the detector reads the newest one from the shared StandardLocationManager; accelerometer
 * samples arrive on a sensor queue and are classified on the main loop, so the sensor tests have
 * to run the loop before they look. The fixture's service owns a second detector that hears the
 * same notifications, which is why some results appear twice.
 */
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <chrono>
#include <optional>

#include "platform/foundation/Console.h"
#include "platform/foundation/RunLoop.h"
#include "platform/location/LocationManager.h"
#include "platform/location/ScriptedLocationSource.h"
#include "platform/motion/MotionSensors.h"
#include "platform/motion/SensorRecorder.h"
#include "platform/foundation/SystemLog.h"
#include "telemetry/core/Intents.h"
#include "telemetry/core/autostart/MotionDetector.h"
#include "telemetry/core/autostart/StandardLocationManager.h"
#include "telemetry/model/States.h"
#include "telemetry/tests/ServiceFixture.h"

namespace telemetry {
namespace {

// What a detector's delegate hears, in order.
class DelegateRecorder : public MotionDetectorDelegate {
public:
    // One list for all three callbacks keeps their order relative to each other. Entries are
    // std::to_string text: a fix of 3.0 m/s reads "fix 3.000000" and an automotive type "type 5".
    std::vector<std::string> heard;
    void motionDetector(MotionDetector&, MotionType type) override {
        heard.push_back("type " + std::to_string(static_cast<int>(type)));
    }
    void motionDetector(MotionDetector&, const platform::Location& fix) override {
        heard.push_back("fix " + std::to_string(fix.speed));
    }
    void motionDetector(MotionDetector&, const platform::Acceleration& sample) override {
        heard.push_back("acceleration " + std::to_string(sample.x));
    }
};

class SpeedClassifier : public testing::ServiceFixture {
protected:
    std::shared_ptr<MotionDetector> detector = MotionDetector::make();
    DelegateRecorder recorder;
    std::vector<MotionType> blockTypes;
    int blockFixes = 0;

    SpeedClassifier() {
        detector->delegate = &recorder;
        detector->motionTypeChangedBlock = [this](MotionType type) { blockTypes.push_back(type); };
        detector->locationChangedBlock = [this](const platform::Location&) { ++blockFixes; };
    }

    // The standard location manager's newest fix, announced as every fix is.
    static void deliver(double speed) {
        platform::Location fix;
        fix.speed = speed;
        fix.horizontalAccuracy = 5.0;
        // The notification carries no position, so the fix must be in the manager before it is
        // posted; the observers have run by the time post returns, which lets callers check at
        // once.
        StandardLocationManager::sharedInstance().lastLocation = fix;
        platform::NotificationCenter::defaultCenter().post(ACTION_LOCATION_UPDATE);
    }
};

// The bound of 3.0 m/s is inclusive. On this path only an automotive result goes on to the type
// callbacks, a repeated one included; the type of a slower fix is just kept in the detector.
TEST_F(SpeedClassifier, SpeedTableOnScriptedFixes) {
    struct Case {
        const char* what;
        double speed;
        MotionType type;
        double currentSpeed;
        std::vector<std::string> heard;
    };
    const Case cases[] = {
        {"3.0 m/s is automotive and reported", 3.0, MotionType::motionTypeAutomotive, 3.0, {"fix 3.000000", "type 5"}},
        {"2.99 m/s is not moving, reported to nobody", 2.99, MotionType::motionTypeNotMoving, 2.99, {"fix 2.990000"}},
        {"an invalid speed counts as 0", -1.0, MotionType::motionTypeNotMoving, 0.0, {"fix -1.000000"}},
        {"a repeated automotive fix is reported again", 30.0, MotionType::motionTypeAutomotive, 30.0,
         {"fix 30.000000", "type 5"}},
    };
    for (const auto& c : cases) {
        recorder.heard.clear();
        blockTypes.clear();
        deliver(c.speed);
        EXPECT_EQ(detector->motionType, c.type) << c.what;
        EXPECT_EQ(detector->currentSpeed, c.currentSpeed) << c.what;
        EXPECT_EQ(recorder.heard, c.heard) << c.what << ": the fix is passed on before it is classified";
        EXPECT_EQ(blockTypes.size(), c.type == MotionType::motionTypeAutomotive ? 1u : 0u) << c.what;
    }
    EXPECT_EQ(blockFixes, 4);
    // Already the type of the last fix, not the notMoving of the two before it, so the field has
    // been brought up to date when the classification ends.
    EXPECT_EQ(detector->previousMotionType, MotionType::motionTypeAutomotive);
}

TEST_F(SpeedClassifier, ThresholdSettingAppliesToTheNextClassification) {
    // The bound belongs to each detector: with 10.0 set here on the service's, one fix of 5.0 m/s
    // is automotive for this detector and not moving for the other.
    service.setMinimumSpeed(10.0);  // the service's own detector, not this one
    deliver(5.0);
    EXPECT_EQ(detector->motionType, MotionType::motionTypeAutomotive);
    EXPECT_EQ(service.motionDetector->motionType, MotionType::motionTypeNotMoving);
    detector->setMinimumAutomotiveSpeed(10.0);
    deliver(5.0);
    EXPECT_EQ(detector->motionType, MotionType::motionTypeNotMoving);
}

TEST_F(SpeedClassifier, StationaryNeedsAnOldEntryInTheHistory) {
    deliver(1.0);
    EXPECT_EQ(detector->motionType, MotionType::motionTypeNotMoving) << "empty history: never stationary";
    // The history lives in States and not in the detector. With one entry, 270 s old by the clock,
    // the same 1.0 m/s that was notMoving above becomes stationary.
    States::add(MotionType::motionTypeWalking);
    env.clock().advance(270.0);
    deliver(1.0);
    EXPECT_EQ(detector->motionType, MotionType::motionTypeStationary);
    EXPECT_TRUE(blockTypes.empty()) << "stationary is reported to nobody";
}

TEST_F(SpeedClassifier, NegativeSpeedIsLoggedBeforeItIsClamped) {
    service.setIsDebugMode(true);
    platform::Console::Capture console;
    // -1.0 m/s times 3.6 is the -3.6 km/h in the line; written after the clamp it would show 0.
    deliver(-1.0);
    EXPECT_TRUE(console.contains(
        "LocationDebugging - Telemetry.MotionDetector - handleLocationChangedNotification - CurrentSpeed -3.6 (KM/Hour)"));
}

TEST_F(SpeedClassifier, NoFixInTheManagerMeansNoLineAndNoCallback) {
    service.setIsDebugMode(true);
    platform::Console::Capture console;
    platform::NotificationCenter::defaultCenter().post(ACTION_LOCATION_UPDATE);
    EXPECT_TRUE(recorder.heard.empty());
    EXPECT_EQ(blockFixes, 0);
    EXPECT_FALSE(console.contains("MotionDetector"));
    EXPECT_FALSE(detector->motionType);
}

TEST_F(SpeedClassifier, LocationFailureAsksEveryDetectorToStopTheTrip) {
    platform::SystemLog::Capture system;
    platform::NotificationCenter::defaultCenter().post(LOCATION_DID_FAILED_NOTIFICATION);
    int stops = 0;
    for (const auto& message : system.messages())
        if (message == "LocationDebugging - Telemetry.MotionDetector - onLocationFailedNotification") ++stops;
    EXPECT_EQ(stops, 2) << "the service's own detector and this one";
}

TEST_F(SpeedClassifier, DestroyedDetectorStopsObserving) {
    // Expiry after the reset shows that nothing the detector registered with keeps a strong
    // reference, which would leave it alive and observing.
    std::weak_ptr<MotionDetector> watch = detector;
    detector.reset();
    EXPECT_TRUE(watch.expired());
    deliver(5.0);
    EXPECT_TRUE(recorder.heard.empty());
}

TEST_F(SpeedClassifier, AccelerometerSamplesAreClassifiedOnTheMainLoop) {
    auto& sensors = platform::MotionSensors::shared();
    sensors.setActivityAvailable(true);
    sensors.setStepCountingAvailable(true);
    bool onMain = true;
    detector->accelerationChangedBlock = [&](const platform::Acceleration&) {
        onMain = onMain && platform::RunLoop::isMainThread();
    };
    // Samples carry no speed; they are classified with the speed of the last fix, so a fix has to
    // come first, and what it reported is cleared away.
    deliver(5.0);  // the speed every sample classifies with
    recorder.heard.clear();
    blockTypes.clear();
    detector->startDetection();
    ASSERT_TRUE(detector->motionManager->isAccelerometerActive());
    sensors.setAcceleration({0.5, 0.0, 0.0});
    loop.advance(0.1);
    ASSERT_TRUE(loop.runUntil([&] { return recorder.heard.size() >= 2; }, std::chrono::seconds(2)));
    // The reverse of the order for a fix: a sample is classified before it is passed on.
    EXPECT_EQ(recorder.heard[0], "type 5") << "an automotive speed: every sample reports";
    EXPECT_EQ(recorder.heard[1], "acceleration 0.500000");
    EXPECT_TRUE(onMain) << "the sensor queue hands each sample to the main loop";
    EXPECT_EQ(detector->acceleration, (platform::Acceleration{0.5, 0.0, 0.0}));

    detector->stopDetection();
    EXPECT_FALSE(detector->motionManager->isAccelerometerActive());
    EXPECT_FALSE(detector->motionActivityManager->isActive());
}

TEST_F(SpeedClassifier, ActivityUpdatesReportOnlyChanges) {
    auto& sensors = platform::MotionSensors::shared();
    sensors.setActivityAvailable(true);
    sensors.setStepCountingAvailable(true);
    auto settle = [&] {
        for (int i = 0; i < 3; ++i) loop.runPending();
    };
    platform::MotionActivity driving;
    driving.automotive = true;
    struct Step {
        const char* what;
        std::optional<double> speed;  // a fix before the update
        bool restart;
        std::vector<MotionType> reported;
    };
    // The steps build on one another. On this path notMoving is reported too, but only when the
    // type changes or detection has just been restarted; the activity's automotive word needs some
    // speed, with 0.1 m/s enough and 0 not.
    const Step steps[] = {
        {"automotive word at speed 0 is not moving, first after start: reported", std::nullopt, true,
         {MotionType::motionTypeNotMoving}},
        {"the same type again: not reported", std::nullopt, false, {}},
        {"a restart reports a repeated type", std::nullopt, true, {MotionType::motionTypeNotMoving}},
        {"automotive word while moving at 0.1 m/s", 0.1, false, {MotionType::motionTypeAutomotive}},
    };
    for (const auto& step : steps) {
        if (step.speed) deliver(*step.speed);
        if (step.restart) detector->startDetection();
        // Cleared after the fix and the restart, so that only reports from the activity update are
        // compared.
        blockTypes.clear();
        sensors.deliverActivity(driving);
        settle();
        EXPECT_EQ(blockTypes, step.reported) << step.what;
    }
}

TEST_F(SpeedClassifier, HardwareMissingStartsOnlyTheLocationUpdates) {
    platform::SensorRecorder::setAuthorizationStatusForTests(platform::SensorRecorder::AuthorizationStatus::denied);
    platform::SystemLog::Capture system;
    detector->startDetection();
    EXPECT_FALSE(detector->motionManager->isAccelerometerActive());
    EXPECT_FALSE(detector->motionActivityManager);
    EXPECT_TRUE(StandardLocationManager::sharedInstance().locationManager->isUpdatingLocation());
    // The exact list also fixes the order: location updates are started before the hardware check
    // gives up on the sensors.
    EXPECT_EQ(system.messages(), (std::vector<std::string>{"startDetection-ActivityDetectionAgent",
                                                           "start called in StandardLocationManager",
                                                           "Motion detectin Hardware is not available"}));
}

TEST_F(SpeedClassifier, PlatformFixesReachTheDelegateThroughTheStandardManager) {
    platform::LocationManager::setAuthorizationStatusForTests(platform::LocationAuthorizationStatus::authorizedAlways);
    detector->startDetection();
    platform::ScriptedLocationSource source;
    source.deliver(platform::ScriptedLocationSource::fix(45.5, -73.6, 12.0, 90.0, 5.0));
    ASSERT_TRUE(loop.runUntil([&] { return recorder.heard.size() >= 2; }, std::chrono::seconds(2)));
    EXPECT_EQ(recorder.heard, (std::vector<std::string>{"fix 12.000000", "type 5"}));
    EXPECT_EQ(service.setLastLatitude(), 45.5);
    EXPECT_EQ(service.motionDetector->motionType, MotionType::motionTypeAutomotive)
        << "the service's own detector classifies every fix too";

    detector->stopDetection();
    source.deliver(platform::ScriptedLocationSource::fix(45.6, -73.6, 12.0, 90.0, 5.0));
    // Gives a fix that still slipped through the time to arrive; without these turns the size
    // could be 2 in either case.
    for (int i = 0; i < 3; ++i) loop.runPending();
    EXPECT_EQ(recorder.heard.size(), 2u) << "stopping ends the standard updates";
}

TEST(MotionDetectorGuard, OnceRunsEachTokenOnce) {
    int runs = 0;
    // The guard goes by the token and not by the block: the second call does nothing, the third
    // has a new token, so runs is 1 + 0 + 1 = 2.
    MotionDetector::once("test-token-a", [&] { ++runs; });
    MotionDetector::once("test-token-a", [&] { ++runs; });
    MotionDetector::once("test-token-b", [&] { ++runs; });
    EXPECT_EQ(runs, 2);
    EXPECT_EQ(MotionDetector::motionHardwareAvailable(), MotionDetector::motionHardwareAvailable());
}

// A raw value outside 1 to 7 gives an empty result and no fallback type; motionTypeUnknown is a
// real value, 7, and not the answer for 0 or 8.
TEST(MotionTypeValues, RawValuesOneToSeven) {
    EXPECT_EQ(makeMotionType(5), MotionType::motionTypeAutomotive);
    EXPECT_EQ(makeMotionType(1), MotionType::motionTypeNotMoving);
    EXPECT_EQ(makeMotionType(7), MotionType::motionTypeUnknown);
    EXPECT_FALSE(makeMotionType(0));
    EXPECT_FALSE(makeMotionType(8));
}

}  // namespace
}  // namespace telemetry
