/*
 * Carries the web UI's start, login and logout over into the native state. WebIntent calls in with
 * the extras of a message; the values are written to SettingsManager first, and SDKManager and the
 * other managers are told afterwards. In the other direction, userSettings takes a snapshot of the
 * store and of TripService's radio states, which onInitUserSettings sends as one event through
 * TelemetryManager's bridge, not through this class's own. The single instance is made on first
 * use under a mutex, and tests can drop it.
 */
#include "app/web/IonicManager.h"

#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "app/debuginfo/DebugInfoManagerInterface.h"
#include "app/managers/DeviceConfigurationManager.h"
#include "app/managers/SettingsManager.h"
#include "app/managers/TelemetryManager.h"
#include "app/managers/TetheringManagerInterface.h"
#include "app/shell/SDKManager.h"
#include "app/web/WebIntent.h"
#include "platform/foundation/Console.h"
#include "platform/testing/TestEnvironment.h"
#include "telemetry/service/TripService.h"
#include "tools/transmission/HttpClient.h"

namespace app {

namespace {

using nlohmann::json;

// Guards lifeEventsInstance, both its creation and its removal. It is not recursive, so code that
// runs while it is held must not call sharedInstance().
std::mutex lifeEventsMutex;
std::unique_ptr<IonicManager> lifeEventsInstance;
// Initialising this constant is what registers the reset hook; the value itself carries no
// information.
const bool lifeEventsResetRegistered = [] {
    platform::SingletonResets::add("app.IonicManager", [] { IonicManager::resetForTests(); });
    return true;
}();

std::shared_ptr<platform::ConsoleLogger> lifeEventsLog() { return platform::Console::logger("App"); }

// Best effort: without a debug-info manager nothing is sent, and the outcome of saveAndSend is
// ignored, so a failed report does not disturb the life event itself.
void lifeEventDebugInfo(const char* event) {
    if (auto manager = DebugInfoManagerInterface::shared()) (void)manager->saveAndSend(event, nullptr, std::nullopt);
}

// What becomes of one address the web UI sent: stored as given (a text; empty is kept as it
// is), removed (missing or not a text), or refused (an address the HTTP client would not use).
struct AddressExtra {
    enum class Kind { store, absent, refused } kind;
    std::string text;
};

// The caller must look at the kind before the text: absent and refused both come with an empty
// text, and so does store when the web UI sent an empty one.
AddressExtra addressExtra(const json& extras, const char* key) {
    auto found = extras.find(key);
    if (found == extras.end() || !found->is_string()) return {AddressExtra::Kind::absent, ""};
    std::string text = found->get<std::string>();
    std::string why;
    // An empty text skips the client's check, because it would name no address to test, and counts
    // as a value to store.
    if (!text.empty() && !tools::HttpClient::isPermitted(text, &why)) {
        lifeEventsLog()->warn("The web UI's \"{}\" was refused ({}): the stored address is kept", key, why);
        return {AddressExtra::Kind::refused, ""};
    }
    return {AddressExtra::Kind::store, std::move(text)};
}

// true and false, or the numbers 0 and 1.
std::optional<bool> booleanExtra(const json& extras, const char* key) {
    auto found = extras.find(key);
    if (found == extras.end()) return std::nullopt;
    if (found->is_boolean()) return found->get<bool>();
    if (found->is_number_integer() || found->is_number_unsigned() || found->is_number_float()) {
        // Compared as a double so that 1 and 1.0 both count as true. Any other number, such as 2
        // or 0.5, falls through to nothing, as does a text like "true".
        const double number = found->get<double>();
        if (number == 0.0) return false;
        if (number == 1.0) return true;
    }
    return std::nullopt;
}

// Keeps the key in the event with a JSON null when no value is stored, so the web UI can tell
// unset from empty.
json textOrNull(const std::optional<std::string>& text) { return text ? json(*text) : json(nullptr); }

}  // namespace

IonicManager& IonicManager::sharedInstance() {
    (void)lifeEventsResetRegistered;
    std::lock_guard lock(lifeEventsMutex);
    // Plain new, because the constructor is private and std::make_unique could not reach it. The
    // reference handed out stays valid until resetForTests.
    if (!lifeEventsInstance) lifeEventsInstance.reset(new IonicManager());
    return *lifeEventsInstance;
}

void IonicManager::resetForTests() {
    // Declared before the lock so that it is destroyed after it: the old instance then goes away
    // with the mutex already released, and its destructor cannot block on it.
    std::unique_ptr<IonicManager> gone;
    std::lock_guard lock(lifeEventsMutex);
    gone = std::move(lifeEventsInstance);
}

// Runs while sharedInstance holds the mutex, so nothing called from here may ask for the
// IonicManager again. The body asks for the settings store once, ahead of the first message.
IonicManager::IonicManager() : bridge(std::make_shared<WebIntent>()), deviceConfigurationManager(DeviceConfigurationManager::make()) {
    (void)settings();
}

SettingsManager& IonicManager::settings() { return SettingsManager::sharedInstance(); }

void IonicManager::onPlatformReady(const json& extras) {
    // Anything but an object counts as an empty one: every address then reads as missing and is
    // cleared, while the notification flag is kept.
    const json given = extras.is_object() ? extras : json::object();
    auto& store = settings();

    // The base address and the trip status address derived from it change together: a base X also
    // stores X/getTripStatus, a missing one empties both, and a refused one matches neither
    // branch, so both keep their old values.
    const auto base = addressExtra(given, "baseURL");
    if (base.kind == AddressExtra::Kind::store) {
        store.setBaseURL(base.text);
        store.setTriStatusURL(base.text + "/getTripStatus");
    } else if (base.kind == AddressExtra::Kind::absent) {
        store.setBaseURL(std::string());
        store.setTriStatusURL(std::string());
    }
    // A missing collector is stored as no value, unlike the base address, which becomes an empty
    // text. Leaving the key out therefore erases an earlier collector; only a refused address
    // leaves it in place.
    const auto collector = addressExtra(given, "collectorURL");
    if (collector.kind != AddressExtra::Kind::refused)
        store.setCollectorURL(collector.kind == AddressExtra::Kind::store ? std::optional<std::string>(collector.text) : std::nullopt);
    // Decided apart from the other two addresses, so one refused address does not hold back the
    // rest.
    const auto tagCollector = addressExtra(given, "collectorURLJ6");
    if (tagCollector.kind != AddressExtra::Kind::refused)
        store.setCollectorURLJ6(tagCollector.kind == AddressExtra::Kind::store ? std::optional<std::string>(tagCollector.text)
                                                                               : std::nullopt);

    if (auto notify = booleanExtra(given, "enable_end_trip_notification"))
        store.setGetTripStatusNotification(*notify);
    else
        lifeEventsLog()->warn("{}", "PLATFORM_READY: \"enable_end_trip_notification\" is missing or not a Boolean: the flag is kept");

    // These calls come after all the writes above. The settings event in particular reads the
    // store at this moment, so sending it earlier would report the old addresses back to the web
    // UI.
    SDKManager::sharedInstance().telemetryUpdateProfile();
    onInitUserSettings();
    SDKManager::sharedInstance().telemetryTripStatus();
    lifeEventDebugInfo("onPlatformReady");
}

json IonicManager::userSettings() {
    auto& store = settings();
    // The store holds the settings, but the GPS, Wi-Fi, cellular, Bluetooth and airplane-mode
    // states are asked of the trip service.
    auto& service = telemetry::TripService::sharedInstance();
    // The keys are what the web UI reads, so renaming one changes the message format. One stored
    // value, the auto-stop delay, goes out under both "autoStopDelay" and "autoStopDuration".
    return json{
        {"useWifiOnly", store.useOnlyWifi()},
        {"autoStartValue", textOrNull(store.autoStartValue())},
        {"autoStart", store.autoStart()},
        {"autoStopDelay", store.autoStopDelay()},
        {"autoStartConfidence", store.autoStartConfidence()},
        {"autoStopDuration", store.autoStopDelay()},
        {"heartbeat", store.heartbeat()},
        {"movementStartSpeed", store.movementStartSpeed()},
        {"movementStopSpeed", store.movementStopSpeed()},
        {"movementStart", store.movementStart()},
        {"movementStop", store.movementStop()},
        {"collector", textOrNull(store.collectorURL())},
        {"tripStatusURL", textOrNull(store.triStatusURL())},
        {"acceleration", store.acceleration()},
        {"minimumAccuracy", store.minimumAccuracy()},
        {"directionChange", store.directionChange()},
        {"contestNotification", store.contestNotification()},
        {"captureRawEvents", store.captureRawEvents()},
        {"anonymousDriving", store.anonymousDriving()},
        {"update_gettripStatus", store.getTripStatusNotification()},
        {"lowBatteryLevel", store.lowBatteryLevel()},
        {"HACBeep", store.hardAcceleration()},
        {"HBRBeep", store.hardBraking()},
        {"metricSystem", store.metricSystem()},
        {"braking", store.braking()},
        {"tripNotification", store.tripNotification()},
        {"gps_state", service.isGPSEnabled()},
        {"wifi_state", service.isWifiEnabled()},
        {"cellular_data_state", service.isCellularDataEnabled()},
        {"bluetooth_state", service.isBluetoothModeEnabled()},
        {"airplane_mode_state", service.isAirplaneModeEnabled()},
        {"getLastTripTime", store.lastTripTransmittedTime()},
    };
}

void IonicManager::onInitUserSettings() {
    // This bridge is set by WebIntent::onNewIntent. If PLATFORM_READY arrives before that, the
    // event is dropped and not queued; the settings already stored are unaffected.
    auto target = TelemetryManager::sharedInstance().bridge();
    if (!target) {
        lifeEventsLog()->info("{}", "INIT_USER_SETTINGS dropped: the web UI has not opened its event channel");
        return;
    }
    target->reportEvent(json{{"Action", "INIT_USER_SETTINGS"}, {"extras", userSettings()}});
}

void IonicManager::onUserInformationReceived(const json& extras) {
    // Stored before the coordinator is told, so that it finds the new user's data in the store.
    settings().setUserInformation(extras);
    SDKManager::sharedInstance().onUserInformationReceived();
}

void IonicManager::onUserLoggedOut(const json&) {
    auto& store = settings();
    // The user and token go first, so they are already gone from the store when the managers below
    // run their own logout.
    store.setUserId(std::nullopt);
    store.setToken(std::nullopt);
    // The tags are held in two places, the device list and the list of addresses, and both have to
    // be emptied.
    store.devices.clear();
    store.setJ6ListMacAddress({});
    TelemetryManager::sharedInstance().onLogout();
    // There may be no tethering manager; the logout then goes on without it.
    if (auto tagLink = TetheringManagerInterface::shared()) tagLink->onLogout();
    // Telemetry logs are switched off as well, and stay off until a SET_TELEMETRY_LOGS message
    // turns them on again.
    store.setSetTelemetryLogs(false);
    lifeEventDebugInfo("onUserLoggedOut");
}

}  // namespace app
