#pragma once
#include <filesystem>
#include <memory>
#include <string>

#include "telemetry/service/TelemetryLoggerDelegate.h"

namespace spdlog {
class logger;
}

namespace telemetry {

// A logging-library logger serving as the recorder's logger: debug() is dropped, log() writes a
// debug-level entry. buildTelemetryFileLogger() makes one with a system-log and a file destination.
class TelemetryFileLogger : public TelemetryLoggerDelegate {
public:
    static constexpr const char* identifier = "TelemetryLogger";
    static constexpr const char* systemLogIdentifier = "TelemetrySDK.systemLog";
    static constexpr const char* fileLogIdentifier = "TelemetrySDK.fileLog";
    static constexpr const char* fileName = "telemetry-sdk.log";

    // A logger with the library's default identifier and no destination of its own.
    TelemetryFileLogger();
    explicit TelemetryFileLogger(std::shared_ptr<spdlog::logger> logger);

    void debug(const std::function<std::optional<std::string>()>& message, const std::string& functionName,
               const std::string& fileName, int lineNumber) override;
    void log(const std::string& text) override;

    // Identifier "TelemetryLogger"; destinations: the system log and <documents>/telemetry-sdk.log
    // (created 0600), both at the library's level of raw value 4.
    static std::shared_ptr<TelemetryFileLogger> buildTelemetryFileLogger();
    static std::filesystem::path filePath();

    spdlog::logger& logger() { return *logger_; }

private:
    std::shared_ptr<spdlog::logger> logger_;
};

}  // namespace telemetry
