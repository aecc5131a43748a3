#include "tools/vocabulary/NotificationRawValues.h"

#include "platform/webview/ShellNotifications.h"

namespace tools {

namespace {
const char* const notificationTexts[] = {
    // The shell's own name: what the application delegate posts when the push registration succeeds.
    platform::ShellNotifications::remoteNotificationRegistered,
    "com.halvorn.tools.encryptedEntityTransmitter.ERROR",
    "com.halvorn.tools.gps.enabled",
    "com.halvorn.tools.gps.disabled",
    "com.halvorn.tools.gps.notdetermined",
    "com.halvorn.tools.transmitters.rejected",
};
static_assert(sizeof(notificationTexts) / sizeof(notificationTexts[0]) == caseCount(NotificationRawValues{}));
}  // namespace

std::string rawValue(NotificationRawValues value) {
    int n = static_cast<int>(value);
    return n >= 0 && n < caseCount(value) ? notificationTexts[n] : std::string();
}

}  // namespace tools
