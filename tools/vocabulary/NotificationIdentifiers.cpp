/*
 * Supplies the text that starts notification identifiers, from a table with a single entry.
 */
#include "tools/vocabulary/NotificationIdentifiers.h"

namespace tools {

namespace {
const char* const notificationIdentifiersRawValues[] = {
    "lasttrigger-",
};
// A further case needs its text above and a higher caseCount, or compilation stops here.
static_assert(sizeof(notificationIdentifiersRawValues) / sizeof(notificationIdentifiersRawValues[0]) == caseCount(NotificationIdentifiers{}));
}  // namespace

std::string rawValue(NotificationIdentifiers value) {
    int n = static_cast<int>(value);
    return n >= 0 && n < caseCount(value) ? notificationIdentifiersRawValues[n] : std::string();
}

}  // namespace tools
