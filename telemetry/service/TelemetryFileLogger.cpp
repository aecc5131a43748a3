#include "telemetry/service/TelemetryFileLogger.h"

#include <spdlog/logger.h>
#include <spdlog/sinks/basic_file_sink.h>

#include "platform/foundation/Bundle.h"
#include "platform/foundation/Console.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/SystemLog.h"

namespace telemetry {

namespace {
// Both destinations show the entry's time in the logger's date pattern "dd/MM/yyyy hh:mma", its
// level and its text.
constexpr const char* linePattern = "%d/%m/%Y %I:%M%p [%l] %v";
constexpr unsigned telemetryFileLoggerLogFileMode = 0600;
}  // namespace

TelemetryFileLogger::TelemetryFileLogger() : logger_(std::make_shared<spdlog::logger>("")) {}

TelemetryFileLogger::TelemetryFileLogger(std::shared_ptr<spdlog::logger> logger) : logger_(std::move(logger)) {}

void TelemetryFileLogger::debug(const std::function<std::optional<std::string>()>&, const std::string&,
                                const std::string&, int) {}

void TelemetryFileLogger::log(const std::string& text) {
    logger_->log(spdlog::source_loc{"TelemetryFileLogger.cpp", 81, "log"}, spdlog::level::debug, "{}", text);
}

std::filesystem::path TelemetryFileLogger::filePath() {
    return platform::FileManager::documentsDirectory() / fileName;
}

std::shared_ptr<TelemetryFileLogger> TelemetryFileLogger::buildTelemetryFileLogger() {
    const auto level = static_cast<spdlog::level::level_enum>(4);
    auto logger = std::make_shared<spdlog::logger>(identifier);
    logger->set_level(spdlog::level::trace);

    auto systemLog = platform::SystemLog::makeSink();
    systemLog->set_level(level);
    systemLog->set_pattern(linePattern);
    logger->sinks().push_back(systemLog);

    const auto path = filePath();
    // The file exists, owner-only, before the destination opens it.
    if (!platform::FileManager::fileExists(path)) platform::FileManager::append(path, "", telemetryFileLoggerLogFileMode);
    try {
        auto file = std::make_shared<spdlog::sinks::basic_file_sink_mt>(path.string(), false);
        file->set_level(level);
        file->set_pattern(linePattern);
        logger->sinks().push_back(file);
    } catch (const std::exception& e) {
        platform::Console::logger("Telemetry")->info("{}", std::string("cannot open ") + path.string() + ": " + e.what());
    }
    platform::Console::logger("Telemetry")->info("{}", "TelemetrySDK is logging to file: " + path.string());

    // The start-up description goes to every destination whatever their level.
    const std::string details =
        std::string("corvane ") + platform::Bundle::version() + ", logger \"" + identifier + "\" started";
    spdlog::details::log_msg entry(spdlog::source_loc{}, identifier, spdlog::level::info, details);
    for (auto& sink : logger->sinks()) {
        sink->log(entry);
        sink->flush();
    }
    return std::make_shared<TelemetryFileLogger>(std::move(logger));
}

}  // namespace telemetry
