#pragma once
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/web/EventBridge.h"

namespace app::testing {

// Stands in for the web plug-in as a manager's bridge: keeps every event reported to it.
class EventBridgeDouble : public EventBridge {
public:
    void reportEvent(const nlohmann::json& eventData) override {
        std::lock_guard lock(mutex_);
        events_.push_back(eventData);
    }

    std::vector<nlohmann::json> events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }
    // The "Action" of each event, in order.
    std::vector<std::string> actions() const {
        std::vector<std::string> names;
        for (const auto& event : events()) names.push_back(event.value("Action", ""));
        return names;
    }
    // The last event named `action`, or nothing when none was reported.
    std::optional<nlohmann::json> find(const std::string& action) const {
        std::lock_guard lock(mutex_);
        for (auto it = events_.rbegin(); it != events_.rend(); ++it)
            if (it->value("Action", "") == action) return *it;
        return std::nullopt;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        events_.clear();
    }

private:
    mutable std::mutex mutex_;
    std::vector<nlohmann::json> events_;
};

}  // namespace app::testing
