#pragma once
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace platform {

// Who posted: nobody, an object (by identity) or a text.
using Sender = std::variant<std::monostate, const void*, std::string>;

struct Notification;  // platform/foundation/Notification.h, for code that reads one

// String-named notifications delivered synchronously on the posting thread.
class NotificationCenter {
public:
    using Handler = std::function<void(const Notification&)>;
    using Registration = uint64_t;
    // Whether a handler looks at the post's user information; see the lazy post below.
    enum class UserInfoUse { reads, ignores };

    static NotificationCenter& defaultCenter();

    // Observes `name` from `from` (monostate: any sender). `observer` groups registrations
    // so removeObserver(observer) drops them all; it may be null. A removal returns only once the
    // removed handlers have finished on every other thread, so an observer may be destroyed right
    // after removing itself; a handler may remove itself.
    Registration addObserver(const void* observer, const std::string& name, Handler handler, Sender from = {},
                             UserInfoUse use = UserInfoUse::reads);
    void removeObserver(const void* observer);
    void removeObserver(const void* observer, const std::string& name);
    void removeRegistration(Registration registration);

    void post(const std::string& name, Sender sender = {});
    void post(const std::string& name, Sender sender, nlohmann::json userInfo);
    // Calls `makeUserInfo` only when a handler that reads the user information observes the post
    // (then once, for all of them); otherwise the handlers see none. For payloads posted at every
    // fix that their observers do not read.
    void postLazily(const std::string& name, Sender sender, const std::function<nlohmann::json()>& makeUserInfo);

    std::size_t observerCount() const;
    // Removals now waiting for handlers that run on other threads.
    std::size_t waitingRemovals() const;
    void reset();

private:
    struct Entry {
        Registration id;
        const void* observer;
        std::string name;
        Sender from;
        Handler handler;
        UserInfoUse use = UserInfoUse::reads;
        bool alive = true;
        std::vector<std::thread::id> running;  // threads inside the handler now
    };
    // Marks the matching entries dead, drops them, then waits for their running handlers.
    template <class Match>
    void removeWhere(Match match);
    std::vector<std::shared_ptr<Entry>> targetsOf(const std::string& name, const Sender& sender) const;
    void deliver(const std::vector<std::shared_ptr<Entry>>& targets, Notification& notification);

    mutable std::mutex mutex_;
    std::condition_variable finished_;
    std::size_t waiting_ = 0;
    std::vector<std::shared_ptr<Entry>> entries_;
    Registration next_ = 1;
};

}  // namespace platform
