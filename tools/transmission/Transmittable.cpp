/*
 * Decides whether a stored upload record may be sent now and, after a failed send, what status,
 * attempt count and next-attempt time it gets. The two halves meet in the record: the time text
 * written by evaluateAttempts is what isTransmittable later parses and compares with the clock.
 * Status is checked first, then the count, then the time.
 */
#include "tools/transmission/Transmittable.h"

#include "platform/foundation/Clock.h"
#include "platform/foundation/Console.h"
#include "platform/foundation/DateFormatter.h"
#include "tools/extensions/DateExtension.h"
#include "tools/extensions/NumberText.h"
#include "tools/vocabulary/TransmissionAttempts.h"
#include "tools/vocabulary/TransmissionStatus.h"

namespace tools {

namespace {

std::string dateText(double seconds) {
    return platform::DateFormatter("yyyy-MM-dd HH:mm:ss Z", platform::DateFormatter::Zone::utc).string(seconds);
}

}  // namespace

Transmittable& Transmittable::sharedInstance() {
    static Transmittable instance;  // made once, even when threads ask together
    return instance;
}

// The earlier-failure count picks the wait: 0 takes the first and gives count 1, 10 takes the
// eleventh and gives 11. From 11 on, or for a negative count, no wait is left, so the record
// becomes rejected with count 12 and the present time.
std::tuple<std::string, int64_t, std::string> Transmittable::evaluateAttempts(int64_t forAttempts) const {
    const auto waits = caseCount(TransmissionAttempts{});
    if (forAttempts >= 0 && forAttempts < waits) {
        const int64_t wait = rawValue(static_cast<TransmissionAttempts>(forAttempts));
        return {rawValue(TransmissionStatus::failed), forAttempts + 1,
                DateExtension::getTimeStampInMillisecondsByAdding(wait)};
    }
    return {rawValue(TransmissionStatus::rejected), lastAttempts, DateExtension::getTimeStampInMilliseconds()};
}

bool Transmittable::isTransmittable(const std::string& thisStatus, int64_t withAttempts,
                                    const std::optional<std::string>& andNextAttempt) const {
    if (!isStatusAdequate(thisStatus)) return false;
    return isAttemptable(withAttempts, andNextAttempt);
}

bool Transmittable::isStatusAdequate(const std::string& thisStatus) const {
    return thisStatus == rawValue(TransmissionStatus::failed) || thisStatus == rawValue(TransmissionStatus::local);
}

// A count of 0 is due at once, whatever the next-attempt text holds. Counts 1 to 12 depend on the
// time; others are refused.
bool Transmittable::isAttemptable(int64_t withAttempts, const std::optional<std::string>& andNextAttempt) const {
    if (withAttempts == 0) return true;
    if (withAttempts >= 1 && withAttempts <= lastAttempts) return isTimeToAttempt(andNextAttempt);
    return false;
}

bool Transmittable::isTimeToAttempt(const std::optional<std::string>& andNextAttempt) const {
    const double nowMillis = platform::Clock::nowMillis();
    // An absent or unreadable time means not due, so such a record is held back rather than sent
    // at every round.
    if (!andNextAttempt) return false;
    auto millis = NumberText::parse(*andNextAttempt);
    if (!millis) return false;
    platform::Console::logger("Tools")->info("{}", "------> isTimeToAttempt : nowDate " + dateText(nowMillis / 1000.0) +
                                                       ", nextAttemptDate " + dateText(*millis / 1000.0));
    // Compared in milliseconds: a next attempt equal to now is not due yet.
    return *millis < nowMillis;
}

}  // namespace tools
