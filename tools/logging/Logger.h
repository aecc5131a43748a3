#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/application/Application.h"

namespace tools {

// Appends timestamped lines to per-day files in the documents' "Logs" folder, one file per day
// and kind ("dd.MMMM.yyyy" + suffix, local time), and describes the application's background state.
class Logger {
public:
    static Logger& sharedInstance();
    static void resetForTests();
    virtual ~Logger() = default;

    platform::Application* app;

    virtual std::string getBackgroundTimeRemaining();
    virtual std::string getBackgroundStatus();
    virtual void writeTelemetryPos(const std::string& message);
    virtual void writeQa(const std::string& message);
    // "[" + local time + "] " + message + line feed, appended to the day file of `toFileWithExtension`.
    virtual void write(const std::string& thisMessage, const std::string& toFileWithExtension);
    virtual std::filesystem::path getLoggerPath();
    virtual std::string getPresentTime();
    // Removes the whole "Logs" folder, the other writers' day logs too.
    virtual bool deleteLogs();
    virtual std::string getFileName();
    // Appends to an existing file only.
    virtual void write(const std::vector<uint8_t>& thisData, const std::filesystem::path& toFileAtPath);

protected:
    Logger();
};

}  // namespace tools
