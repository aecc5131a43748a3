/*
 * Pairs an error code with an English text; an unlisted code is kept and quoted, so 7 gives "The
 * location services failed (code 7)."
 */
#include "platform/location/LocationError.h"

namespace platform {

LocationError LocationError::make(int code) {
    switch (code) {
        case locationUnknown: return {code, "The location is unknown right now."};
        case denied: return {code, "Access to the location has been denied."};
        case network: return {code, "The network is unavailable for location services."};
        default: return {code, "The location services failed (code " + std::to_string(code) + ")."};
    }
}

}  // namespace platform
