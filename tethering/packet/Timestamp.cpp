/*
 * Converts the tag's time between its scales and writes it as calendar text. The one stored double
 * counts from 2001, and adding referenceFrom1970 gives seconds since 1970. From these toString
 * splits off whole days, which civilFromDays turns into a date.
 */
#include "tethering/packet/Timestamp.h"

#include <cmath>
#include <cstdio>
#include <limits>

#include "platform/foundation/Date.h"

namespace tethering {

namespace {

constexpr double referenceFrom1970 = 978307200.0;

// Cut toward zero; values beyond 64 bits saturate rather than overflow.
int64_t truncated(double value) {
    // Casting a NaN or an out-of-range double to an integer is undefined, so these cases are
    // answered before the cast.
    if (std::isnan(value)) return 0;
    if (value >= 9223372036854775807.0) return std::numeric_limits<int64_t>::max();
    if (value <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(value);
}

// Proleptic Gregorian date of a day count since 1970-01-01.
void civilFromDays(int64_t days, int64_t& year, unsigned& month, unsigned& day) {
    // The shift counts days from March 1 of year 0, which puts a leap day at the end of its
    // counted year. Day 0 becomes 719468: era 4, day 135080 in it, year 369, day 306 of that year,
    // mp 10, so January 1 of 369 + 1600 + 1 = 1970.
    days += 719468;
    // Taking off 146096 first makes the division round down for negative days, which keeps
    // dayOfEra from going below 0.
    const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const auto dayOfEra = static_cast<unsigned>(days - era * 146097);
    const unsigned yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const unsigned dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const unsigned mp = (5 * dayOfYear + 2) / 153;
    day = dayOfYear - (153 * mp + 2) / 5 + 1;
    month = mp < 10 ? mp + 3 : mp - 9;
    year = static_cast<int64_t>(yearOfEra) + era * 400 + (month <= 2 ? 1 : 0);
}

}  // namespace

Timestamp::Timestamp(int64_t time) : time_(static_cast<double>(time) - referenceFrom1970) {}

int64_t Timestamp::getTime() const { return truncated(time_); }

int64_t Timestamp::getMilliTime() const { return truncated((time_ + referenceFrom1970) * 1000.0); }

void Timestamp::setTime(int64_t time) { time_ = static_cast<double>(time); }

void Timestamp::setTimeSecFrom1Gen2000(int64_t timeSecFrom1Gen2000) {
    time_ = SECONDS_FROM_1ST_GEN_2000 + static_cast<double>(timeSecFrom1Gen2000);
}

std::string Timestamp::toString() const {
    const double since1970 = std::floor(time_ + referenceFrom1970);
    // Whole seconds within a range any calendar text can show; beyond it the text saturates.
    const double limit = 1e15;
    const auto seconds = static_cast<int64_t>(std::fmax(-limit, std::fmin(limit, since1970)));
    int64_t days = seconds / 86400;
    int64_t rest = seconds % 86400;
    // Division cuts toward zero, so a negative rest borrows a day: second -1 becomes day -1 with
    // rest 86399, shown as 23:59:59.
    if (rest < 0) {
        rest += 86400;
        --days;
    }
    int64_t year = 0;
    unsigned month = 0, day = 0;
    civilFromDays(days, year, month, day);
    char text[96];
    std::snprintf(text, sizeof text, "Timestamp [timestamp=%04lld-%02u-%02u %02lld:%02lld:%02lld +0000]",
                  static_cast<long long>(year), month, day, static_cast<long long>(rest / 3600),
                  static_cast<long long>(rest / 60 % 60), static_cast<long long>(rest % 60));
    return text;
}

void Timestamp::listFields(Fields& fields) const {
    fields.forClass<Timestamp>().add("time", platform::Date{time_ + referenceFrom1970});
}

}  // namespace tethering
