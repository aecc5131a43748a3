/*
 * Appends stamped lines to day files through one shared instance. The text overload of write
 * builds the path and the line, then takes one of two routes: an existing file goes to the byte
 * overload, a missing one to a step that makes the folder and appends. Write failures go to the
 * console and are not returned to the caller. loggerMutex guards the creation and removal of the
 * instance, not the writing.
 */
#include "tools/logging/Logger.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <unistd.h>

#include "platform/foundation/Clock.h"
#include "platform/foundation/Console.h"
#include "platform/foundation/DateFormatter.h"
#include "platform/foundation/FileManager.h"
#include "platform/testing/TestEnvironment.h"
#include "tools/extensions/NumberText.h"

namespace tools {

namespace {
std::mutex loggerMutex;
std::unique_ptr<Logger> loggerInstance;
const bool loggerResetRegistered = [] {
    platform::SingletonResets::add("tools.Logger", [] { Logger::resetForTests(); });
    return true;
}();
void loggerConsole(const std::string& line) { platform::Console::logger("Tools")->info("{}", line); }
constexpr unsigned logFileMode = 0600;
}  // namespace

// The reference is valid until resetForTests destroys the instance, so it must not be kept across
// a reset.
Logger& Logger::sharedInstance() {
    (void)loggerResetRegistered;
    std::lock_guard lock(loggerMutex);
    // std::make_unique could not reach the protected constructor, hence the plain new.
    if (!loggerInstance) loggerInstance.reset(new Logger());
    return *loggerInstance;
}

void Logger::resetForTests() {
    std::lock_guard lock(loggerMutex);
    loggerInstance.reset();
}

Logger::Logger() : app(&platform::Application::sharedApplication()) {}

std::string Logger::getBackgroundTimeRemaining() {
    return NumberText::format(app->backgroundTimeRemaining()) + " seconds";
}

std::string Logger::getBackgroundStatus() {
    using Status = platform::DeviceState::BackgroundRefreshStatus;
    // The numbers in these texts are fixed words, not read from the enum. Any status other than
    // the two named cases reads as unavailable.
    switch (app->backgroundRefreshStatus()) {
        case Status::denied:
            return "raw value 1 explicitly disabled by the user for this application";
        case Status::available:
            return "raw value 2 enabled for this application";
        default:
            return "raw value 0 unavailable on this system due to device configuration";
    }
}

void Logger::writeTelemetryPos(const std::string& message) { write(message, "_TelemetryPOs.txt"); }

void Logger::writeQa(const std::string& message) { write(message, "_QA.txt"); }

void Logger::write(const std::string& thisMessage, const std::string& toFileWithExtension) {
    auto folder = getLoggerPath();
    // With English month names, "_QA.txt" on 11 May 2018 gives "11.May.2018_QA.txt".
    auto file = folder / (getFileName() + toFileWithExtension);
    std::string line = "[" + getPresentTime() + "] " + thisMessage + "\n";
    if (platform::FileManager::fileExists(file)) {
        write(std::vector<uint8_t>(line.begin(), line.end()), file);
        return;
    }
    // Create-and-append: two writers of a day's first line both keep their line, where writing
    // the file whole would let the later rename drop the earlier one.
    auto error = platform::FileManager::createDirectory(folder, false);
    // The folder is tested instead of the error, so the line is still written if the folder exists
    // despite a failed create. The result of the append then replaces the folder's error.
    if (platform::FileManager::isDirectory(folder)) error = platform::FileManager::append(file, line, logFileMode);
    if (error) loggerConsole(*error);
    loggerConsole("File is created now it should log");
}

std::filesystem::path Logger::getLoggerPath() { return platform::FileManager::documentsDirectory() / "Logs"; }

std::string Logger::getPresentTime() {
    // The hour runs on a twelve-hour clock, so the "a" field is needed to tell morning from
    // evening.
    return platform::DateFormatter("yyyy-MM-dd h:mm:ss a").string(platform::Clock::nowSeconds());
}

std::string Logger::getFileName() {
    return platform::DateFormatter("dd.MMMM.yyyy").string(platform::Clock::nowSeconds());
}

bool Logger::deleteLogs() {
    auto folder = getLoggerPath();
    // A missing folder counts as a failure, so a second call straight after a successful one
    // returns false unless a line was logged in between.
    if (!platform::FileManager::fileExists(folder)) {
        loggerConsole("cannot remove " + folder.string() + ": no such folder");
        return false;
    }
    if (auto error = platform::FileManager::removeItem(folder)) {
        loggerConsole(*error);
        return false;
    }
    return true;
}

void Logger::write(const std::vector<uint8_t>& thisData, const std::filesystem::path& toFileAtPath) {
    // A link planted in the day file's place is refused, never followed.
    std::string error;
    int fd = platform::FileManager::openForAppend(toFileAtPath, logFileMode, false, error);
    if (fd < 0) {
        loggerConsole(error);
        return;
    }
    // ::write may take fewer bytes than offered, so the loop goes on from done: if 60 of 100 bytes
    // are taken, the next call offers the last 40.
    std::size_t done = 0;
    while (done < thisData.size()) {
        ssize_t n = ::write(fd, thisData.data() + done, thisData.size() - done);
        // A signal arrived before any byte was written; done has not moved, so the same bytes are
        // offered again.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            loggerConsole("cannot write " + toFileAtPath.string() + ": " + std::strerror(errno));
            // Leaves only the loop, so the descriptor is still closed below. Bytes already written
            // stay in the file.
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    ::close(fd);
}

}  // namespace tools
