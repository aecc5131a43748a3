/*
 * Answers the application's life-cycle and notification callbacks. The launch sets up crash
 * reports, SDK parameters, the resend loop and push messaging, then asks for notification
 * permission, whose answer leads on the main loop to push registration and the registration
 * reminders. The window is built on the first activation and not at launch, so a process woken in
 * the background has no UI until then. An opened URL, a device token or a local notification is
 * passed on through the notification centre. Missing keys for crash reports or push messaging end
 * as warnings, and the launch continues.
 */
#include "app/shell/AppDelegate.h"

#include <ctime>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/debuginfo/DebugInfoManagerInterface.h"
#include "app/managers/SettingsManager.h"
#include "app/managers/TelemetryManager.h"
#include "app/shell/MainViewController.h"
#include "app/shell/SDKManager.h"
#include "app/web/HalvornUrlObjcBridge.h"
#include "platform/application/AlertView.h"
#include "platform/application/UserNotificationCenter.h"
#include "platform/application/Window.h"
#include "platform/device/DeviceState.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Configuration.h"
#include "platform/foundation/Console.h"
#include "platform/foundation/DateFormatter.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/sdk/CrashReporter.h"
#include "platform/sdk/PushMessaging.h"
#include "platform/webview/ShellNotifications.h"
#include "tethering/service/TetheringService.h"
#include "tools/realm/RealmDatabaseManager.h"
#include "tools/transmission/TransmitFailed.h"

