#pragma once
#include <string>

#include <nlohmann/json.hpp>

#include "platform/foundation/NotificationCenter.h"

namespace platform {

// One post of the notification centre, as its handlers see it.
struct Notification {
    std::string name;
    Sender sender;
    nlohmann::json userInfo;  // null when the post carried none
};

}  // namespace platform
