/*
 * Runs one platform location manager and turns its callbacks into notifications and trip service
 * calls. A delivery of fixes updates lastLocation, then the trip service's last position, then the
 * logs, and only then is posted; MotionDetector depends on that order, because it reads
 * lastLocation from the shared instance and not from the notification. Failures are posted first
 * and then described according to their code. Authorisation changes can trigger a new permission
 * request and are passed on to ComunicationService and to observers.
 */
#include "telemetry/core/autostart/StandardLocationManager.h"

#include <mutex>

#include <nlohmann/json.hpp>

#include "platform/foundation/Console.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/testing/TestEnvironment.h"
#include "telemetry/api/ComunicationService.h"
#include "telemetry/core/Intents.h"
#include "telemetry/service/TripService.h"
#include "tools/device/DeviceExtension.h"
#include "tools/extensions/NumberText.h"
#include "tools/permissions/Permissions.h"

namespace telemetry {

namespace {
std::mutex standardLocationManagerMutex;
std::unique_ptr<StandardLocationManager> standardLocationManagerInstance;  // guarded by standardLocationManagerMutex
const bool standardLocationManagerResetRegistered = [] {
    platform::SingletonResets::add("telemetry.StandardLocationManager", [] { StandardLocationManager::resetForTests(); });
    return true;
}();

constexpr const char* updateSignature = "locationManager(_:didUpdateLocations:)";
constexpr const char* failSignature = "locationManager(_:didFailWithError:)";

std::string standardLocationManagerNumber(double value) { return tools::NumberText::format(value); }
}  // namespace

// The valid values are not contiguous, so each is listed instead of testing a range. For example,
// 17 is 16 + 1, both kinds together, while 2 gives none.
std::optional<StandardLocationManagerType> makeStandardLocationManagerType(int64_t rawValue) {
    switch (rawValue) {
        case 0: return StandardLocationManagerType::locationManagerTypeNone;
        case 16: return StandardLocationManagerType::locationManagerTypeStandart;
        case 1: return StandardLocationManagerType::locationManagerTypeSignificant;
        case 17: return StandardLocationManagerType::locationManagetTypeStandartAndSignificant;
        default: return std::nullopt;
    }
}

StandardLocationManager& StandardLocationManager::sharedInstance() {
    (void)standardLocationManagerResetRegistered;
    std::lock_guard lock(standardLocationManagerMutex);
    // The constructor runs with the lock held, so nothing it reaches, the permission request
    // included, may call sharedInstance on the same thread.
    if (!standardLocationManagerInstance) standardLocationManagerInstance = std::make_unique<StandardLocationManager>();
    return *standardLocationManagerInstance;
}

void StandardLocationManager::resetForTests() {
    // Declared outside the inner block so that the manager is destroyed after the mutex is
    // released, and its destructor calls the platform without the lock.
    std::unique_ptr<StandardLocationManager> dropped;
    {
        std::lock_guard lock(standardLocationManagerMutex);
        dropped = std::move(standardLocationManagerInstance);
    }
}

StandardLocationManager::StandardLocationManager() : locationManager(std::make_unique<platform::LocationManager>()) {
    locationManager->setDesiredAccuracy(platform::LocationManager::accuracyBestForNavigation);
    locationManager->setDistanceFilter(platform::LocationManager::distanceFilterNone);
    // Set before the permission request below, so that an authorisation change resulting from it
    // finds its receiver.
    locationManager->setDelegate(this);
    if (tools::DeviceExtension::isiOS9()) locationManager->setAllowsBackgroundLocationUpdates(true);
    tools::Permissions::sharedInstance().requestLocationPermissions();
}

StandardLocationManager::~StandardLocationManager() {
    // The platform reports nothing more to a delegate that is going away.
    locationManager->setDelegate(nullptr);
}

void StandardLocationManager::start(bool pausesAutomatically) {
    // Stopping first makes a call during running updates a true restart, with the pause setting
    // changed while none are being delivered.
    locationManager->stopUpdatingLocation();
    locationManager->setPausesLocationUpdatesAutomatically(pausesAutomatically);
    locationManager->startUpdatingLocation();
    TripService::sharedInstance().writeInFile("start called in StandardLocationManager");
}

// lastLocation and lastCoordinate are kept, so readers still see the final fix after a stop.
void StandardLocationManager::stop() {
    auto& service = TripService::sharedInstance();
    service.print("LocationDebugging - Telemetry.StandardLocationManager - stop", "stop()");
    service.postUINotification("Telemetry.StandardLocationManager - stop");
    service.writeInFile("stop called in StandardLocationManager");
    locationManager->stopUpdatingLocation();
}

// Values go out as the platform gave them: an invalid speed stays negative here, whereas
// MotionDetector clamps its own copy to 0. The timestamp is in seconds, not milliseconds.
nlohmann::json StandardLocationManager::fixInfo(const platform::Location& fix) {
    return {{"latitude", fix.coordinate.latitude},
            {"longitude", fix.coordinate.longitude},
            {"altitude", fix.altitude},
            {"horizontalAccuracy", fix.horizontalAccuracy},
            {"verticalAccuracy", fix.verticalAccuracy},
            {"speed", fix.speed},
            {"course", fix.course},
            {"timestamp", fix.timestamp.secondsSince1970}};
}

void StandardLocationManager::locationManagerDidUpdateLocations(platform::LocationManager&,
                                                                const std::vector<platform::Location>& locations) {
    auto& service = TripService::sharedInstance();
    // Checked here first: the texts would be made at every fix for a sink that is off.
    if (service.isDebugMode()) service.print("LocationDebugging - Telemetry.StandardLocationManager - didUpdateLocation", updateSignature);
    // An empty delivery leaves the last fix and the trip service's position as they were, and
    // posts nothing.
    if (locations.empty()) return;
    // Only the newest fix of a delivery is used.
    lastLocation = locations.back();
    // Coordinate and trip service are brought up to date before the post, so an observer that asks
    // either of them sees the same position as in the fix.
    lastCoordinate = lastLocation->coordinate;
    service.setSetLastLatitude(lastCoordinate->latitude);
    service.setSetLastLongitude(lastCoordinate->longitude);
    // Speed is written in metres per second, while MotionDetector's debug line multiplies it by
    // 3.6: a fix at 10 shows as 10 here and as 36 there. Unlike the debug print above, this text
    // is built at every fix, because the file and console calls below do not depend on debug mode.
    const std::string line = "Location Update in Standard Location Manager - Speed - " + standardLocationManagerNumber(lastLocation->speed) +
                             " Lat - " + standardLocationManagerNumber(lastCoordinate->latitude) + " Long - " + standardLocationManagerNumber(lastCoordinate->longitude);
    service.writeInFile(line);
    platform::Console::logger("Telemetry")->info("{}", line);
    // A copy: observers may start or stop this manager while the post runs.
    const platform::Location fix = *lastLocation;
    // Its user information is built only for an observer that reads it: detection, the one
    // observer in the application, takes the fix from this manager.
    platform::NotificationCenter::defaultCenter().postLazily(ACTION_LOCATION_UPDATE, static_cast<const void*>(&fix),
                                                             [&fix] { return nlohmann::json{{"location", fixInfo(fix)}}; });
}

void StandardLocationManager::locationManagerDidFailWithError(platform::LocationManager&,
                                                              const platform::LocationError& error) {
    auto& service = TripService::sharedInstance();
    service.print("LocationDebugging - Telemetry.StandardLocationManager - didFailWithError LocationError(code: " +
                      std::to_string(error.code) + ", \"" + error.localizedDescription + "\")",
                  failSignature);
    // Posted for every error code, before the switch tells them apart; MotionDetector answers it
    // with stopTrip. The object is the address of the caller's error, so an observer must copy
    // what it wants to keep.
    platform::NotificationCenter::defaultCenter().post(LOCATION_DID_FAILED_NOTIFICATION, static_cast<const void*>(&error),
                                                       nlohmann::json{{"error", error.localizedDescription}});
    // The code decides only what is printed and shown: network and denied errors also raise a UI
    // notification, others are just printed. No branch calls stop.
    switch (error.code) {
        case platform::LocationError::network:
            service.print("Location stop with network error", failSignature);
            service.postUINotification("Location stop with network error");
            break;
        case platform::LocationError::denied:
            service.postUINotification("Location stop with denied error");
            service.print("Location stop with denied error", failSignature);
            break;
        default:
            service.print("default error for failed location", failSignature);
            break;
    }
}

void StandardLocationManager::locationManagerDidChangeAuthorization(platform::LocationManager&,
                                                                    platform::LocationAuthorizationStatus status) {
    // The constructor has already asked once; a status that is still undetermined leads to another
    // request.
    if (status == platform::LocationAuthorizationStatus::notDetermined)
        tools::Permissions::sharedInstance().requestLocationPermissions();
    // The status travels as the decimal text of its enum value, so an observer reads a string and
    // not a number.
    const nlohmann::json info{{"status", std::to_string(static_cast<int>(status))}};
    ComunicationService::sharedInstance().gpsValueChanged();
    // Here the object is this manager, not the changed value as in the fix and error posts; the
    // status is found only in the user information.
    platform::NotificationCenter::defaultCenter().post(LOCATION_AUTHORIZATION_STATUS_CHANGED_NOTIFICATION,
                                                       static_cast<const void*>(this), info);
}

}  // namespace telemetry
