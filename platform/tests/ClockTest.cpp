#include <gtest/gtest.h>

#include "platform/foundation/Clock.h"
#include "platform/foundation/RunLoop.h"
#include "platform/testing/TestEnvironment.h"

using platform::Clock;

namespace {

// Time passing moves both kinds of time; a wall clock set back leaves the forward-only time
// where it was, so an interval measured across the change is the time that really passed.
TEST(ManualClockTime, WallClockSetBackLeavesTheForwardTimeAlone) {
    platform::TestEnvironment env;
    struct Step {
        const char* what;
        void (*apply)(platform::ManualClock&);
        double wallMoved;
        double forwardMoved;
    };
    const Step steps[] = {
        {"advance moves both", [](platform::ManualClock& c) { c.advance(90); }, 90, 90},
        {"set forward moves both", [](platform::ManualClock& c) { c.set(c.seconds() + 30); }, 30, 30},
        {"set back an hour moves only the wall clock", [](platform::ManualClock& c) { c.set(c.seconds() - 3600); }, -3600, 0},
        {"advance after the change moves both again", [](platform::ManualClock& c) { c.advance(15); }, 15, 15},
        {"a negative advance moves nothing", [](platform::ManualClock& c) { c.advance(-5); }, 0, 0},
        {"the run loop's advance moves both", [](platform::ManualClock&) { platform::RunLoop::main().advance(2.5); }, 2.5, 2.5},
    };
    for (const auto& step : steps) {
        const double wall = Clock::nowSeconds();
        const double forward = Clock::shared().forwardSeconds();
        step.apply(env.clock());
        EXPECT_DOUBLE_EQ(Clock::nowSeconds() - wall, step.wallMoved) << step.what;
        EXPECT_DOUBLE_EQ(Clock::shared().forwardSeconds() - forward, step.forwardMoved) << step.what;
    }
    EXPECT_DOUBLE_EQ(Clock::forwardMillis(), Clock::shared().forwardSeconds() * 1000.0);
}

}  // namespace
