/*
 * Pins the texts and dates that NumberText and DateExtension produce, down to the last digit. The
 * number cases compare plain values, first against a table and then against snprintf. The date
 * cases share a fixture that holds the clock at a fixed second, so the expected texts can be
 * written as constants, and a test that needs another moment or local zone sets it before the
 * calls it affects. Time stamp texts count milliseconds, while Date counts seconds.
 */
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/foundation/Console.h"
#include "platform/testing/TestEnvironment.h"
#include "tools/extensions/DateExtension.h"
#include "tools/extensions/NumberText.h"

using platform::Date;
using tools::DateExtension;
using tools::NumberText;

// Fifteen digits are counted from the first nonzero one, so 1526000000123.456 spends thirteen
// before the point and keeps two after it. Trailing zeros go, but a whole number gets ".0" back.
// Exponents take over below 0.0001 and from 1e15 up.
TEST(NumberText, WritesFifteenSignificantDigitsWithAPointKept) {
    struct Row { double value; const char* expected; };
    const Row rows[] = {
        {1526000000123.456, "1526000000123.46"},
        {1526000000123.0, "1526000000123.0"},
        {1526000000.0, "1526000000.0"},
        {1.5, "1.5"},
        {100.0, "100.0"},
        {0.0, "0.0"},
        {-0.0, "-0.0"},
        {-2.25, "-2.25"},
        {0.1 + 0.2, "0.3"},
        {0.0001, "0.0001"},
        {0.00001, "1e-05"},
        {1e14, "100000000000000.0"},
        {1e15, "1e+15"},
        {999999999999999.9, "1e+15"},  // rounding to 15 digits carries into the next exponent
        {123456789012345678.0, "1.23456789012346e+17"},
        {1e-300, "1e-300"},
        {NAN, "nan"},
        {INFINITY, "inf"},
        {-INFINITY, "-inf"},
    };
    // Text comparison is what separates -0.0 from 0.0, which are equal as doubles.
    for (const auto& r : rows) EXPECT_EQ(NumberText::format(r.value), r.expected) << r.expected;
}

// Texts stored by earlier builds were printed with "%.15g": the same numbers must give the same
// texts, across magnitudes, signs, and values that sit on a rounding boundary.
TEST(NumberText, WritesWhatPrintfWrote) {
    // The list starts with the smallest subnormal, the smallest normal and the largest finite
    // double. 123456789012345.5 lies exactly halfway between two fifteen-digit texts.
    std::vector<double> values{5e-324, 2.2250738585072014e-308, 1.7976931348623157e308, 0.5, 2.5, 1e-5, 9.9999999999999995e-5,
                               123456789012345.5, 999999999999999.5, 0.30000000000000004, 1526000000123.4551};
    std::mt19937_64 random(20261217);
    for (int i = 0; i < 20000; ++i) {
        uint64_t bits = random();
        double v;
        std::memcpy(&v, &bits, sizeof v);
        // Infinities and NaN are left out because the ".0" rule below would turn their printed
        // "inf" into "inf.0".
        if (std::isfinite(v)) values.push_back(v);
        values.push_back(std::ldexp(static_cast<double>(random() >> 11), static_cast<int>(random() % 120) - 80));
    }
    for (double v : values) {
        for (double signed_ : {v, -v}) {
            char printed[64];
            std::snprintf(printed, sizeof printed, "%.15g", signed_);
            std::string expected = printed;
            // printf writes 123 with no point; a text with an exponent, such as 1e+15, stays as it
            // is.
            if (expected.find_first_of(".e") == std::string::npos) expected += ".0";
            ASSERT_EQ(NumberText::format(signed_), expected) << printed;
        }
    }
}

// The whole text must be consumed: one space or stray letter at either end gives no value, and so
// do an exponent without digits and an overflow such as 1e999. One side of the point may be empty,
// not both.
TEST(NumberText, ReadsOnlyAWholeNumber) {
    struct Row { const char* text; std::optional<double> expected; };
    const Row rows[] = {
        {"1526000000123.46", 1526000000123.46},
        {"1.5e12", 1.5e12},
        {"1e+15", 1e15},
        {"-2.5", -2.5},
        {"+3", 3.0},
        {".5", 0.5},
        {"5.", 5.0},
        {"1526000000123.0", 1526000000123.0},
        {"abc", std::nullopt},
        {"", std::nullopt},
        {" 1", std::nullopt},
        {"1 ", std::nullopt},
        {"1x", std::nullopt},
        {".", std::nullopt},
        {"e5", std::nullopt},
        {"1e", std::nullopt},
        {"1e+", std::nullopt},
        {"inf", std::nullopt},
        {"nan", std::nullopt},
        {"0x10", std::nullopt},
        {"1e999", std::nullopt},
        {"--1", std::nullopt},
    };
    for (const auto& r : rows) EXPECT_EQ(NumberText::parse(r.text), r.expected) << '"' << r.text << '"';

    // Fifteen digits cannot carry every double, so equality would fail: 1526000000123.456 comes
    // back as 1526000000123.46, off by 0.004 where about 0.015 is allowed.
    for (double v : {1526000000123.456, 1.5e-7, 6.02e23, -42.0})
        EXPECT_NEAR(*NumberText::parse(NumberText::format(v)), v, std::fabs(v) * 1e-14) << "round trip of " << v;
}

class DateExtensionTest : public ::testing::Test {
protected:
    platform::TestEnvironment env{1526000000.0};
};

