/*
 * Checks how a tracker keeps the highest acceleration per axis, first with samples handed in
 * directly, then through the shared motion sensors. No maximum exists until a reset sets every
 * axis to zero; from then on samples can only raise it. In the sensor test a reading arrives only
 * when the main run loop is advanced by an update interval and its pending work is run.
 */
#include <memory>

#include <gtest/gtest.h>

#include "platform/foundation/RunLoop.h"
#include "platform/motion/MotionManager.h"
#include "platform/motion/MotionSensors.h"
#include "platform/testing/TestEnvironment.h"
#include "telemetry/core/AccelerometerService.h"

namespace telemetry {
namespace {

platform::AccelerometerData sample(double x, double y, double z) { return {{x, y, z}, 0.0}; }

TEST(AccelerometerService, KeepsThePerAxisMaximumSinceTheLastReset) {
    AccelerometerService tracker;
    tracker.maximizeAcceleration(sample(1.0, 1.0, 1.0));
    EXPECT_FALSE(tracker.getMaxAcceleration()) << "nothing to raise before a reset";
    tracker.resetAccelerationMaximum();
    EXPECT_EQ(tracker.getMaxAcceleration(), (platform::Acceleration{0.0, 0.0, 0.0}));
    // Axes are compared separately and by signed value: y ignores -0.5 because it is below the
    // zero baseline, then takes 0.3, while x and z keep 0.2 and 1.1 from this first sample.
    tracker.maximizeAcceleration(sample(0.2, -0.5, 1.1));
    tracker.maximizeAcceleration(sample(0.1, 0.3, 0.9));
    EXPECT_EQ(tracker.getMaxAcceleration(), (platform::Acceleration{0.2, 0.3, 1.1}));
    tracker.resetAccelerationMaximum();
    EXPECT_EQ(tracker.getMaxAcceleration(), (platform::Acceleration{0.0, 0.0, 0.0}));
}

TEST(AccelerometerService, OptionalOrdering) {
    const std::optional<double> none;
    EXPECT_TRUE(AccelerometerService::less(none, 0.0));
    EXPECT_FALSE(AccelerometerService::less(0.0, none));
    EXPECT_FALSE(AccelerometerService::less(none, none));
    EXPECT_FALSE(AccelerometerService::greater(none, none));
    EXPECT_TRUE(AccelerometerService::greater(1.0, none));
    // An empty value ranks below even a negative number, so it is not treated as zero; the next
    // line compares -1.0 with a real zero.
    EXPECT_TRUE(AccelerometerService::greater(-1.0, none));
    EXPECT_FALSE(AccelerometerService::greater(-1.0, 0.0));
}

TEST(AccelerometerService, AStartedTrackerFollowsTheSensorUntilStopped) {
    platform::TestEnvironment env;
    auto& loop = platform::RunLoop::main();
    auto& sensors = platform::MotionSensors::shared();
    auto tracker = std::make_shared<AccelerometerService>();
    tracker->stop();  // never started: nothing happens
    EXPECT_FALSE(tracker->mMotionManager);

    tracker->start();
    ASSERT_TRUE(tracker->mMotionManager);
    EXPECT_TRUE(tracker->mMotionManager->isAccelerometerActive());
    sensors.setAcceleration({0.4, -0.2, 1.0});
    loop.advance(platform::MotionManager::defaultUpdateInterval);
    loop.runPending();
    sensors.setAcceleration({0.1, 0.6, 0.9});
    loop.advance(platform::MotionManager::defaultUpdateInterval);
    loop.runPending();
    // x comes from the first reading and y from the second, so the result equals neither reading
    // alone.
    EXPECT_EQ(tracker->getMaxAcceleration(), (platform::Acceleration{0.4, 0.6, 1.0}));

    tracker->stop();
    EXPECT_FALSE(tracker->mMotionManager);
    sensors.setAcceleration({3.0, 3.0, 3.0});
    loop.advance(1.0);
    loop.runPending();
    EXPECT_EQ(tracker->getMaxAcceleration(), (platform::Acceleration{0.4, 0.6, 1.0})) << "kept after the stop";

    tracker->start();
    EXPECT_EQ(tracker->getMaxAcceleration(), (platform::Acceleration{0.0, 0.0, 0.0})) << "a start resets";
}

}  // namespace
}  // namespace telemetry
