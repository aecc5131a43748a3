/*
 * Empties, copies and prints one speed sample, so that a slot can be reused in place.
 */
#include "telemetry/core/SpeedHistory.h"

#include "tools/extensions/NumberText.h"

namespace telemetry {

void SpeedHistory::clear() {
    tstamp = 0.0;
    // The zeros around it are also possible readings, so test emptiness on the speed.
    speed = NOT_SET;
    weight = 0.0;
    latitude = 0.0;
    longitude = 0.0;
    altitude = 0.0;
    heading = 0.0;
}

std::string SpeedHistory::toString() const { return tools::NumberText::format(speed); }

void SpeedHistory::copy(const SpeedHistory& other) {
    tstamp = other.tstamp;
    speed = other.speed;
    weight = other.weight;
    latitude = other.latitude;
    longitude = other.longitude;
    altitude = other.altitude;
    heading = other.heading;
}

}  // namespace telemetry
