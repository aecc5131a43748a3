#pragma once
#include <functional>
#include <optional>
#include <string>

#include "telemetry/service/TelemetryLoggerDelegate.h"

namespace telemetry {

// The recorder's logger that writes each message to the console as one line.
class TelemetryPrintLogger : public TelemetryLoggerDelegate {
public:
    // Text written for a message that yields none.
    static constexpr const char* absentMessage = "nil";

    TelemetryPrintLogger() = default;

    // Evaluates the message once and writes it; the origin is not written.
    void debug(const std::function<std::optional<std::string>()>& message, const std::string& functionName,
               const std::string& fileName, int lineNumber) override;
    void log(const std::string& text) override;
};

}  // namespace telemetry
