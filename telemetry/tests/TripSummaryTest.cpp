/*
 * Sorts compass degrees into named sectors and checks the figures the trip service reports with
 * and without a trip. The Summary tests read those figures in two ways: through getters that
 * answer at once, and through a summary request whose callback fills the fixture when the main
 * loop turns. Such a test asks, turns the loop, and only then reads what was stored.
 */
#include <atomic>
#include <chrono>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "telemetry/tests/TripFixture.h"

namespace telemetry {
namespace {

using Heading = TripService::CardinalHeading;

TEST(CardinalHeading, SectorsAndTheirBoundaries) {
    struct Case {
        double degrees;
        Heading expected;
    };
    // A sector keeps its upper bound: 22.5 is still north, 22.6 is north-east. North's lower edge
    // is the exception, as 337.5 is already north. Zero, negative and NaN degrees are unknown, and
    // 400.0 gives north; wrapped round to 40 it would be north-east.
    const Case cases[] = {
        {0.0, Heading::unknown},      {-10.0, Heading::unknown},    {std::nan(""), Heading::unknown},
        {0.1, Heading::north},        {22.5, Heading::north},       {22.6, Heading::north_EAST},
        {67.5, Heading::north_EAST},  {67.6, Heading::east},        {112.5, Heading::east},
        {157.5, Heading::south_EAST}, {180.0, Heading::south},      {202.5, Heading::south},
        {247.5, Heading::south_WEST}, {292.5, Heading::west},       {292.6, Heading::north_WEST},
        {337.4, Heading::north_WEST}, {337.5, Heading::north},      {359.0, Heading::north},
        {400.0, Heading::north},
    };
    for (const auto& c : cases) EXPECT_EQ(Heading::from(c.degrees), c.expected) << c.degrees;
}

TEST(CardinalHeading, RawValues) {
    // Unknown has a raw value of its own, 8, next to 0 for north and 7 for north-west. A number
    // outside the range gives an empty result, not unknown.
    EXPECT_EQ(Heading::make(8), Heading::unknown);
    EXPECT_EQ(Heading::make(0), Heading::north);
    EXPECT_FALSE(Heading::make(9));
    EXPECT_FALSE(Heading::make(-1));
    EXPECT_EQ(Heading(Heading::north_WEST).rawValue(), 7);
}

class Summary : public testing::TripFixture {
protected:
    // Empty until the callback has run, so the tests can tell a pending summary from a delivered
    // one.
    std::optional<TripSummary> summary;
    bool onMain = false;

    void ask() {
        service.getTripSummary([this](const TripSummary& s) {
            onMain = platform::RunLoop::isMainThread();
            summary.emplace(s);
        });
    }
};

TEST_F(Summary, WithoutATripTheFiguresAreZeroAndUnknown) {
    EXPECT_EQ(service.getDistance(), 0.0);
    EXPECT_EQ(service.getSpeed(), 0.0);
    EXPECT_EQ(service.getHeading(), 0.0);
    EXPECT_EQ(service.getCardinalHeading(), Heading::unknown);
    EXPECT_EQ(service.getDuration(), 0);
    EXPECT_EQ(service.getDistance(std::nullopt), 0.0);
    ask();
    EXPECT_FALSE(summary) << "handed over at the main loop's turn, not at once";
    loop.runPending();
    ASSERT_TRUE(summary);
    EXPECT_EQ(summary->distance, 0.0);
    EXPECT_EQ(summary->duration, 0);
    EXPECT_EQ(summary->cardinalHeading, Heading::unknown);
    EXPECT_FALSE(summary->location);
    EXPECT_FALSE(summary->startedManually);
}

TEST_F(Summary, FiguresOfARunningTrip) {
    service.isManualTrip = true;
    service.startTrip();
    auto engine = service.locationService->mEngine;
    engine->odometer = 12.5;
    engine->speed = 54.0;
    engine->heading = 91.0;
    service.locationUpdate(fix(45.0, 7.0, 0.0, 50.0));  // inaccurate: reaches no engine field
    // 90.9 seconds must read as 90: the duration is cut to whole seconds, not rounded.
    loop.advance(90.9);
    EXPECT_EQ(service.getDuration(), 90);
    service.isManualTrip = true;  // the flag as it stands when the summary is taken
    ask();
    loop.runPending();
    ASSERT_TRUE(summary);
    EXPECT_EQ(summary->distance, 12.5);
    EXPECT_EQ(summary->duration, 90);
    EXPECT_EQ(summary->speed, 54.0);
    EXPECT_EQ(summary->heading, 91.0);
    EXPECT_EQ(summary->cardinalHeading, Heading::east);
    ASSERT_TRUE(summary->location);
    EXPECT_EQ(summary->location->latitude, 45.0);
    EXPECT_TRUE(summary->startedManually);
}

TEST_F(Summary, AskedFromAnotherThreadItIsGatheredAndDeliveredOnTheMainLoop) {
    std::atomic<bool> asked{false};
    std::thread worker([&] {
        ask();
        asked = true;
    });
    // The main thread is blocked here and turns no loop, so the request has to return without
    // waiting for its summary.
    worker.join();
    ASSERT_TRUE(asked);
    // The trip opens before the main loop turns: the summary, gathered there, shows it.
    service.startTrip();
    service.locationService->mEngine->odometer = 3.0;
    ASSERT_TRUE(loop.runUntil([&] { return summary.has_value(); }, std::chrono::seconds(2)));
    EXPECT_TRUE(onMain);
    EXPECT_EQ(summary->distance, 3.0);
}

}  // namespace
}  // namespace telemetry
