/*
 * Keeps the process's one installed manager in a mutex-guarded pointer, null until install() is
 * called, and registers a reset that puts null back.
 */
#include "app/debuginfo/DebugInfoManagerInterface.h"

#include <mutex>

#include "platform/testing/TestEnvironment.h"

namespace app {

namespace {
std::mutex debugInfoManagerMutex;
std::shared_ptr<DebugInfoManagerInterface> debugInfoManagerInstalled;
const bool debugInfoManagerResetRegistered = [] {
    platform::SingletonResets::add("app.DebugInfoManagerInterface", [] { DebugInfoManagerInterface::install(nullptr); });
    return true;
}();
}  // namespace

std::shared_ptr<DebugInfoManagerInterface> DebugInfoManagerInterface::shared() {
    (void)debugInfoManagerResetRegistered;
    std::lock_guard lock(debugInfoManagerMutex);
    // The caller gets its own reference, so a later install() cannot destroy the manager while it
    // is being used.
    return debugInfoManagerInstalled;
}

void DebugInfoManagerInterface::install(std::shared_ptr<DebugInfoManagerInterface> manager) {
    std::lock_guard lock(debugInfoManagerMutex);
    debugInfoManagerInstalled = std::move(manager);
}

}  // namespace app
