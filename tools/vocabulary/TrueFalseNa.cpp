/*
 * Writes a three-valued answer as lower-case text, looked up by case number.
 */
#include "tools/vocabulary/TrueFalseNa.h"

namespace tools {

namespace {
// "true" comes first, so case 0 means true, unlike a bool's numbering.
const char* const trueFalseNaRawValues[] = {
    "true",
    "false",
    "na",
};
static_assert(sizeof(trueFalseNaRawValues) / sizeof(trueFalseNaRawValues[0]) == caseCount(TrueFalseNa{}));
}  // namespace

std::string rawValue(TrueFalseNa value) {
    int n = static_cast<int>(value);
    return n >= 0 && n < caseCount(value) ? trueFalseNaRawValues[n] : std::string();
}

}  // namespace tools
