/*
 * Holds the installed trip-recording manager in one mutex-guarded shared pointer: install()
 * replaces it, null included, and shared() hands the caller its own reference, or null while none
 * is installed.
 */
#include "app/managers/TelemetryManagerInterface.h"

#include <mutex>

#include "platform/testing/TestEnvironment.h"

namespace app {

namespace {
std::mutex telemetryManagerMutex;
std::shared_ptr<TelemetryManagerInterface> telemetryManagerInstalled;
// Static initialisation only puts the lambda on the reset list; running it later uninstalls the
// manager.
const bool telemetryManagerResetRegistered = [] {
    platform::SingletonResets::add("app.TelemetryManagerInterface", [] { TelemetryManagerInterface::install(nullptr); });
    return true;
}();
}  // namespace

std::shared_ptr<TelemetryManagerInterface> TelemetryManagerInterface::shared() {
    (void)telemetryManagerResetRegistered;
    std::lock_guard lock(telemetryManagerMutex);
    return telemetryManagerInstalled;
}

void TelemetryManagerInterface::install(std::shared_ptr<TelemetryManagerInterface> manager) {
    std::lock_guard lock(telemetryManagerMutex);
    telemetryManagerInstalled = std::move(manager);
}

}  // namespace app
