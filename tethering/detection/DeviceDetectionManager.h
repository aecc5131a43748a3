#pragma once
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "tethering/detection/MonitoredDevice.h"
#include "tethering/model/DeviceDetectionData.h"

namespace platform {
class Peripheral;
}

namespace tethering {

// Adopted by nothing; kept for the manager's delegate slot.
class DeviceManagerDelegate {
public:
    virtual ~DeviceManagerDelegate() = default;
    virtual void onDeviceDiscovered(const std::string& macAddress) = 0;
    virtual void onDeviceDisappeared(const std::string& macAddress) = 0;
};

// Presence of the user's tags over the scan phases: a monitored tag is visible from its first
// report and gone at the end of the first completed scan phase that did not report it. Each
// visible period is one stored sighting. Runs on the main thread.
class DeviceDetectionManager {
public:
    DeviceDetectionManager() = default;
    virtual ~DeviceDetectionManager() = default;

    // A manager made once on first use; the facade works with its own.
    static DeviceDetectionManager& sharedInstance();

    std::map<std::string, std::shared_ptr<MonitoredDevice>> monitoredDevices;
    std::vector<std::string> scannedDevices;
    std::optional<DeviceDetectionData> foundDevice;
    std::optional<std::string> user_id;
    std::weak_ptr<DeviceManagerDelegate> delegate;

    virtual void onScanStarted();
    // True when the address is one of the user's tags.
    virtual bool onDeviceDiscovered(std::shared_ptr<platform::Peripheral> device, const std::string& macAddress);
    virtual void onScanCompleted();
    // The peripheral of a visible monitored tag; none otherwise.
    virtual std::shared_ptr<platform::Peripheral> getDevice(const std::string& mac) const;
    // Adds a monitored tag for each address text not held yet; removes none. Elements that are
    // not texts are skipped with a line.
    virtual void onMonitoredListUpdated(const nlohmann::json& deviceList);

private:
    void broadcastUpdate(const std::string& action, const std::string& uuid);
};

}  // namespace tethering
