/*
 * Turns seconds since 1970 into text and back, following one letter pattern. walk() cuts the
 * pattern into letter runs and literal text, and string() and date() each hand it two callbacks,
 * so both directions split a pattern the same way. Writing breaks the moment into calendar fields
 * once and appends them run by run. Reading moves a cursor through the text, collects the fields
 * and converts them only when the whole text has matched; otherwise it returns nullopt.
 */
#include "platform/foundation/DateFormatter.h"

#include <cmath>
#include <ctime>

#include <fmt/format.h>

#include "platform/foundation/Clock.h"

namespace platform {

// The order of the names matters: they are indexed by tm_mon and tm_wday, which count from 0 for
// January and for Sunday.
const DateLocale& DateLocale::english() {
    static const DateLocale locale{
        {"January", "February", "March", "April", "May", "June", "July", "August", "September", "October",
         "November", "December"},
        {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"},
        {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"},
        {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"},
        "AM",
        "PM"};
    return locale;
}

DateFormatter::DateFormatter(std::string pattern, Zone zone, const DateLocale& locale)
    : pattern_(std::move(pattern)), zone_(zone), locale_(locale) {}

namespace {

// Calls `field(letter, count)` for each run of a pattern letter and `literal(text)` for the rest.
template <typename Field, typename Literal>
void walk(const std::string& pattern, Field field, Literal literal) {
    // For example "yyyy-MM'T'" yields field('y', 4), literal("-"), field('M', 2) and literal("T").
    std::size_t i = 0;
    while (i < pattern.size()) {
        char c = pattern[i];
        if (c == '\'') {
            std::size_t end = pattern.find('\'', i + 1);
            // Two quotes in a row stand for one quote character.
            if (end == i + 1) {
                literal("'");
                i += 2;
                continue;
            }
            // An unclosed quote takes the rest of the pattern as literal text; i then lands past
            // the end and the loop stops.
            if (end == std::string::npos) end = pattern.size();
            literal(pattern.substr(i + 1, end - i - 1));
            i = end + 1;
            continue;
        }
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
            std::size_t j = i;
            while (j < pattern.size() && pattern[j] == c) ++j;
            field(c, static_cast<int>(j - i));
            i = j;
            continue;
        }
        literal(std::string(1, c));
        ++i;
    }
}

// The width is a minimum: 7 at width 2 gives "07", while 2024 at width 1 stays "2024".
std::string padded(long value, int width) { return fmt::format("{:0{}d}", value, width); }

}  // namespace

std::string DateFormatter::string(double seconds) const {
    // floor, not truncation, keeps the fraction from going negative before 1970: -0.25 becomes
    // second -1 plus 0.75, which is 23:59:59.75 on the day before.
    double whole = std::floor(seconds);
    double fraction = seconds - whole;
    if (!std::isfinite(fraction)) fraction = 0.0;  // an infinite moment has none, and NaN cannot become a digit
    std::tm tm = zone_ == Zone::utc ? Clock::utcTime(whole) : Clock::localTime(whole);
    long offset = zone_ == Zone::utc ? 0 : tm.tm_gmtoff;
    std::string out;
    walk(
        pattern_,
        [&](char c, int n) {
            switch (c) {
                // Two letters keep only the last two digits of the year, 2023 as "23"; other
                // counts write the full year, padded to that width.
                case 'y': out += n == 2 ? padded((tm.tm_year + 1900) % 100, 2) : padded(tm.tm_year + 1900, n); break;
                case 'M':
                    if (n >= 4) out += locale_.months[tm.tm_mon];
                    else if (n == 3) out += locale_.shortMonths[tm.tm_mon];
                    else out += padded(tm.tm_mon + 1, n);
                    break;
                case 'd': out += padded(tm.tm_mday, n); break;
                case 'H': out += padded(tm.tm_hour, n); break;
                // Hours 0 and 12 are both written as 12, and 13 as 1.
                case 'h': out += padded(tm.tm_hour % 12 == 0 ? 12 : tm.tm_hour % 12, n); break;
                case 'm': out += padded(tm.tm_min, n); break;
                case 's': out += padded(tm.tm_sec, n); break;
                case 'S': {
                    // Cut off, not rounded: 0.9996 with "SSS" gives 999, where rounding would give
                    // 1000 and a fourth digit.
                    long scaled = static_cast<long>(std::floor(fraction * std::pow(10.0, n)));
                    out += padded(scaled, n);
                    break;
                }
                case 'a': out += tm.tm_hour < 12 ? locale_.am : locale_.pm; break;
                case 'E': out += n >= 4 ? locale_.weekdays[tm.tm_wday] : locale_.shortWeekdays[tm.tm_wday]; break;
                case 'Z':
                case 'x':
                case 'X': {
                    // Only X shortens a zero offset to "Z"; x and Z write it in digits with a plus
                    // sign.
                    if (c == 'X' && offset == 0) {
                        out += 'Z';
                        break;
                    }
                    // The sign is written separately, so hours and minutes come from the absolute
                    // value. 19800 seconds give 5 and 30: "+0530" for "Z" or "xx", "+05:30" for
                    // "xxx" or "ZZZZZ".
                    long abs = std::labs(offset);
                    out += offset < 0 ? '-' : '+';
                    out += padded(abs / 3600, 2);
                    if (n >= 3 && c != 'Z') out += ':';
                    if (c == 'Z' && n >= 5) out += ':';
                    out += padded((abs % 3600) / 60, 2);
                    break;
                }
                // A letter without a meaning here is copied as often as it stands in the pattern.
                default: out += std::string(static_cast<std::size_t>(n), c);
            }
        },
        [&](const std::string& text) { out += text; });
    return out;
}

std::optional<double> DateFormatter::date(const std::string& text) const {
    std::tm tm{};
    // Fields the pattern lacks keep the values of 1970-01-01 00:00:00, so "HH:mm" reads "08:30" in
    // UTC as 30600.
    tm.tm_mday = 1;
    tm.tm_year = 70;
    // -1 means that no h field was read.
    int hour12 = -1;
    bool pm = false;
    bool hasPeriod = false;
    double fraction = 0;
    std::optional<long> offset;
    std::size_t pos = 0;
    bool ok = true;

    // The upper limit lets fields stand side by side: "yyyyMMdd" splits "20230215" into 2023, 02
    // and 15. Too few digits give nullopt, which ends the match.
    auto number = [&](int minDigits, int maxDigits) -> std::optional<long> {
        std::size_t start = pos;
        long v = 0;
        while (pos < text.size() && pos - start < static_cast<std::size_t>(maxDigits) && text[pos] >= '0' &&
               text[pos] <= '9')
            v = v * 10 + (text[pos++] - '0');
        if (pos - start < static_cast<std::size_t>(minDigits)) return std::nullopt;
        return v;
    };
    auto word = [&](const auto& names) -> std::optional<int> {
        // Empty names are skipped because they would match at any position without moving the
        // cursor.
        for (std::size_t k = 0; k < names.size(); ++k)
            if (!names[k].empty() && text.compare(pos, names[k].size(), names[k]) == 0) {
                pos += names[k].size();
                return static_cast<int>(k);
            }
        return std::nullopt;
    };

    walk(
        pattern_,
        [&](char c, int n) {
            // walk() cannot be stopped midway, so after the first mismatch the remaining calls do
            // nothing.
            if (!ok) return;
            // A field of one letter takes one or two digits; a longer one takes exactly its width.
            int lo = n == 1 ? 1 : n, hi = n == 1 ? 2 : n;
            // Set by each field that matched. For names, periods and offsets it mainly signals
            // success; left empty, it fails the whole text.
            std::optional<long> v;
            switch (c) {
                case 'y':
                    v = n == 1 ? number(1, 4) : number(n, n);
                    // Two digits always mean 2000 to 2099: "75" is stored as 175 years after 1900,
                    // which is 2075.
                    if (v) tm.tm_year = static_cast<int>(n == 2 ? *v + 2000 - 1900 : *v - 1900);
                    break;
                case 'M':
                    if (n >= 3) {
                        auto m = word(n >= 4 ? locale_.months : locale_.shortMonths);
                        // Made to count from 1 like a month in digits, so both forms share the
                        // subtraction below.
                        if (m) v = *m + 1;
                    } else {
                        v = number(lo, hi);
                    }
                    if (v) tm.tm_mon = static_cast<int>(*v - 1);
                    break;
                case 'd': v = number(lo, hi); if (v) tm.tm_mday = static_cast<int>(*v); break;
                case 'H': v = number(lo, hi); if (v) tm.tm_hour = static_cast<int>(*v); break;
                case 'h': v = number(lo, hi); if (v) hour12 = static_cast<int>(*v); break;
                case 'm': v = number(lo, hi); if (v) tm.tm_min = static_cast<int>(*v); break;
                case 's': v = number(lo, hi); if (v) tm.tm_sec = static_cast<int>(*v); break;
                case 'S':
                    v = number(n, n);
                    // The width sets the scale: "250" read by "SSS" is 250 / 1000 = 0.25.
                    if (v) fraction = static_cast<double>(*v) / std::pow(10.0, n);
                    break;
                case 'a':
                    if (text.compare(pos, locale_.am.size(), locale_.am) == 0) {
                        pos += locale_.am.size();
                        v = 0;
                    } else if (text.compare(pos, locale_.pm.size(), locale_.pm) == 0) {
                        pos += locale_.pm.size();
                        v = 1;
                        pm = true;
                    }
                    hasPeriod = true;
                    break;
                case 'E': {
                    auto w = word(n >= 4 ? locale_.weekdays : locale_.shortWeekdays);
                    // The weekday must be a known name, but it sets no calendar field and is not
                    // compared with the date.
                    if (w) v = *w;
                    break;
                }
                case 'Z':
                case 'x':
                case 'X': {
                    if (c == 'X' && pos < text.size() && text[pos] == 'Z') {
                        ++pos;
                        offset = 0;
                        v = 0;
                        break;
                    }
                    if (pos >= text.size() || (text[pos] != '+' && text[pos] != '-')) break;
                    int sign = text[pos++] == '-' ? -1 : 1;
                    auto hh = number(2, 2);
                    // The colon is optional whatever the letter count, so "+0530" and "+05:30"
                    // both give 19800.
                    if (pos < text.size() && text[pos] == ':') ++pos;
                    auto mm = number(2, 2);
                    if (hh && mm) {
                        offset = sign * (*hh * 3600 + *mm * 60);
                        v = 0;
                    }
                    break;
                }
                default: break;
            }
            if (!v) ok = false;
        },
        [&](const std::string& literal) {
            if (!ok) return;
            if (text.compare(pos, literal.size(), literal) != 0) ok = false;
            else pos += literal.size();
        });
    // Text left over after the pattern's end is refused as well.
    if (!ok || pos != text.size()) return std::nullopt;
    if (hour12 >= 0) {
        if (hour12 < 1 || hour12 > 12) return std::nullopt;
        // The remainder turns 12 into 0 before the afternoon is added: 12 AM gives 0, 12 PM gives
        // 12 and 3 PM gives 15. Without a period the hour counts as morning. An h field replaces
        // whatever H has read.
        tm.tm_hour = (hour12 % 12) + ((hasPeriod && pm) ? 12 : 0);
    }
    // Second 60 is let through for leap seconds: 10:00:60 becomes 10:01:00, but 23:59:60 moves to
    // the next day and fails the day check below.
    if (tm.tm_mon < 0 || tm.tm_mon > 11 || tm.tm_mday < 1 || tm.tm_mday > 31 || tm.tm_hour > 23 || tm.tm_min > 59 ||
        tm.tm_sec > 60)
        return std::nullopt;
    // timegm and mktime normalise the struct they are given, so they work on a copy and the fields
    // as read stay available for comparison.
    std::tm check = tm;
    double seconds;
    // An offset in the text takes precedence over the formatter's zone and is subtracted to reach
    // UTC: 12:00 at +05:30 is 43200 - 19800 = 23400, or 06:30 UTC.
    if (zone_ == Zone::utc || offset) {
        seconds = static_cast<double>(timegm(&check)) - static_cast<double>(offset.value_or(0));
    } else {
        // Lets mktime find out whether summer time applies; the 0 from the empty struct would
        // claim standard time.
        check.tm_isdst = -1;
        // mktime reads TZ, which Clock::setTimeZone guards; the breakdown is re-checked below.
        seconds = static_cast<double>(mktime(&check));
    }
    // Reject texts like "2023-02-30" that normalise to another day.
    if (check.tm_mday != tm.tm_mday || check.tm_mon != tm.tm_mon) return std::nullopt;
    return seconds + fraction;
}

}  // namespace platform
