#pragma once
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/application/LocalNotification.h"
#include "platform/device/DeviceState.h"

namespace platform {

// The application object: legacy local notifications and their settings, the remaining
// background time and the background-refresh status. Tests set what the user allows and
// whether the application is in the foreground.
class Application {
public:
    enum class State { active, inactive, background };
    static constexpr const char* defaultSound = "default";

    static Application& sharedApplication();
    static void resetForTests();

    // Notifications whose fire date has passed have fired and are no longer listed.
    void scheduleLocalNotification(LocalNotification notification);
    std::vector<LocalNotification> scheduledLocalNotifications();
    void cancelLocalNotification(const LocalNotification& notification);
    void cancelAllLocalNotifications();
    // Notifications that fired, in order (tests).
    std::vector<LocalNotification> firedLocalNotifications();

    // The user answers with the asked types that they allow (all, unless a test says otherwise).
    void registerUserNotificationSettings(UserNotificationSettings settings);
    std::optional<UserNotificationSettings> currentUserNotificationSettings() const;
    void setAllowedNotificationTypesForTests(unsigned types);

    State applicationState() const;
    void setApplicationState(State state);
    // Seconds; the largest double while in the foreground.
    double backgroundTimeRemaining() const;
    void setBackgroundTimeRemaining(double seconds);
    DeviceState::BackgroundRefreshStatus backgroundRefreshStatus() const;

private:
    Application() = default;
    void fireDueLocked();

    mutable std::mutex mutex_;
    std::vector<LocalNotification> scheduled_;
    std::vector<LocalNotification> fired_;
    uint64_t nextId_ = 1;
    std::optional<UserNotificationSettings> settings_;
    unsigned allowed_ = UserNotificationSettings::alert | UserNotificationSettings::badge | UserNotificationSettings::sound;
    State state_ = State::active;
    double backgroundTime_ = 180.0;
};

}  // namespace platform
