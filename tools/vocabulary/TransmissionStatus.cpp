#include "tools/vocabulary/TransmissionStatus.h"

namespace tools {

namespace {
const char* const rawValues[] = {
    "failed",
    "local",
    "rejected",
    "sent",
    "waiting",
};
static_assert(sizeof(rawValues) / sizeof(rawValues[0]) == caseCount(TransmissionStatus{}));
}  // namespace

std::string rawValue(TransmissionStatus value) {
    int n = static_cast<int>(value);
    return n >= 0 && n < caseCount(value) ? rawValues[n] : std::string();
}

}  // namespace tools
