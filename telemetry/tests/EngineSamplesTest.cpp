/*
 * Checks the small value types that carry engine samples, with attention to what an empty one
 * looks like and who owns the data. SpeedHistory and SpeedEvent mark a missing speed with -1000.0,
 * so that 0 remains an ordinary value. DelayedEvent shares the sample it is given, while
 * AccelerationInfo keeps its own copy, so a later change to the sample reaches the first and not
 * the second.
 */
#include <memory>

#include <gtest/gtest.h>

#include "telemetry/core/AccelerationInfo.h"
#include "telemetry/core/DelayedEvent.h"
#include "telemetry/core/SpeedEvent.h"
#include "telemetry/core/SpeedHistory.h"

namespace telemetry {
namespace {

// No field has its empty value, so a clear or copy that skips one shows up in the checks. The time
// stamp is in milliseconds.
SpeedHistory filledSample() {
    SpeedHistory s;
    s.tstamp = 1700000000123.0;
    s.speed = 57.25;
    s.weight = 3.0;
    s.latitude = 45.5;
    s.longitude = -73.25;
    s.altitude = 12.0;
    s.heading = 270.0;
    return s;
}

void expectEmpty(const SpeedHistory& s, const char* what) {
    EXPECT_EQ(s.tstamp, 0.0) << what;
    // Speed is the one field whose empty value is not 0.
    EXPECT_EQ(s.speed, -1000.0) << what;
    EXPECT_EQ(s.weight, 0.0) << what;
    EXPECT_EQ(s.latitude, 0.0) << what;
    EXPECT_EQ(s.longitude, 0.0) << what;
    EXPECT_EQ(s.altitude, 0.0) << what;
    EXPECT_EQ(s.heading, 0.0) << what;
}

TEST(SpeedHistory, NewAndClearedSamplesAreEmptySlots) {
    expectEmpty(SpeedHistory(), "new");
    auto s = filledSample();
    s.clear();
    expectEmpty(s, "cleared");
}

TEST(SpeedHistory, TextIsTheSpeedAlone) {
    struct Case { double speed; const char* text; };
    // Whole numbers keep one decimal, and the empty marker is printed like any other speed.
    const Case cases[] = {{57.25, "57.25"}, {12.5, "12.5"}, {30.0, "30.0"}, {-1000.0, "-1000.0"}};
    for (const auto& c : cases) {
        SpeedHistory s;
        s.speed = c.speed;
        EXPECT_EQ(s.toString(), c.text);
    }
}

TEST(SpeedHistory, CopyTakesEveryFieldAndLeavesTheSource) {
    const auto source = filledSample();
    SpeedHistory target;
    // The target starts out empty, so each value found in it afterwards must have come from the
    // copy.
    target.copy(source);
    EXPECT_EQ(target.tstamp, source.tstamp);
    EXPECT_EQ(target.speed, source.speed);
    EXPECT_EQ(target.weight, source.weight);
    EXPECT_EQ(target.latitude, source.latitude);
    EXPECT_EQ(target.longitude, source.longitude);
    EXPECT_EQ(target.altitude, source.altitude);
    EXPECT_EQ(target.heading, source.heading);
    EXPECT_EQ(source.speed, 57.25);
}

TEST(SpeedEvent, ClearForgetsTheFixButKeepsTheStatusValues) {
    SpeedEvent e;
    e.utcDate = platform::Date{1700000000.0};
    // The same value goes into all eight numbers that clear has to reset; the fields set after
    // them have to survive it.
    e.speed = e.acceleration = e.deceleration = e.latitude = e.longitude = e.altitude = e.heading = e.odometer = 5.0;
    e.hdop = 1.5;
    e.batteryLevel = 0.8;
    e.gpsFix = 1;
    e.satellitesInView = 9;
    e.gt = "2";
    e.inIO = "in";
    e.outIO = "out";
    e.clear();
    EXPECT_FALSE(e.utcDate);
    // These go back to -1000.0 and not to 0, since 0 would read as a measured value, such as
    // standing still or a position on the equator.
    for (double value : {e.speed, e.acceleration, e.deceleration, e.latitude, e.longitude, e.altitude, e.heading,
                         e.odometer})
        EXPECT_EQ(value, -1000.0);
    EXPECT_EQ(e.hdop, 1.5);
    EXPECT_EQ(e.batteryLevel, 0.8);
    EXPECT_EQ(e.gpsFix, 1);
    EXPECT_EQ(e.satellitesInView, 9);
    EXPECT_EQ(e.gt, "2");
    EXPECT_EQ(e.inIO, "in");
    EXPECT_EQ(e.outIO, "out");
}

TEST(DelayedEvent, SampleEventIsDatedBySampleAndSharesIt) {
    auto sample = std::make_shared<SpeedHistory>(filledSample());
    DelayedEvent event(EventCode::acceleration, sample);
    EXPECT_EQ(event.codeValue, 6006);
    EXPECT_EQ(event.eventCode, EventCode::acceleration);
    ASSERT_TRUE(event.utcDate);
    // The event's date is in seconds, the sample's stamp in milliseconds: 1700000000123 / 1000 =
    // 1700000000.123. The comparison allows for rounding in that division.
    EXPECT_DOUBLE_EQ(event.utcDate->secondsSince1970, 1700000000.123);
    sample->speed = 99.0;
    EXPECT_EQ(event.speedHistory->speed, 99.0) << "the sample is shared, not copied";

    // Made from a date instead of a sample, an event has no sample at all, so code reading
    // speedHistory must check it first.
    DelayedEvent dated(EventCode::heading_CHANGE, platform::Date{1700000005.0});
    EXPECT_EQ(dated.codeValue, 6001);
    EXPECT_EQ(dated.utcDate, platform::Date{1700000005.0});
    EXPECT_FALSE(dated.speedHistory);
}

TEST(AccelerationInfo, KeepsTheSampleAsItWasWhenMade) {
    auto sample = filledSample();
    AccelerationInfo info(12.5, sample);
    // Clearing the original after the info was made proves the copy: shared data would now show a
    // speed of -1000.0 and a stamp of 0.
    sample.clear();
    EXPECT_EQ(info.acceleration, 12.5);
    EXPECT_EQ(info.speedHistory->speed, 57.25);
    EXPECT_EQ(info.speedHistory->tstamp, 1700000000123.0);
}

}  // namespace
}  // namespace telemetry