namespace app {

namespace {

std::shared_ptr<platform::ConsoleLogger> delegateLog() { return platform::Console::logger("App"); }

// The phone's numbering of the application state: active 0, inactive 1, background 2.
int stateNumber() { return static_cast<int>(platform::Application::sharedApplication().applicationState()); }

// The launch options as the debug notice shows them; "(null)" for a plain launch.
std::string describeLaunchOptions(const platform::LaunchOptions& options) {
    if (!options.location && !options.remoteNotification) return "(null)";
    nlohmann::json described = nlohmann::json::object();
    if (options.location) described["location"] = true;
    if (options.remoteNotification) described["remoteNotification"] = *options.remoteNotification;
    // Gives one compact line, for example {"location":true}. The replace handler swaps invalid
    // UTF-8 for a replacement character, where the default handler would throw during launch.
    return described.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Encrypted records an earlier process left failed had their next attempt set on that process's
// clock, which may have run far ahead of this one's: waited for, they would outlast this process
// and the next. This launch is their next attempt; their attempts are kept, so the retry rule
// still gives them up in the end.
void earlierFailedRecordsDueNow() {
    // A database error must not stop the launch: it becomes a warning, and the records keep the
    // attempt times they had.
    try {
        tools::RealmDatabaseManager().makeFailedEntitiesDue();
    } catch (const std::exception& error) {
        delegateLog()->warn("The failed tag log records cannot be offered again: {}", error.what());
    }
}

// Runs once after the permission answer and again between reminders in setupTimers(): with three
// reminders to schedule that makes three calls, one plus two.
void registerForRemoteNotificationsAgain() {
    platform::Application::sharedApplication().registerForRemoteNotifications();
    delegateLog()->info("{}", "Push registration success.");
}

}  // namespace

bool AppDelegate::didFinishLaunchingWithOptions(const platform::LaunchOptions& launchOptions) {
    delegateLog()->info("Application didFinishLaunchingWithOption {}", stateNumber());
    platform::Application::sharedApplication().setMinimumBackgroundFetchInterval(platform::Application::backgroundFetchIntervalMinimum);
    setupCrashReporter();
    SDKManager::sharedInstance().setupParameters();
    startResendLoop();
    try {
        // A failure to read the key or to configure messaging is caught here, so the notification
        // and location steps below still run.
        platform::PushMessaging::shared().configure(platform::Configuration::shared().string("pushKey"));
    } catch (const std::exception& error) {
        delegateLog()->warn("Push messaging is not configured: {}", error.what());
    }
    postUINotification(fmt::format("{} {}", "DID FINISH LAUNCHING WITH OPTIONS", describeLaunchOptions(launchOptions)));
    setupAlertAndNotifications(launchOptions);
    setupSDKs(launchOptions);
    return true;
}

void AppDelegate::applicationDidBecomeActive() {
    delegateLog()->info("Application didBecomeActive {}", stateNumber());
    postUINotification("DID BECOME ACTIVE");
    SDKManager::sharedInstance().didBecomeActive();
    // Called at every activation; the UILoaded flag makes all but the first call return at once.
    initUI();
}

void AppDelegate::applicationDidEnterBackground() {
    delegateLog()->info("{}", "Application did enter background");
    postUINotification("DID ENTER BACKGROUND");
    SDKManager::sharedInstance().didEnterBackground();
}

void AppDelegate::applicationWillEnterForeground() { postUINotification("WILL ENTER FORGROUND"); }

void AppDelegate::applicationWillResignActive() {
    delegateLog()->info("{}", "Application will resign active");
    postUINotification("WILL RESIGN ACTIVE");
}

void AppDelegate::applicationWillTerminate() {
    postUINotification("WILL TERMINATE");
    SDKManager::sharedInstance().willTerminate();
}

void AppDelegate::setupCrashReporter() {
    // The key is a setting; a build without one runs without crash reports.
    try {
        platform::CrashReporter::shared().startWithAPIKey(platform::Configuration::shared().string("crashReporterKey"));
    } catch (const std::exception& error) {
        delegateLog()->warn("The crash reporter is not started: {}", error.what());
    }
}

void AppDelegate::startResendLoop() {
    // The loop takes the debug-info address once, when it is made: a first launch has not yet
    // had the injection that stores it.
    auto& defaults = platform::UserDefaults::standard();
    try {
        // An address already stored wins; the built-in one only fills the gap. It has to be
        // written before sharedInstance() below can make the loop.
        if (!defaults.hasKey("debugInfoUrl")) defaults.setString("debugInfoUrl", HalvornUrlObjcBridge::debugInfoBeta());
    } catch (const std::exception& error) {
        delegateLog()->warn("The debug-info address is not known: {}", error.what());
    }
    auto& loop = tools::TransmitFailed::sharedInstance();
    const auto& tagLink = tethering::TetheringService::sharedInstance();
    // Turns an empty text into an absent value, so that an unset address or token reaches the loop
    // as nothing instead of as "".
    const auto given = [](const std::string& text) { return text.empty() ? std::nullopt : std::optional<std::string>(text); };
    // Only a loop that can send them makes them due: due records are waited for.
    if (given(tagLink.url()) && given(tagLink.appToken())) earlierFailedRecordsDueNow();
    // Called even without an address or token, in which case the loop receives the absent values.
    loop.startForEncryptedEntity(given(tagLink.url()), given(tagLink.appToken()));
    loop.startForDebugInfo();
    // The resend loop takes only failed records: those an earlier process stored and never tried
    // (killed, or gone before its send runs ended) would otherwise wait for a new record.
    if (auto coordinator = DebugInfoManagerInterface::shared()) coordinator->sendStoredDebugInfos();
}

void AppDelegate::setupSDKs(const platform::LaunchOptions& launchOptions) {
    // Only a launch caused by a location goes on; an ordinary one leaves this method without
    // effect.
    if (!launchOptions.location) return;
    postUINotification("APPLICATION WAIKED UP WITH SIGNIFICANT LOCATION");
    SDKManager::sharedInstance().didFinishLaunchingFromLocation();
}

void AppDelegate::setupAlertAndNotifications(const platform::LaunchOptions& launchOptions) {
    delegateLog()->info("{}", "5");
    auto& application = platform::Application::sharedApplication();
    // Every system this runs on has the user-notification centre: the legacy registration of
    // older systems is not needed. Granted or not, the reminders are added: the platform then
    // decides whether to show them.
    std::weak_ptr<AppDelegate> weak = weak_from_this();
    // The callback may come after the delegate is gone, so it holds only a weak reference. That
    // needs the delegate to be owned by a shared_ptr: otherwise weak_from_this() is empty, and
    // neither registration nor reminders follow.
    platform::UserNotificationCenter::current().requestAuthorization([weak](bool) {
        // Moves the work to the main loop, whatever thread delivers the answer.
        platform::RunLoop::main().post([weak] {
            // Locked here, when the posted task runs, and not in the outer callback: the delegate
            // may disappear between the two.
            auto self = weak.lock();
            if (!self) return;
            registerForRemoteNotificationsAgain();
            self->setupTimers();
        });
    });

    // Written only when a remote notification opened the app; other launches leave an earlier
    // stored payload as it is.
    if (launchOptions.remoteNotification)
        platform::UserDefaults::standard().setObject(launchMessageKey, *launchOptions.remoteNotification);

    using Refresh = platform::DeviceState::BackgroundRefreshStatus;
    // Only denied and restricted choose a text; with another status the pointer stays null and no
    // alert is shown.
    const auto refresh = application.backgroundRefreshStatus();
    const char* warning = nullptr;
    if (refresh == Refresh::denied)
        warning = "The app doesn't work without the Background App Refresh enabled. To turn it on, go to Settings > General > "
                  "Background App Refresh";
    else if (refresh == Refresh::restricted)
        warning = "The functions of this app are limited because the Background App Refresh is disable.";
    if (warning) platform::AlertView::make("", warning, {}, std::string("Ok"))->show();
}

void AppDelegate::setupTimers() {
    auto& defaults = platform::UserDefaults::standard();
    // The stored mark survives restarts, so the reminders are scheduled once per installation's
    // defaults and not once per launch.
    if (defaults.stringForKey(registrationTimersKey) == "SUCCESS") return;
    // Stored before any reminder is built: a later launch never schedules again, even after a
    // failed addition.
    defaults.setString(registrationTimersKey, "SUCCESS");

    const platform::DateFormatter dateText("yyyy-MM-dd HH:mm:ss Z");
    for (size_t index = 0; index < registrationReminders.size(); ++index) {
        const auto& reminder = registrationReminders[index];
        // The delay is in seconds, counted from this moment for each reminder: at second 1000 a
        // delay of 3600 gives 4600.
        const double when = platform::Clock::nowSeconds() + reminder.delay;
        delegateLog()->info("{}", "NSDate:" + dateText.string(when));
        // The trigger below is made of calendar fields, so the moment is first broken down into
        // local wall-clock time.
        const std::tm local = platform::Clock::localTime(when);
        platform::NotificationRequest request;
        request.identifier = reminder.identifier;
        request.content.title = platform::NotificationContent::localizedUserNotificationString("Pellicor");
        request.content.body =
            platform::NotificationContent::localizedUserNotificationString("Please register to access the Pellicor trip recording features.");
        platform::CalendarNotificationTrigger trigger;
        // std::tm counts years from 1900 and months from 0: 15 January 2024 arrives as 124, 0 and
        // 15 and leaves as 2024, 1 and 15. The day needs no correction.
        trigger.dateComponents.year = local.tm_year + 1900;
        trigger.dateComponents.month = local.tm_mon + 1;
        trigger.dateComponents.day = local.tm_mday;
        trigger.dateComponents.hour = local.tm_hour;
        trigger.dateComponents.minute = local.tm_min;
        trigger.dateComponents.second = local.tm_sec;
        request.calendarTrigger = trigger;
        // Leaves the calendar trigger as the one that decides when the reminder fires.
        request.trigger = std::nullopt;
        // The callback captures nothing, so it may run after this method or the delegate is gone.
        // A failed addition is logged and not tried again.
        platform::UserNotificationCenter::current().add(std::move(request), [](const std::optional<std::string>& error) {
            delegateLog()->info("{}", error ? "Local Notification failed" : "Local Notification succeeded");
        });
        // True for every reminder but the last: with three, after index 0 and 1 but not after 2.
        if (index + 1 < registrationReminders.size()) registerForRemoteNotificationsAgain();
    }
}

void AppDelegate::initUI() {
    // Keeps a later activation from replacing the window and the controller the user is working
    // in.
    if (UILoaded) return;
    window = std::make_shared<platform::Window>();
    viewController = std::make_shared<MainViewController>();
    // The controller is in place before makeKeyAndVisible(), so the window never shows without
    // content.
    window->rootViewController = viewController;
    platform::Application::sharedApplication().setKeyWindow(window);
    window->makeKeyAndVisible();
    UILoaded = true;
}

void AppDelegate::postUINotification(const std::string& text) {
    delegateLog()->info("{}", "4");
    // Outside debug mode these life-cycle notices stop here, and the user sees none of them.
    if (!SettingsManager::sharedInstance().isDebug()) return;
    platform::LocalNotification notice;
    notice.alertBody = text;
    notice.alertAction = "Ok";
    // Schedules the notice for one second from now instead of showing it directly.
    notice.fireDate = platform::Clock::nowSeconds() + 1.0;
    platform::Application::sharedApplication().scheduleLocalNotification(std::move(notice));
}

bool AppDelegate::openURL(const std::optional<std::string>& url) {
    delegateLog()->info("{}", "Application open URL");
    // Without a URL nothing is posted, and false tells the caller it was not handled.
    if (!url) return false;
    // The URL travels as the notification's object; didReceiveLocalNotification() below leaves the
    // object empty and uses the user info instead.
    platform::NotificationCenter::defaultCenter().post(platform::ShellNotifications::handleOpenURL, *url);
    return true;
}

void AppDelegate::didReceiveRemoteNotification(const nlohmann::json& payload) {
    // The payload is only logged here. Replacing invalid UTF-8 keeps the dump from throwing on a
    // text that came from outside.
    delegateLog()->info("{}", "Notifiction Received - " + payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

void AppDelegate::didReceiveLocalNotification(const platform::LocalNotification& notification) {
    delegateLog()->info("{}", "3");
    delegateLog()->info("{}", "Received Notification");
    delegateLog()->info("{}", notification.alertBody);
    // Repacks the notification as JSON, so observers depend on these four key names and not on the
    // platform's type.
    platform::NotificationCenter::defaultCenter().post(platform::ShellNotifications::localNotificationReceived, {},
                                                       nlohmann::json{{"alertBody", notification.alertBody},
                                                                      {"alertAction", notification.alertAction},
                                                                      {"fireDate", notification.fireDate},
                                                                      {"userInfo", notification.userInfo}});
}

void AppDelegate::didRegisterForRemoteNotificationsWithDeviceToken(const std::vector<uint8_t>& deviceToken) {
    const std::string token = tokenText(deviceToken);
    // Push messaging gets the raw bytes, while observers of the shell notification get the
    // hexadecimal text made above.
    platform::PushMessaging::shared().setAPNSToken(deviceToken);
    platform::NotificationCenter::defaultCenter().post(platform::ShellNotifications::remoteNotificationRegistered, token);
}

// Asks for the failed trips through a notification, so this class needs only its name and no
// reference to the sender.
void AppDelegate::performFetchWithCompletionHandler(std::function<void(platform::BackgroundFetchResult)> completion) {
    delegateLog()->info("{}", "2");
    postUINotification("startBackgroundReach");
    platform::NotificationCenter::defaultCenter().post(TelemetryManager::startSendingFailedTrips);
    // Calling an empty std::function would throw, hence the check.
    if (completion) completion(platform::BackgroundFetchResult::newData);
}

// Writes each byte as two lower-case hexadecimal digits: the bytes 0x0a and 0xff give "0aff", 32
// bytes give 64 characters, and an empty token gives an empty text.
std::string AppDelegate::tokenText(const std::vector<uint8_t>& deviceToken) {
    // The description groups four bytes between blanks inside angle brackets; none of that stays.
    std::string text;
    text.reserve(deviceToken.size() * 2);
    // The zero padding keeps the text unambiguous: without it 0x0a would shrink to "a", and byte
    // borders would be lost.
    for (uint8_t byte : deviceToken) text += fmt::format("{:02x}", byte);
    return text;
}

}  // namespace app
