#pragma once
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/application/LocalNotification.h"
#include "platform/device/DeviceState.h"

namespace platform {

class Window;

// Why the process was launched.
struct LaunchOptions {
    bool location = false;                             // relaunched for a location event
    std::optional<nlohmann::json> remoteNotification;  // the remote notification the user opened
};

enum class BackgroundFetchResult { newData, noData, failed };

// What the application object tells the application: its life cycle, background fetches,
// remote-notification registration and local notifications received in the foreground. Each
// runs on the main thread.
class ApplicationDelegate {
public:
    virtual ~ApplicationDelegate() = default;
    virtual bool didFinishLaunchingWithOptions(const LaunchOptions&) { return true; }
    virtual void applicationDidBecomeActive() {}
    virtual void applicationWillResignActive() {}
    virtual void applicationDidEnterBackground() {}
    virtual void applicationWillEnterForeground() {}
    virtual void applicationWillTerminate() {}
    // The completion must be called once the fetch is done.
    virtual void performFetchWithCompletionHandler(std::function<void(BackgroundFetchResult)> completion) {
        completion(BackgroundFetchResult::noData);
    }
    virtual void didRegisterForRemoteNotificationsWithDeviceToken(const std::vector<uint8_t>&) {}
    virtual void didFailToRegisterForRemoteNotificationsWithError(const std::string&) {}
    virtual void didReceiveLocalNotification(const LocalNotification&) {}
};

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

    // The application's life cycle, as the runner (or a test) drives it.
    void setDelegate(std::shared_ptr<ApplicationDelegate> delegate);
    std::shared_ptr<ApplicationDelegate> delegate() const;
    const LaunchOptions& launchOptions() const { return launchOptions_; }
    // Launches with the options, then becomes active.
    bool launch(LaunchOptions options = {});
    void becomeActive();
    void enterBackground();
    void enterForeground();
    void terminate();
    // The system asks for a background fetch (only after a minimum interval was set).
    void performBackgroundFetch(std::function<void(BackgroundFetchResult)> completion = nullptr);
    static constexpr double backgroundFetchIntervalMinimum = 0;
    static constexpr double backgroundFetchIntervalNever = -1;
    void setMinimumBackgroundFetchInterval(double seconds);
    double minimumBackgroundFetchInterval() const;

    std::shared_ptr<Window> keyWindow() const;
    void setKeyWindow(std::shared_ptr<Window> window);

    // Opens a telephone number ("tel:"), a web page ("http:", "https:") or the application's page
    // of the phone's settings (openSettingsURLString); the completion, on the main run loop, says
    // whether it opened. The addresses asked for are counted and the last few kept (tests): the web
    // UI can ask for any number of them.
    static constexpr const char* openSettingsURLString = "app-settings:";
    static constexpr std::size_t keptOpenedURLs = 8;
    bool canOpenURL(const std::string& url) const;
    void openURL(const std::string& url, std::function<void(bool)> completion = nullptr);
    // The last keptOpenedURLs addresses asked for, oldest first.
    std::vector<std::string> openedURLs() const;
    uint64_t openedURLCount() const;

    // Registration for remote notifications: the delegate hears of the push token (or of the
    // failure a test set) on the main run loop.
    void registerForRemoteNotifications();
    bool isRegisteredForRemoteNotifications() const;
    void setRemoteNotificationTokenForTests(std::vector<uint8_t> token);
    void setRemoteNotificationFailureForTests(std::optional<std::string> error);
    // A local notification arrives while the application runs: the delegate hears of it.
    void receiveLocalNotification(const LocalNotification& notification);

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
    std::shared_ptr<ApplicationDelegate> lockedDelegate() const;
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
    std::shared_ptr<ApplicationDelegate> delegate_;
    LaunchOptions launchOptions_;
    double fetchInterval_ = backgroundFetchIntervalNever;
    std::shared_ptr<Window> keyWindow_;
    std::deque<std::string> openedURLs_;
    uint64_t openedURLCount_ = 0;
    bool registeredForRemote_ = false;
    std::vector<uint8_t> remoteToken_;
    std::optional<std::string> remoteFailure_;
    double backgroundTime_ = 180.0;
};

}  // namespace platform
