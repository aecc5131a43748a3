/*
 * Checks how GPX points become location fixes and how a replay hands them out on the test clock.
 * The first tests call the derivation and the constructor directly. The others run the whole path:
 * a started LocationManager passes the replayed fixes to a Collector while the run loop moves the
 * clock. The manager has to have its delegate and be updating before the replay starts, or the
 * first fixes would be missed. A fix carries the time from the trace; its arrival is measured on
 * the clock.
 */
#include <cmath>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "platform/foundation/RunLoop.h"
#include "platform/location/GpxReader.h"
#include "platform/location/GpxReplay.h"
#include "platform/location/LocationManager.h"
#include "platform/location/LocationManagerDelegate.h"
#include "platform/testing/TestEnvironment.h"

using platform::Clock;
using platform::Coordinate;
using platform::GpxPoint;
using platform::GpxReplay;
using platform::Location;
using platform::LocationManager;
using platform::RunLoop;

namespace {

// Each fix with the clock time it arrived at.
struct Collector : platform::LocationManagerDelegate {
    // The two lists grow together, so arrivals[i] is the clock time at which fixes[i] came in.
    std::vector<Location> fixes;
    std::vector<double> arrivals;
    void locationManagerDidUpdateLocations(LocationManager&, const std::vector<Location>& locations) override {
        for (const auto& fix : locations) {
            fixes.push_back(fix);
            arrivals.push_back(Clock::nowSeconds());
        }
    }
};

// Leaves the optional values empty, so what a test does not set itself has to be derived or
// reported as missing.
GpxPoint at(double latitude, double longitude, double time) {
    GpxPoint point;
    point.coordinate = Coordinate{latitude, longitude};
    point.time = time;
    return point;
}

TEST(GpxReplayFixes, DeriveWhatTheFileLeavesOut) {
    // The steps between points are a move east in 2 s, a stop of 1 s, a move north in 2 s, and a
    // repeat of the same place and time.
    std::vector<GpxPoint> points = {at(0, 0, 100), at(0, 0.0001, 102), at(0, 0.0001, 103), at(0.0001, 0.0001, 105), at(0.0001, 0.0001, 105)};
    points[1].hdop = 2.0;
    points[1].elevation = 12.0;
    points[3].speed = 9.0;
    points[3].vdop = 3.0;
    auto fixes = GpxReplay::locations(points, 7.0);
    const double eastMetres = 11.1195;  // 0.0001 degree of longitude on the equator

    struct Case { const char* what; double actual; double expected; };
    // A result of -1 marks a value as unknown, which is different from 0: fix 2 stands still for 1
    // s and has speed 0, while fix 4 has no elapsed time to divide by and gets -1. The derived
    // speed of fix 1 is 11.1195 m over 2 s, about 5.56 m/s. Accuracies are hdop 2 x 5 = 10 and
    // vdop 3 x 5 = 15.
    const Case cases[] = {
        {"first point has no speed", fixes[0].speed, -1},
        {"first point has no course", fixes[0].course, -1},
        {"no hdop: the replay's fixed accuracy", fixes[0].horizontalAccuracy, 7},
        {"no elevation: no vertical accuracy", fixes[0].verticalAccuracy, -1},
        {"speed from distance over time", fixes[1].speed, eastMetres / 2},
        {"course of a move east", fixes[1].course, 90},
        {"accuracy is hdop times five", fixes[1].horizontalAccuracy, 10},
        {"an elevation takes the fixed vertical accuracy", fixes[1].verticalAccuracy, 7},
        {"altitude from the elevation", fixes[1].altitude, 12},
        {"standing still is speed zero", fixes[2].speed, 0},
        {"standing still has no course, as on a phone", fixes[2].course, -1},
        {"the file's speed wins", fixes[3].speed, 9},
        {"course of a move north", fixes[3].course, 0},
        {"vertical accuracy is vdop times five", fixes[3].verticalAccuracy, 15},
        {"no time elapsed: no speed", fixes[4].speed, -1},
        {"timestamp is the point's time", fixes[4].timestamp.secondsSince1970, 105},
    };
    for (const auto& c : cases) EXPECT_NEAR(c.actual, c.expected, 1e-3) << c.what;
}

TEST(GpxReplayFixes, RefusesSettingsThatCannotReplay) {
    std::vector<GpxPoint> points = {at(0, 0, 100)};
    EXPECT_THROW(GpxReplay(points, {0.0, 5.0, 300.0}), std::invalid_argument);
    // NaN is neither above zero nor at or below it, so the check on the factor must not rely on a
    // plain "<= 0".
    EXPECT_THROW(GpxReplay(points, {NAN, 5.0, 300.0}), std::invalid_argument);
    EXPECT_THROW(GpxReplay(points, {1.0, -5.0, 300.0}), std::invalid_argument);
    EXPECT_THROW(GpxReplay(points, {1.0, 5.0, -1.0}), std::invalid_argument);
}

class CityRideReplay : public ::testing::TestWithParam<double> {
protected:
    // Members are built in the order they are declared, so the environment is in place before the
    // main loop is fetched.
    platform::TestEnvironment env;
    RunLoop& loop = RunLoop::main();
};

TEST_P(CityRideReplay, DeliversEveryFixInOrderWithTheTraceTimesThenParks) {
    const double factor = GetParam();
    const auto points = platform::GpxReader::readFile(CORVANE_TRACES_DIR "/city-ride.gpx");
    // The last setting asks for 300 seconds of standing still after the ride, which come out as
    // 300 more fixes, one per second of trace time.
    GpxReplay replay(points, {factor, 5.0, 300.0});
    Collector collector;
    LocationManager manager;
    manager.setDelegate(&collector);
    manager.startUpdatingLocation();
    const double origin = Clock::nowSeconds();

    replay.start();
    replay.runToEnd(loop);

    // Stops the test on a wrong count, because the loops below index up to fix 1149.
    ASSERT_EQ(collector.fixes.size(), 850u + 300u);
    EXPECT_TRUE(replay.isFinished());
    for (std::size_t i = 0; i < 850; ++i) {
        ASSERT_EQ(collector.fixes[i].coordinate, points[i].coordinate) << "fix " << i;
        ASSERT_DOUBLE_EQ(collector.fixes[i].timestamp.secondsSince1970, points[i].time) << "fix " << i;
        // The factor shortens the waiting, not the timestamps. The ride lasts 1338 s in the trace,
        // so at factor 100 its last fix arrives 13.38 s after the origin.
        ASSERT_NEAR(collector.arrivals[i], origin + (points[i].time - points[0].time) / factor, 1e-6) << "fix " << i;
    }
    const Location& last = collector.fixes[849];
    for (std::size_t k = 1; k <= 300; ++k) {
        const Location& parked = collector.fixes[849 + k];
        ASSERT_EQ(parked.coordinate, last.coordinate);
        ASSERT_EQ(parked.speed, 0.0);
        ASSERT_EQ(parked.course, -1.0) << "a parked phone has no course";
        ASSERT_DOUBLE_EQ(parked.timestamp.secondsSince1970, last.timestamp.secondsSince1970 + static_cast<double>(k));
    }
    // The parked time is divided by the factor as well: (1338 + 300) / 100 = 16.38 s.
    EXPECT_NEAR(Clock::nowSeconds(), origin + (points.back().time + 300 - points.front().time) / factor, 1e-6);
}

INSTANTIATE_TEST_SUITE_P(SpeedFactors, CityRideReplay, ::testing::Values(1.0, 100.0));

TEST(GpxReplayTimers, OtherTimersFireInOrderBetweenFixes) {
    platform::TestEnvironment env;
    auto& loop = RunLoop::main();
    // Zero parked seconds make the replay end with the fix at 20 s.
    GpxReplay replay({at(0, 0, 0), at(0, 0.0001, 10), at(0, 0.0002, 20)}, {1.0, 5.0, 0.0});
    Collector collector;
    LocationManager manager;
    manager.setDelegate(&collector);
    manager.startUpdatingLocation();
    std::vector<double> ticks;
    const double origin = Clock::nowSeconds();
    // The tick at 20 s falls due at the same moment as the last fix and must still fire before
    // runToEnd() returns.
    loop.scheduleTimer(4, true, [&](platform::Timer&) { ticks.push_back(Clock::nowSeconds() - origin); });

    replay.start();
    replay.runToEnd(loop);

    EXPECT_EQ(collector.fixes.size(), 3u);
    EXPECT_EQ(ticks, (std::vector<double>{4, 8, 12, 16, 20})) << "the clock passes every timer on its way to a fix";
}

TEST(GpxReplayTimers, StoppedReplayDeliversNoMore) {
    platform::TestEnvironment env;
    auto& loop = RunLoop::main();
    // Held by pointer so that the test can destroy the replay while the loop lives on.
    auto replay = std::make_unique<GpxReplay>(std::vector<GpxPoint>{at(0, 0, 0), at(0, 0.0001, 10)}, GpxReplay::Options{});
    Collector collector;
    LocationManager manager;
    manager.setDelegate(&collector);
    manager.startUpdatingLocation();
    replay->start();
    loop.advance(5);
    // Destroying the replay must also cancel the fix still waiting on the loop; the long advance
    // that follows would otherwise deliver it.
    replay.reset();
    loop.advance(600);
    EXPECT_EQ(collector.fixes.size(), 1u);
}

}  // namespace
