#pragma once
#include <memory>
#include <optional>
#include <string>

#include "tethering/model/DeviceDetectionData.h"

namespace platform {
class Peripheral;
}

namespace tethering {

// One of the user's tags as device detection follows it: whether it is in range, the peripheral
// of the report that made it visible, and the sighting of the current (or last) visible period.
class MonitoredDevice {
public:
    explicit MonitoredDevice(const std::string& UID);
    virtual ~MonitoredDevice() = default;

    std::optional<std::string> UID;
    bool visible = false;
    std::shared_ptr<platform::Peripheral> bleDevice;
    std::optional<DeviceDetectionData> deviceDetectionData;

    // Visible from now: a new, unstored sighting stamped with the user and the current time.
    virtual void onDiscovered(const std::optional<std::string>& user_id, std::shared_ptr<platform::Peripheral> device);
    // Gone: the sighting is stored, then given its end time.
    virtual void onDisappeared();
    virtual bool isVisible() const { return visible; }
};

}  // namespace tethering
