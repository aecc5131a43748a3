#include "tools/vocabulary/TrueFalseNa.h"

namespace tools {

namespace {
const char* const rawValues[] = {
    "true",
    "false",
    "na",
};
static_assert(sizeof(rawValues) / sizeof(rawValues[0]) == caseCount(TrueFalseNa{}));
}  // namespace

std::string rawValue(TrueFalseNa value) {
    int n = static_cast<int>(value);
    return n >= 0 && n < caseCount(value) ? rawValues[n] : std::string();
}

}  // namespace tools
