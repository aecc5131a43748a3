/*
 * Keeps one process-wide record of the key the reporter was started with. The object is built on
 * the first call of shared() and dropped by a reset that SingletonResets runs between tests. One
 * mutex guards the instance pointer, another inside the object guards the key.
 */
#include "platform/sdk/CrashReporter.h"

#include <memory>

#include "platform/testing/TestEnvironment.h"

namespace platform {

namespace {
std::mutex crashReporterMutex;
std::unique_ptr<CrashReporter> crashReporterInstance;
const bool crashReporterResetRegistered = [] {
    SingletonResets::add("platform.CrashReporter", [] { CrashReporter::resetForTests(); });
    return true;
}();
}  // namespace

CrashReporter& CrashReporter::shared() {
    (void)crashReporterResetRegistered;
    std::lock_guard lock(crashReporterMutex);
    if (!crashReporterInstance) crashReporterInstance = std::make_unique<CrashReporter>();
    return *crashReporterInstance;
}

void CrashReporter::resetForTests() {
    std::lock_guard lock(crashReporterMutex);
    // Destroys the object, so a reference taken from shared() before a reset must not be used
    // after it.
    crashReporterInstance.reset();
}

void CrashReporter::startWithAPIKey(const std::string& apiKey) {
    std::lock_guard lock(mutex_);
    apiKey_ = apiKey;
}

bool CrashReporter::isStarted() const {
    std::lock_guard lock(mutex_);
    // Started means that a key was given, whatever its text.
    return apiKey_.has_value();
}

std::optional<std::string> CrashReporter::apiKey() const {
    std::lock_guard lock(mutex_);
    return apiKey_;
}

}  // namespace platform
