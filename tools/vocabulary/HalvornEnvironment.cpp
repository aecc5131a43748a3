/*
 * Maps each back-end stage to its lower-case name through a table indexed by case number.
 */
#include "tools/vocabulary/HalvornEnvironment.h"

namespace tools {

namespace {
const char* const halvornEnvironmentRawValues[] = {
    "production",
    "beta",
    "integration",
};
// Checks the number of texts only; their order must be kept by hand.
static_assert(sizeof(halvornEnvironmentRawValues) / sizeof(halvornEnvironmentRawValues[0]) == caseCount(HalvornEnvironment{}));
}  // namespace

std::string rawValue(HalvornEnvironment value) {
    int n = static_cast<int>(value);
    return n >= 0 && n < caseCount(value) ? halvornEnvironmentRawValues[n] : std::string();
}

}  // namespace tools
