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

    static NotificationCenter& defaultCenter();

    // Observes `name` from `from` (monostate: any sender). `observer` groups registrations
    // so removeObserver(observer) drops them all; it may be null. A removal returns only once the
    // removed handlers have finished on every other thread, so an observer may be destroyed right
    // after removing itself; a handler may remove itself.
    Registration addObserver(const void* observer, const std::string& name, Handler handler, Sender from = {});
    void removeObserver(const void* observer);
    void removeObserver(const void* observer, const std::string& name);
    void removeRegistration(Registration registration);

    void post(const std::string& name, Sender sender = {});
    void post(const std::string& name, Sender sender, nlohmann::json userInfo);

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
        bool alive = true;
        std::vector<std::thread::id> running;  // threads inside the handler now
    };
    // Marks the matching entries dead, drops them, then waits for their running handlers.
    template <class Match>
    void removeWhere(Match match);

    mutable std::mutex mutex_;
    std::condition_variable finished_;
    std::size_t waiting_ = 0;
    std::vector<std::shared_ptr<Entry>> entries_;
    Registration next_ = 1;
};

}  // namespace platform
