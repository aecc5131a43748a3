#include "platform/device/DeviceState.h"

#include "platform/foundation/NotificationCenter.h"

#include <memory>
#include <sys/utsname.h>

namespace platform {

namespace {
std::mutex instanceMutex;
std::unique_ptr<DeviceState> instance;  // guarded by instanceMutex
}  // namespace

DeviceState::DeviceState() {
    utsname info{};
    if (uname(&info) == 0) {
        machine_ = info.machine;
        systemVersion_ = info.release;
    }
}

DeviceState& DeviceState::shared() {
    std::lock_guard lock(instanceMutex);
    if (!instance) instance.reset(new DeviceState());
    return *instance;
}

void DeviceState::resetForTests() {
    std::lock_guard lock(instanceMutex);
    instance.reset(new DeviceState());
}

std::string DeviceState::machineIdentifier() const {
    std::lock_guard lock(mutex_);
    return machine_;
}
void DeviceState::setMachineIdentifier(std::string value) {
    std::lock_guard lock(mutex_);
    machine_ = std::move(value);
}
std::string DeviceState::systemVersion() const {
    std::lock_guard lock(mutex_);
    return systemVersion_;
}
void DeviceState::setSystemVersion(std::string value) {
    std::lock_guard lock(mutex_);
    systemVersion_ = std::move(value);
}
std::string DeviceState::systemName() const { return "Linux"; }

bool DeviceState::isBatteryMonitoringEnabled() const {
    std::lock_guard lock(mutex_);
    return monitoring_;
}
void DeviceState::setBatteryMonitoringEnabled(bool enabled) {
    std::lock_guard lock(mutex_);
    monitoring_ = enabled;
}
float DeviceState::batteryLevel() const {
    std::lock_guard lock(mutex_);
    return monitoring_ ? level_ : -1.0f;
}
void DeviceState::setBatteryLevel(float level) {
    bool changed = false;
    {
        std::lock_guard lock(mutex_);
        changed = monitoring_ && level_ != level;
        level_ = level;
    }
    // Outside the lock: observers read the level back.
    if (changed) NotificationCenter::defaultCenter().post(batteryLevelDidChangeNotification);
}
DeviceState::BatteryState DeviceState::batteryState() const {
    std::lock_guard lock(mutex_);
    return monitoring_ ? state_ : BatteryState::unknown;
}
void DeviceState::setBatteryState(BatteryState state) {
    std::lock_guard lock(mutex_);
    state_ = state;
}
DeviceState::BackgroundRefreshStatus DeviceState::backgroundRefreshStatus() const {
    std::lock_guard lock(mutex_);
    return refresh_;
}
void DeviceState::setBackgroundRefreshStatus(BackgroundRefreshStatus status) {
    std::lock_guard lock(mutex_);
    refresh_ = status;
}
bool DeviceState::isLowPowerModeEnabled() const {
    std::lock_guard lock(mutex_);
    return lowPower_;
}
void DeviceState::setLowPowerModeEnabled(bool enabled) {
    std::lock_guard lock(mutex_);
    lowPower_ = enabled;
}

}  // namespace platform
