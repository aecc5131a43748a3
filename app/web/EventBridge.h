#pragma once
#include <memory>
#include <mutex>

#include <nlohmann/json_fwd.hpp>

namespace app {

// The web UI's event channel as a manager sees it. An event is a dictionary with "Action" (the
// event name) and, only for events that carry data, "extras". Any thread may report; an event
// reported while the web UI has no listener is dropped, never queued.
class EventBridge {
public:
    virtual ~EventBridge() = default;
    virtual void reportEvent(const nlohmann::json& eventData) = 0;
};

// The `bridge` property of a manager that reports to the web UI. The plug-in sets it on the main
// thread when the web UI opens its channel; handlers read it on whatever thread posts their
// notification, so the slot is locked.
class BridgedManager {
public:
    virtual ~BridgedManager() = default;

    std::shared_ptr<EventBridge> bridge() const {
        std::lock_guard lock(bridgeMutex_);
        return bridge_;
    }
    void setBridge(std::shared_ptr<EventBridge> bridge) {
        std::lock_guard lock(bridgeMutex_);
        bridge_ = std::move(bridge);
    }

protected:
    // Hands the event to the bridge; without one it is dropped.
    void reportToBridge(const nlohmann::json& eventData) const {
        if (auto target = bridge()) target->reportEvent(eventData);
    }

private:
    mutable std::mutex bridgeMutex_;
    std::shared_ptr<EventBridge> bridge_;
};

}  // namespace app
