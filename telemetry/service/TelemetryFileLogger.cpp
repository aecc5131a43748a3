#include "telemetry/service/TelemetryFileLogger.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <unistd.h>

#include <spdlog/logger.h>
#include <spdlog/sinks/base_sink.h>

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

// The file destination over a descriptor the logger opened itself: a sink that opens by name
// would follow a link planted in the file's place.
class TelemetryLogFileSink final : public spdlog::sinks::base_sink<std::mutex> {
public:
    explicit TelemetryLogFileSink(int fd) : fd_(fd) {}
    ~TelemetryLogFileSink() override { ::close(fd_); }

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
        spdlog::memory_buf_t line;
        formatter_->format(msg, line);
        const char* next = line.data();
        std::size_t left = line.size();
        while (left > 0) {
            const ssize_t written = ::write(fd_, next, left);
            if (written < 0 && errno == EINTR) continue;
            if (written <= 0) return;  // a full disk loses this line, never the logger
            next += written;
            left -= static_cast<std::size_t>(written);
        }
    }
    // Every line goes straight to the descriptor: nothing is held back.
    void flush_() override {}

private:
    int fd_;
};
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
    // Owner-only from its creation; a link in its place is refused, never followed.
    std::string error;
    const int fd = platform::FileManager::openForAppend(path, telemetryFileLoggerLogFileMode, true, error);
    if (fd < 0) {
        platform::Console::logger("Telemetry")->info("{}", error);
    } else {
        auto file = std::make_shared<TelemetryLogFileSink>(fd);
        file->set_level(level);
        file->set_pattern(linePattern);
        logger->sinks().push_back(file);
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
