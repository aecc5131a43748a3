#pragma once
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace platform {

struct NotificationContent {
    std::string title;
    std::string body;
    std::string categoryIdentifier;

    // The application's text for `key` in the device's language; the key itself without an entry.
    static std::string localizedUserNotificationString(const std::string& key);
};

// Fires once, `timeInterval` seconds after the request is added.
struct TimeIntervalNotificationTrigger {
    double timeInterval = 0;
    bool repeats = false;
};

// Local-time calendar fields; an unset hour, minute or second counts as 0.
struct DateComponents {
    std::optional<int> year;
    std::optional<int> month;
    std::optional<int> day;
    std::optional<int> hour;
    std::optional<int> minute;
    std::optional<int> second;
};

// Fires once at the local moment its components name. Only fully dated, non-repeating triggers
// are kept by this stand-in; a moment already past never fires, as on the phone.
struct CalendarNotificationTrigger {
    DateComponents dateComponents;
    bool repeats = false;

    // Seconds since 1970 of the moment, in the clock's local zone; nothing without a full date.
    std::optional<double> fireDate() const;
};

struct NotificationRequest {
    std::string identifier;
    NotificationContent content;
    std::optional<TimeIntervalNotificationTrigger> trigger;
    std::optional<CalendarNotificationTrigger> calendarTrigger = std::nullopt;  // instead of `trigger`
};

struct DeliveredNotification {
    NotificationRequest request;
    double date = 0;  // seconds since 1970
};

// The user-notification centre. Requests wait as pending until the clock passes their fire
// time, then count as delivered. Completions run later on the main run loop.
class UserNotificationCenter {
public:
    enum class AuthorizationStatus { notDetermined, denied, authorized };
    using Completion = std::function<void(const std::optional<std::string>& error)>;

    static UserNotificationCenter& current();
    static void resetForTests();

    // A request with a trigger interval of 0 or less, with two triggers, or with a calendar
    // trigger that repeats or has no full date is refused through the completion; one whose
    // identifier is already pending replaces it.
    void add(NotificationRequest request, Completion completion = nullptr);
    void getPendingNotificationRequests(std::function<void(std::vector<NotificationRequest>)> completion);
    void getDeliveredNotifications(std::function<void(std::vector<DeliveredNotification>)> completion);
    void removePendingNotificationRequests(const std::vector<std::string>& identifiers);
    void removeDeliveredNotifications(const std::vector<std::string>& identifiers);
    void removeAllPendingNotificationRequests();
    void removeAllDeliveredNotifications();

    // The user answers with the test's answer (granted unless told otherwise).
    void requestAuthorization(std::function<void(bool granted)> completion);
    AuthorizationStatus authorizationStatus() const;
    void setAuthorizationStatusForTests(AuthorizationStatus status);

    // Synchronous views for tests.
    std::vector<NotificationRequest> pendingRequests();
    std::vector<DeliveredNotification> deliveredNotifications();
    // Every request handed to add(), in order, refused ones included.
    std::vector<NotificationRequest> addedRequests() const;

private:
    struct Pending {
        NotificationRequest request;
        double fireDate;
    };
    void deliverDueLocked();

    mutable std::mutex mutex_;
    std::vector<Pending> pending_;
    std::vector<DeliveredNotification> delivered_;
    std::vector<NotificationRequest> added_;
    AuthorizationStatus status_ = AuthorizationStatus::notDetermined;
    bool grants_ = true;
};

}  // namespace platform
