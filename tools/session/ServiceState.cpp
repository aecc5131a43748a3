/*
 * Creates service states from checked arguments or from an archive, and writes them back under the
 * same keys. Construction stamps the current time as the last update unless the caller supplies
 * one, whereas unarchiving never does.
 */
#include "tools/session/ServiceState.h"

#include "tools/extensions/DateExtension.h"
#include "tools/vocabulary/ToolsExceptions.h"

namespace tools {

namespace {
// Turns an absent key into an exception but lets an empty one through.
std::string serviceStateRequired(std::optional<std::string> key) {
    if (!key) throw ToolsExceptions(ToolsExceptions::Session, "key cannot be nil");
    return std::move(*key);
}
double serviceStateRequired(std::optional<double> value, const char* name) {
    if (!value) throw ToolsExceptions(ToolsExceptions::Session, std::string(name) + " cannot be nil");
    return *value;
}
double nowMillis() { return DateExtension::getTimeStampInMillisecondsDouble(); }
}  // namespace

// A state made from a key alone has time stamp 0 but a current last update.
ServiceState::ServiceState(std::optional<std::string> key)
    : key_(serviceStateRequired(std::move(key))), timestamp_(0.0), lastUpdated_(nowMillis()) {}

ServiceState::ServiceState(std::optional<std::string> key, std::optional<double> timestamp) {
    key_ = serviceStateRequired(std::move(key));
    timestamp_ = serviceStateRequired(timestamp, "timestamp");
    lastUpdated_ = nowMillis();
}

ServiceState::ServiceState(std::optional<std::string> key, std::optional<double> timestamp,
                           std::optional<double> lastUpdated) {
    // The checks run in parameter order, so with both times absent the message names "timestamp".
    key_ = serviceStateRequired(std::move(key));
    timestamp_ = serviceStateRequired(timestamp, "timestamp");
    lastUpdated_ = serviceStateRequired(lastUpdated, "lastUpdated");
}

ServiceState::ServiceState(const platform::KeyedUnarchiver& coder) {
    key_ = coder.decodeString("key").value_or("");
    timestamp_ = coder.decodeDouble("timestamp").value_or(0.0);
    // A missing entry becomes 0 rather than the current time, so an incomplete archive doesn't
    // look freshly updated.
    lastUpdated_ = coder.decodeDouble("lastUpdated").value_or(0.0);
}

// Writes through the accessors, so an absent field is archived as "" or 0.
void ServiceState::encode(platform::KeyedArchiver& coder) const {
    coder.encodeObject("key", thisKey());
    coder.encodeDouble("timestamp", thisTimestamp());
    coder.encodeDouble("lastUpdated", thisLastUpdated());
}

}  // namespace tools
