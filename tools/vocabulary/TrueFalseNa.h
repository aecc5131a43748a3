#pragma once
#include <string>

#include "tools/vocabulary/RawValue.h"

namespace tools {

// A three-valued answer written into debug-info content.
// The case order is an interface: other deliverables hand over the case number.
enum class TrueFalseNa {
    True,
    False,
    Na,
};

constexpr int caseCount(TrueFalseNa) { return 3; }
// The case's text; empty for a value outside the cases.
std::string rawValue(TrueFalseNa value);

}  // namespace tools
