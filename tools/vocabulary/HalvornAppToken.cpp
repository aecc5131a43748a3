/*
 * Looks up an application token in the configuration under a key built from the case's name, which
 * a table in case order supplies.
 */
#include "tools/vocabulary/HalvornAppToken.h"

#include "platform/foundation/Configuration.h"

namespace tools {

namespace {
const char* const halvornAppTokenNames[] = {"quillet", "mirkaleProd", "mirkaleInt", "mirkaleBeta",
                             "corvaneProd", "corvaneInt", "corvaneBeta"};
static_assert(sizeof(halvornAppTokenNames) / sizeof(halvornAppTokenNames[0]) == caseCount(HalvornAppToken{}));
}  // namespace

const char* caseName(HalvornAppToken value) {
    int n = static_cast<int>(value);
    return n >= 0 && n < caseCount(value) ? halvornAppTokenNames[n] : "";
}

// Case 2 reads "appTokens.mirkaleInt"; a value outside the cases returns empty before the
// configuration is touched.
std::string rawValue(HalvornAppToken value) {
    int n = static_cast<int>(value);
    if (n < 0 || n >= caseCount(value)) return {};
    return platform::Configuration::shared().string(std::string("appTokens.") + halvornAppTokenNames[n]);
}

}  // namespace tools
