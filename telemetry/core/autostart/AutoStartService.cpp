/*
 * Starts trips without the user: it listens for location wake-ups and launches a trip when the
 * detection agent reports a vehicle. Significant changes, visits and region exits go from the
 * location manager to the agent, whose verdict comes back through onVehicleEnter and ends in
 * launchTripService. A significant change also redraws the monitored region around the last known
 * position, so that leaving it is a further wake-up. Significant changes are delivered after
 * startMonitoringLocation, while visit monitoring begins in the authorization callback. The trip
 * service supplies the settings, the trip status and the log.
 */
#include "telemetry/core/autostart/AutoStartService.h"

#include <mutex>

#include "platform/foundation/Console.h"
#include "platform/location/LocationManager.h"
#include "platform/testing/TestEnvironment.h"
#include "telemetry/api/ComunicationService.h"
#include "telemetry/core/autostart/ActivityDetectionAgent.h"
#include "telemetry/service/TripService.h"
#include "tools/extensions/NumberText.h"
#include "tools/permissions/Permissions.h"

namespace telemetry {

namespace {

std::mutex autoStartServiceMutex;
std::shared_ptr<AutoStartService> autoStartServiceInstance;  // guarded by autoStartServiceMutex
// Registered during static initialization. The reset drops the instance, and the next
// sharedInstance() call builds a new one.
const bool autoStartServiceResetRegistered = [] {
    platform::SingletonResets::add("telemetry.AutoStartService", [] { AutoStartService::install(nullptr); });
    return true;
}();

const std::string autoStartServicePrefix = "LocationDebugging - Telemetry.SignificantLocationManager - ";

std::string autoStartServiceNumber(double value) { return tools::NumberText::format(value); }

std::string regionText(const platform::CircularRegion& region) {
    return "CLCircularRegion (identifier:'" + region.identifier + "', center:<" + autoStartServiceNumber(region.center.latitude) + "," +
           autoStartServiceNumber(region.center.longitude) + ">, radius:" + autoStartServiceNumber(region.radius) + "m)";
}

std::string errorText(const platform::LocationError& error) {
    return "LocationError(code: " + std::to_string(error.code) + ", \"" + error.localizedDescription + "\")";
}

}  // namespace

AutoStartService& AutoStartService::sharedInstance() {
    (void)autoStartServiceResetRegistered;
    // Built under the lock: exactly one instance, also when several threads ask at once.
    std::lock_guard lock(autoStartServiceMutex);
    // The constructor runs while the mutex is held, and the mutex is not recursive: nothing the
    // constructor calls may come back to sharedInstance() or install() on this thread.
    if (!autoStartServiceInstance) autoStartServiceInstance = std::make_shared<AutoStartService>();
    // The reference carries no ownership, so callers must not keep it across an install().
    return *autoStartServiceInstance;
}

void AutoStartService::install(std::shared_ptr<AutoStartService> service) {
    // Declared outside the locked block so that the old service is destroyed after the mutex is
    // released; its destructor then cannot block on it. A null service is allowed and leaves the
    // slot empty for sharedInstance() to fill.
    std::shared_ptr<AutoStartService> dropped;
    {
        std::lock_guard lock(autoStartServiceMutex);
        dropped = std::move(autoStartServiceInstance);
        autoStartServiceInstance = std::move(service);
    }
}

AutoStartService::AutoStartService() : locationManager(std::make_unique<platform::LocationManager>()) {
    auto& tripService = TripService::sharedInstance();
    // The manager gets a plain pointer to this service, which the destructor takes back.
    locationManager->setDelegate(this);
    // Read once: later changes of these settings do not reach this manager.
    locationManager->setDesiredAccuracy(tripService.significant_desiredAccuracy);
    locationManager->setDistanceFilter(tripService.significant_distanceFilter);
    locationManager->setActivityType(platform::LocationManager::ActivityType::automotiveNavigation);
    locationManager->setAllowsBackgroundLocationUpdates(true);
    activityDetectionAgent = std::make_shared<ActivityDetectionAgent>();
    activityDetectionAgent->delegate = this;
    tools::Permissions::sharedInstance().requestLocationPermissions();
}

// The agent is shared and can outlive this service, so its pointer back must be cleared. The
// comparison leaves a delegate alone that someone else has set in the meantime.
AutoStartService::~AutoStartService() {
    if (locationManager) locationManager->setDelegate(nullptr);
    if (activityDetectionAgent && activityDetectionAgent->delegate == this) activityDetectionAgent->delegate = nullptr;
}

void AutoStartService::dayLog(const std::string& text) const { TripService::sharedInstance().writeInFile(text); }

void AutoStartService::debug(const std::string& text, const std::string& functionName) const {
    TripService::sharedInstance().print(text, functionName, "AutoStartService.cpp", 0);
}

void AutoStartService::locationManagerDidUpdateLocations(platform::LocationManager&,
                                                         const std::vector<platform::Location>& locations) {
    // Comes first, so the detection window opens even when no position is known and no region can
    // be drawn.
    if (activityDetectionAgent) activityDetectionAgent->onSignificantLocationUpdate();
    // The region is drawn around the last standard fix, not around the significant change; with
    // no known position nothing is armed (never the 0,0 placeholder).
    if (const auto centre = TripService::sharedInstance().lastKnownPosition())
        keepTheLastLocation(centre->latitude, centre->longitude);
    // Calling back() on an empty vector is undefined, hence the separate text for an empty batch.
    const std::string text =
        autoStartServicePrefix + "didUpdateLocations location: " + (locations.empty() ? std::string("nil") : locations.back().description());
    debug(text, "locationManager(_:didUpdateLocations:)");
    dayLog(text);
}

// Only the fact of a visit matters; its place and times are not read.
void AutoStartService::locationManagerDidVisit(platform::LocationManager&, const platform::Visit&) {
    if (activityDetectionAgent) activityDetectionAgent->onCLVisitTriggered();
}

// The identifier is not compared: leaving any region this manager reports is a wake-up.
void AutoStartService::locationManagerDidExitRegion(platform::LocationManager&, const platform::CircularRegion&) {
    if (activityDetectionAgent) activityDetectionAgent->onGeoFenceExit();
}

// Called from inside the agent's own onVehicleEnter, which reads the trip status as soon as this
// returns. A launch put off to a later moment would look like a refusal there and close the
// window.
void AutoStartService::onVehicleEnter() {
    dayLog("onVehicleEnter in ASS");
    launchTripService();
}

// Ends no trip: a vehicle exit is only written to the log.
void AutoStartService::onVehicleExit() { dayLog("On Vehicle Exit Triggered"); }

// The stop has to come before the start: on iOS, starting again while the monitoring already runs
// brings no new first event.
void AutoStartService::restartMonitoringLocation() {
    dayLog("restartMonitoringWKLocation");
    locationManager->stopMonitoringSignificantLocationChanges();
    locationManager->startMonitoringSignificantLocationChanges();
    TripService::sharedInstance().postUINotification("Telemetry.SignificantLocationManager - restartMonitoringLocation()");
}

void AutoStartService::startMonitoringLocation() {
    dayLog("startMonitoringWKLocation");
    // Asked before the start, since without permission no significant changes would be delivered.
    tools::Permissions::sharedInstance().requestLocationPermissions();
    locationManager->startMonitoringSignificantLocationChanges();
    TripService::sharedInstance().postUINotification("Telemetry.SignificantLocationManager - startMonitoringLocation()");
}

// Stops the significant changes alone. The monitored region, the visits and a detection window
// already open carry on and can still lead to a trip.
void AutoStartService::stopMonitoringLocation() {
    dayLog("stopMonitoringWKLocation");
    locationManager->stopMonitoringSignificantLocationChanges();
    debug(autoStartServicePrefix + "stopMonitoringLocation()", "stopMonitoringLocation()");
}

// Does nothing unless the trip service is stopped. An InitialisationError ends here in a debug
// line, so the caller does not learn of it; other exceptions pass through.
void AutoStartService::initTripService() {
    auto& tripService = TripService::sharedInstance();
    if (tripService.trip_status() != RecordingService::ControllerStatus::stopped) return;
    try {
        tripService.start(true);
        // Reached only when start() did not throw, so this line in the log marks a successful
        // call.
        dayLog("significant class Telemetry start");
    } catch (const TripService::InitialisationError&) {
        debug(autoStartServicePrefix + "didExitRegion - Error when starting telemetry service", "initTripService()");
    }
}

void AutoStartService::keepTheLastLocation(double latitude, double longitude) {
    platform::CircularRegion region;
    region.center = platform::Coordinate{latitude, longitude};
    // Despite its name the call is used here for the value it returns, the radius in metres.
    region.radius = TripService::sharedInstance().setRegionRadius();
    // iOS replaces a monitored region when another with the same identifier is started, so reusing
    // the identifier moves the region instead of adding one at each call.
    region.identifier = regionIdentifier;
    dayLog("Region is being monitored with coordinates la" + autoStartServiceNumber(latitude) + ",lo" + autoStartServiceNumber(longitude));
    locationManager->startMonitoring(region);
    // Built only in debug mode: the region follows the fixes of a trip.
    if (TripService::sharedInstance().isDebugMode())
        debug(autoStartServicePrefix + "keepTheLastLocation - radius = " + autoStartServiceNumber(region.radius) +
                  ", coordinates = la" + autoStartServiceNumber(latitude) + " : lo" + autoStartServiceNumber(longitude) +
                  ", and last location = " + regionText(region),
              "keepTheLastLocation(_:longitude:)");
}

// The numbered log lines show how far a launch came: a 1 without a 2 means the trip service was
// not stopped and the call ended at the status check.
void AutoStartService::launchTripService() {
    dayLog("launchTripService 1");
    auto& tripService = TripService::sharedInstance();
    if (tripService.trip_status() != RecordingService::ControllerStatus::stopped) return;
    dayLog("launchTripService 2");
    dayLog("Starting the trip in Auto Start Service.");
    // No result is checked here; the agent finds out from the trip status whether the trip began.
    tripService.startTrip();
}

// An error is only logged: monitoring is neither stopped nor restarted, and the agent is not told.
void AutoStartService::locationManagerDidFailWithError(platform::LocationManager&, const platform::LocationError& error) {
    debug(autoStartServicePrefix + "didFailWithError error: " + errorText(error), "locationManager(_:didFailWithError:)");
}

void AutoStartService::locationManagerDidChangeAuthorization(platform::LocationManager&,
                                                             platform::LocationAuthorizationStatus status) {
    using Status = platform::LocationAuthorizationStatus;
    // Runs before the switch, so the communication service hears of every change, including a
    // denial.
    ComunicationService::sharedInstance().gpsValueChanged();
    switch (status) {
        case Status::notDetermined:
            // While the user has not decided, each such callback asks again.
            tools::Permissions::sharedInstance().requestLocationPermissions();
            break;
        case Status::restricted:
        case Status::denied:
            platform::Console::logger("Telemetry")->info("{}", "User has not given access to location data");
            break;
        case Status::authorizedAlways:
        case Status::authorizedWhenInUse:
            // Visit monitoring starts here and not in startMonitoringLocation, so it depends on
            // this callback reporting access.
            locationManager->startMonitoringVisits();
            break;
    }
}

}  // namespace telemetry
