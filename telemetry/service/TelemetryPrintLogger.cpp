/*
 * Writes recorder messages to the console's "Telemetry" logger; log() wraps its text as a message
 * and goes through debug(), so both share one output path.
 */
#include "telemetry/service/TelemetryPrintLogger.h"

#include "platform/foundation/Console.h"

namespace telemetry {

void TelemetryPrintLogger::debug(const std::function<std::optional<std::string>()>& message, const std::string&,
                                 const std::string&, int) {
    // An empty function counts as no message and gives the absent text.
    const auto text = message ? message() : std::nullopt;
    platform::Console::logger("Telemetry")->info("{}", text.value_or(absentMessage));
}

void TelemetryPrintLogger::log(const std::string& text) {
    debug([&text]() -> std::optional<std::string> { return text; }, "log", "TelemetryPrintLogger.cpp", 20);
}

}  // namespace telemetry
