#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "platform/foundation/Clock.h"
#include "platform/foundation/DateFormatter.h"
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

// Stored and received times reach the breakdown unchecked; one that no time_t holds gives the
// all-zero breakdown, as a year beyond the platform's does, instead of an undefined conversion.
TEST(ClockBreakdown, AMomentBeyondTheRangeGivesTheZeroBreakdown) {
    platform::TestEnvironment env;
    Clock::setTimeZone("CET-1CEST,M3.5.0,M10.5.0/3");
    constexpr double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* what;
        double seconds;
        int year;  // of the UTC breakdown; 1900 for the zero breakdown
        int hour;
    };
    const Case cases[] = {
        {"the epoch", 0.0, 1970, 0},
        {"a second before it", -0.5, 1969, 23},
        {"the last second of 9999", 253402300799.0, 9999, 23},
        {"2^63 seconds, just past the largest time_t", 9223372036854775808.0, 1900, 0},
        {"the largest double below 2^63, a time_t but no year", 9223372036854774784.0, 1900, 0},
        {"-2^63 seconds, the smallest time_t", -9223372036854775808.0, 1900, 0},
        {"1e300 seconds", 1e300, 1900, 0},
        {"-1e300 seconds", -1e300, 1900, 0},
        {"78e38 milliseconds in seconds", 78e35, 1900, 0},
        {"infinity", inf, 1900, 0},
        {"minus infinity", -inf, 1900, 0},
        {"not a number", std::nan(""), 1900, 0},
    };
    for (const auto& c : cases) {
        const std::tm utc = Clock::utcTime(c.seconds);
        EXPECT_EQ(utc.tm_year + 1900, c.year) << c.what;
        EXPECT_EQ(utc.tm_hour, c.hour) << c.what;
        const std::tm local = Clock::localTime(c.seconds);
        if (c.year == 1900) {
            EXPECT_EQ(local.tm_year, 0) << c.what;
            EXPECT_EQ(local.tm_mday, 0) << c.what;
            EXPECT_EQ(Clock::localOffset(c.seconds), 0) << c.what;
            EXPECT_EQ(platform::DateFormatter("yyyy-MM-dd HH:mm:ss.SSS", platform::DateFormatter::Zone::utc).string(c.seconds),
                      "1900-01-00 00:00:00.000")
                << c.what;
        } else {
            EXPECT_EQ(Clock::localOffset(c.seconds), 3600) << c.what;
        }
    }
}

}  // namespace
