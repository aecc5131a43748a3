#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "tools/notification/NotificationConfig.h"

namespace tools {

// A registry of notification descriptions by type, with an hour-of-day window and a per-type
// debounce kept in the user defaults under "lasttrigger-<type>" (platform absolute time).
class NotificationConfigManager {
public:
    NotificationConfigManager() = default;
    virtual ~NotificationConfigManager() = default;

    std::map<std::string, std::shared_ptr<NotificationConfig>> notificationConfigurations;
    int64_t minHour = 8;   // first hour inside the window
    int64_t maxHour = 20;  // first hour after it

    // Each throws ToolsExceptions NotificationConfig naming the absent argument.
    virtual void setNotificationPeriod(std::optional<int64_t> withMinHour, std::optional<int64_t> maxHour);
    virtual void add(std::shared_ptr<NotificationConfig> thisNotificationConfig);
    virtual bool exists(std::optional<int64_t> thisType);
    // The gated send: a registered, enabled description of a debug-info type, inside the window
    // and past its debounce, is pushed and its time recorded. True only then.
    virtual bool triggerNotification(std::optional<int64_t> ofType);
    // The direct send after a delay: no registry, window or debounce, nothing recorded.
    virtual void trigger(std::shared_ptr<NotificationConfig> thisNotificationConfig, std::optional<double> inSeconds);
    virtual bool hasLastTransmissionExceededDebounce(const NotificationConfig& forNotificatonConfig);
    virtual std::string getUserDefaultsKey(int64_t forType);
    virtual bool isAppropriateTimeToNotify(int64_t thisType);
};

}  // namespace tools
