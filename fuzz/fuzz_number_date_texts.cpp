// Number and date texts read back from storage and answers: the system's number reader, the
// millisecond time stamps built on it, the retry schedule's next-attempt text, the time stamp of
// an upload body and day texts. The text the system writes for a number it read reads back to the
// same text; a day that reads prints as the same text.
//
// Input: the first byte picks the date pattern of the last step (one of those the system prints);
// the rest is the text.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz/FuzzTarget.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/DateFormatter.h"
#include "tools/extensions/DateExtension.h"
#include "tools/extensions/NumberText.h"
#include "tools/transmission/JSONBuilder.h"
#include "tools/transmission/Transmittable.h"
#include "tools/vocabulary/ToolsExceptions.h"
#include <nlohmann/json.hpp>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool ready = [] {
        platform::Clock::installManual(1700000000.0);
        platform::Clock::setTimeZone("UTC");
        return true;
    }();
    (void)ready;
    if (size == 0) return 0;
    const std::string text = fuzz::text(data + 1, size - 1);

    if (const auto number = tools::NumberText::parse(text)) {
        // Fifteen significant digits: the text of a number reads back as a number with the same
        // text, except where rounding goes past the largest double.
        const std::string written = tools::NumberText::format(*number);
        if (const auto again = tools::NumberText::parse(written)) {
            if (tools::NumberText::format(*again) != written) std::abort();
        } else if (std::fabs(*number) < 1.79769313486231e308) {
            std::abort();
        }
    }
    if (tools::DateExtension::convertStringTimeStampToDouble(text) != tools::NumberText::parse(text)) std::abort();
    if (const auto date = tools::DateExtension::getTimeStamp(std::optional<std::string>(text))) {
        (void)tools::DateExtension::getTimeStampInMilliseconds(*date);
        (void)tools::DateExtension::long_(*date);
    }
    for (int64_t attempts : {int64_t{0}, int64_t{1}, tools::Transmittable::lastAttempts, int64_t{-1}})
        (void)tools::Transmittable::sharedInstance().isTransmittable("failed", attempts, text);
    try {
        const auto body = nlohmann::json::parse(tools::JSONBuilder::encryptedBody("data", "secret", "user", text));
        if (!body.at("timestamp").is_number()) std::abort();
    } catch (const tools::ToolsExceptions&) {
    }

    if (const auto day = tools::DateExtension::convertStringYYYYMMDDToDate(text)) {
        if (platform::DateFormatter("yyyy-MM-dd").string(day->secondsSince1970) != text) std::abort();
    }
    static const char* const patterns[] = {"yyyy-MM-dd HH:mm:ss Z", "yyyy/MM/dd HH:mm:ss", "yyyy-MM-dd h:mm:ss a",
                                           "dd.MMMM.yyyy", "yyyy-MM-dd", "HH:mm:ss", "EEE, dd MMM yyyy HH:mm:ss.SSS"};
    const platform::DateFormatter formatter(patterns[data[0] % (sizeof patterns / sizeof patterns[0])],
                                            (data[0] & 0x80) ? platform::DateFormatter::Zone::utc
                                                             : platform::DateFormatter::Zone::local);
    if (const auto seconds = formatter.date(text)) {
        if (!std::isfinite(*seconds)) std::abort();
        (void)formatter.string(*seconds);
    }
    return 0;
}
