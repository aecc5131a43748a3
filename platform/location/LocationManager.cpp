/*
 * Keeps each manager's switches and the one authorisation state that all managers share. A manager
 * registers with LocationServices for its whole lifetime; its start and stop methods mostly just
 * set flags, which LocationServices reads when a fix arrives and again when a report is handed
 * out. The shared state sits behind a mutex that is released before any report is requested,
 * because reporting reads the status through the same mutex.
 */
#include "platform/location/LocationManager.h"

#include <mutex>
#include <optional>

#include "platform/location/LocationServices.h"
#include "platform/testing/TestEnvironment.h"

namespace platform {

namespace {
struct State {
    LocationManager::AuthorizationStatus status = LocationManager::AuthorizationStatus::notDetermined;
    bool servicesEnabled = true;
    std::optional<LocationManager::AuthorizationStatus> answer;
    int alwaysRequests = 0;
};
std::mutex locationManagerMutex;
State state;  // guarded by mutex
const bool locationManagerResetRegistered = [] {
    SingletonResets::add("platform.LocationManager", [] { LocationManager::resetForTests(); });
    return true;
}();

// Takes the mutex once in each of the two calls, so it must not be called with the mutex held.
bool denied() {
    using Status = LocationManager::AuthorizationStatus;
    auto status = LocationManager::authorizationStatus();
    return !LocationManager::locationServicesEnabled() || status == Status::denied || status == Status::restricted;
}
}  // namespace

// The registry keeps a plain pointer to this object, so the destructor has to take it out again.
LocationManager::LocationManager() : id_(LocationServices::shared().add(this)) {}

LocationManager::~LocationManager() { LocationServices::shared().remove(id_); }

void LocationManager::setDelegate(LocationManagerDelegate* delegate) {
    delegate_ = delegate;
    // Clearing the delegate queues nothing, and reports already queued are dropped when their turn
    // finds no delegate.
    if (delegate_ != nullptr) LocationServices::shared().reportAuthorization(id_);
}

void LocationManager::startUpdatingLocation() {
    // Set even when denied: the failure report checks this flag on delivery, and fixes flow
    // without a new start once access is granted.
    updating_ = true;
    if (denied()) LocationServices::shared().reportFailure(id_, LocationError::make(LocationError::denied));
}

void LocationManager::stopUpdatingLocation() {
    updating_ = false;
    // Forgetting the last fix lets the first one after a restart through, whatever the distance
    // filter.
    lastFiltered_.reset();
}

void LocationManager::startMonitoringSignificantLocationChanges() {
    // A repeated start keeps the current anchor; resetting it would make the next fix a mere
    // starting point.
    if (significant_) return;
    significant_ = true;
    significantAnchor_.reset();
}

void LocationManager::stopMonitoringSignificantLocationChanges() { significant_ = false; }

void LocationManager::startMonitoringVisits() {
    if (visits_) return;
    visits_ = true;
    stayStart_.reset();
    stayReported_ = false;
}

void LocationManager::stopMonitoringVisits() { visits_ = false; }

void LocationManager::startMonitoring(const CircularRegion& region) { LocationServices::shared().addRegion(region, id_); }

// Only the identifier counts, so this also removes a region that another manager registered under
// it.
void LocationManager::stopMonitoring(const CircularRegion& region) { LocationServices::shared().removeRegion(region.identifier); }

std::vector<CircularRegion> LocationManager::monitoredRegions() { return LocationServices::shared().regions(); }

LocationManager::AuthorizationStatus LocationManager::authorizationStatus() {
    (void)locationManagerResetRegistered;
    std::lock_guard lock(locationManagerMutex);
    return state.status;
}

bool LocationManager::locationServicesEnabled() {
    std::lock_guard lock(locationManagerMutex);
    return state.servicesEnabled;
}

void LocationManager::requestAlwaysAuthorization() {
    bool changed = false;
    {
        std::lock_guard lock(locationManagerMutex);
        ++state.alwaysRequests;
        // The answer applies only to an undecided status, so a second request changes nothing once
        // one is set; it is still counted above.
        if (state.status == AuthorizationStatus::notDetermined && state.answer && *state.answer != state.status) {
            state.status = *state.answer;
            changed = true;
        }
    }
    if (changed) LocationServices::shared().reportAuthorizationToAll();
}

// Setting the status it already has reports nothing.
void LocationManager::setAuthorizationStatusForTests(AuthorizationStatus status) {
    bool changed = false;
    {
        std::lock_guard lock(locationManagerMutex);
        changed = state.status != status;
        state.status = status;
    }
    if (changed) LocationServices::shared().reportAuthorizationToAll();
}

// Managers are not told; the setting takes effect from the next fix or start.
void LocationManager::setLocationServicesEnabledForTests(bool enabled) {
    std::lock_guard lock(locationManagerMutex);
    state.servicesEnabled = enabled;
}

void LocationManager::setAlwaysRequestAnswerForTests(AuthorizationStatus answer) {
    std::lock_guard lock(locationManagerMutex);
    state.answer = answer;
}

int LocationManager::alwaysAuthorizationRequests() {
    std::lock_guard lock(locationManagerMutex);
    return state.alwaysRequests;
}

void LocationManager::resetForTests() {
    std::lock_guard lock(locationManagerMutex);
    state = State{};
}

}  // namespace platform
