#include "platform/location/LocationManager.h"

#include <mutex>
#include <optional>

#include "platform/testing/TestEnvironment.h"

namespace platform {

namespace {
struct State {
    LocationManager::AuthorizationStatus status = LocationManager::AuthorizationStatus::notDetermined;
    bool servicesEnabled = true;
    std::optional<LocationManager::AuthorizationStatus> answer;
    int alwaysRequests = 0;
};
std::mutex mutex;
State state;  // guarded by mutex
const bool resetRegistered = [] {
    SingletonResets::add("platform.LocationManager", [] { LocationManager::resetForTests(); });
    return true;
}();
}  // namespace

LocationManager::AuthorizationStatus LocationManager::authorizationStatus() {
    (void)resetRegistered;
    std::lock_guard lock(mutex);
    return state.status;
}

bool LocationManager::locationServicesEnabled() {
    std::lock_guard lock(mutex);
    return state.servicesEnabled;
}

void LocationManager::requestAlwaysAuthorization() {
    std::lock_guard lock(mutex);
    ++state.alwaysRequests;
    if (state.status == AuthorizationStatus::notDetermined && state.answer) state.status = *state.answer;
}

void LocationManager::setAuthorizationStatusForTests(AuthorizationStatus status) {
    std::lock_guard lock(mutex);
    state.status = status;
}

void LocationManager::setLocationServicesEnabledForTests(bool enabled) {
    std::lock_guard lock(mutex);
    state.servicesEnabled = enabled;
}

void LocationManager::setAlwaysRequestAnswerForTests(AuthorizationStatus answer) {
    std::lock_guard lock(mutex);
    state.answer = answer;
}

int LocationManager::alwaysAuthorizationRequests() {
    std::lock_guard lock(mutex);
    return state.alwaysRequests;
}

void LocationManager::resetForTests() {
    std::lock_guard lock(mutex);
    state = State{};
}

}  // namespace platform
