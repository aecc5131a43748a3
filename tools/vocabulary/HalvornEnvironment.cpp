#include "tools/vocabulary/HalvornEnvironment.h"

namespace tools {

namespace {
const char* const rawValues[] = {
    "production",
    "beta",
    "integration",
};
static_assert(sizeof(rawValues) / sizeof(rawValues[0]) == caseCount(HalvornEnvironment{}));
}  // namespace

std::string rawValue(HalvornEnvironment value) {
    int n = static_cast<int>(value);
    return n >= 0 && n < caseCount(value) ? rawValues[n] : std::string();
}

}  // namespace tools
