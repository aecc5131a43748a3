/*
 * Holds the state of one lazily created application object and plays the system's part towards its
 * delegate. Notifications have no timer: due ones move from the scheduled to the fired list when
 * either list is read. Delegate calls and expiration handlers run with the mutex released, because
 * they may call back into this object. Registration and URL results are posted to the main run
 * loop, while life-cycle calls reach the delegate directly on the calling thread.
 */
#include "platform/application/Application.h"

#include <algorithm>
#include <limits>
#include <memory>
#include <random>

#include "platform/application/Window.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/RunLoop.h"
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
    // The constructor is private, so std::make_unique could not reach it.
    if (!applicationInstance) applicationInstance.reset(new Application());
    return *applicationInstance;
}

void Application::resetForTests() {
    std::lock_guard lock(applicationMutex);
    // References obtained from sharedApplication() dangle after this. The next call builds a new
    // object with default state, whose ids start at 1 again.
    applicationInstance.reset();
}

// The caller must hold mutex_.
void Application::fireDueLocked() {
    // The scheduled list keeps its order; fired ones leave it in order of their fire dates.
    double now = Clock::nowSeconds();
    // A date equal to now counts as due. With now = 10 and dates 12, 5, 10, 3, the list keeps 12,
    // and 5, 10, 3 are cut off and sorted to 3, 5, 10.
    auto due = std::stable_partition(scheduled_.begin(), scheduled_.end(), [&](const auto& n) { return n.fireDate > now; });
    std::vector<LocalNotification> fired(due, scheduled_.end());
    scheduled_.erase(due, scheduled_.end());
    // The sort covers this batch only, and equal dates keep their scheduling order. A notification
    // scheduled later with an earlier date still lands behind those that have already fired.
    std::stable_sort(fired.begin(), fired.end(), [](const auto& a, const auto& b) { return a.fireDate < b.fireDate; });
    fired_.insert(fired_.end(), fired.begin(), fired.end());
}

void Application::scheduleLocalNotification(LocalNotification notification) {
    std::lock_guard lock(mutex_);
    // The id goes on the stored copy, not the caller's object, so cancelling needs an entry read
    // back from scheduledLocalNotifications().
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
    // Only the id is compared; an id no longer scheduled changes nothing.
    std::erase_if(scheduled_, [&](const auto& n) { return n.id == notification.id; });
}

void Application::cancelAllLocalNotifications() {
    std::lock_guard lock(mutex_);
    scheduled_.clear();
}

void Application::registerUserNotificationSettings(UserNotificationSettings settings) {
    std::lock_guard lock(mutex_);
    // Types are bit flags: asking for alert and sound when only sound is allowed grants sound.
    // Changing the allowed types later leaves the stored answer alone until the next registration.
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
    // The inactive state counts as foreground here, so it also gives the largest double.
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
    // Counting starts at 1, so no task gets invalidBackgroundTask, which is 0.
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

// Expired tasks stay listed until endBackgroundTask() removes them; the flag keeps a second expiry
// from running their handlers again.
void Application::expireBackgroundTasks() {
    std::vector<std::function<void()>> handlers;
    {
        std::lock_guard lock(mutex_);
        for (auto& task : backgroundTasks_) {
            if (task.expired) continue;
            task.expired = true;
            // The handler is copied because ending the task destroys the stored one, possibly
            // while it runs.
            if (task.expirationHandler) handlers.push_back(task.expirationHandler);
        }
    }
    // Outside the lock: handlers end their own tasks.
    for (auto& handler : handlers) handler();
}

}  // namespace platform

