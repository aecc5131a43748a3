#pragma once
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/application/UserNotificationCenter.h"
#include "tools/notification/NotificationConfigManager.h"

namespace tools {

// The process's entry to local user notifications: schedules descriptions after a delay,
// removes notifications by type or all of them, and names the identifier of a type. Owns the
// one NotificationConfigManager, whose window it sets to two hours around its creation.
class Notifications {
public:
    static Notifications& sharedInstance();
    static void resetForTests();
    virtual ~Notifications() = default;

    std::shared_ptr<NotificationConfigManager> notificationConfigManager;

    // Throws ToolsExceptions NotificationConfig "notificationConfig cannot be nil." or
    // "seconds cannot be nil.", in that order.
    virtual void trigger(std::shared_ptr<NotificationConfig> thisNotificationConfig, std::optional<double> inSeconds);
    // Removes the type's pending requests and delivered notifications; completes later.
    virtual void cancelAllNotifications(const std::string& forNotificationType);
    virtual void cancelAllPendingNotifications();
    virtual void cancelAllDeliveredNotifications();
    virtual void cancelAllNotifications();
    virtual std::string notificationIdentifier(const std::string& forNotificationType);
    virtual std::vector<std::string> getIdentifiers(const std::string& forNotificationIdentifier,
                                                    const std::vector<platform::NotificationRequest>& inNotificationRequests);

protected:
    Notifications();
};

}  // namespace tools
