#pragma once
#include <cstdint>

#include "tools/vocabulary/RawValue.h"

namespace tools {

// Retry delays of queued upload records in milliseconds, doubling from one minute; case k is
// the wait after the k-th attempt. The case order is an interface.
enum class TransmissionAttempts {
    oneMinute,
    twoMinutes,
    fourMinutes,
    eightMinutes,
    sixteenMinutes,
    thirtyTwoMinutes,
    oneHourFourMinutes,
    twoHoursEightMinutes,
    fourHoursSixteenMinutes,
    eightHoursThirtyTwoMinutes,
    sixteenHoursThristyTwoMinutes,  // 1024 minutes: twice the previous case, whatever the name says
};

constexpr int caseCount(TransmissionAttempts) { return 11; }
// The delay in milliseconds; 0 for a value outside the cases.
constexpr int64_t rawValue(TransmissionAttempts value) {
    int n = static_cast<int>(value);
    return n >= 0 && n < caseCount(value) ? int64_t{60000} << n : 0;
}

}  // namespace tools
