/*
 * Formats a fix as one line of log text, with explicit signs on the coordinates and the time in
 * UTC.
 */
#include "platform/location/Location.h"

#include <fmt/format.h>

#include "platform/foundation/DateFormatter.h"

namespace platform {

std::string Location::description() const {
    // Built on the first call and reused by later ones.
    static const DateFormatter utc("yyyy-MM-dd'T'HH:mm:ss'Z'", DateFormatter::Zone::utc);
    return fmt::format("<{:+.8f},{:+.8f}> +/- {:.2f}m (speed {:.2f} mps / course {:.2f}) @ {}", coordinate.latitude,
                       coordinate.longitude, horizontalAccuracy, speed, course, utc.string(timestamp.secondsSince1970));
}

}  // namespace platform
