#pragma once
#include <compare>

#include "platform/foundation/Clock.h"

namespace platform {

// A moment in time: seconds since 1970-01-01 00:00:00 UTC, fraction kept.
struct Date {
    double secondsSince1970 = 0.0;

    static Date now() { return Date{Clock::nowSeconds()}; }

    friend auto operator<=>(const Date&, const Date&) = default;
};

}  // namespace platform