namespace platform {

// Returns an owning copy, so the delegate survives the call made on it even if it is replaced
// meanwhile.
std::shared_ptr<ApplicationDelegate> Application::lockedDelegate() const {
    std::lock_guard lock(mutex_);
    return delegate_;
}

void Application::setDelegate(std::shared_ptr<ApplicationDelegate> delegate) {
    std::lock_guard lock(mutex_);
    delegate_ = std::move(delegate);
}

std::shared_ptr<ApplicationDelegate> Application::delegate() const { return lockedDelegate(); }

bool Application::launch(LaunchOptions options) {
    // Stored before the delegate is called, so launchOptions() already answers within that call.
    launchOptions_ = std::move(options);
    bool launched = true;
    if (auto listener = lockedDelegate()) launched = listener->didFinishLaunchingWithOptions(launchOptions_);
    // A delegate that returns false leaves the state unchanged and is not told of becoming active.
    // Without a delegate the launch succeeds.
    if (launched) becomeActive();
    return launched;
}

void Application::becomeActive() {
    setApplicationState(State::active);
    if (auto listener = lockedDelegate()) listener->applicationDidBecomeActive();
}

void Application::enterBackground() {
    // Fetched once, so the same delegate hears both halves of the change. The first call still
    // sees the old state, the second sees background.
    auto listener = lockedDelegate();
    if (listener) listener->applicationWillResignActive();
    setApplicationState(State::background);
    if (listener) listener->applicationDidEnterBackground();
}

void Application::enterForeground() {
    // The delegate hears this while the state is still the old one; becomeActive() then changes
    // it.
    if (auto listener = lockedDelegate()) listener->applicationWillEnterForeground();
    becomeActive();
}

void Application::terminate() {
    if (auto listener = lockedDelegate()) listener->applicationWillTerminate();
}

void Application::performBackgroundFetch(std::function<void(BackgroundFetchResult)> completion) {
    auto listener = lockedDelegate();
    // Without a delegate, or with the interval at its initial "never" value, the answer is noData
    // at once on the calling thread. An interval of 0 does allow fetches.
    if (!listener || minimumBackgroundFetchInterval() == backgroundFetchIntervalNever) {
        if (completion) completion(BackgroundFetchResult::noData);
        return;
    }
    // The wrapper gives the delegate a callable completion even when the caller passed none.
    listener->performFetchWithCompletionHandler([completion](BackgroundFetchResult result) {
        if (completion) completion(result);
    });
}

void Application::setMinimumBackgroundFetchInterval(double seconds) {
    std::lock_guard lock(mutex_);
    fetchInterval_ = seconds;
}

double Application::minimumBackgroundFetchInterval() const {
    std::lock_guard lock(mutex_);
    return fetchInterval_;
}

std::shared_ptr<Window> Application::keyWindow() const {
    std::lock_guard lock(mutex_);
    return keyWindow_;
}

void Application::setKeyWindow(std::shared_ptr<Window> window) {
    std::lock_guard lock(mutex_);
    keyWindow_ = std::move(window);
}

bool Application::canOpenURL(const std::string& url) const {
    // Something must follow the prefix: "tel:" alone is refused, "tel:1" is accepted. The match is
    // case-sensitive.
    for (const char* scheme : {"tel:", "http://", "https://", openSettingsURLString})
        if (url.rfind(scheme, 0) == 0 && url.size() > std::string(scheme).size()) return true;
    // The settings address is the one prefix that is also valid on its own.
    return url == openSettingsURLString;
}

void Application::openURL(const std::string& url, std::function<void(bool)> completion) {
    const bool opened = canOpenURL(url);
    {
        std::lock_guard lock(mutex_);
        // Refused addresses are recorded and counted too. The ninth one pushes out the first,
        // while the count goes on to 9.
        openedURLs_.push_back(url);
        if (openedURLs_.size() > keptOpenedURLs) openedURLs_.pop_front();
        ++openedURLCount_;
    }
    if (completion) RunLoop::main().post([completion, opened] { completion(opened); });
}

std::vector<std::string> Application::openedURLs() const {
    std::lock_guard lock(mutex_);
    return {openedURLs_.begin(), openedURLs_.end()};
}

uint64_t Application::openedURLCount() const {
    std::lock_guard lock(mutex_);
    return openedURLCount_;
}

void Application::registerForRemoteNotifications() {
    std::vector<uint8_t> token;
    std::optional<std::string> failure;
    {
        std::lock_guard lock(mutex_);
        // The token is made once and reused by later registrations; an empty one means none exists
        // yet.
        if (remoteToken_.empty()) {
            // A token of this installation, as the push service would hand out.
            std::random_device random;
            for (int i = 0; i < 32; ++i) remoteToken_.push_back(static_cast<uint8_t>(random() & 0xFF));
        }
        token = remoteToken_;
        failure = remoteFailure_;
        // A failure also clears an earlier successful registration.
        registeredForRemote_ = !failure;
    }
    // Token and failure are captured by value, so later test settings do not alter this result.
    // The application and its delegate are looked up when the task runs, so a reset in between
    // leaves no dangling pointer and a delegate set meanwhile is the one told.
    RunLoop::main().post([token, failure] {
        auto listener = Application::sharedApplication().delegate();
        if (!listener) return;
        if (failure) listener->didFailToRegisterForRemoteNotificationsWithError(*failure);
        else listener->didRegisterForRemoteNotificationsWithDeviceToken(token);
    });
}

bool Application::isRegisteredForRemoteNotifications() const {
    std::lock_guard lock(mutex_);
    return registeredForRemote_;
}

void Application::setRemoteNotificationTokenForTests(std::vector<uint8_t> token) {
    std::lock_guard lock(mutex_);
    remoteToken_ = std::move(token);
}

void Application::setRemoteNotificationFailureForTests(std::optional<std::string> error) {
    std::lock_guard lock(mutex_);
    remoteFailure_ = std::move(error);
}

void Application::receiveLocalNotification(const LocalNotification& notification) {
    // Only passes the notification on: the scheduled and fired lists stay as they are, and without
    // a delegate it is dropped.
    if (auto listener = lockedDelegate()) listener->didReceiveLocalNotification(notification);
}

}  // namespace platform
