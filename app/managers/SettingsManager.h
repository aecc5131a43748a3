#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "app/managers/Device.h"

namespace app {

// The application's persisted settings and the user's profile. Every setting but `devices` is
// a view onto one key of the standard user defaults, read at each access with its default when
// the key is absent and flushed at each write; nothing is cached. The user token lives in the
// secure store. A setting whose name begins with "set" keeps that name for its getter; its
// setter then doubles the prefix (setSetTelemetryLogs).
class SettingsManager {
public:
    static SettingsManager& sharedInstance();
    static void resetForTests();

    // Every device registered to the user, tags and others, as the profile delivered them; in
    // memory only, so empty after each launch until the profile arrives again.
    std::vector<std::shared_ptr<Device>> devices;

    // A tag user: the stored MAC list has an entry, or else the stored user mode is "4".
    bool isJ6IsPresent() const;

    std::optional<std::string> baseURL() const;
    void setBaseURL(const std::optional<std::string>& value);
    std::optional<std::string> collectorURL() const;
    void setCollectorURL(const std::optional<std::string>& value);
    std::optional<std::string> triStatusURL() const;
    void setTriStatusURL(const std::optional<std::string>& value);
    std::optional<std::string> collectorURLJ6() const;
    void setCollectorURLJ6(const std::optional<std::string>& value);
    std::optional<std::string> userId() const;
    void setUserId(const std::optional<std::string>& value);
    // In the secure store ("USER_TOKEN"); a plain value of an older installation moves there.
    std::optional<std::string> token() const;
    void setToken(const std::optional<std::string>& value);
    std::optional<std::vector<std::string>> j6ListMacAddress() const;
    void setJ6ListMacAddress(const std::vector<std::string>& value);

    double minimumAccuracy() const;
    void setMinimumAccuracy(double value);
    double lowBatteryLevel() const;
    void setLowBatteryLevel(double value);
    double okayBatteryLevel() const;
    void setOkayBatteryLevel(double value);
    int64_t acceleration() const;
    void setAcceleration(int64_t value);
    int64_t braking() const;
    void setBraking(int64_t value);
    double directionChange() const;
    void setDirectionChange(double value);
    bool metricSystem() const;
    void setMetricSystem(bool value);
    double movementStart() const;
    void setMovementStart(double value);
    double movementStartSpeed() const;
    void setMovementStartSpeed(double value);
    double movementStop() const;
    void setMovementStop(double value);
    double movementStopSpeed() const;
    void setMovementStopSpeed(double value);
    bool captureHighestSpeed() const;
    void setCaptureHighestSpeed(bool value);
    bool captureRawEvents() const;
    void setCaptureRawEvents(bool value);
    int64_t heartbeat() const;
    void setHeartbeat(int64_t value);
    bool autoStart() const;
    void setAutoStart(bool value);
    std::optional<std::string> autoStartValue() const;
    void setAutoStartValue(const std::optional<std::string>& value);
    int64_t autoStartConfidence() const;
    void setAutoStartConfidence(int64_t value);
    double autoStopDelay() const;  // milliseconds
    void setAutoStopDelay(double value);
    bool isAutoStop() const;
    void setIsAutoStop(bool value);
    bool isDebug() const;
    void setIsDebug(bool value);
    bool extremeSpeeding() const;
    void setExtremeSpeeding(bool value);
    bool anonymousDriving() const;
    void setAnonymousDriving(bool value);
    bool hardAcceleration() const;
    void setHardAcceleration(bool value);
    bool score() const;
    void setScore(bool value);
    bool hardBraking() const;
    void setHardBraking(bool value);
    bool getTripStatusNotification() const;
    void setGetTripStatusNotification(bool value);
    bool tripNotification() const;
    void setTripNotification(bool value);
    bool contestNotification() const;
    void setContestNotification(bool value);
    std::string localeKeyChanged() const;
    void setLocaleKeyChanged(const std::string& value);
    bool useOnlyWifi() const;
    // Then hands the settings to the trip-recording manager, also when the value is unchanged.
    void setUseOnlyWifi(bool value);
    double lastTripTransmittedTime() const;  // milliseconds since 1970
    void setLastTripTransmittedTime(double value);
    bool sendTripFailureNotification() const;
    void setSendTripFailureNotification(bool value);
    // Absent is stored as the empty text: the key stays present.
    std::optional<std::string> userMode() const;
    void setUserMode(const std::optional<std::string>& value);
    bool setTelemetryLogs() const;
    // Then switches the trip service's day log files the same way.
    void setSetTelemetryLogs(bool value);
    bool setJ6Notification() const;
    void setSetJ6Notification(bool value);

    // The web UI's auto-start choice: both writes, then the manager's profile update, then its
    // auto-start update.
    void setAutoStart(bool enable, const std::optional<std::string>& value);
    void updateAutoStartConfidence(int64_t value);
    // Stored as a double, unit unchanged.
    void updateAutoStopDelay(int64_t value);

    // Stores the profile the web UI delivers (see UserInformation for how it is read).
    void setUserInformation(const nlohmann::json& data);

private:
    SettingsManager() = default;
};

}  // namespace app
