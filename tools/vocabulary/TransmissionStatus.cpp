/*
 * Maps an upload record's status to its text through a table indexed by case number.
 */
#include "tools/vocabulary/TransmissionStatus.h"

namespace tools {

namespace {
// Records store these texts, so changing one leaves existing records unmatched by fromRawValue.
const char* const transmissionStatusRawValues[] = {
    "failed",
    "local",
    "rejected",
    "sent",
    "waiting",
};
static_assert(sizeof(transmissionStatusRawValues) / sizeof(transmissionStatusRawValues[0]) == caseCount(TransmissionStatus{}));
}  // namespace

std::string rawValue(TransmissionStatus value) {
    int n = static_cast<int>(value);
    return n >= 0 && n < caseCount(value) ? transmissionStatusRawValues[n] : std::string();
}

}  // namespace tools