TEST_F(DateExtensionTest, TimestampsOfNow) {
    env.clock().set(1526000000.123456);
    EXPECT_DOUBLE_EQ(DateExtension::getTimeStampInMillisecondsDouble(), 1526000000123.456);
    EXPECT_EQ(DateExtension::getTimeStampInMilliseconds(), "1526000000123.46");
    EXPECT_EQ(DateExtension::getTimeStampInMillisecondsRounded(), "1526000000123.0");
    EXPECT_DOUBLE_EQ(DateExtension::millesecond(Date{1.5}), 1500.0);

    struct Row { double now; const char* seconds; };
    // Rounding half to even would give 1526000000 in the first row, so that row fixes the tie
    // rule.
    const Row rows[] = {
        {1526000000.5, "1526000001.0"},  // halves away from zero
        {1526000000.49, "1526000000.0"},
        {1526000000.0, "1526000000.0"},
    };
    for (const auto& r : rows) {
        env.clock().set(r.now);
        EXPECT_EQ(DateExtension::getTimeStamp(), r.seconds) << r.now;
    }
}

TEST_F(DateExtensionTest, TimestampTextsReadBack) {
    struct Row { std::optional<std::string> text; std::optional<double> seconds; };
    const Row rows[] = {
        {"1526000000123.46", 1526000000.12346},
        {"1.5e12", 1500000000.0},
        {"abc", std::nullopt},
        {"", std::nullopt},
        {" 1526000000123", std::nullopt},
        {std::nullopt, std::nullopt},
    };
    for (const auto& r : rows) {
        auto date = DateExtension::getTimeStamp(r.text);
        ASSERT_EQ(date.has_value(), r.seconds.has_value()) << r.text.value_or("(absent)");
        if (date) {
            EXPECT_DOUBLE_EQ(date->secondsSince1970, *r.seconds) << *r.text;
        }
    }
    EXPECT_FALSE(DateExtension::getTimeStampInMilliseconds(std::optional<Date>{}));
    // Seconds this large are stored only to about a ten-millionth, an error that the two kept
    // decimals hide after the multiplication by 1000.
    EXPECT_EQ(DateExtension::getTimeStampInMilliseconds(Date{1526000000.123}), "1526000000123.0");
    EXPECT_EQ(DateExtension::convertStringTimeStampToDouble(std::string("12.5")), 12.5);
}

TEST_F(DateExtensionTest, AddingMillisecondsCutsToWholeSecondsAndReadsBack) {
    env.clock().set(1526000000.25);
    struct Row { int64_t millis; double seconds; };
    // Milliseconds are cut toward zero: 1999 adds 1 second and -1500 takes off 1, not 2. The
    // quarter second of the clock survives.
    const Row rows[] = {{60000, 60}, {999, 0}, {1999, 1}, {-1500, -1}, {61440000, 61440}};
    platform::Console::Capture capture;
    for (const auto& r : rows) {
        auto text = DateExtension::getTimeStampInMillisecondsByAdding(r.millis);
        auto back = DateExtension::getTimeStamp(text);
        ASSERT_TRUE(back) << text;
        EXPECT_DOUBLE_EQ(back->secondsSince1970, 1526000000.25 + r.seconds) << r.millis;
    }
    EXPECT_TRUE(capture.contains("now => 2018-05-11 00:53:20"));
    EXPECT_TRUE(capture.contains("(which is now + 60 seconds)"));
    EXPECT_TRUE(capture.contains("nextAttemptMilliseconds => 1526000060250.0"));
}

TEST_F(DateExtensionTest, UtcDateTextsWhateverTheLocalZone) {
    // This zone is two hours ahead of UTC in May, so a formatter that used local time would show
    // 02:53:20.
    platform::Clock::setTimeZone("CET-1CEST,M3.5.0,M10.5.0/3");
    const Date moment{1526000000.0};
    EXPECT_EQ(DateExtension::short_(moment), "2018/05/11");
    EXPECT_EQ(DateExtension::time(moment), "00:53:20");
    EXPECT_EQ(DateExtension::long_(moment), "2018/05/11 00:53:20");
    EXPECT_EQ(DateExtension::dateFormat(1526000000.0), "2018/05/11 00:53:20");
    EXPECT_EQ(DateExtension::dateFormat(0), "1970/01/01 00:00:00");
    EXPECT_EQ(DateExtension::time(Date{3661.0}), "01:01:01") << "zero-padded";
    // A stored time stamp beyond every year reads as a date, but shows as the zero date.
    const auto far = DateExtension::getTimeStamp(std::optional<std::string>("78e38"));
    ASSERT_TRUE(far);
    // 7.8e36 seconds fit a double but no calendar year, and day 00 cannot be mistaken for a real
    // date.
    EXPECT_EQ(DateExtension::long_(*far), "1900/01/00 00:00:00");

    EXPECT_EQ(DateExtension::toString(), "2018/05/11 02:53:20") << "now in local summer time, not the receiver";
}

TEST_F(DateExtensionTest, ParsesYearMonthDayAtLocalMidnight) {
    platform::Clock::setTimeZone("CET-1CEST,M3.5.0,M10.5.0/3");
    auto date = DateExtension::convertStringYYYYMMDDToDate("2018-05-11");
    ASSERT_TRUE(date);
    // Midnight UTC that day is 1525996800; two hours of summer time bring local midnight to
    // 1525989600.
    EXPECT_DOUBLE_EQ(date->secondsSince1970, 1525989600.0) << "the month is read as the month, at local midnight";

    // Parsing is strict: 30 February is refused rather than rolled into March, and a trailing
    // space is enough to fail.
    for (const char* bad : {"2018/05/11", "2018-13-01", "2018-02-30", "18-05-11", "2018-05-11 ", ""})
        EXPECT_FALSE(DateExtension::convertStringYYYYMMDDToDate(bad)) << '"' << bad << '"';
}
