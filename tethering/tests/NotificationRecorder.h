/*
 * Collects notifications for tests: it observes the given names on the default center for as long
 * as it lives, and keeps each post in arrival order.
 */
#pragma once
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/foundation/NotificationCenter.h"

namespace tethering::testing {

// Records every post of the names it watches, in order, with its user info and sender.
class NotificationRecorder {
public:
    explicit NotificationRecorder(const std::vector<std::string>& names) {
        for (const auto& name : names)
            platform::NotificationCenter::defaultCenter().addObserver(
                this, name, [this](const platform::Notification& n) { posts.push_back(n); });
    }
    // The callbacks hold this object's address, so they must be gone before it is.
    ~NotificationRecorder() { platform::NotificationCenter::defaultCenter().removeObserver(this); }
    // A copy would not be registered, since the observers point at the original.
    NotificationRecorder(const NotificationRecorder&) = delete;
    NotificationRecorder& operator=(const NotificationRecorder&) = delete;

    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& post : posts) out.push_back(post.name);
        return out;
    }

    std::vector<platform::Notification> posts;
};

}  // namespace tethering::testing
