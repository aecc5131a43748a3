/*
 * Keeps a list of monitored addresses and reports when each one appears or disappears. A scan runs
 * as onScanStarted, any number of onDeviceDiscovered calls, then onScanCompleted, which compares
 * the addresses gathered with the monitored devices still marked visible. Each change is first
 * passed to the monitored device and then posted as a notification. Addresses are matched as exact
 * text, so a different letter case counts as a different device.
 */
#include "tethering/detection/DeviceDetectionManager.h"

#include <algorithm>
#include <mutex>

#include <nlohmann/json.hpp>

#include "platform/foundation/Console.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/testing/TestEnvironment.h"
#include "tethering/api/Intents.h"

namespace tethering {

namespace {
void deviceDetectionManagerConsole(const std::string& line) { platform::Console::logger("Tethering")->info("{}", line); }

std::mutex deviceDetectionManagerMutex;
std::unique_ptr<DeviceDetectionManager> deviceDetectionManagerInstance;
// Initialising this constant registers the reset hook. The hook destroys the instance, so a
// reference obtained from sharedInstance must not be used after a reset; the next call builds a
// new, empty manager.
const bool deviceDetectionManagerResetRegistered = [] {
    platform::SingletonResets::add("tethering.DeviceDetectionManager", [] {
        std::lock_guard lock(deviceDetectionManagerMutex);
        deviceDetectionManagerInstance.reset();
    });
    return true;
}();
}  // namespace

DeviceDetectionManager& DeviceDetectionManager::sharedInstance() {
    (void)deviceDetectionManagerResetRegistered;
    // The same mutex guards creation and reset. It is released on return and does not cover calls
    // made on the manager.
    std::lock_guard lock(deviceDetectionManagerMutex);
    if (!deviceDetectionManagerInstance) deviceDetectionManagerInstance = std::make_unique<DeviceDetectionManager>();
    return *deviceDetectionManagerInstance;
}

void DeviceDetectionManager::onScanStarted() {
    deviceDetectionManagerConsole("onScanStarted()");
    // Without this, addresses from the previous scan would still count as seen and a vanished
    // device would never be reported.
    scannedDevices.clear();
}

bool DeviceDetectionManager::onDeviceDiscovered(std::shared_ptr<platform::Peripheral> device,
                                                const std::string& macAddress) {
    deviceDetectionManagerConsole("onDeviceDiscovered() " + macAddress);
    // Recorded before the monitored check, so unmonitored and already visible devices are noted
    // too; the latter need it to survive onScanCompleted. The result tells whether the address is
    // monitored, not whether it is new.
    if (std::find(scannedDevices.begin(), scannedDevices.end(), macAddress) == scannedDevices.end())
        scannedDevices.push_back(macAddress);
    auto found = monitoredDevices.find(macAddress);
    if (found == monitoredDevices.end()) return false;
    auto monitored = found->second;  // observers below may replace the map
    if (monitored->isVisible()) return true;
    deviceDetectionManagerConsole("Device " + macAddress + " DISCOVERED ");
    monitored->onDiscovered(user_id, std::move(device));
    broadcastUpdate(Intents::ACTION_DEVICE_DISCOVERED, macAddress);
    return true;
}

void DeviceDetectionManager::onScanCompleted() {
    deviceDetectionManagerConsole("onScanCompleted()");
    std::vector<std::pair<std::string, std::shared_ptr<MonitoredDevice>>> gone;
    // With A and B visible and only A scanned, B alone is collected. Devices that were not visible
    // are skipped, so a disappearance is not announced again on every scan.
    for (const auto& [key, monitored] : monitoredDevices)
        if (monitored->isVisible() &&
            std::find(scannedDevices.begin(), scannedDevices.end(), key) == scannedDevices.end())
            gone.emplace_back(key, monitored);
    // Walked from a copy: an observer of the post may change the monitored list.
    for (const auto& [key, monitored] : gone) {
        deviceDetectionManagerConsole("Device " + key + " DISAPPEARED ");
        monitored->onDisappeared();
        broadcastUpdate(Intents::ACTION_DEVICE_DISAPPEARED, key);
    }
}

std::shared_ptr<platform::Peripheral> DeviceDetectionManager::getDevice(const std::string& mac) const {
    auto found = monitoredDevices.find(mac);
    return found == monitoredDevices.end() ? nullptr : found->second->bleDevice;
}

void DeviceDetectionManager::onMonitoredListUpdated(const nlohmann::json& deviceList) {
    if (!deviceList.is_array()) {
        deviceDetectionManagerConsole("onMonitoredListUpdated: the device list is not a list");
        return;
    }
    for (const auto& element : deviceList) {
        if (!element.is_string()) {
            deviceDetectionManagerConsole("onMonitoredListUpdated: skipped an address that is not a text");
            continue;
        }
        const auto address = element.get<std::string>();
        // Only adds. A known address keeps its existing object and state, and one absent from the
        // new list stays monitored.
        if (!monitoredDevices.count(address)) monitoredDevices.emplace(address, std::make_shared<MonitoredDevice>(address));
    }
}

void DeviceDetectionManager::broadcastUpdate(const std::string& action, const std::string& uuid) {
    // The address travels under the key "uuid", with this manager as the sender.
    platform::NotificationCenter::defaultCenter().post(action, static_cast<const void*>(this), nlohmann::json{{"uuid", uuid}});
}

}  // namespace tethering
