#pragma once
#include <optional>
#include <string>

#include "platform/foundation/NotificationCenter.h"

namespace tools {

// Posting and observing notification-centre notifications, and a thin helper over the
// application's legacy local notifications (no hour window, no debounce).
class NotificationManager {
public:
    // Shows `text` one second from now, with no permission check.
    static void postUINotification(const std::string& text);
    // Posts `withTag` with {"data": thisError}; nothing when either is absent.
    static void broadcast(const std::optional<std::string>& thisError, const std::optional<std::string>& withTag);
    static void post(const std::string& name, platform::Sender object = {});
    static void subscribe(const std::string& name, const void* observer, platform::NotificationCenter::Handler handler);
    static void unsubscribe(const void* observer);

    static void askPermission();
    // True when the current legacy settings allow alerts.
    static bool hasPermission();
    // Only with alert permission and the flag on; `uuid` goes into the user info under "uuid".
    static void schedule(const std::string& text, double inSeconds = 5.0,
                         const std::optional<std::string>& uuid = std::nullopt, bool notificationEnabled = true);
    static void unscheduleAll();
    // Cancels the first scheduled notification whose "uuid" is `uuid`.
    static void unschedule(const std::string& uuid);

    // The sender of broadcasts.
    static constexpr const char* senderName = "NotificationManager";
};

}  // namespace tools
