#include "tools/session/SessionStoreProvider.h"

#include <mutex>

#include "platform/testing/TestEnvironment.h"
#include "tools/session/UserDefaultsEnvironmentStore.h"
#include "tools/session/UserDefaultsServiceStateStore.h"
#include "tools/session/UserDefaultsUserSessionStore.h"

namespace tools {

namespace {
std::mutex mutex;
std::unique_ptr<UserSessionStore> userSessionStore;
std::unique_ptr<EnvironmentStore> environmentStore;
std::unique_ptr<ServiceStateStore> serviceStateStore;

// The stores hold the standard user defaults, which the test environment replaces.
const bool resetRegistered = [] {
    platform::SingletonResets::add("tools.SessionStoreProvider", [] { SessionStoreProvider::resetForTests(); });
    return true;
}();
}  // namespace

UserSessionStore& SessionStoreProvider::getUserStore() {
    (void)resetRegistered;
    std::lock_guard lock(mutex);
    if (!userSessionStore) userSessionStore = std::make_unique<UserDefaultsUserSessionStore>();
    return *userSessionStore;
}

EnvironmentStore& SessionStoreProvider::getEnvironmentStore() {
    std::lock_guard lock(mutex);
    if (!environmentStore) environmentStore = std::make_unique<UserDefaultsEnvironmentStore>();
    return *environmentStore;
}

ServiceStateStore& SessionStoreProvider::getServiceStateStore() {
    std::lock_guard lock(mutex);
    if (!serviceStateStore) serviceStateStore = std::make_unique<UserDefaultsServiceStateStore>();
    return *serviceStateStore;
}

void SessionStoreProvider::resetForTests() {
    std::lock_guard lock(mutex);
    userSessionStore.reset();
    environmentStore.reset();
    serviceStateStore.reset();
}

}  // namespace tools
