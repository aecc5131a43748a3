#pragma once
#include <optional>
#include <string>

#include "platform/foundation/KeyedArchiver.h"
#include "platform/foundation/KeyedUnarchiver.h"

namespace tools {

// One named piece of service state with its creator's time stamp and the time of its last
// update (milliseconds since 1970). Archived into the user defaults under its key.
class ServiceState : public platform::KeyedArchiving {
public:
    static constexpr const char* archiveName = "Tools.ServiceState";

    // Each throws ToolsExceptions Session naming the first absent argument
    // ("key cannot be nil", "timestamp cannot be nil", "lastUpdated cannot be nil").
    explicit ServiceState(std::optional<std::string> key);
    ServiceState(std::optional<std::string> key, std::optional<double> timestamp);
    ServiceState(std::optional<std::string> key, std::optional<double> timestamp, std::optional<double> lastUpdated);
    // Reads an archived state; missing or wrongly typed entries read as "" or 0.
    explicit ServiceState(const platform::KeyedUnarchiver& coder);

    std::string thisKey() const { return key_.value_or(""); }
    double thisTimestamp() const { return timestamp_.value_or(0); }
    double thisLastUpdated() const { return lastUpdated_.value_or(0); }
    void setThisKey(std::string value) { key_ = std::move(value); }
    void setThisTimestamp(double value) { timestamp_ = value; }
    void setThisLastUpdated(double value) { lastUpdated_ = value; }

    std::string archiveClassName() const override { return archiveName; }
    void encode(platform::KeyedArchiver& coder) const override;

private:
    std::optional<std::string> key_;
    std::optional<double> timestamp_;
    std::optional<double> lastUpdated_;
};

}  // namespace tools
