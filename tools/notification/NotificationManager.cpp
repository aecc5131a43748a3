/*
 * Wraps two separate platform services behind static functions that keep no state of their own.
 * broadcast, post, subscribe and unsubscribe work on the in-process notification centre, where
 * observers are told of events by name. The other functions go to the application object, which
 * shows local notifications to the user and holds the permission settings. schedule can tag a
 * notification with a uuid, and unschedule later finds it by that tag.
 */
#include "tools/notification/NotificationManager.h"

#include "platform/application/Application.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Console.h"
#include "tools/extensions/NumberText.h"
#include "platform/foundation/Notification.h"
#include <nlohmann/json.hpp>

namespace tools {

namespace {
void notificationManagerConsole(const std::string& line) { platform::Console::logger("Tools")->info("{}", line); }
}  // namespace

void NotificationManager::postUINotification(const std::string& text) {
    platform::LocalNotification notification;
    notification.fireDate = platform::Clock::nowSeconds() + 1.0;
    notification.alertBody = text;
    notification.alertAction = "Ok";
    platform::Application::sharedApplication().scheduleLocalNotification(std::move(notification));
}

void NotificationManager::broadcast(const std::optional<std::string>& thisError,
                                    const std::optional<std::string>& withTag) {
    // Only absence stops the broadcast; an empty error text is still posted.
    if (!thisError || !withTag) return;
    platform::NotificationCenter::defaultCenter().post(*withTag, std::string(senderName), {{"data", *thisError}});
}

void NotificationManager::post(const std::string& name, platform::Sender object) {
    notificationManagerConsole("[DEBUG] Posting notification " + name);
    platform::NotificationCenter::defaultCenter().post(name, std::move(object));
}

void NotificationManager::subscribe(const std::string& name, const void* observer,
                                    platform::NotificationCenter::Handler handler) {
    // The observer pointer is the key that unsubscribe passes back, so both calls must be given
    // the same address.
    platform::NotificationCenter::defaultCenter().addObserver(observer, name, std::move(handler));
}

void NotificationManager::unsubscribe(const void* observer) {
    platform::NotificationCenter::defaultCenter().removeObserver(observer);
}

void NotificationManager::askPermission() {
    using Settings = platform::UserNotificationSettings;
    platform::Application::sharedApplication().registerUserNotificationSettings(
        Settings{Settings::alert | Settings::badge | Settings::sound});
}

bool NotificationManager::hasPermission() {
    auto settings = platform::Application::sharedApplication().currentUserNotificationSettings();
    // The settings may be absent, which counts as no permission. The types are bit flags, so badge
    // and sound without alert also give false.
    return settings && (settings->types & platform::UserNotificationSettings::alert) != 0;
}

void NotificationManager::schedule(const std::string& text, double inSeconds, const std::optional<std::string>& uuid,
                                   bool notificationEnabled) {
    // The caller gets no sign that nothing was scheduled, whether the permission or the flag was
    // missing.
    if (!hasPermission() || !notificationEnabled) return;
    notificationManagerConsole("Scheduling a LocalNotification : " + text + " in " + NumberText::format(inSeconds) + " seconds");
    platform::LocalNotification notification;
    notification.fireDate = platform::Clock::nowSeconds() + inSeconds;
    notification.alertBody = text;
    notification.soundName = platform::Application::defaultSound;
    // Without a uuid the notification carries no tag, so unschedule cannot find it and
    // unscheduleAll is the way here to remove it.
    if (uuid) notification.userInfo = {{"uuid", *uuid}};
    platform::Application::sharedApplication().scheduleLocalNotification(std::move(notification));
}

void NotificationManager::unscheduleAll() { platform::Application::sharedApplication().cancelAllLocalNotifications(); }

void NotificationManager::unschedule(const std::string& uuid) {
    auto& app = platform::Application::sharedApplication();
    for (const auto& notification : app.scheduledLocalNotifications()) {
        const auto& info = notification.userInfo;
        // The key must be known to exist before it is read, because operator[] on a const JSON
        // object does not insert a missing key and may not be used for one.
        if (!info.is_object() || !info.contains("uuid") || !info["uuid"].is_string()) continue;
        // The user info counts only if every value in it is text: {"uuid": "a", "n": 1} is passed
        // over even when "a" is the uuid sought.
        bool allTexts = true;
        for (const auto& item : info.items()) allTexts = allTexts && item.value().is_string();
        if (!allTexts || info["uuid"].get<std::string>() != uuid) continue;
        notificationManagerConsole("Unscheduling local notification");
        app.cancelLocalNotification(notification);
        // Ends the search at the first match, so another notification with the same uuid stays
        // scheduled and takes a further call.
        return;
    }
}

}  // namespace tools
