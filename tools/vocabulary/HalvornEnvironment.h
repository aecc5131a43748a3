#pragma once
#include <string>

#include "tools/vocabulary/RawValue.h"

namespace tools {

// The stage names of the back end.
// The case order is an interface: other deliverables hand over the case number.
enum class HalvornEnvironment {
    PROD,
    BETA,
    INT,
};

constexpr int caseCount(HalvornEnvironment) { return 3; }
// The case's text; empty for a value outside the cases.
std::string rawValue(HalvornEnvironment value);

}  // namespace tools
