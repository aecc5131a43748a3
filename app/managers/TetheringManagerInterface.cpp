/*
 * Keeps the process-wide tag-link manager as a shared pointer that install() swaps and shared()
 * copies, both under one mutex; a registered reset puts null back.
 */
#include "app/managers/TetheringManagerInterface.h"

#include <mutex>

#include "platform/testing/TestEnvironment.h"

namespace app {

namespace {
std::mutex tetheringManagerMutex;
std::shared_ptr<TetheringManagerInterface> tetheringManagerInstalled;
const bool tetheringManagerResetRegistered = [] {
    platform::SingletonResets::add("app.TetheringManagerInterface", [] { TetheringManagerInterface::install(nullptr); });
    return true;
}();
}  // namespace

std::shared_ptr<TetheringManagerInterface> TetheringManagerInterface::shared() {
    (void)tetheringManagerResetRegistered;
    std::lock_guard lock(tetheringManagerMutex);
    return tetheringManagerInstalled;
}

void TetheringManagerInterface::install(std::shared_ptr<TetheringManagerInterface> manager) {
    std::lock_guard lock(tetheringManagerMutex);
    // Lets go of the former manager while the mutex is held, so a manager's destructor must not
    // call shared() or install().
    tetheringManagerInstalled = std::move(manager);
}

}  // namespace app
