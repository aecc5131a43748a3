/*
 * Checks how a Timestamp converts between seconds counted from 2000 (the tag scale), from 2001 and
 * from 1970. Values go in through a constructor or one of two setters and come out as milliseconds
 * since 1970, seconds since 2001, UTC text or a JSON dictionary. Further tests cover repeated
 * setting and counts too large for the arithmetic.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>

#include "tethering/packet/Timestamp.h"
#include <nlohmann/json.hpp>

using tethering::Timestamp;

// For tag count 600: 946684800 + 600 = 946685400 seconds since 1970, times 1000 for
// getMilliTime(), and less 978307200 for getTime(), which gives -31621800.
TEST(Timestamp, ConvertsBetweenTheThreeScales) {
    struct Case { const char* what; std::function<Timestamp()> make; int64_t milli; int64_t since2001; const char* text; };
    // Each row carries a function because the rows enter through different setters or
    // constructors. The constructor's count is in seconds: -86401 becomes -86401000 milliseconds.
    // The largest tag count gives 5241652095 seconds, which no longer fits 32 bits.
    const Case cases[] = {
        {"fresh object is the tag epoch", [] { return Timestamp(); },
         946684800000, -31622400, "2000-01-01 00:00:00"},
        {"tag count 0 is the tag epoch", [] { Timestamp t; t.setTimeSecFrom1Gen2000(0); return t; },
         946684800000, -31622400, "2000-01-01 00:00:00"},
        {"600 s after the tag epoch", [] { Timestamp t; t.setTimeSecFrom1Gen2000(600); return t; },
         946685400000, -31621800, "2000-01-01 00:10:00"},
        {"largest 32-bit tag count", [] { Timestamp t; t.setTimeSecFrom1Gen2000(4294967295); return t; },
         5241652095000, 4263344895, "2136-02-07 06:28:15"},
        {"2001 scale at zero", [] { Timestamp t; t.setTime(0); return t; },
         978307200000, 0, "2001-01-01 00:00:00"},
        {"1970 scale at zero", [] { return Timestamp(int64_t{0}); },
         0, -978307200, "1970-01-01 00:00:00"},
        {"a negative tag count is before the tag epoch", [] { Timestamp t; t.setTimeSecFrom1Gen2000(-1); return t; },
         946684799000, -31622401, "1999-12-31 23:59:59"},
        {"a negative 1970 count", [] { return Timestamp(int64_t{-86401}); },
         -86401000, -978393601, "1969-12-30 23:59:59"},
        {"leap day of 2024", [] { Timestamp t; t.setTimeSecFrom1Gen2000(762480000); return t; },
         1709164800000, 730857600, "2024-02-29 00:00:00"},
    };
    for (const auto& c : cases) {
        Timestamp t = c.make();
        EXPECT_EQ(t.getMilliTime(), c.milli) << c.what;
        EXPECT_EQ(t.getTime(), c.since2001) << c.what;
        EXPECT_EQ(t.toString(), std::string("Timestamp [timestamp=") + c.text + " +0000]") << c.what;
    }
}

// A setter replaces the whole value, whatever scale was used before: the 5 leaves no trace and the
// result is 946684800 + 10 seconds.
TEST(Timestamp, LastSetterWins) {
    Timestamp t;
    t.setTime(5);
    t.setTimeSecFrom1Gen2000(10);
    EXPECT_EQ(t.getMilliTime(), 946684810000);
}

// Moving INT64_MAX from 2001 to 1970 and scaling it to milliseconds would overflow, so the result
// stops at the limit. At the low end getTime() also reports INT64_MIN, not a value worked back
// from the clamped milliseconds.
TEST(Timestamp, CountsFarOutsideTheTagFieldSaturateInsteadOfOverflowing) {
    Timestamp high;
    high.setTime(INT64_MAX);
    EXPECT_EQ(high.getMilliTime(), INT64_MAX);
    Timestamp low;
    low.setTime(INT64_MIN);
    EXPECT_EQ(low.getMilliTime(), INT64_MIN);
    EXPECT_EQ(low.getTime(), INT64_MIN);
    EXPECT_FALSE(high.toString().empty());
}

TEST(Timestamp, DictionaryHoldsTheTimeInSecondsSince1970) {
    Timestamp t;
    // The dictionary uses seconds as a floating-point number, unlike the milliseconds of
    // getMilliTime().
    EXPECT_EQ(t.toDictionary()["time"].get<double>(), 946684800.0);
}
