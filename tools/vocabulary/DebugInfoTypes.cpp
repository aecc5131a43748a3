/*
 * Turns a debug-info case into its numeric code as text by indexing a table with the case number.
 */
#include "tools/vocabulary/DebugInfoTypes.h"

namespace tools {

namespace {
// Case 0 is 500; from case 1 on the code is 99 + n, so case 20 gives 119.
const char* const debugInfoTypesRawValues[] = {
    "500",
    "100",
    "101",
    "102",
    "103",
    "104",
    "105",
    "106",
    "107",
    "108",
    "109",
    "110",
    "111",
    "112",
    "113",
    "114",
    "115",
    "116",
    "117",
    "118",
    "119",
};
static_assert(sizeof(debugInfoTypesRawValues) / sizeof(debugInfoTypesRawValues[0]) == caseCount(DebugInfoTypes{}));
}  // namespace

std::string rawValue(DebugInfoTypes value) {
    int n = static_cast<int>(value);
    return n >= 0 && n < caseCount(value) ? debugInfoTypesRawValues[n] : std::string();
}

}  // namespace tools
