/*
 * Checks when motion samples are taken and where they are handed over, using simulated sensors and
 * a simulated clock. A test sets a reading or failure on the shared MotionSensors, then advances
 * the main RunLoop; samples fall due only as that time passes, so a reading set between two
 * intervals is seen at the next one. Samples reach a test by polling the manager or through a
 * handler, which runs on the main thread when the queue is null and otherwise on the given queue.
 * Activity updates differ: they are pushed with deliverActivity() and handed over by runPending().
 */
#include <memory>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/RunLoop.h"
#include "platform/motion/MotionActivityManager.h"
#include "platform/motion/MotionManager.h"
#include "platform/motion/MotionSensors.h"
#include "platform/motion/Pedometer.h"
#include "platform/testing/TestEnvironment.h"

using platform::AccelerometerData;
using platform::Clock;
using platform::GyroData;
using platform::MotionActivity;
using platform::MotionActivityManager;
using platform::MotionError;
using platform::MotionManager;
using platform::MotionSensors;
using platform::RunLoop;

namespace {

// Members initialise in declaration order, so the environment is set up before the shared loop and
// sensors are bound. Those two are references to process-wide objects, not copies.
class MotionManagerTest : public ::testing::Test {
protected:
    platform::TestEnvironment env;
    RunLoop& loop = RunLoop::main();
    MotionSensors& sensors = MotionSensors::shared();
};

TEST_F(MotionManagerTest, GyroWithoutHandlerKeepsTheLatestSampleAtItsInterval) {
    MotionManager manager;
    manager.setGyroUpdateInterval(0.1);
    manager.startGyroUpdates();
    EXPECT_FALSE(manager.gyroData()) << "no sample before the first interval";

    // Set before the first interval ends, so this is the reading that the first sample picks up.
    sensors.setRotationRate({1.0, -2.0, 0.5});
    loop.advance(0.1);
    ASSERT_TRUE(manager.gyroData());
    EXPECT_EQ(manager.gyroData()->rotationRate, (platform::RotationRate{1.0, -2.0, 0.5}));
    double firstTaken = manager.gyroData()->timestamp;

    sensors.setRotationRate({0, 0, 5});
    // Half an interval: the new rate is set but not yet sampled, so z is still 0.5. The second
    // half completes 0.1 s and z becomes 5.
    loop.advance(0.05);
    EXPECT_EQ(manager.gyroData()->rotationRate.z, 0.5) << "not sampled between intervals";
    loop.advance(0.05);
    EXPECT_EQ(manager.gyroData()->rotationRate.z, 5.0);
    // Timestamps follow the simulated time: samples at 0.1 and 0.2 differ by one interval, give or
    // take rounding.
    EXPECT_NEAR(manager.gyroData()->timestamp - firstTaken, 0.1, 1e-6);

    manager.stopGyroUpdates();
    // Were sampling still on, the ten intervals in the next second would overwrite z with 0.
    sensors.setRotationRate({});
    loop.advance(1);
    EXPECT_EQ(manager.gyroData()->rotationRate.z, 5.0) << "the last sample stays readable after a stop";
}

TEST_F(MotionManagerTest, HandlersGetSamplesOrFailuresOnTheMainQueue) {
    MotionManager manager;
    std::vector<std::optional<AccelerometerData>> samples;
    std::vector<int> errors;
    manager.setAccelerometerUpdateInterval(0.5);
    manager.startAccelerometerUpdates(nullptr, [&](const auto& data, const auto& error) {
        EXPECT_TRUE(RunLoop::isMainThread());
        // Pushes the empty optional of a failure too, so the size of samples counts handler calls.
        samples.push_back(data);
        if (error) errors.push_back(error->code);
    });
    sensors.setAcceleration({0.2, -0.5, 1.1});
    // At 0.5 s per sample this gives two good ones, at 0.5 and 1.0; the failure then takes the one
    // at 1.5, making three.
    loop.advance(1.0);
    sensors.setAccelerometerFailure(MotionError{102, "sensor unavailable"});
    loop.advance(0.5);

    ASSERT_EQ(samples.size(), 3u);
    EXPECT_EQ(samples[1]->acceleration, (platform::Acceleration{0.2, -0.5, 1.1}));
    EXPECT_FALSE(samples[2]);
    EXPECT_EQ(errors, (std::vector<int>{102}));
    EXPECT_EQ(manager.accelerometerData()->acceleration.z, 1.1) << "a failure keeps the last good sample";
}

TEST_F(MotionManagerTest, AHandlerOfFailuresOnlyHearsOfFailuresAndTheSamplesStayReadable) {
    MotionManager manager;
    std::vector<std::optional<GyroData>> samples;
    std::vector<int> errors;
    // No interval is set here, so the default one applies.
    manager.startGyroUpdates(
        nullptr,
        [&](const auto& data, const auto& error) {
            samples.push_back(data);
            if (error) errors.push_back(error->code);
        },
        MotionManager::Delivery::failuresOnly);
    sensors.setRotationRate({0.5, 0.0, 0.0});
    loop.advance(1.0);
    EXPECT_TRUE(samples.empty()) << "a working gyroscope hands nothing over";
    ASSERT_TRUE(manager.gyroData());
    EXPECT_EQ(manager.gyroData()->rotationRate.x, 0.5);

    sensors.setGyroFailure(MotionError{103, "gyro unavailable"});
    // Two samples fall due in 0.2 s, and each one reports the failure anew rather than only the
    // first.
    loop.advance(0.2);
    EXPECT_EQ(errors, (std::vector<int>{103, 103}));
    EXPECT_EQ(samples, (std::vector<std::optional<GyroData>>{std::nullopt, std::nullopt}));
    sensors.setGyroFailure(std::nullopt);
    // Several more intervals pass with the sensor working again, and the count of errors stays at
    // two.
    loop.advance(0.5);
    EXPECT_EQ(errors.size(), 2u);
}

TEST_F(MotionManagerTest, StoppingInsideTheHandlerDropsQueuedSamples) {
    MotionManager manager;
    int calls = 0;
    manager.setGyroUpdateInterval(0.1);
    manager.startGyroUpdates(nullptr, [&](const auto&, const auto&) {
        ++calls;
        manager.stopGyroUpdates();
    });
    // Several samples fall due in one advance and are queued before the first handler runs.
    loop.advance(0.35);
    // Samples fell due at 0.1, 0.2 and 0.3; the stop made in the first call discards the other
    // two.
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(manager.isGyroActive());
}

TEST_F(MotionManagerTest, SamplesOnAWorkerQueueLeaveTheMainThread) {
    auto queue = std::make_shared<platform::DispatchQueue>("motion.test");
    MotionManager manager;
    // Atomic because the worker queue increments it while the test's own thread reads it.
    std::atomic<int> offMain{0};
    manager.startAccelerometerUpdates(queue, [&](const auto& data, const auto&) {
        if (data && !RunLoop::isMainThread()) ++offMain;
    });
    loop.advance(MotionManager::defaultUpdateInterval * 3);
    // Waits for the worker to finish its handlers; without it the count could be read before it
    // reaches three.
    queue->drain();
    EXPECT_EQ(offMain.load(), 3);
}

TEST_F(MotionManagerTest, MissingHardwareDeliversNothing) {
    sensors.setGyroAvailable(false);
    MotionManager manager;
    EXPECT_FALSE(manager.isGyroAvailable());
    int calls = 0;
    // Starting without a gyroscope is allowed and has no effect, so callers need not check
    // availability first.
    manager.startGyroUpdates(nullptr, [&](const auto&, const auto&) { ++calls; });
    loop.advance(1);
    EXPECT_EQ(calls, 0);
    EXPECT_FALSE(manager.gyroData());
}

TEST_F(MotionManagerTest, ActivityUpdatesNeedTheCoprocessorAndStopCleanly) {
    EXPECT_FALSE(MotionActivityManager::isActivityAvailable());
    EXPECT_FALSE(platform::Pedometer::isStepCountingAvailable());
    sensors.setActivityAvailable(true);
    sensors.setStepCountingAvailable(true);
    EXPECT_TRUE(MotionActivityManager::isActivityAvailable());
    EXPECT_TRUE(platform::Pedometer::isStepCountingAvailable());

    // The first manager starts before the second, so its handler runs first and can stop the
    // second in time.
    MotionActivityManager first, second;
    std::vector<bool> automotive;
    int secondCalls = 0;
    first.startActivityUpdates(nullptr, [&](const MotionActivity& activity) {
        automotive.push_back(activity.automotive);
        second.stopActivityUpdates();  // the other manager's queued update is dropped
    });
    second.startActivityUpdates(nullptr, [&](const MotionActivity&) { ++secondCalls; });

    MotionActivity driving;
    driving.automotive = true;
    sensors.deliverActivity(driving);
    // Both activities are queued before any handler runs. The first manager gets both, while the
    // second loses its two to the stop.
    sensors.deliverActivity(MotionActivity{});
    loop.runPending();

    EXPECT_EQ(automotive, (std::vector<bool>{true, false}));
    EXPECT_EQ(secondCalls, 0);
    first.stopActivityUpdates();
    sensors.deliverActivity(driving);
    loop.runPending();
    EXPECT_EQ(automotive.size(), 2u);
}

}  // namespace
