/*
 * Turns configuration notifications from the trip recorder into small JSON events for the web UI.
 * make() builds a reporter and subscribes it; its handler passes a notification to
 * onDeviceConfigurationChanged(), which picks an event method by the reason text. That method
 * reads the present state from TripService and sends it through the bridge. The subscription holds
 * a weak reference, so a reporter lives only as long as its owners keep it.
 */
#include "app/managers/DeviceConfigurationManager.h"

#include <mutex>

#include <nlohmann/json.hpp>

#include "app/web/WebIntent.h"
#include "platform/foundation/Console.h"
#include "platform/foundation/Notification.h"
#include "platform/testing/TestEnvironment.h"
#include "telemetry/core/Intents.h"
#include "telemetry/service/TripService.h"
#include "tools/notification/NotificationManager.h"

namespace app {

namespace {

std::mutex configurationReporterMutex;
std::shared_ptr<DeviceConfigurationManager> configurationReporterInstance;
const bool configurationReporterResetRegistered = [] {
    platform::SingletonResets::add("app.DeviceConfigurationManager", [] { DeviceConfigurationManager::resetForTests(); });
    return true;
}();

// ("WIFI_STATE", "wifi_state", true) gives {"Action":"WIFI_STATE","extras":{"wifi_state":true}}.
// The double braces around key and state make extras an object; single ones would give the array
// ["wifi_state", true].
nlohmann::json stateEvent(const char* action, const char* key, bool state) {
    return nlohmann::json{{"Action", action}, {"extras", {{key, state}}}};
}

}  // namespace

DeviceConfigurationManager::DeviceConfigurationManager() { setBridge(std::make_shared<WebIntent>()); }

// The raw pointer is the subscriber's identity: it must be the same one that make() passes to
// subscribe().
DeviceConfigurationManager::~DeviceConfigurationManager() { tools::NotificationManager::unsubscribe(this); }

std::shared_ptr<DeviceConfigurationManager> DeviceConfigurationManager::make() {
    std::shared_ptr<DeviceConfigurationManager> reporter(new DeviceConfigurationManager());
    std::weak_ptr<DeviceConfigurationManager> weak = reporter;
    // Subscribing happens here and not in the constructor because the weak pointer needs an owning
    // shared_ptr first. Capturing the shared_ptr itself would let the subscription keep the
    // reporter alive, and its destructor would not run.
    tools::NotificationManager::subscribe(telemetry::ACTION_DEVICE_CONFIGURATION_ISSUE_DETECTED, reporter.get(),
                                          [weak](const platform::Notification& notification) {
                                              auto self = weak.lock();
                                              // From here self keeps the reporter alive until the
                                              // handler returns, even if its last other owner lets
                                              // go meanwhile.
                                              if (!self) return;
                                              try {
                                                  self->onDeviceConfigurationChanged(notification);
                                              } catch (const std::exception& error) {
                                                  platform::Console::logger("App")->error(
                                                      "The configuration change could not be reported: {}", error.what());
                                              }
                                          });
    return reporter;
}

DeviceConfigurationManager& DeviceConfigurationManager::sharedInstance() {
    (void)configurationReporterResetRegistered;
    std::lock_guard lock(configurationReporterMutex);
    if (!configurationReporterInstance) configurationReporterInstance = make();
    return *configurationReporterInstance;
}

void DeviceConfigurationManager::resetForTests() {
    // Declared outside the inner block so that the reporter is destroyed, and unsubscribed, after
    // the mutex is released.
    std::shared_ptr<DeviceConfigurationManager> gone;
    {
        std::lock_guard lock(configurationReporterMutex);
        gone = std::move(configurationReporterInstance);
    }
}

void DeviceConfigurationManager::onDeviceConfigurationChanged(const platform::Notification& notification) {
    const auto& info = notification.userInfo;
    // found equals end() when userInfo is no object or has no reason, so it is dereferenced only
    // when the key exists; the is_string() test keeps get() from throwing on a number or null.
    const auto found = info.is_object() ? info.find(telemetry::EXTRA_REASON) : info.end();
    const std::string reason = found != info.end() && found->is_string() ? found->get<std::string>() : std::string();
    if (reason == telemetry::REASON_WIFI_STATE) wifiStateChangeEvent();
    else if (reason == telemetry::REASON_CELLULAR_STATE) cellularStateChangeEvent();
    else if (reason == telemetry::REASON_BLUETOOTH_STATE) bluetoothStateChangeEvent();
    else if (reason == telemetry::REASON_GPS_STATE) gpsStateChangeEvent();
    else if (reason == telemetry::REASON_AIRPLANE_MODE_STATE) airplaneModeChaneEvent();
    else platform::Console::logger("App")->info("{}", "NONE");
}

// Like its siblings, takes nothing from the notification, so a direct call sends the present state
// even without a change.
void DeviceConfigurationManager::wifiStateChangeEvent() {
    reportToBridge(stateEvent("WIFI_STATE", "wifi_state", telemetry::TripService::sharedInstance().isWifiEnabled()));
}

void DeviceConfigurationManager::cellularStateChangeEvent() {
    reportToBridge(stateEvent("CELLULAR_DATA_STATE", "cellular_state", telemetry::TripService::sharedInstance().isCellularDataEnabled()));
}

void DeviceConfigurationManager::gpsStateChangeEvent() {
    reportToBridge(stateEvent("GPS_STATE", "gps_state", telemetry::TripService::sharedInstance().isGPSEnabled()));
}

void DeviceConfigurationManager::bluetoothStateChangeEvent() {
    reportToBridge(stateEvent("BLUETOOTH_STATE", "bluetooth_state", telemetry::TripService::sharedInstance().isBluetoothModeEnabled()));
}

void DeviceConfigurationManager::airplaneModeChaneEvent() {
    reportToBridge(
        stateEvent("AIRPLANE_MODE_STATE", "airplane_mode_state", telemetry::TripService::sharedInstance().isAirplaneModeEnabled()));
}

}  // namespace app
