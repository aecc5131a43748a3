/*
 * Keeps one process-wide route and a list of started monitors, both behind one mutex. Starting a
 * monitor or changing the route posts a main-loop task for each monitor concerned. The task sends
 * the notification without the route itself, so observers read the state through connection(),
 * which may have changed again by then.
 */
#include "platform/network/Reachability.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RunLoop.h"
#include "platform/testing/TestEnvironment.h"

namespace platform {

namespace {
std::mutex reachabilityMutex;
Reachability::Connection route = Reachability::Connection::wifi;  // guarded by mutex
std::vector<Reachability*> started;                                // guarded by mutex
const bool reachabilityResetRegistered = [] {
    SingletonResets::add("platform.Reachability", [] { Reachability::resetForTests(); });
    return true;
}();

// Compares the address without following it, so it can be asked about a monitor that has been
// destroyed.
bool isStarted(const Reachability* monitor) {
    std::lock_guard lock(reachabilityMutex);
    return std::find(started.begin(), started.end(), monitor) != started.end();
}
}  // namespace

std::unique_ptr<Reachability> Reachability::forInternetConnection() {
    (void)reachabilityResetRegistered;
    return std::unique_ptr<Reachability>(new Reachability());
}

Reachability::~Reachability() { stopNotifier(); }

bool Reachability::startNotifier() {
    {
        std::lock_guard lock(reachabilityMutex);
        // A repeated start adds no second entry and posts no further notification.
        if (notifying_) return true;
        notifying_ = true;
        started.push_back(this);
    }
    notifyOnMain();
    return true;
}

void Reachability::stopNotifier() {
    std::lock_guard lock(reachabilityMutex);
    notifying_ = false;
    std::erase(started, this);
}

void Reachability::notifyOnMain() {
    // The monitor may be stopped or gone by the time the main loop gets to it.
    RunLoop::main().post([this] {
        // The mutex is free again before the notification goes out, so an observer can call
        // connection() or stopNotifier() without deadlock.
        if (isStarted(this)) NotificationCenter::defaultCenter().post(changedNotification, static_cast<const void*>(this));
    });
}

Reachability::Connection Reachability::connection() const {
    std::lock_guard lock(reachabilityMutex);
    return route;
}

bool Reachability::isReachable() const { return connection() != Connection::none; }
bool Reachability::isReachableViaWiFi() const { return connection() == Connection::wifi; }
bool Reachability::isReachableViaWWAN() const { return connection() == Connection::cellular; }

void Reachability::setConnection(Connection connection) {
    std::lock_guard lock(reachabilityMutex);
    if (route == connection) return;
    route = connection;
    // The mutex is still held, so notifyOnMain must not take it. Holding it also keeps each listed
    // monitor in existence, as a destructor has to wait in stopNotifier.
    for (auto* monitor : started) monitor->notifyOnMain();
}

void Reachability::resetForTests() {
    std::lock_guard lock(reachabilityMutex);
    route = Connection::wifi;
    started.clear();
}

}  // namespace platform
