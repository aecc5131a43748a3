#pragma once
#include <functional>
#include <optional>
#include <string>

namespace telemetry {

// The trip recorder's logger interface.
class TelemetryLoggerDelegate {
public:
    virtual ~TelemetryLoggerDelegate() = default;
    // `message` is evaluated only by a logger that writes it.
    virtual void debug(const std::function<std::optional<std::string>()>& message, const std::string& functionName,
                       const std::string& fileName, int lineNumber) = 0;
    virtual void log(const std::string& text) = 0;
};

}  // namespace telemetry
