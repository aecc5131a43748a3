#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/foundation/Console.h"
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
    std::vector<std::string> heard;
    void motionDetector(MotionDetector&, MotionType type) override {
        heard.push_back("type " + std::to_string(static_cast<int>(type)));
    }
    void motionDetector(MotionDetector&, const Location& fix) override {
        heard.push_back("fix " + std::to_string(fix.speed));
    }
    void motionDetector(MotionDetector&, const CMAcceleration&) override { heard.push_back("acceleration"); }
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
        detector->locationChangedBlock = [this](const Location&) { ++blockFixes; };
    }

    // The standard location manager's newest fix, announced as every fix is.
    static void deliver(double speed) {
        Location fix;
        fix.speed = speed;
        fix.horizontalAccuracy = 5.0;
        StandardLocationManager::sharedInstance().lastLocation = fix;
        platform::NotificationCenter::defaultCenter().post(ACTION_LOCATION_UPDATE);
    }
};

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
    EXPECT_EQ(detector->previousMotionType, MotionType::motionTypeAutomotive);
}

TEST_F(SpeedClassifier, ThresholdSettingAppliesToTheNextClassification) {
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
    States::add(MotionType::motionTypeWalking);
    env.clock().advance(270.0);
    deliver(1.0);
    EXPECT_EQ(detector->motionType, MotionType::motionTypeStationary);
    EXPECT_TRUE(blockTypes.empty()) << "stationary is reported to nobody";
}

TEST_F(SpeedClassifier, NegativeSpeedIsLoggedBeforeItIsClamped) {
    service.setIsDebugMode(true);
    platform::Console::Capture console;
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
    std::weak_ptr<MotionDetector> watch = detector;
    detector.reset();
    EXPECT_TRUE(watch.expired());
    deliver(5.0);
    EXPECT_TRUE(recorder.heard.empty());
}

TEST(MotionDetectorGuard, OnceRunsEachTokenOnce) {
    int runs = 0;
    MotionDetector::once("test-token-a", [&] { ++runs; });
    MotionDetector::once("test-token-a", [&] { ++runs; });
    MotionDetector::once("test-token-b", [&] { ++runs; });
    EXPECT_EQ(runs, 2);
    EXPECT_EQ(MotionDetector::motionHardwareAvailable(), MotionDetector::motionHardwareAvailable());
}

TEST(MotionTypeValues, RawValuesOneToSeven) {
    EXPECT_EQ(makeMotionType(5), MotionType::motionTypeAutomotive);
    EXPECT_EQ(makeMotionType(1), MotionType::motionTypeNotMoving);
    EXPECT_EQ(makeMotionType(7), MotionType::motionTypeUnknown);
    EXPECT_FALSE(makeMotionType(0));
    EXPECT_FALSE(makeMotionType(8));
}

}  // namespace
}  // namespace telemetry
