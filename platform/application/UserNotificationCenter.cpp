/*
 * Keeps notification requests in memory and moves them from pending to delivered by comparing
 * their fire dates with the clock. No timer is involved: the methods that read or trim these lists
 * first call deliverDueLocked(), so a request counts as delivered from the first such call after
 * its date. One mutex guards the lists and the authorization state. Completions are posted to the
 * main run loop with copies of the results once that mutex is free, so they may call back into the
 * centre.
 */
#include "platform/application/UserNotificationCenter.h"

#include <algorithm>
#include <ctime>
#include <limits>
#include <memory>

#include "platform/foundation/Clock.h"
#include "platform/foundation/Locale.h"
#include "platform/foundation/RunLoop.h"
#include "platform/testing/TestEnvironment.h"

namespace platform {

namespace {
std::mutex userNotificationCenterMutex;
std::unique_ptr<UserNotificationCenter> userNotificationCenterInstance;
const bool userNotificationCenterResetRegistered = [] {
    SingletonResets::add("platform.UserNotificationCenter", [] { UserNotificationCenter::resetForTests(); });
    return true;
}();

bool listed(const std::vector<std::string>& identifiers, const std::string& identifier) {
    return std::find(identifiers.begin(), identifiers.end(), identifier) != identifiers.end();
}
}  // namespace

// Created on first use. A reference obtained here ends with resetForTests(), so fetch it again
// after a reset instead of keeping it.
UserNotificationCenter& UserNotificationCenter::current() {
    (void)userNotificationCenterResetRegistered;
    std::lock_guard lock(userNotificationCenterMutex);
    if (!userNotificationCenterInstance) userNotificationCenterInstance = std::make_unique<UserNotificationCenter>();
    return *userNotificationCenterInstance;
}

void UserNotificationCenter::resetForTests() {
    std::lock_guard lock(userNotificationCenterMutex);
    userNotificationCenterInstance.reset();
}

// The caller must hold mutex_, which this method doesn't take itself.
void UserNotificationCenter::deliverDueLocked() {
    // Pending requests keep their order; due ones are delivered in order of their fire dates.
    double now = Clock::nowSeconds();
    // Requests still waiting move to the front and due ones to the back. A fire date equal to now
    // is already due, which add() relies on for requests without a trigger.
    auto due = std::stable_partition(pending_.begin(), pending_.end(), [&](const auto& p) { return p.fireDate > now; });
    std::vector<Pending> fired(due, pending_.end());
    pending_.erase(due, pending_.end());
    // Stable, so requests with equal fire dates are delivered in the order they were added.
    std::stable_sort(fired.begin(), fired.end(), [](const auto& a, const auto& b) { return a.fireDate < b.fireDate; });
    for (auto& p : fired) {
        // A delivered notification with the same identifier is replaced by the newer one.
        std::erase_if(delivered_, [&](const auto& d) { return d.request.identifier == p.request.identifier; });
        delivered_.push_back({std::move(p.request), p.fireDate});
    }
}

void UserNotificationCenter::add(NotificationRequest request, Completion completion) {
    std::optional<std::string> error;
    {
        std::lock_guard lock(mutex_);
        // Recorded before the checks, so refused requests are kept too, and copied because the
        // request is moved into pending_ below.
        added_.push_back(request);
        const auto calendarDate = request.calendarTrigger ? request.calendarTrigger->fireDate() : std::nullopt;
        // The first failing check supplies the error: an interval of 0 together with a calendar
        // trigger reports the interval.
        if (request.trigger && request.trigger->timeInterval <= 0) {
            error = "time interval must be greater than 0";
        } else if (request.trigger && request.calendarTrigger) {
            error = "a request has one trigger";
        } else if (request.calendarTrigger && (request.calendarTrigger->repeats || !calendarDate)) {
            error = "only a non-repeating calendar trigger with a full date is supported";
        } else {
            // Runs before the replacement below, so an older request with this identifier that is
            // already due gets delivered instead of being erased as pending.
            deliverDueLocked();
            std::erase_if(pending_, [&](const auto& p) { return p.request.identifier == request.identifier; });
            const double now = Clock::nowSeconds();
            double fireDate = now + (request.trigger ? request.trigger->timeInterval : 0.0);
            // A calendar date that isn't in the future becomes infinity: the request stays pending
            // and never comes due, but can still be removed or replaced.
            if (calendarDate) fireDate = *calendarDate > now ? *calendarDate : std::numeric_limits<double>::infinity();
            pending_.push_back({std::move(request), fireDate});
            // Without a trigger the fire date is now, so this second pass delivers the request
            // before add() returns. An interval of 5 at time 100 gives 105 and stays pending.
            deliverDueLocked();
        }
    }
    // An empty error means the request was accepted.
    if (completion) RunLoop::main().post([completion, error] { completion(error); });
}

void UserNotificationCenter::getPendingNotificationRequests(
    std::function<void(std::vector<NotificationRequest>)> completion) {
    auto requests = pendingRequests();
    RunLoop::main().post([completion, requests] { completion(requests); });
}

void UserNotificationCenter::getDeliveredNotifications(
    std::function<void(std::vector<DeliveredNotification>)> completion) {
    auto delivered = deliveredNotifications();
    RunLoop::main().post([completion, delivered] { completion(delivered); });
}

void UserNotificationCenter::removePendingNotificationRequests(const std::vector<std::string>& identifiers) {
    std::lock_guard lock(mutex_);
    // Settling first means a request that is already due moves to delivered and escapes the
    // removal.
    deliverDueLocked();
    std::erase_if(pending_, [&](const auto& p) { return listed(identifiers, p.request.identifier); });
}

void UserNotificationCenter::removeDeliveredNotifications(const std::vector<std::string>& identifiers) {
    std::lock_guard lock(mutex_);
    deliverDueLocked();
    std::erase_if(delivered_, [&](const auto& d) { return listed(identifiers, d.request.identifier); });
}

void UserNotificationCenter::removeAllPendingNotificationRequests() {
    std::lock_guard lock(mutex_);
    deliverDueLocked();
    pending_.clear();
}

void UserNotificationCenter::removeAllDeliveredNotifications() {
    std::lock_guard lock(mutex_);
    deliverDueLocked();
    delivered_.clear();
}

void UserNotificationCenter::requestAuthorization(std::function<void(bool granted)> completion) {
    bool granted;
    {
        std::lock_guard lock(mutex_);
        // Only an undecided status consults the test's answer; later calls repeat the decision
        // already made.
        if (status_ == AuthorizationStatus::notDetermined)
            status_ = grants_ ? AuthorizationStatus::authorized : AuthorizationStatus::denied;
        granted = status_ == AuthorizationStatus::authorized;
    }
    if (completion) RunLoop::main().post([completion, granted] { completion(granted); });
}

UserNotificationCenter::AuthorizationStatus UserNotificationCenter::authorizationStatus() const {
    std::lock_guard lock(mutex_);
    return status_;
}

void UserNotificationCenter::setAuthorizationStatusForTests(AuthorizationStatus status) {
    std::lock_guard lock(mutex_);
    status_ = status;
    // Setting notDetermined also restores a granting answer, so the next requestAuthorization()
    // ends as authorized; after denied it reports a refusal.
    grants_ = status != AuthorizationStatus::denied;
}

std::vector<NotificationRequest> UserNotificationCenter::pendingRequests() {
    std::lock_guard lock(mutex_);
    deliverDueLocked();
    std::vector<NotificationRequest> requests;
    for (const auto& p : pending_) requests.push_back(p.request);
    return requests;
}

std::vector<DeliveredNotification> UserNotificationCenter::deliveredNotifications() {
    std::lock_guard lock(mutex_);
    deliverDueLocked();
    return delivered_;
}

std::vector<NotificationRequest> UserNotificationCenter::addedRequests() const {
    std::lock_guard lock(mutex_);
    return added_;
}

// Converts the local calendar fields to seconds since 1970, in two steps because the offset
// depends on the moment being sought.
std::optional<double> CalendarNotificationTrigger::fireDate() const {
    const auto& c = dateComponents;
    if (!c.year || !c.month || !c.day) return std::nullopt;
    std::tm fields{};
    // std::tm counts years from 1900 and months from 0, so March 2024 becomes 124 and 2.
    fields.tm_year = *c.year - 1900;
    fields.tm_mon = *c.month - 1;
    fields.tm_mday = *c.day;
    fields.tm_hour = c.hour.value_or(0);
    fields.tm_min = c.minute.value_or(0);
    fields.tm_sec = c.second.value_or(0);
    // The fields as if in UTC, then moved by the local offset of that moment (checked once more
    // for a moment next to a change of offset).
    const double asUtc = static_cast<double>(timegm(&fields));
    // With a local offset of 7200, 12:00 local is first read as 12:00 UTC and then moved back to
    // 10:00 UTC. The next line looks the offset up again at that result, since it may differ from
    // the one at 12:00 UTC.
    double moment = asUtc - static_cast<double>(Clock::localOffset(asUtc));
    moment = asUtc - static_cast<double>(Clock::localOffset(moment));
    return moment;
}

std::string NotificationContent::localizedUserNotificationString(const std::string& key) {
    return Locale::localizedString(key);
}

}  // namespace platform
