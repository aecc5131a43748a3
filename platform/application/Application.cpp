#include "platform/application/Application.h"

#include <algorithm>
#include <limits>
#include <memory>

#include "platform/foundation/Clock.h"
#include "platform/testing/TestEnvironment.h"
#include "platform/foundation/Notification.h"

namespace platform {

namespace {
std::mutex applicationMutex;
std::unique_ptr<Application> applicationInstance;
const bool applicationResetRegistered = [] {
    SingletonResets::add("platform.Application", [] { Application::resetForTests(); });
    return true;
}();
}  // namespace

Application& Application::sharedApplication() {
    (void)applicationResetRegistered;
    std::lock_guard lock(applicationMutex);
    if (!applicationInstance) applicationInstance.reset(new Application());
    return *applicationInstance;
}

void Application::resetForTests() {
    std::lock_guard lock(applicationMutex);
    applicationInstance.reset();
}

void Application::fireDueLocked() {
    // The scheduled list keeps its order; fired ones leave it in order of their fire dates.
    double now = Clock::nowSeconds();
    auto due = std::stable_partition(scheduled_.begin(), scheduled_.end(), [&](const auto& n) { return n.fireDate > now; });
    std::vector<LocalNotification> fired(due, scheduled_.end());
    scheduled_.erase(due, scheduled_.end());
    std::stable_sort(fired.begin(), fired.end(), [](const auto& a, const auto& b) { return a.fireDate < b.fireDate; });
    fired_.insert(fired_.end(), fired.begin(), fired.end());
}

void Application::scheduleLocalNotification(LocalNotification notification) {
    std::lock_guard lock(mutex_);
    notification.id = nextId_++;
    scheduled_.push_back(std::move(notification));
}

std::vector<LocalNotification> Application::scheduledLocalNotifications() {
    std::lock_guard lock(mutex_);
    fireDueLocked();
    return scheduled_;
}

std::vector<LocalNotification> Application::firedLocalNotifications() {
    std::lock_guard lock(mutex_);
    fireDueLocked();
    return fired_;
}

void Application::cancelLocalNotification(const LocalNotification& notification) {
    std::lock_guard lock(mutex_);
    std::erase_if(scheduled_, [&](const auto& n) { return n.id == notification.id; });
}

void Application::cancelAllLocalNotifications() {
    std::lock_guard lock(mutex_);
    scheduled_.clear();
}

void Application::registerUserNotificationSettings(UserNotificationSettings settings) {
    std::lock_guard lock(mutex_);
    settings_ = UserNotificationSettings{settings.types & allowed_};
}

std::optional<UserNotificationSettings> Application::currentUserNotificationSettings() const {
    std::lock_guard lock(mutex_);
    return settings_;
}

void Application::setAllowedNotificationTypesForTests(unsigned types) {
    std::lock_guard lock(mutex_);
    allowed_ = types;
}

Application::State Application::applicationState() const {
    std::lock_guard lock(mutex_);
    return state_;
}

void Application::setApplicationState(State state) {
    std::lock_guard lock(mutex_);
    state_ = state;
}

double Application::backgroundTimeRemaining() const {
    std::lock_guard lock(mutex_);
    return state_ == State::background ? backgroundTime_ : std::numeric_limits<double>::max();
}

void Application::setBackgroundTimeRemaining(double seconds) {
    std::lock_guard lock(mutex_);
    backgroundTime_ = seconds;
}

DeviceState::BackgroundRefreshStatus Application::backgroundRefreshStatus() const {
    return DeviceState::shared().backgroundRefreshStatus();
}

Application::BackgroundTaskIdentifier Application::beginBackgroundTask(std::function<void()> expirationHandler) {
    std::lock_guard lock(mutex_);
    BackgroundTaskIdentifier identifier = nextTask_++;
    backgroundTasks_.push_back(BackgroundTask{identifier, std::move(expirationHandler)});
    return identifier;
}

void Application::endBackgroundTask(BackgroundTaskIdentifier identifier) {
    std::lock_guard lock(mutex_);
    std::erase_if(backgroundTasks_, [&](const auto& task) { return task.identifier == identifier; });
}

std::vector<Application::BackgroundTaskIdentifier> Application::backgroundTasks() const {
    std::lock_guard lock(mutex_);
    std::vector<BackgroundTaskIdentifier> open;
    for (const auto& task : backgroundTasks_) open.push_back(task.identifier);
    return open;
}

void Application::expireBackgroundTasks() {
    std::vector<std::function<void()>> handlers;
    {
        std::lock_guard lock(mutex_);
        for (auto& task : backgroundTasks_) {
            if (task.expired) continue;
            task.expired = true;
            if (task.expirationHandler) handlers.push_back(task.expirationHandler);
        }
    }
    // Outside the lock: handlers end their own tasks.
    for (auto& handler : handlers) handler();
}

}  // namespace platform
