/*
 * Checks that the motion history reports a real stop only once its newest entry is at least one
 * and a half auto-stop delays old. The entries are dated by the test environment's manual clock,
 * so their ages are exact. The second test changes the delay between two queries on the same
 * history.
 */
#include <gtest/gtest.h>

#include "platform/testing/TestEnvironment.h"
#include "telemetry/core/ConfigurationProfile.h"
#include "telemetry/model/States.h"

namespace telemetry {
namespace {

TEST(MotionStateHistory, RealStopNeedsAnEntryOneAndAHalfDelaysOld) {
    struct Case {
        const char* what;
        double age;  // ms between the entry and the test
        bool realStop;
    };
    const Case cases[] = {
        {"exactly 1.5 x 180000 ms", 270000.0, true},
        {"one millisecond younger", 269999.0, false},
        {"much older", 1e7, true},
        {"recorded in the future", -1000.0, false},
    };
    for (const auto& c : cases) {
        platform::TestEnvironment env;
        EXPECT_EQ(States::count(), 0u);
        EXPECT_FALSE(States::isRealStopState()) << "empty history";
        States::add(MotionType::motionTypeWalking);
        // The clock advances in seconds: an age of 270000 ms becomes 270 s, and -1000 ms moves it
        // back one second, behind the entry.
        env.clock().advance(c.age / 1000.0);
        EXPECT_EQ(States::count(), 1u);
        EXPECT_EQ(States::isRealStopState(), c.realStop) << c.what;
    }
}

TEST(MotionStateHistory, OnlyTheLatestEntryCountsAndTheDelayIsReadEachTime) {
    platform::TestEnvironment env;
    States::add(MotionType::motionTypeStationary);
    env.clock().advance(300.0);
    EXPECT_TRUE(States::isRealStopState());
    States::add(MotionType::motionTypeAutomotive);
    EXPECT_FALSE(States::isRealStopState()) << "the newest entry is fresh, whatever its type";
    env.clock().advance(100.0);
    // No entry is added here: 100 s is under 1.5 x 180 s = 270 s but over the new limit of 90 s.
    ConfigurationProfile::sharedInstance().autoStopDelay = 60000.0;
    EXPECT_TRUE(States::isRealStopState()) << "100 s >= 1.5 x 60 s";
    States::clear();
    EXPECT_EQ(States::count(), 0u);
    EXPECT_FALSE(States::isRealStopState());
}

}  // namespace
}  // namespace telemetry
