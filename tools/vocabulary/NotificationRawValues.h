#pragma once
#include <string>

#include "tools/vocabulary/RawValue.h"

namespace tools {

// Notification-centre names that cross deliverables. Case 0 is the web-view shell's own name
// for a received remote notification; Tools only carries it for the debug-info reporting.
// The case order is an interface: other deliverables hand over the case number.
enum class NotificationRawValues {
    shellRemoteNotification,
    encyptedEntityTransmitter,
    gpsEnabled,
    gpsDisabled,
    gpsNotDetermined,
    rejectedTransmission,
};

constexpr int caseCount(NotificationRawValues) { return 6; }
// The case's text; empty for a value outside the cases.
std::string rawValue(NotificationRawValues value);

}  // namespace tools
