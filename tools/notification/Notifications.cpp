/*
 * Holds the one shared object through which notifications are sent after a delay and cancelled.
 * Sending is passed to the NotificationConfigManager, which the constructor creates and gives an
 * hour window. Cancelling by type turns the type into an identifier, asks the centre for its
 * pending requests and finishes in a callback, while the cancel-all forms call the centre
 * directly. A reset hook registered at static initialisation lets the instance be dropped and
 * built anew.
 */
#include "tools/notification/Notifications.h"

#include <mutex>

#include "platform/foundation/Clock.h"
#include "platform/foundation/Console.h"
#include "platform/testing/TestEnvironment.h"
#include "tools/vocabulary/NotificationIdentifiers.h"
#include "tools/vocabulary/ToolsExceptions.h"

namespace tools {

namespace {
std::recursive_mutex instanceMutex;
std::unique_ptr<Notifications> notificationsInstance;
const bool notificationsResetRegistered = [] {
    platform::SingletonResets::add("tools.Notifications", [] { Notifications::resetForTests(); });
    return true;
}();
void notificationsConsole(const std::string& line) { platform::Console::logger("Tools")->info("{}", line); }
}  // namespace

Notifications& Notifications::sharedInstance() {
    (void)notificationsResetRegistered;
    // The lock covers creation and lookup, not later use of the returned reference. A reference
    // kept across resetForTests refers to a destroyed object.
    std::lock_guard lock(instanceMutex);
    if (!notificationsInstance) notificationsInstance.reset(new Notifications());
    return *notificationsInstance;
}

void Notifications::resetForTests() {
    std::lock_guard lock(instanceMutex);
    notificationsInstance.reset();
}

Notifications::Notifications() : notificationConfigManager(std::make_shared<NotificationConfigManager>()) {
    int64_t hour = platform::Clock::localTime(platform::Clock::nowSeconds()).tm_hour;
    try {
        // The window is fixed from the hour of creation and does not move with the clock. Created
        // at 14, it runs from 12 to 16 with 16 excluded. The sums are not wrapped at midnight:
        // created at 23, it gets 21 and 25, which admits the hours 21, 22 and 23.
        notificationConfigManager->setNotificationPeriod(hour - 2, hour + 2);
    } catch (const ToolsExceptions& e) {
        notificationsConsole("Failed to setup Tests_NotificationConfigManager with error " + e.description() + ".");
    }
}

void Notifications::trigger(std::shared_ptr<NotificationConfig> thisNotificationConfig, std::optional<double> inSeconds) {
    // Checked here before the manager repeats the same tests, so the description is reported first
    // when both arguments are absent.
    if (!thisNotificationConfig)
        throw ToolsExceptions(ToolsExceptions::NotificationConfig, "notificationConfig cannot be nil.");
    if (!inSeconds) throw ToolsExceptions(ToolsExceptions::NotificationConfig, "seconds cannot be nil.");
    notificationConfigManager->trigger(std::move(thisNotificationConfig), inSeconds);
}

void Notifications::cancelAllNotifications(const std::string& forNotificationType) {
    std::string identifier = notificationIdentifier(forNotificationType);
    // The callback copies the identifier and fetches the shared instance again instead of
    // capturing this, so it does not depend on the object or the argument outliving the call.
    platform::UserNotificationCenter::current().getPendingNotificationRequests(
        [identifier](std::vector<platform::NotificationRequest> pending) {
            auto& center = platform::UserNotificationCenter::current();
            auto ids = Notifications::sharedInstance().getIdentifiers(identifier, pending);
            center.removePendingNotificationRequests(ids);
            // Delivered ones go too, pending or not: a warning shown before the cancel must not stay.
            center.removeDeliveredNotifications({identifier});
        });
}

void Notifications::cancelAllPendingNotifications() {
    platform::UserNotificationCenter::current().removeAllPendingNotificationRequests();
}

void Notifications::cancelAllDeliveredNotifications() {
    platform::UserNotificationCenter::current().removeAllDeliveredNotifications();
}

void Notifications::cancelAllNotifications() {
    cancelAllPendingNotifications();
    cancelAllDeliveredNotifications();
}

std::string Notifications::notificationIdentifier(const std::string& forNotificationType) {
    return rawValue(NotificationIdentifiers::prefix) + forNotificationType;
}

std::vector<std::string> Notifications::getIdentifiers(const std::string& forNotificationIdentifier,
                                                       const std::vector<platform::NotificationRequest>& requests) {
    std::vector<std::string> ids;
    for (const auto& request : requests) {
        notificationsConsole("LocationDebugging - notification.identifier = " + request.identifier +
                ", identifier = " + forNotificationIdentifier);
        // The whole identifier must match, since a prefix test would let type 50 also take the
        // requests of type 500.
        if (request.identifier == forNotificationIdentifier) ids.push_back(request.identifier);
    }
    return ids;
}

}  // namespace tools
