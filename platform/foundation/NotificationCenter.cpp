/*
 * Keeps a list of registrations and runs the matching handlers on the posting thread. A post
 * copies the matching entries under the lock, then calls each handler with the lock released, so a
 * handler may itself post, add or remove. Removal and delivery meet in each entry's alive flag and
 * list of running threads, both guarded by mutex_.
 */
#include "platform/foundation/NotificationCenter.h"

#include <algorithm>

#include "platform/foundation/Console.h"
#include "platform/foundation/Notification.h"
#include <nlohmann/json.hpp>

namespace platform {

NotificationCenter& NotificationCenter::defaultCenter() {
    // Never destroyed: singletons of the libraries remove their observers in their own
    // destructors, which may run at exit after this one's would have.
    static auto* center = new NotificationCenter();
    return *center;
}

NotificationCenter::Registration NotificationCenter::addObserver(const void* observer, const std::string& name,
                                                                 Handler handler, Sender from, UserInfoUse use) {
    std::lock_guard lock(mutex_);
    // Shared, so that a post's snapshot keeps the handler alive after a removal has dropped it
    // from the list.
    auto entry =
        std::make_shared<Entry>(Entry{next_++, observer, name, std::move(from), std::move(handler), use, true, {}});
    entries_.push_back(entry);
    return entry->id;
}

template <class Match>
void NotificationCenter::removeWhere(Match match) {
    std::unique_lock lock(mutex_);
    std::vector<std::shared_ptr<Entry>> removed;
    std::erase_if(entries_, [&](const auto& e) {
        if (!match(*e)) return false;
        // Erasing does not reach snapshots that posts have already taken; this flag makes
        // deliver() skip the entry there.
        e->alive = false;
        removed.push_back(e);
        return true;
    });
    // A handler on this very thread is the caller itself (or below it): it is not waited for.
    const auto self = std::this_thread::get_id();
    auto othersRunning = [&] {
        for (const auto& e : removed)
            for (const auto& id : e->running)
                if (id != self) return true;
        return false;
    };
    if (!othersRunning()) return;
    ++waiting_;
    finished_.wait(lock, [&] { return !othersRunning(); });
    --waiting_;
}

// A null observer matches every registration that was made with null.
void NotificationCenter::removeObserver(const void* observer) {
    removeWhere([&](const Entry& e) { return e.observer == observer; });
}

void NotificationCenter::removeObserver(const void* observer, const std::string& name) {
    removeWhere([&](const Entry& e) { return e.observer == observer && e.name == name; });
}

void NotificationCenter::removeRegistration(Registration registration) {
    removeWhere([&](const Entry& e) { return e.id == registration; });
}

void NotificationCenter::post(const std::string& name, Sender sender) { post(name, std::move(sender), nullptr); }

std::vector<std::shared_ptr<NotificationCenter::Entry>> NotificationCenter::targetsOf(const std::string& name,
                                                                                const Sender& sender) const {
    // Deliver to a snapshot so observers may add or remove registrations while the post runs;
    // one removed meanwhile is skipped.
    std::vector<std::shared_ptr<Entry>> targets;
    std::lock_guard lock(mutex_);
    // A registration for one sender needs the same kind and value, so a post without a sender
    // reaches only those open to any.
    for (const auto& e : entries_)
        if (e->name == name && (std::holds_alternative<std::monostate>(e->from) || e->from == sender))
            targets.push_back(e);
    return targets;
}

void NotificationCenter::post(const std::string& name, Sender sender, nlohmann::json userInfo) {
    const auto targets = targetsOf(name, sender);
    Notification notification{name, std::move(sender), std::move(userInfo)};
    deliver(targets, notification);
}

void NotificationCenter::postLazily(const std::string& name, Sender sender,
                                    const std::function<nlohmann::json()>& makeUserInfo) {
    const auto targets = targetsOf(name, sender);
    // One reader among the targets is enough; handlers marked as ignoring the information then
    // receive it too.
    const bool read =
        std::any_of(targets.begin(), targets.end(), [](const auto& e) { return e->use == UserInfoUse::reads; });
    Notification notification{name, std::move(sender), read ? makeUserInfo() : nlohmann::json()};
    deliver(targets, notification);
}

void NotificationCenter::deliver(const std::vector<std::shared_ptr<Entry>>& targets, Notification& notification) {
    const auto& name = notification.name;
    const auto self = std::this_thread::get_id();
    for (const auto& e : targets) {
        {
            std::lock_guard lock(mutex_);
            if (!e->alive) continue;
            // Recorded under the same lock as the alive check: a removal either comes first and
            // the handler is skipped, or comes later and finds this thread to wait for.
            e->running.push_back(self);
        }
        // An escaping exception would leave this thread on the running list, where a removal on
        // another thread would keep waiting for it.
        try {
            e->handler(notification);
        } catch (const std::exception& ex) {
            Console::logger("platform")->error("observer of {} failed: {}", name, ex.what());
        } catch (...) {
            Console::logger("platform")->error("observer of {} failed", name);
        }
        {
            std::lock_guard lock(mutex_);
            // Only one occurrence goes: a handler that posts its own name again is listed as {T,
            // T}, and after the inner call {T} still holds back removals on other threads.
            e->running.erase(std::find(e->running.begin(), e->running.end(), self));
        }
        finished_.notify_all();
    }
}

std::size_t NotificationCenter::waitingRemovals() const {
    std::lock_guard lock(mutex_);
    return waiting_;
}

std::size_t NotificationCenter::observerCount() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
}

void NotificationCenter::reset() {
    std::lock_guard lock(mutex_);
    // Stops posts in progress from starting these handlers, but does not wait for those already
    // running.
    for (auto& e : entries_) e->alive = false;
    entries_.clear();
}

}  // namespace platform
