#include "tools/vocabulary/LocationServicesStatus.h"

namespace tools {

namespace {
const char* const rawValues[] = {
    "NOTDETERMINED",
    "RESTRICTED",
    "DENIED",
    "AUTHORIZEDALWAYS",
    "AUTHORIZEDWHENINUSE",
    "DISABLED",
};
static_assert(sizeof(rawValues) / sizeof(rawValues[0]) == caseCount(LocationServicesStatus{}));
}  // namespace

std::string rawValue(LocationServicesStatus value) {
    int n = static_cast<int>(value);
    return n >= 0 && n < caseCount(value) ? rawValues[n] : std::string();
}

}  // namespace tools
