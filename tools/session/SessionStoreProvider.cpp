/*
 * Creates the user-defaults-backed stores lazily and shares them across the process. One mutex
 * guards creation, lookup and reset, but callers use the returned reference after the lock is
 * released.
 */
#include "tools/session/SessionStoreProvider.h"

#include <mutex>

#include "platform/testing/TestEnvironment.h"
#include "tools/session/UserDefaultsEnvironmentStore.h"
#include "tools/session/UserDefaultsServiceStateStore.h"
#include "tools/session/UserDefaultsUserSessionStore.h"

namespace tools {

namespace {
// std::mutex and an empty std::unique_ptr are constant-initialized, so this state is ready before
// dynamic initializers run.
std::mutex sessionStoreProviderMutex;
std::unique_ptr<UserSessionStore> userSessionStore;
std::unique_ptr<EnvironmentStore> environmentStore;
std::unique_ptr<ServiceStateStore> serviceStateStore;

// The stores hold the standard user defaults, which the test environment replaces.
const bool sessionStoreProviderResetRegistered = [] {
    platform::SingletonResets::add("tools.SessionStoreProvider", [] { SessionStoreProvider::resetForTests(); });
    return true;
}();
}  // namespace

UserSessionStore& SessionStoreProvider::getUserStore() {
    (void)sessionStoreProviderResetRegistered;
    std::lock_guard lock(sessionStoreProviderMutex);
    // Construction happens under a non-recursive lock, so a store's constructor must not call back
    // into this provider.
    if (!userSessionStore) userSessionStore = std::make_unique<UserDefaultsUserSessionStore>();
    return *userSessionStore;
}

EnvironmentStore& SessionStoreProvider::getEnvironmentStore() {
    std::lock_guard lock(sessionStoreProviderMutex);
    if (!environmentStore) environmentStore = std::make_unique<UserDefaultsEnvironmentStore>();
    return *environmentStore;
}

ServiceStateStore& SessionStoreProvider::getServiceStateStore() {
    std::lock_guard lock(sessionStoreProviderMutex);
    if (!serviceStateStore) serviceStateStore = std::make_unique<UserDefaultsServiceStateStore>();
    return *serviceStateStore;
}

// Destroys the stores, so references handed out earlier dangle and must be fetched again. The next
// getter call builds a new store.
void SessionStoreProvider::resetForTests() {
    std::lock_guard lock(sessionStoreProviderMutex);
    userSessionStore.reset();
    environmentStore.reset();
    serviceStateStore.reset();
}

}  // namespace tools
