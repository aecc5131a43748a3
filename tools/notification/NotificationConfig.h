#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "platform/application/UserNotificationCenter.h"

namespace tools {

// One local notification of a numbered type (a debug-info type code) with its texts, an
// enabled flag and a debounce time; schedules itself on the user-notification centre under the
// identifier of its type.
class NotificationConfig {
public:
    // Enabled, no type (reads as 500), debounce 3600 seconds, empty texts.
    NotificationConfig() = default;
    // Throws ToolsExceptions NotificationConfig: "type cannot be nil or zero.",
    // "title cannot be nil or empty.", "body cannot be nil or empty.", in that order.
    NotificationConfig(std::optional<int64_t> type, const std::optional<std::string>& title,
                       const std::optional<std::string>& body);
    virtual ~NotificationConfig() = default;

    bool thisEnabed() const { return enabled_; }
    void setThisEnabed(bool value) { enabled_ = value; }
    int64_t thisType() const;
    double thisDebounce() const { return debounce_; }
    void setThisDebounce(double seconds) { debounce_ = seconds; }
    bool thisAutoCancel() const { return autoCancel_; }
    void setThisAutoCancel(bool value) { autoCancel_ = value; }
    const std::string& thisBody() const { return body_; }
    void setThisBody(std::string value) { body_ = std::move(value); }
    const std::string& thisTitle() const { return title_; }
    void setThisTitle(std::string value) { title_ = std::move(value); }
    const std::string& thisInfo() const { return info_; }
    void setThisInfo(std::string value) { info_ = std::move(value); }

    // One second from now, unless disabled.
    virtual void pushNotification();
    // After `seconds`, enabled or not. Throws ToolsExceptions NotificationConfig
    // "seconds cannot be nil." when absent; a delay of 0 or less is refused by the centre.
    virtual void pushNotification(std::optional<double> seconds);
    virtual void addNotification(const std::string& identifier, const platform::NotificationContent& content,
                                 const std::optional<platform::TimeIntervalNotificationTrigger>& trigger);
    virtual platform::NotificationContent userNotificationMutableNotificationContent();

private:
    bool enabled_ = true;
    std::optional<int64_t> type_;
    double debounce_ = 3600;
    bool autoCancel_ = true;
    std::string body_;
    std::string title_;
    std::string info_;
};

}  // namespace tools
