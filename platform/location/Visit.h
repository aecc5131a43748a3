#pragma once
#include <limits>

#include "platform/foundation/Date.h"
#include "platform/location/Coordinate.h"

namespace platform {

// A stay at one place. An arrival is reported with the departure date in the distant future;
// the departure from the same place is reported again with both dates.
struct Visit {
    static constexpr double distantFuture = 64092211200.0;  // 4001-01-01, seconds since 1970

    Coordinate coordinate;
    double horizontalAccuracy = -1.0;
    Date arrivalDate;
    Date departureDate{distantFuture};

    bool isDeparture() const { return departureDate.secondsSince1970 < distantFuture; }
    friend bool operator==(const Visit&, const Visit&) = default;
};

}  // namespace platform
