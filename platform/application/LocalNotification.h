#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace platform {

// A legacy local notification: shown at its fire date with its alert texts.
struct LocalNotification {
    double fireDate = 0;  // seconds since 1970
    std::string alertBody;
    std::string alertAction;
    std::optional<std::string> soundName;
    nlohmann::json userInfo;  // null when none
    uint64_t id = 0;          // given by the application when scheduled
};

// The legacy permission: which kinds of alert the user allows.
struct UserNotificationSettings {
    enum Type : unsigned { none = 0, badge = 1, sound = 2, alert = 4 };
    unsigned types = none;
};

}  // namespace platform
