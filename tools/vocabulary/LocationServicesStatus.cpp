/*
 * Gives the upper-case text of a location authorisation level from a table indexed by case number.
 */
#include "tools/vocabulary/LocationServicesStatus.h"

namespace tools {

namespace {
const char* const locationServicesStatusRawValues[] = {
    "NOTDETERMINED",
    "RESTRICTED",
    "DENIED",
    "AUTHORIZEDALWAYS",
    "AUTHORIZEDWHENINUSE",
    "DISABLED",
};
static_assert(sizeof(locationServicesStatusRawValues) / sizeof(locationServicesStatusRawValues[0]) == caseCount(LocationServicesStatus{}));
}  // namespace

// The range check comes before the indexing because an enum value cast from a number can lie
// outside the table.
std::string rawValue(LocationServicesStatus value) {
    int n = static_cast<int>(value);
    return n >= 0 && n < caseCount(value) ? locationServicesStatusRawValues[n] : std::string();
}

}  // namespace tools
