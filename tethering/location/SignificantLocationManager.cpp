/*
 * Turns each location update into a refreshed tethering session. An update stores the newest fix
 * in the TetheringService facade, registers a region around it, reloads the stored tag addresses
 * into the facade and then starts the Bluetooth services. The facade is the shared state, so the
 * order matters: the fix must be stored before the region is logged, and the device list set
 * before the facade is told about it. One mutex-guarded instance does this as the delegate of its
 * own location manager.
 */
#include "tethering/location/SignificantLocationManager.h"

#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/foundation/Console.h"
#include "platform/location/CircularRegion.h"
#include "platform/testing/TestEnvironment.h"
#include "tethering/service/TetheringService.h"
#include "tools/defaults/UDWrapper.h"
#include "tools/extensions/NumberText.h"
#include "tools/permissions/Permissions.h"

namespace tethering {

namespace {

void significantLocationManagerConsole(const std::string& line) { platform::Console::logger("Tethering")->info("{}", line); }

std::mutex significantLocationManagerMutex;
std::unique_ptr<SignificantLocationManager> significantLocationManagerInstance;
// Registered during static initialisation, so the reset is known even when no one has asked for
// the instance yet.
const bool significantLocationManagerResetRegistered = [] {
    platform::SingletonResets::add("tethering.SignificantLocationManager",
                                   [] { SignificantLocationManager::resetForTests(); });
    return true;
}();

std::string significantLocationManagerNumber(double value) { return tools::NumberText::format(value); }

}  // namespace

SignificantLocationManager& SignificantLocationManager::sharedInstance() {
    (void)significantLocationManagerResetRegistered;
    std::lock_guard lock(significantLocationManagerMutex);
    // The constructor is protected, which std::make_unique could not reach, hence the plain new.
    if (!significantLocationManagerInstance) significantLocationManagerInstance.reset(new SignificantLocationManager());
    return *significantLocationManagerInstance;
}

// Moves the instance out under the lock and destroys it after the lock is released, so the
// destructor never runs with the mutex held. References obtained earlier from sharedInstance
// dangle afterwards; the next call makes a new instance.
void SignificantLocationManager::resetForTests() {
    std::unique_ptr<SignificantLocationManager> gone;
    {
        std::lock_guard lock(significantLocationManagerMutex);
        gone = std::move(significantLocationManagerInstance);
    }
}

// When made through sharedInstance this runs with the instance mutex held. Nothing called from
// here may ask for sharedInstance again on the same thread, because std::mutex is not recursive.
SignificantLocationManager::SignificantLocationManager() {
    auto& facade = TetheringService::sharedInstance();
    locationManager = std::make_shared<platform::LocationManager>();
    locationManager->setDelegate(this);
    locationManager->setDesiredAccuracy(facade.significant_desiredAccuracy);
    locationManager->setDistanceFilter(facade.significant_distanceFilter);
    locationManager->setActivityType(platform::LocationManager::ActivityType::automotiveNavigation);
    tools::Permissions::sharedInstance().requestLocationPermissions();
}

// Others may still hold the shared locationManager when this object goes, so it must not keep this
// object as its delegate.
SignificantLocationManager::~SignificantLocationManager() {
    // The platform keeps monitoring and the region after the process ends; only the delegate goes.
    if (locationManager) locationManager->setDelegate(nullptr);
}

void SignificantLocationManager::startMonitoringLocation() {
    if (locationManager) locationManager->startMonitoringSignificantLocationChanges();
}

void SignificantLocationManager::stopMonitoringLocation() {
    if (locationManager) locationManager->stopMonitoringSignificantLocationChanges();
}

void SignificantLocationManager::restartMonitoringLocation() {
    if (!locationManager) return;
    locationManager->stopMonitoringSignificantLocationChanges();
    locationManager->startMonitoringSignificantLocationChanges();
}

void SignificantLocationManager::locationManagerDidUpdateLocations(platform::LocationManager& manager,
                                                                   const std::vector<platform::Location>& locations) {
    significantLocationManagerConsole("----> tethering locationManager(manager:didUpdateLocations)");
    auto& facade = TetheringService::sharedInstance();
    // Posted ahead of the empty check, so the accuracy is reported even for an update without
    // locations.
    facade.postUINotification("TETHERING SIGNIFICANT DESIREDACCURACY " + significantLocationManagerNumber(manager.desiredAccuracy()));
    if (locations.empty()) return;  // the platform never sends an empty list
    const auto& last = locations.back();
    facade.postUINotification("TETHERING SIGNIFICANT LOCATION UPDATE Optional(" + last.description() + ")");

    // Stored before keepTheLastLocation runs, since its log texts read the fix back from the
    // facade; the other way round they would show the previous one.
    facade.setSetLastLatitudeValue(last.coordinate.latitude);
    facade.setSetLastLongitudeValue(last.coordinate.longitude);
    keepTheLastLocation(facade.setLastLatitudeValue(), facade.setLastLongitudeValue());

    // Only the texts of the stored list are addresses; anything else in it is left out.
    std::optional<std::vector<std::string>> devices;
    // No stored list leaves devices without a value, while a stored list without texts gives a
    // present but empty one. A list holding one text and one number gives one device.
    if (auto stored = tools::UDWrapper::getArray(macListKey)) {
        devices.emplace();
        for (const auto& entry : *stored)
            if (entry.is_string()) devices->push_back(entry.get<std::string>());
    }
    facade.devices = devices;

    // A failure here skips only the Bluetooth start; the new fix, the region and the device list
    // stay in place.
    try {
        facade.onDeviceListUpdated();
    } catch (const std::exception&) {
        significantLocationManagerConsole("Error to starting Tethering service in significant location");
        return;
    }
    facade.initBLEServices();
}

void SignificantLocationManager::keepTheLastLocation(double latitude, double longitude) {
    auto& facade = TetheringService::sharedInstance();
    const platform::Coordinate center{latitude, longitude};
    const std::string coordinates =
        "la" + significantLocationManagerNumber(facade.setLastLatitudeValue()) + ",lo" + significantLocationManagerNumber(facade.setLastLongitudeValue());
    significantLocationManagerConsole("Here is the telemetry radius " + significantLocationManagerNumber(regionRadius));
    significantLocationManagerConsole("Here are the coordinates " + coordinates);
    facade.writeInFile("REGION IS FIRED WITH COORDINATES " + coordinates);
    platform::CircularRegion region;
    region.center = center;
    region.radius = regionRadius;
    // The identifier is the same for every fix, so the new region takes the place of the previous
    // one instead of adding to it.
    region.identifier = regionIdentifier;
    if (locationManager) locationManager->startMonitoring(region);
}

}  // namespace tethering
