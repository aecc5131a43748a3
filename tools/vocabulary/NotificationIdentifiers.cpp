#include "tools/vocabulary/NotificationIdentifiers.h"

namespace tools {

namespace {
const char* const rawValues[] = {
    "lasttrigger-",
};
static_assert(sizeof(rawValues) / sizeof(rawValues[0]) == caseCount(NotificationIdentifiers{}));
}  // namespace

std::string rawValue(NotificationIdentifiers value) {
    int n = static_cast<int>(value);
    return n >= 0 && n < caseCount(value) ? rawValues[n] : std::string();
}

}  // namespace tools
