#pragma once
#include <mutex>
#include <optional>
#include <string>

namespace platform {

// The phone's device and application state: hardware identifier, system version, battery and
// background refresh. Real values where Linux has them; tests and the command line set them.
class DeviceState {
public:
    enum class BatteryState { unknown = 0, unplugged = 1, charging = 2, full = 3 };
    enum class BackgroundRefreshStatus { restricted = 0, denied = 1, available = 2 };

    // Posted on the default notification centre, no sender, when the level changes while
    // battery monitoring is on.
    static constexpr const char* batteryLevelDidChangeNotification = "UIDeviceBatteryLevelDidChangeNotification";

    static DeviceState& shared();
    static void resetForTests();

    // The hardware identifier, as uname's machine field ("x86_64" here, "iPhone10,3" on a phone).
    std::string machineIdentifier() const;
    void setMachineIdentifier(std::string value);
    std::string systemVersion() const;
    void setSystemVersion(std::string value);
    std::string systemName() const;
    // The identifier the phone gives every application of one vendor: an upper-case UUID text,
    // the same across launches of one installation (kept in the data directory's Library folder,
    // made on first use). Nothing when it can neither be read nor kept.
    std::optional<std::string> identifierForVendor() const;

    bool isBatteryMonitoringEnabled() const;
    void setBatteryMonitoringEnabled(bool enabled);
    // 0.0 to 1.0; -1 when unknown or while monitoring is off.
    float batteryLevel() const;
    // Posts the level-change notification on the calling thread when monitoring is on.
    void setBatteryLevel(float level);
    // unknown while monitoring is off.
    BatteryState batteryState() const;
    void setBatteryState(BatteryState state);

    BackgroundRefreshStatus backgroundRefreshStatus() const;
    void setBackgroundRefreshStatus(BackgroundRefreshStatus status);
    bool isLowPowerModeEnabled() const;
    void setLowPowerModeEnabled(bool enabled);

private:
    DeviceState();
    mutable std::mutex mutex_;
    std::string machine_;
    std::string systemVersion_;
    bool monitoring_ = false;
    float level_ = -1.0f;
    BatteryState state_ = BatteryState::unknown;
    BackgroundRefreshStatus refresh_ = BackgroundRefreshStatus::available;
    bool lowPower_ = false;
};

}  // namespace platform
