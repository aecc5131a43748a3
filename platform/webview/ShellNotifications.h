#pragma once

namespace platform {

// Notification names of the web shell, posted on the default centre.
struct ShellNotifications {
    // An address was opened with the application (sender: the address text).
    static constexpr const char* handleOpenURL = "CorvaneShellHandleOpenURLNotification";
    // A local notification arrived while the application runs (user info: its dictionary).
    static constexpr const char* localNotificationReceived = "CorvaneShellLocalNotification";
    // Registration for remote notifications succeeded (sender: the push token's text).
    static constexpr const char* remoteNotificationRegistered = "CorvaneShellRemoteNotification";
};

}  // namespace platform
