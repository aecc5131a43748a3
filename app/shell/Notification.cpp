#include "app/shell/Notification.h"

#include "app/managers/SettingsManager.h"
#include "platform/application/UserNotificationCenter.h"
#include "platform/foundation/Console.h"

namespace app {

// Every system this runs on has the user-notification centre: the legacy local notification of
// older systems is not needed.
void Notification::postUINotification(const std::string& msg) {
    if (!SettingsManager::sharedInstance().tripNotification()) return;
    platform::NotificationRequest request;
    request.identifier = "oneSecond";  // the same for every notice: a pending one is replaced
    request.content.body = platform::NotificationContent::localizedUserNotificationString(msg);
    request.trigger = platform::TimeIntervalNotificationTrigger{1.0, false};
    platform::UserNotificationCenter::current().add(std::move(request), [](const std::optional<std::string>& error) {
        if (error) platform::Console::logger("App")->info("{}", *error);
    });
}

}  // namespace app
