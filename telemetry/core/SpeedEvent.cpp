/*
 * Puts the fix fields back to the -1000 sentinel, below any real speed, and drops the date.
 */
#include "telemetry/core/SpeedEvent.h"

namespace telemetry {

void SpeedEvent::clear() {
    utcDate.reset();
    speed = NOT_SET;
    acceleration = NOT_SET;
    deceleration = NOT_SET;
    latitude = NOT_SET;
    longitude = NOT_SET;
    altitude = NOT_SET;
    heading = NOT_SET;
    odometer = NOT_SET;
}

}  // namespace telemetry
