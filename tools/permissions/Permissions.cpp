/*
 * Asks for location access and checks motion access, keeping a warning to the user in step with
 * the motion result. isMotionAndFitnessEnabled is more than a query: a missing authorization
 * schedules the warning through Notifications, and any other status cancels it. The single
 * instance is created on first use under a mutex, and a registered reset drops it again.
 */
#include "tools/permissions/Permissions.h"

#include <mutex>
#include <string>

#include "platform/foundation/Console.h"
#include "platform/motion/SensorRecorder.h"
#include "platform/testing/TestEnvironment.h"
#include "tools/notification/Notifications.h"
#include "tools/vocabulary/DebugInfoTypes.h"
#include "tools/vocabulary/ToolsExceptions.h"

namespace tools {

namespace {
std::mutex permissionsMutex;
std::unique_ptr<Permissions> permissionsInstance;
const bool permissionsResetRegistered = [] {
    platform::SingletonResets::add("tools.Permissions", [] { Permissions::resetForTests(); });
    return true;
}();
}  // namespace

Permissions& Permissions::sharedInstance() {
    (void)permissionsResetRegistered;
    std::lock_guard lock(permissionsMutex);
    if (!permissionsInstance) permissionsInstance.reset(new Permissions());
    return *permissionsInstance;
}

void Permissions::resetForTests() {
    std::lock_guard lock(permissionsMutex);
    permissionsInstance.reset();
}

Permissions::Permissions() : locationManager(std::make_shared<platform::LocationManager>()) {}

void Permissions::requestLocationPermissions() {
    // The member may have been cleared since construction, so a new manager is made before it is
    // used.
    if (!locationManager) locationManager = std::make_shared<platform::LocationManager>();
    locationManager->requestAlwaysAuthorization();
    locationManager->setAllowsBackgroundLocationUpdates(true);
}

bool Permissions::isMotionAndFitnessEnabled() {
    using Status = platform::SensorRecorder::AuthorizationStatus;
    auto status = platform::SensorRecorder::authorizationStatus();
    // An undecided user counts as missing too, so the warning can go out before access was ever
    // refused.
    bool missing = status == Status::denied || status == Status::restricted || status == Status::notDetermined;
    if (missing) {
        sendMotionFitnessNotification();
        return false;
    }
    // Takes away pending and already delivered warnings, which would otherwise outlast the granted
    // access.
    cancelMotionFitnessNotifications();
    return true;
}

void Permissions::sendMotionFitnessNotification() {
    try {
        int64_t type = std::stoll(rawValue(DebugInfoTypes::MOTION_DISABLED));
        auto warning = std::make_shared<NotificationConfig>(type, warningTitle, warningBody + std::to_string(type));
        // This path has no hour window or debounce, so each check that finds access missing
        // schedules the warning again.
        Notifications::sharedInstance().trigger(warning, warningDelay);
    } catch (const ToolsExceptions& e) {
        platform::Console::logger("Tools")->info("{}", "Failed to trigger a notification with error " + e.description() + ".");
    }
}

void Permissions::cancelMotionFitnessNotifications() {
    Notifications::sharedInstance().cancelAllNotifications(rawValue(DebugInfoTypes::MOTION_DISABLED));
}

}  // namespace tools
