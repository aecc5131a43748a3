/*
 * Turns one notification description into a request on the user-notification centre. The delayed
 * pushNotification builds the content and hands it to addNotification with a one-shot trigger,
 * while the form without arguments adds the enabled check and a one-second delay. The identifier
 * comes from the shared Notifications object, so a later cancel by type arrives at the same text.
 */
#include "tools/notification/NotificationConfig.h"

#include "platform/foundation/Console.h"
#include "tools/notification/Notifications.h"
#include "tools/vocabulary/DebugInfoTypes.h"
#include "tools/vocabulary/ToolsExceptions.h"

namespace tools {

namespace {
ToolsExceptions notificationConfigFailure(const char* reason) { return ToolsExceptions(ToolsExceptions::NotificationConfig, reason); }
}  // namespace

NotificationConfig::NotificationConfig(std::optional<int64_t> type, const std::optional<std::string>& title,
                                       const std::optional<std::string>& body) {
    // Zero is refused like an absent type, while a negative number is accepted.
    if (!type || *type == 0) throw notificationConfigFailure("type cannot be nil or zero.");
    if (!title || title->empty()) throw notificationConfigFailure("title cannot be nil or empty.");
    if (!body || body->empty()) throw notificationConfigFailure("body cannot be nil or empty.");
    type_ = type;
    title_ = *title;
    body_ = *body;
}

int64_t NotificationConfig::thisType() const {
    // The raw value has to parse as a number, since std::stoll throws otherwise.
    return type_ ? *type_ : std::stoll(rawValue(DebugInfoTypes::OTHERS));
}

platform::NotificationContent NotificationConfig::userNotificationMutableNotificationContent() {
    platform::NotificationContent content;
    content.title = title_;
    content.body = body_;
    content.categoryIdentifier = Notifications::sharedInstance().notificationIdentifier(std::to_string(thisType()));
    return content;
}

void NotificationConfig::pushNotification() {
    if (!enabled_) return;
    pushNotification(1.0);
}

void NotificationConfig::pushNotification(std::optional<double> seconds) {
    if (!seconds) throw notificationConfigFailure("seconds cannot be nil.");
    auto content = userNotificationMutableNotificationContent();
    // The category identifier doubles as the request identifier that Notifications compares when
    // it cancels a type, so an override of the content builder must keep it filled.
    addNotification(content.categoryIdentifier, content, platform::TimeIntervalNotificationTrigger{*seconds, false});
}

void NotificationConfig::addNotification(const std::string& identifier, const platform::NotificationContent& content,
                                         const std::optional<platform::TimeIntervalNotificationTrigger>& trigger) {
    // The handler holds its own copy of the identifier because it may run after this call has
    // returned. A failure is logged there and does not reach the caller.
    platform::UserNotificationCenter::current().add(
        platform::NotificationRequest{identifier, content, trigger}, [identifier](const auto& error) {
            if (error)
                platform::Console::logger("Tools")->info("{}", "Error " + *error + " in notification " + identifier);
        });
}

}  // namespace tools
