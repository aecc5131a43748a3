/*
 * Resolves a stage to its host address by turning the case number into a "hosts." key and reading
 * the configuration on every call.
 */
#include "tools/vocabulary/HalvornEnvironmentUrls.h"

#include "platform/foundation/Configuration.h"

namespace tools {

namespace {
// In case order: case 1 reads "hosts.beta".
const char* const hostRoles[] = {"production", "beta", "integration"};
static_assert(sizeof(hostRoles) / sizeof(hostRoles[0]) == caseCount(HalvornEnvironmentUrls{}));
}  // namespace

std::string rawValue(HalvornEnvironmentUrls value) {
    int n = static_cast<int>(value);
    if (n < 0 || n >= caseCount(value)) return {};
    return platform::Configuration::shared().string(std::string("hosts.") + hostRoles[n]);
}

}  // namespace tools
