#pragma once
#include <string>

#include "tools/vocabulary/RawValue.h"

namespace tools {

// Prefix of local-notification identifiers and of the debounce keys of a notification type.
// The case order is an interface: other deliverables hand over the case number.
enum class NotificationIdentifiers {
    prefix,
};

constexpr int caseCount(NotificationIdentifiers) { return 1; }
// The case's text; empty for a value outside the cases.
std::string rawValue(NotificationIdentifiers value);

}  // namespace tools
