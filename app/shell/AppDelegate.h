#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "platform/application/Application.h"

namespace platform {
class Window;
}

namespace app {

class MainViewController;

// The application's receiver of the platform's life-cycle, notification, URL and background-fetch
// callbacks. It fixes the launch order (background fetch, crash reporter, coordinator, resend loop,
// push messaging, notification authorisation, location launch), builds the window with the root web
// controller at the first becoming-active, and forwards every life-cycle change to the
// coordinator. Main thread only.
class AppDelegate : public platform::ApplicationDelegate, public std::enable_shared_from_this<AppDelegate> {
public:
    static constexpr const char* registrationTimersKey = "USER_REGISTRATION_TIMERS";
    static constexpr const char* launchMessageKey = "inActiveNotificationMessage";

    // The registration reminders: a day, four days and five days after the first authorisation,
    // each under an identifier of its own so that none replaces another.
    struct Reminder {
        const char* identifier;
        double delay;  // seconds
    };
    static constexpr std::array<Reminder, 3> registrationReminders = {{
        {"registrationReminder1", 86400.0},
        {"registrationReminder2", 345600.0},
        {"registrationReminder3", 432000.0},
    }};

    bool UILoaded = false;
    std::shared_ptr<platform::Window> window;
    std::shared_ptr<MainViewController> viewController;

    bool didFinishLaunchingWithOptions(const platform::LaunchOptions& launchOptions) override;
    void applicationDidBecomeActive() override;
    void applicationDidEnterBackground() override;
    void applicationWillEnterForeground() override;
    void applicationWillResignActive() override;
    void applicationWillTerminate() override;
    // Asks for the trips whose upload failed to be sent again; always completes with new data.
    void performFetchWithCompletionHandler(std::function<void(platform::BackgroundFetchResult)> completion) override;
    void didRegisterForRemoteNotificationsWithDeviceToken(const std::vector<uint8_t>& deviceToken) override;
    void didReceiveLocalNotification(const platform::LocalNotification& notification) override;
    // Hands an opened address to the web shell; false without one.
    bool openURL(const std::optional<std::string>& url);
    void didReceiveRemoteNotification(const nlohmann::json& payload);

    void setupCrashReporter();
    // Uploads that failed earlier (debug-info and encrypted records) go out again every 5 seconds
    // until none is left.
    void startResendLoop();
    void setupSDKs(const platform::LaunchOptions& launchOptions);
    void setupAlertAndNotifications(const platform::LaunchOptions& launchOptions);
    // The registration reminders, once per installation.
    void setupTimers();
    // Builds the window and the root controller, once per process.
    void initUI();
    // A debug notice one second later, only while the settings' debug flag is on.
    void postUINotification(const std::string& text);

    // The push token as the web shell takes it: the token's description without "<", ">" and
    // blanks, that is its bytes in lower-case hexadecimal.
    static std::string tokenText(const std::vector<uint8_t>& deviceToken);
};

}  // namespace app
