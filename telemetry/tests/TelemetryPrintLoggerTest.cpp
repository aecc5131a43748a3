/*
 * Checks that the print logger puts each message on the console as one unformatted line, in call
 * order, without the function, file and line number given to `debug`.
 */
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/foundation/Console.h"
#include "telemetry/service/TelemetryPrintLogger.h"

namespace telemetry {
namespace {

TEST(TelemetryPrintLogger, WritesEachMessageAsOneLineWithoutItsOrigin) {
    platform::Console::Capture console;
    TelemetryPrintLogger logger;
    int evaluations = 0;
    logger.log("abc");
    logger.debug(
        [&]() -> std::optional<std::string> {
            ++evaluations;
            return "100% {} done";
        },
        "function()", "File.cpp", 7);
    // A closure that yields no text still produces a line, the fixed `absentMessage`.
    logger.debug([]() -> std::optional<std::string> { return std::nullopt; }, "f", "g", 1);
    EXPECT_EQ(evaluations, 1);
    EXPECT_EQ(console.lines(), (std::vector<std::string>{"abc", "100% {} done", TelemetryPrintLogger::absentMessage}));
}

}  // namespace
}  // namespace telemetry
