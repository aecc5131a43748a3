/*
 * Turns moments, held as seconds since 1970 in a double, into timestamp and date texts and back.
 * Numbers pass through NumberText in both directions, so even a whole timestamp ends in ".0". The
 * helper utc serves the UTC date texts, while toString and convertStringYYYYMMDDToDate work in the
 * local zone, so the two groups can name different days for one moment. Absent or unreadable input
 * comes back as an empty optional.
 */
#include "tools/extensions/DateExtension.h"

#include <cmath>

#include "platform/foundation/Clock.h"
#include "platform/foundation/Console.h"
#include "platform/foundation/DateFormatter.h"
#include "tools/extensions/NumberText.h"

namespace tools {

namespace {

using platform::DateFormatter;

std::string utc(const char* pattern, double seconds) {
    return DateFormatter(pattern, DateFormatter::Zone::utc).string(seconds);
}

// How a moment reads in the console lines.
std::string describe(double seconds) { return DateFormatter("yyyy-MM-dd HH:mm:ss Z", DateFormatter::Zone::utc).string(seconds); }

}  // namespace

double DateExtension::millesecond(const platform::Date& date) { return date.secondsSince1970 * 1000.0; }

double DateExtension::getTimeStampInMillisecondsDouble() { return platform::Clock::nowSeconds() * 1000.0; }

std::string DateExtension::getTimeStampInMilliseconds() {
    // NumberText keeps 15 digits, which leaves a 13-digit millisecond count two decimals.
    return NumberText::format(getTimeStampInMillisecondsDouble());
}

std::string DateExtension::getTimeStampInMillisecondsRounded() {
    return NumberText::format(std::round(getTimeStampInMillisecondsDouble()));
}

// Counts seconds, while the overload taking a text expects milliseconds: feeding it "1526000000.0"
// from here would give a day in January 1970.
std::string DateExtension::getTimeStamp() { return NumberText::format(std::round(platform::Clock::nowSeconds())); }

std::optional<std::string> DateExtension::getTimeStampInMilliseconds(const std::optional<platform::Date>& fromDate) {
    if (!fromDate) return std::nullopt;
    return NumberText::format(millesecond(*fromDate));
}

std::optional<double> DateExtension::convertStringTimeStampToDouble(const std::optional<std::string>& fromTimeStamp) {
    if (!fromTimeStamp) return std::nullopt;
    // An absent text and an unreadable one give the same empty result, so the caller cannot tell
    // them apart.
    return NumberText::parse(*fromTimeStamp);
}

std::optional<platform::Date> DateExtension::getTimeStamp(const std::optional<std::string>& fromMilliseconds) {
    auto millis = convertStringTimeStampToDouble(fromMilliseconds);
    if (!millis) return std::nullopt;
    return platform::Date{*millis / 1000.0};
}

std::string DateExtension::getTimeStampInMillisecondsByAdding(int64_t theseSeconds) {
    auto log = platform::Console::logger("Tools");
    log->info("{}", "now => " + describe(platform::Clock::nowSeconds()));
    // Integer division drops part seconds: 1999 adds 1 second, while 999 and -999 add none.
    const int64_t seconds = theseSeconds / 1000;  // the argument counts milliseconds
    // The clock is read a second time, so the result can be based on a moment slightly later than
    // the "now" logged above.
    const platform::Date next{platform::Clock::nowSeconds() + static_cast<double>(seconds)};
    log->info("{}", "nextAttempt => " + describe(next.secondsSince1970) + " (which is now + " + std::to_string(seconds) +
                        " seconds)");
    // next is a real date, so the optional overload returns a text and the dereference cannot
    // fail.
    std::string text = *getTimeStampInMilliseconds(next);
    log->info("{}", "nextAttemptMilliseconds => " + text);
    return text;
}

std::string DateExtension::short_(const platform::Date& date) { return utc("yyyy/MM/dd", date.secondsSince1970); }

std::string DateExtension::time(const platform::Date& date) { return utc("HH:mm:ss", date.secondsSince1970); }

std::string DateExtension::long_(const platform::Date& date) { return utc("yyyy/MM/dd HH:mm:ss", date.secondsSince1970); }

std::string DateExtension::dateFormat(double seconds) { return utc("yyyy/MM/dd HH:mm:ss", seconds); }

std::string DateExtension::toString() {
    return DateFormatter(DefaultFormat, DateFormatter::Zone::local).string(platform::Clock::nowSeconds());
}

std::optional<platform::Date> DateExtension::convertStringYYYYMMDDToDate(const std::string& withDateString_YYYYMMDD) {
    // Month, not minute: "yyyy-mm-dd" would read the middle field as minutes.
    const DateFormatter formatter("yyyy-MM-dd", DateFormatter::Zone::local);
    // The same formatter writes the parsed moment back, and the two texts must be equal. This also
    // refuses short forms: "2018-2-3" would come back as "2018-02-03".
    auto seconds = formatter.date(withDateString_YYYYMMDD);
    // A day the month does not have (2018-02-30) would roll over; it does not match.
    if (!seconds || formatter.string(*seconds) != withDateString_YYYYMMDD) return std::nullopt;
    return platform::Date{*seconds};
}

}  // namespace tools
