#pragma once
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/application/LocalNotification.h"
#include "platform/device/DeviceState.h"

namespace platform {

// The application object: legacy local notifications and their settings, the remaining
// background time, background tasks and the background-refresh status. Tests set what the user allows and
// whether the application is in the foreground.
class Application {
public:
    enum class State { active, inactive, background };
    using BackgroundTaskIdentifier = int64_t;
    static constexpr BackgroundTaskIdentifier invalidBackgroundTask = 0;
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

    // Asks for background time; the handler runs on the main thread when that time runs out
    // and should end the task. Identifiers are never reused.
    BackgroundTaskIdentifier beginBackgroundTask(std::function<void()> expirationHandler);
    // Unknown or already ended identifiers are ignored.
    void endBackgroundTask(BackgroundTaskIdentifier identifier);
    // Tasks begun and not yet ended, in order of their beginning.
    std::vector<BackgroundTaskIdentifier> backgroundTasks() const;
    // Background time runs out: runs the handler of each open task not yet expired, once, on
    // the calling thread (call it on the main thread).
    void expireBackgroundTasks();

private:
    Application() = default;
    void fireDueLocked();

    mutable std::mutex mutex_;
    std::vector<LocalNotification> scheduled_;
    std::vector<LocalNotification> fired_;
    uint64_t nextId_ = 1;
    std::optional<UserNotificationSettings> settings_;
    unsigned allowed_ = UserNotificationSettings::alert | UserNotificationSettings::badge | UserNotificationSettings::sound;
    struct BackgroundTask {
        BackgroundTaskIdentifier identifier;
        std::function<void()> expirationHandler;
        bool expired = false;
    };
    std::vector<BackgroundTask> backgroundTasks_;
    BackgroundTaskIdentifier nextTask_ = 1;
    State state_ = State::active;
    double backgroundTime_ = 180.0;
};

}  // namespace platform
