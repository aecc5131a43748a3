#include "platform/foundation/NotificationCenter.h"

#include <algorithm>

#include "platform/foundation/Console.h"

namespace platform {

NotificationCenter& NotificationCenter::defaultCenter() {
    static NotificationCenter center;
    return center;
}

NotificationCenter::Registration NotificationCenter::addObserver(const void* observer, const std::string& name,
                                                                 Handler handler, Sender from) {
    std::lock_guard lock(mutex_);
    auto entry = std::make_shared<Entry>(Entry{next_++, observer, name, std::move(from), std::move(handler)});
    entries_.push_back(entry);
    return entry->id;
}

void NotificationCenter::removeObserver(const void* observer) {
    std::lock_guard lock(mutex_);
    std::erase_if(entries_, [&](const auto& e) {
        if (e->observer != observer) return false;
        e->alive = false;
        return true;
    });
}

void NotificationCenter::removeObserver(const void* observer, const std::string& name) {
    std::lock_guard lock(mutex_);
    std::erase_if(entries_, [&](const auto& e) {
        if (e->observer != observer || e->name != name) return false;
        e->alive = false;
        return true;
    });
}

void NotificationCenter::removeRegistration(Registration registration) {
    std::lock_guard lock(mutex_);
    std::erase_if(entries_, [&](const auto& e) {
        if (e->id != registration) return false;
        e->alive = false;
        return true;
    });
}

void NotificationCenter::post(const std::string& name, Sender sender, nlohmann::json userInfo) {
    // Deliver to a snapshot so observers may add or remove registrations while the post runs;
    // one removed meanwhile is skipped.
    std::vector<std::shared_ptr<Entry>> targets;
    {
        std::lock_guard lock(mutex_);
        for (const auto& e : entries_)
            if (e->name == name && (std::holds_alternative<std::monostate>(e->from) || e->from == sender))
                targets.push_back(e);
    }
    Notification notification{name, std::move(sender), std::move(userInfo)};
    for (const auto& e : targets) {
        {
            std::lock_guard lock(mutex_);
            if (!e->alive) continue;
        }
        try {
            e->handler(notification);
        } catch (const std::exception& ex) {
            Console::logger("platform")->error("observer of {} failed: {}", name, ex.what());
        } catch (...) {
            Console::logger("platform")->error("observer of {} failed", name);
        }
    }
}

std::size_t NotificationCenter::observerCount() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
}

void NotificationCenter::reset() {
    std::lock_guard lock(mutex_);
    for (auto& e : entries_) e->alive = false;
    entries_.clear();
}

}  // namespace platform
