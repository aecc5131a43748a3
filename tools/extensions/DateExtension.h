#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "platform/foundation/Date.h"

namespace tools {

// Millisecond timestamps, timestamp texts and UTC date texts. Timestamp texts use NumberText.
// Most operations work on "now" of the platform clock; those that take a date say so.
class DateExtension {
public:
    static constexpr const char* DefaultFormat = "yyyy/MM/dd HH:mm:ss";
    static constexpr const char* DefaultZone = "UTC";

    // The date's milliseconds since 1970, fraction kept.
    static double millesecond(const platform::Date& date);
    static double getTimeStampInMillisecondsDouble();
    static std::string getTimeStampInMilliseconds();
    static std::string getTimeStampInMillisecondsRounded();
    // Whole seconds since 1970, halves away from zero.
    static std::string getTimeStamp();
    static std::optional<std::string> getTimeStampInMilliseconds(const std::optional<platform::Date>& fromDate);
    static std::optional<double> convertStringTimeStampToDouble(const std::optional<std::string>& fromTimeStamp);
    static std::optional<platform::Date> getTimeStamp(const std::optional<std::string>& fromMilliseconds);
    // Now plus theseSeconds milliseconds, cut to whole seconds toward zero, as millisecond text.
    static std::string getTimeStampInMillisecondsByAdding(int64_t theseSeconds);

    // The date's UTC texts "yyyy/MM/dd", "HH:mm:ss" and "yyyy/MM/dd HH:mm:ss" (short_ and long_
    // carry an underscore because short and long are C++ keywords).
    static std::string short_(const platform::Date& date);
    static std::string time(const platform::Date& date);
    static std::string long_(const platform::Date& date);
    // "yyyy/MM/dd HH:mm:ss" in UTC of a count of seconds since 1970.
    static std::string dateFormat(double seconds);
    // Now in DefaultFormat in the local time zone.
    static std::string toString();
    // A "yyyy-MM-dd" text at local midnight; nothing when it does not match.
    static std::optional<platform::Date> convertStringYYYYMMDDToDate(const std::string& withDateString_YYYYMMDD);
};

}  // namespace tools
