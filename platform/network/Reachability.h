#pragma once
#include <memory>

namespace platform {

// Watches the general internet route. Once its notifier is started it posts
// `changedNotification` (sender: the monitor) on the main thread: once for the current state,
// at the main loop's next turn, then at every change of the route. The route is process-wide;
// this machine counts as on Wi-Fi until a test or the command line says otherwise.
class Reachability {
public:
    enum class Connection { none, wifi, cellular };
    static constexpr const char* changedNotification = "ReachabilityChangedNotification";

    // A monitor of the general internet route (never fails here; the pointer is never null).
    static std::unique_ptr<Reachability> forInternetConnection();
    ~Reachability();
    Reachability(const Reachability&) = delete;
    Reachability& operator=(const Reachability&) = delete;

    // Answers whether the notifier runs (always true here).
    bool startNotifier();
    void stopNotifier();

    Connection connection() const;
    bool isReachable() const;
    bool isReachableViaWiFi() const;
    bool isReachableViaWWAN() const;

    // Changes the route; every started monitor posts its change notification on the main loop.
    static void setConnection(Connection connection);
    static void resetForTests();

private:
    Reachability() = default;
    void notifyOnMain();
    bool notifying_ = false;
};

}  // namespace platform
