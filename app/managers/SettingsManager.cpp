/*
 * Keeps the application's settings, one key per setting, in the user defaults, and the user token
 * and tag key in the secure store. The getters read the store at every call, so a value written by
 * a setter needs no refresh of this object. setUserInformation() spreads one delivered user record
 * over these settings, and isJ6IsPresent() later draws on the tag list and mode it stored. A few
 * setters also pass the change on to the telemetry manager or the trip recorder. The mutex guards
 * the making and dropping of the shared instance, not the settings themselves.
 */
#include "app/managers/SettingsManager.h"

#include <mutex>

#include <nlohmann/json.hpp>

#include "app/managers/TelemetryManagerInterface.h"
#include "app/managers/UserInformation.h"
#include "platform/foundation/Console.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/security/SecureStore.h"
#include "platform/testing/TestEnvironment.h"
#include "telemetry/core/ConfigurationProfile.h"
#include "telemetry/service/TripService.h"
#include "tools/defaults/UDWrapper.h"
#include "tools/entities/RSA.h"

namespace app {

namespace {

using tools::UDWrapper;
using Profile = telemetry::ConfigurationProfile;

std::mutex settingsManagerMutex;
std::unique_ptr<SettingsManager> settingsManagerInstance;
// The value itself does not matter: its initialiser runs once to register the reset under this
// class's name.
const bool settingsManagerResetRegistered = [] {
    platform::SingletonResets::add("app.SettingsManager", [] { SettingsManager::resetForTests(); });
    return true;
}();

// Each name serves twice: as the item in the secure store and as the defaults key where an older
// plain copy may lie. Renaming one would lose sight of both.
constexpr const char* tokenItem = "USER_TOKEN";
constexpr const char* tagKeyItem = "AESK";

std::shared_ptr<platform::ConsoleLogger> settingsLog() { return platform::Console::logger("App"); }

// Without a telemetry manager the call is dropped silently. The callers store their setting first,
// so only the notice is lost, not the value.
void callTelemetryManager(void (TelemetryManagerInterface::*operation)()) {
    if (auto manager = TelemetryManagerInterface::shared()) ((*manager).*operation)();
}

// A secret goes to the secure store only; a plain copy left by an older installation goes.
void storeSecret(const char* name, const std::optional<std::string>& value) {
    auto& secure = platform::SecureStore::sharedInstance();
    auto& defaults = platform::UserDefaults::standard();
    // An absent value means deletion, not "leave as it is"; the defaults are handed over so that a
    // plain copy is covered by the same call.
    auto error = value ? secure.setString(name, *value) : secure.removeEverywhere(name, defaults);
    if (error) {
        // Returning here leaves the plain copy in place when the secure write failed, since it may
        // be the only copy of the secret. The log names the item but not its value.
        settingsLog()->warn("Could not update the secure item {}: {}", name, *error);
        return;
    }
    // Only the writing case has to clear the plain copy here; the deleting case has already passed
    // the defaults to removeEverywhere().
    if (value && defaults.hasKey(name)) defaults.removeObject(name);
}

}  // namespace

SettingsManager& SettingsManager::sharedInstance() {
    (void)settingsManagerResetRegistered;
    std::lock_guard lock(settingsManagerMutex);
    if (!settingsManagerInstance) settingsManagerInstance.reset(new SettingsManager());
    return *settingsManagerInstance;
}

// Drops the object but not the stored settings, which the next instance reads again. References
// obtained earlier from sharedInstance() dangle afterwards.
void SettingsManager::resetForTests() {
    std::lock_guard lock(settingsManagerMutex);
    settingsManagerInstance.reset();
}

// Two independent grounds: a stored tag address, or the user mode "4". With an empty or absent
// list, mode "4" gives true and mode "3" or no mode gives false. The mode is compared as exact
// text, so "04" does not match.
bool SettingsManager::isJ6IsPresent() const {
    auto list = j6ListMacAddress();
    if (list && !list->empty()) return true;
    auto mode = userMode();
    if (mode && *mode == "4") {
        settingsLog()->info("{}", "user mode = " + *mode);
        return true;
    }
    return false;
}

// No default is passed here, unlike for the collector and trip status addresses below, so a caller
// has to cope with an absent result.
std::optional<std::string> SettingsManager::baseURL() const { return UDWrapper::getString("BASE_URL"); }
void SettingsManager::setBaseURL(const std::optional<std::string>& value) { UDWrapper::setString("BASE_URL", value); }
// The fallback is taken from the recorder's own profile instead of being repeated here, so the two
// cannot drift apart.
std::optional<std::string> SettingsManager::collectorURL() const {
    return UDWrapper::getString("COLLECTOR_URL", Profile::DEFAULT_COLLECTOR_URL());
}
void SettingsManager::setCollectorURL(const std::optional<std::string>& value) { UDWrapper::setString("COLLECTOR_URL", value); }
std::optional<std::string> SettingsManager::triStatusURL() const {
    return UDWrapper::getString("TRIP_STATUS_URL", Profile::DEFAULT_TRIP_STATUS_URL());
}
void SettingsManager::setTriStatusURL(const std::optional<std::string>& value) { UDWrapper::setString("TRIP_STATUS_URL", value); }
std::optional<std::string> SettingsManager::collectorURLJ6() const { return UDWrapper::getString("COLLECTOR_URL_J6"); }
void SettingsManager::setCollectorURLJ6(const std::optional<std::string>& value) {
    UDWrapper::setString("COLLECTOR_URL_J6", value);
}
std::optional<std::string> SettingsManager::userId() const { return UDWrapper::getString("USER_ID"); }
void SettingsManager::setUserId(const std::optional<std::string>& value) { UDWrapper::setString("USER_ID", value); }

// Does not go through UDWrapper as its neighbours do: the secure store is asked, with the defaults
// handed over as the place where an older plain copy may lie.
std::optional<std::string> SettingsManager::token() const {
    return platform::SecureStore::sharedInstance().stringMigrating(tokenItem, platform::UserDefaults::standard());
}
// An absent value deletes the token. A failure is only logged by storeSecret(), so the caller does
// not learn of it.
void SettingsManager::setToken(const std::optional<std::string>& value) { storeSecret(tokenItem, value); }

// Nothing stored gives nullopt, while a stored array without any text gives an empty list;
// isJ6IsPresent() treats both alike.
std::optional<std::vector<std::string>> SettingsManager::j6ListMacAddress() const {
    auto stored = UDWrapper::getArray("J6_MAC_LIST");
    if (!stored) return std::nullopt;
    std::vector<std::string> list;
    // Entries of another type are skipped instead of failing the whole read: ["a", 5, "b"] gives
    // "a" and "b".
    for (const auto& entry : *stored)
        if (entry.is_string()) list.push_back(entry.get<std::string>());
    return list;
}
// Replaces the whole list; to add one address, a caller must pass the old ones along with it.
void SettingsManager::setJ6ListMacAddress(const std::vector<std::string>& value) {
    UDWrapper::setArray("J6_MAC_LIST", nlohmann::json(value));
}

// The numeric setters below neither clamp nor check what they are given, so keeping a value in a
// sensible range is up to the caller.
double SettingsManager::minimumAccuracy() const {
    return UDWrapper::getDouble("MINIMUM_ACCURACY", Profile::DEFAULT_ACCURACY_THRESHOLD);
}
void SettingsManager::setMinimumAccuracy(double value) { UDWrapper::setDouble("MINIMUM_ACCURACY", value); }
double SettingsManager::lowBatteryLevel() const {
    return UDWrapper::getDouble("LOW_BATTERY_LEVEL", Profile::DEFAULT_LOW_BATTERY_THRESHOLD);
}
void SettingsManager::setLowBatteryLevel(double value) { UDWrapper::setDouble("LOW_BATTERY_LEVEL", value); }
double SettingsManager::okayBatteryLevel() const {
    return UDWrapper::getDouble("OKAY_BATTERY_LEVEL", Profile::DEFAULT_OKAY_BATTERY_LEVEL);
}
void SettingsManager::setOkayBatteryLevel(double value) { UDWrapper::setDouble("OKAY_BATTERY_LEVEL", value); }
int64_t SettingsManager::acceleration() const {
    return UDWrapper::getInt("ACCELERATION", Profile::DEFAULT_ACCELERATION_THRESHOLD);
}
void SettingsManager::setAcceleration(int64_t value) { UDWrapper::setInt("ACCELERATION", value); }
int64_t SettingsManager::braking() const { return UDWrapper::getInt("BRAKING", Profile::DEFAULT_BRAKING_THRESHOLD); }
void SettingsManager::setBraking(int64_t value) { UDWrapper::setInt("BRAKING", value); }
double SettingsManager::directionChange() const {
    return UDWrapper::getDouble("DIRECTION_CHANGE", Profile::DEFAULT_DIRECTION_CHANGE_THRESHOLD);
}
void SettingsManager::setDirectionChange(double value) { UDWrapper::setDouble("DIRECTION_CHANGE", value); }
bool SettingsManager::metricSystem() const { return UDWrapper::getBool("METRIC_SYSTEM", true); }
void SettingsManager::setMetricSystem(bool value) { UDWrapper::setBool("METRIC_SYSTEM", value); }
double SettingsManager::movementStart() const {
    return UDWrapper::getDouble("MOVEMENT_START", Profile::DEFAULT_MOVEMENT_START_DELAY);
}
void SettingsManager::setMovementStart(double value) { UDWrapper::setDouble("MOVEMENT_START", value); }
// Start and stop speed have keys of their own but share one fallback. They are equal until one is
// set: setMovementStopSpeed(2.0) leaves the start speed at the shared threshold.
double SettingsManager::movementStartSpeed() const {
    return UDWrapper::getDouble("MOVEMENT_START_SPEED", Profile::MOVEMENT_SPEED_THRESHOLD);
}
void SettingsManager::setMovementStartSpeed(double value) { UDWrapper::setDouble("MOVEMENT_START_SPEED", value); }
double SettingsManager::movementStop() const {
    return UDWrapper::getDouble("MOVEMENT_STOP", Profile::DEFAULT_MOVEMENT_STOP_DELAY);
}
void SettingsManager::setMovementStop(double value) { UDWrapper::setDouble("MOVEMENT_STOP", value); }
double SettingsManager::movementStopSpeed() const {
    return UDWrapper::getDouble("MOVEMENT_STOP_SPEED", Profile::MOVEMENT_SPEED_THRESHOLD);
}
void SettingsManager::setMovementStopSpeed(double value) { UDWrapper::setDouble("MOVEMENT_STOP_SPEED", value); }
bool SettingsManager::captureHighestSpeed() const { return UDWrapper::getBool("CAPTURE_HIGHEST_SPEED", true); }
void SettingsManager::setCaptureHighestSpeed(bool value) { UDWrapper::setBool("CAPTURE_HIGHEST_SPEED", value); }
bool SettingsManager::captureRawEvents() const { return UDWrapper::getBool("CAPTURE_RAW_EVENTS", true); }
void SettingsManager::setCaptureRawEvents(bool value) { UDWrapper::setBool("CAPTURE_RAW_EVENTS", value); }
int64_t SettingsManager::heartbeat() const { return UDWrapper::getInt("HEART_BEAT", Profile::DEFAULT_HEARTBEAT_INTERVAL); }
void SettingsManager::setHeartbeat(int64_t value) { UDWrapper::setInt("HEART_BEAT", value); }
bool SettingsManager::autoStart() const { return UDWrapper::getBool("AUTO_START", true); }
// Writes the switch alone and tells nobody. The overload with two arguments further down also
// stores the text value and informs the telemetry manager.
void SettingsManager::setAutoStart(bool value) { UDWrapper::setBool("AUTO_START", value); }
std::optional<std::string> SettingsManager::autoStartValue() const { return UDWrapper::getString("AUTO_START_VALUE", "on"); }
void SettingsManager::setAutoStartValue(const std::optional<std::string>& value) {
    UDWrapper::setString("AUTO_START_VALUE", value);
}
int64_t SettingsManager::autoStartConfidence() const {
    return UDWrapper::getInt("AUTO_START_CONFIDENCE", Profile::DEFAULT_CONFIDENCE);
}
void SettingsManager::setAutoStartConfidence(int64_t value) { UDWrapper::setInt("AUTO_START_CONFIDENCE", value); }
// The setting is kept as a double although updateAutoStopDelay() takes an integer, hence the cast
// of the default.
double SettingsManager::autoStopDelay() const {
    return UDWrapper::getDouble("AUTO_STOP_DELAY", static_cast<double>(Profile::DEFAULT_AUTO_STOP_DELAY));
}
void SettingsManager::setAutoStopDelay(double value) { UDWrapper::setDouble("AUTO_STOP_DELAY", value); }
bool SettingsManager::isAutoStop() const { return UDWrapper::getBool("AUTO_STOP", false); }
void SettingsManager::setIsAutoStop(bool value) { UDWrapper::setBool("AUTO_STOP", value); }
bool SettingsManager::isDebug() const { return UDWrapper::getBool("DEBUG_ENABLED", false); }
void SettingsManager::setIsDebug(bool value) { UDWrapper::setBool("DEBUG_ENABLED", value); }
// The key is spelt EXTREM_SPEED in the stored data. Changing the spelling here would lose the
// user's stored choice and fall back to true.
bool SettingsManager::extremeSpeeding() const { return UDWrapper::getBool("EXTREM_SPEED", true); }
void SettingsManager::setExtremeSpeeding(bool value) { UDWrapper::setBool("EXTREM_SPEED", value); }
bool SettingsManager::anonymousDriving() const { return UDWrapper::getBool("ANONYMOUS_DRIVING", false); }
void SettingsManager::setAnonymousDriving(bool value) { UDWrapper::setBool("ANONYMOUS_DRIVING", value); }
bool SettingsManager::hardAcceleration() const { return UDWrapper::getBool("HARD_ACCELERATION", true); }
void SettingsManager::setHardAcceleration(bool value) { UDWrapper::setBool("HARD_ACCELERATION", value); }
bool SettingsManager::score() const { return UDWrapper::getBool("SCORE", true); }
void SettingsManager::setScore(bool value) { UDWrapper::setBool("SCORE", value); }
bool SettingsManager::hardBraking() const { return UDWrapper::getBool("HARD_BRAKING", true); }
void SettingsManager::setHardBraking(bool value) { UDWrapper::setBool("HARD_BRAKING", value); }
// A plain getter whose setting name itself begins with "get"; its setter is therefore
// setGetTripStatusNotification().
bool SettingsManager::getTripStatusNotification() const { return UDWrapper::getBool("GET_TRIP_STATUS_NOTIFICATION", false); }
void SettingsManager::setGetTripStatusNotification(bool value) { UDWrapper::setBool("GET_TRIP_STATUS_NOTIFICATION", value); }
bool SettingsManager::tripNotification() const { return UDWrapper::getBool("TRIP_NOTIFICATION", true); }
void SettingsManager::setTripNotification(bool value) { UDWrapper::setBool("TRIP_NOTIFICATION", value); }
bool SettingsManager::contestNotification() const { return UDWrapper::getBool("CONTEST_NOTIFICATION", false); }
void SettingsManager::setContestNotification(bool value) { UDWrapper::setBool("CONTEST_NOTIFICATION", value); }
std::string SettingsManager::localeKeyChanged() const {
    // getString() returns an optional even when given a default, so it has to be unwrapped for the
    // plain string result.
    return UDWrapper::getString("LOCALE_KEY_CHANGE", "en").value_or("");
}
void SettingsManager::setLocaleKeyChanged(const std::string& value) { UDWrapper::setString("LOCALE_KEY_CHANGE", value); }
bool SettingsManager::useOnlyWifi() const { return UDWrapper::getBool("USE_ONLY_WIFI", false); }
// Stores before notifying, so that a manager reading the setting inside onProfileUpdated() finds
// the new value. The notice goes out even if the value is unchanged.
void SettingsManager::setUseOnlyWifi(bool value) {
    UDWrapper::setBool("USE_ONLY_WIFI", value);
    callTelemetryManager(&TelemetryManagerInterface::onProfileUpdated);
}
// Gives -1.0 as long as no time is stored, which a caller can tell apart from a stored 0.
double SettingsManager::lastTripTransmittedTime() const { return UDWrapper::getDouble("LAST_TRIP_TRANSMITTED_TIME", -1.0); }
void SettingsManager::setLastTripTransmittedTime(double value) { UDWrapper::setDouble("LAST_TRIP_TRANSMITTED_TIME", value); }
bool SettingsManager::sendTripFailureNotification() const {
    return UDWrapper::getBool("SEND_TRIP_FAILURE_NOTIFICATION", false);
}
void SettingsManager::setSendTripFailureNotification(bool value) {
    UDWrapper::setBool("SEND_TRIP_FAILURE_NOTIFICATION", value);
}
std::optional<std::string> SettingsManager::userMode() const { return UDWrapper::getString("USER_MODE"); }
// An absent mode still overwrites the stored one, so the mode of an earlier user record does not
// linger.
void SettingsManager::setUserMode(const std::optional<std::string>& value) {
    UDWrapper::setString("USER_MODE", value.value_or(""));
}
// Reads, despite its name: the setting itself is called setTelemetryLogs, and
// setSetTelemetryLogs() writes it.
bool SettingsManager::setTelemetryLogs() const { return UDWrapper::getBool("TELEMETRY_LOGS", false); }
void SettingsManager::setSetTelemetryLogs(bool value) {
    UDWrapper::setBool("TELEMETRY_LOGS", value);
    // The recorder gets the switch at once, so its logging follows the stored flag without waiting
    // for a later read.
    telemetry::TripService::sharedInstance().setIsLogger(value);
}
// Another getter with a setter's name; setSetJ6Notification() is the one that writes.
bool SettingsManager::setJ6Notification() const { return UDWrapper::getBool("ACTION_J6_NOTIFICATION", false); }
void SettingsManager::setSetJ6Notification(bool value) { UDWrapper::setBool("ACTION_J6_NOTIFICATION", value); }

// Both values are stored before either notice, so neither callback can meet a new switch with an
// old text. setAutoStart(true, "on") writes true and "on", then calls onProfileUpdated() and after
// it onAutoStartUpdate().
void SettingsManager::setAutoStart(bool enable, const std::optional<std::string>& value) {
    setAutoStart(enable);
    setAutoStartValue(value);
    callTelemetryManager(&TelemetryManagerInterface::onProfileUpdated);
    callTelemetryManager(&TelemetryManagerInterface::onAutoStartUpdate);
}

// Only stores the value; unlike the two-argument setAutoStart(), it does not notify the telemetry
// manager.
void SettingsManager::updateAutoStartConfidence(int64_t value) { setAutoStartConfidence(value); }

// The conversion is exact up to 2^53, so an ordinary delay such as 30 is stored as 30.0 without
// loss.
void SettingsManager::updateAutoStopDelay(int64_t value) { setAutoStopDelay(static_cast<double>(value)); }

// Checks the record as a whole first: if it cannot be read as a dictionary, the previous user's
// data stays untouched. After that the fields are stored one by one, with no rollback, and an
// absent field is not simply skipped: a missing token, public key or e-mail clears the stored one.
void SettingsManager::setUserInformation(const nlohmann::json& data) {
    auto info = UserInformation::read(data);
    if (!info) {
        settingsLog()->warn("{}", "The user information is not a dictionary: nothing stored");
        return;
    }
    auto& defaults = platform::UserDefaults::standard();
    setUserId(info->user);
    setToken(info->userToken);
    setUserMode(info->mode);

    // The tag link encrypts its uploads with this key: a text that is no RSA public key would
    // only make every later upload fail, so the key in place stays.
    if (!info->publicKey) {
        // A missing key and a malformed one are treated differently: the missing one clears the
        // stored key, the malformed one leaves it in place.
        settingsLog()->info("{}", "Failed to retreive publicKey.");
        defaults.removeObject("publicKey");
    } else if (!tools::RSA::publicKeyBytes(*info->publicKey)) {
        settingsLog()->warn("{}", "The delivered publicKey is not an RSA public key: the stored one is kept.");
    } else {
        settingsLog()->info("{}", "Retreived publicKey.");
        defaults.setString("publicKey", *info->publicKey);
    }

    // Removing the absent address keeps an earlier user's e-mail from staying beside the new user
    // id.
    if (info->email) defaults.setString("userEmail", *info->email);
    else defaults.removeObject("userEmail");

    // The notes are logged word for word, so UserInformation::read() must not put a token or key
    // into them.
    for (const auto& note : info->notes) settingsLog()->info("{}", note);
    // Only a listed tag changes the tag key; without one the stored key stays.
    if (info->tagListed) storeSecret(tagKeyItem, info->lastTagKey);
    devices.insert(devices.end(), info->devices.begin(), info->devices.end());
    // Tags missing from this record drop out of the stored list. If the list is empty,
    // isJ6IsPresent() depends on the mode stored above.
    setJ6ListMacAddress(info->macAddresses);
}

}  // namespace app
