/*
 * Builds the trip recorder's default settings and hands out the shared set. The back-end addresses
 * and the version text are worked out from the platform's configuration and bundle on first use
 * and then cached. The addresses stay fixed for the life of the process, while the version and the
 * shared values can be put back by registered resets. A mutex covers the version cache; the
 * profile's own fields have none, so threads that share a profile must arrange their own order.
 */
#include "telemetry/core/ConfigurationProfile.h"

#include <mutex>
#include <optional>

#include <nlohmann/json.hpp>

#include "platform/foundation/Bundle.h"
#include "platform/foundation/Configuration.h"
#include "platform/testing/TestEnvironment.h"

namespace telemetry {

namespace {

// The size decides the unit: 3 becomes 3000, while 1500 stays 1500. A negative value stays
// negative.
double delayInMilliseconds(double value) { return value < 1000.0 ? value * 1000.0 : value; }

// The host of a setting, or nothing when the configuration cannot give it: the profile never fails.
std::string configuredHost(const std::string& key) {
    try {
        return platform::Configuration::shared().optionalString(key).value_or("");
    } catch (const std::exception&) {
        return "";
    }
}

}  // namespace

std::string ConfigurationProfile::versionText(const std::string& shortVersion, const std::string& build) {
    return shortVersion + "(" + build + ")";
}

namespace {
std::mutex sdkMutex;
std::optional<std::string> sdkVersion;
// Runs during static initialisation. The reset takes the same non-recursive mutex as SDK_VERSION,
// so it must not be called while that lock is held.
const bool sdkResetRegistered = [] {
    platform::SingletonResets::add("telemetry.ConfigurationProfile.SDK_VERSION", [] {
        std::lock_guard lock(sdkMutex);
        sdkVersion.reset();
    });
    return true;
}();

// A text member of the bundle's information dictionary; the build's version when it is missing.
std::string infoText(const std::optional<nlohmann::json>& info, const char* key) {
    if (info && info->is_object())
        if (auto found = info->find(key); found != info->end() && found->is_string()) return found->get<std::string>();
    // Also reached when there is no dictionary at all; both parts then come from here, so a
    // version of 37 gives 37(37).
    return platform::Bundle::version();
}
}  // namespace

std::string ConfigurationProfile::SDK_VERSION() {
    (void)sdkResetRegistered;
    std::lock_guard lock(sdkMutex);
    if (!sdkVersion) {
        const auto info = platform::Bundle::infoDictionary();
        sdkVersion = versionText(infoText(info, "CFBundleShortVersionString"), infoText(info, "CFBundleVersion"));
    }
    return *sdkVersion;
}

const std::string& ConfigurationProfile::DEFAULT_COLLECTOR_URL() {
    // The host is read at the first call and kept, so a later configuration change or profile
    // reset does not alter the address. When no host can be read, just the path remains.
    static const std::string url = configuredHost("hosts.integrationCollector") + "/gamify/strandelApi/sendTrip";
    return url;
}

const std::string& ConfigurationProfile::DEFAULT_TRIP_STATUS_URL() {
    static const std::string url = configuredHost("hosts.integration") + "/gamify/api/getTripStatus";
    return url;
}

ConfigurationProfile& ConfigurationProfile::sharedInstance() {
    // Made once and never moved, so readers may keep the reference; a reset only restores the values.
    static ConfigurationProfile* const profile = [] {
        // The callback enters sharedInstance again, so it may run only after this initialiser has
        // returned: re-entering the initialisation of a static is undefined. It assigns into the
        // existing object, so held pointers and references stay valid.
        platform::SingletonResets::add("telemetry.ConfigurationProfile",
                                       [] { sharedInstance() = ConfigurationProfile(); });
        return new ConfigurationProfile();
    }();
    return *profile;
}

// Fields not set here, namely anonymousDriving, user_id and metricSystem, stay absent, which
// readers can tell apart from false or empty.
ConfigurationProfile::ConfigurationProfile() {
    directionChange = DEFAULT_DIRECTION_CHANGE_THRESHOLD;
    movementStartSpeed = MOVEMENT_SPEED_THRESHOLD;
    movementStart = DEFAULT_MOVEMENT_START_DELAY;
    movementStopSpeed = MOVEMENT_SPEED_THRESHOLD;
    movementStop = DEFAULT_MOVEMENT_STOP_DELAY;
    acceleration = DEFAULT_ACCELERATION_THRESHOLD;
    braking = DEFAULT_BRAKING_THRESHOLD;
    minimumAccuracy = DEFAULT_ACCURACY_THRESHOLD;
    lowBatteryLevel = DEFAULT_LOW_BATTERY_THRESHOLD;
    okayBatteryLevel = DEFAULT_OKAY_BATTERY_LEVEL;
    autoStopDelay = static_cast<double>(DEFAULT_AUTO_STOP_DELAY);
    collector = DEFAULT_COLLECTOR_URL();
    tripStatusURL = DEFAULT_TRIP_STATUS_URL();
    useWifiOnly = false;
    autoStartEnabled = true;
    captureHighestSpeed = true;
    captureRawEvents = true;
    tripStatusNotification = false;
    heartbeat = DEFAULT_HEARTBEAT_INTERVAL;
    setRegionRadius = 100.0;
    setLastLatitude = 0.0;
    setLastLongitude = 0.0;
}

bool ConfigurationProfile::isAccelerationEnabled() const { return acceleration && *acceleration >= DISABLED; }
bool ConfigurationProfile::isBrakingEnabled() const { return braking && *braking >= DISABLED; }

bool ConfigurationProfile::isMovementEnabled() const {
    const auto& value = sharedInstance().movementStart;
    return value && *value >= static_cast<double>(DISABLED);
}

bool ConfigurationProfile::isDirectionChangeEnabled() const {
    const auto& value = sharedInstance().directionChange;
    return value && *value >= static_cast<double>(DISABLED);
}

// Strictly above zero, so an interval of 0 switches the heartbeat off.
bool ConfigurationProfile::isHeartbeatEnabled() const {
    const auto& value = sharedInstance().heartbeat;
    return value && *value > DISABLED;
}

bool ConfigurationProfile::isAutoStopEnabled() const {
    const auto& value = sharedInstance().autoStopDelay;
    return value && *value > static_cast<double>(DISABLED);
}

// Stores milliseconds, so 5 is kept as 5000. The field is public and a direct write skips this
// conversion.
void ConfigurationProfile::setMovementStart(double value) { movementStart = delayInMilliseconds(value); }
void ConfigurationProfile::setMovementStartSpeed(double value) { movementStartSpeed = value; }
void ConfigurationProfile::setMovementStop(double value) { movementStop = delayInMilliseconds(value); }
void ConfigurationProfile::setMovementStopSpeed(double value) { movementStopSpeed = value; }

}  // namespace telemetry
