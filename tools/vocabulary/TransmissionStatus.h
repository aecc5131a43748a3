#pragma once
#include <string>

#include "tools/vocabulary/RawValue.h"

namespace tools {

// Status of a queued upload record, stored in the record as its text.
// The case order is an interface: other deliverables hand over the case number.
enum class TransmissionStatus {
    failed,
    local,
    rejected,
    sent,
    waiting,
};

constexpr int caseCount(TransmissionStatus) { return 5; }
// The case's text; empty for a value outside the cases.
std::string rawValue(TransmissionStatus value);

}  // namespace tools
