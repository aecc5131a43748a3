/*
 * Turns raw numbers and headings in degrees into compass sectors.
 */
#include "telemetry/service/CardinalHeading.h"

namespace telemetry {

std::optional<CardinalHeading> CardinalHeading::make(int rawValue) {
    if (rawValue < north || rawValue > unknown) return std::nullopt;
    return CardinalHeading(static_cast<Value>(rawValue));
}

CardinalHeading CardinalHeading::from(double degrees) {
    // Written as "not greater" so that not-a-number lands here too.
    if (!(degrees > 0)) return unknown;
    if (degrees <= 22.5 || degrees >= 337.5) return north;
    // Upper bounds must stay ascending, since the first that fits wins: 100 passes 67.5 and stops
    // at 112.5, east. Above 292.5 none fits, which leaves north_WEST.
    constexpr struct {
        double upTo;
        Value sector;
    } sectors[] = {{67.5, north_EAST}, {112.5, east},       {157.5, south_EAST},
                   {202.5, south},     {247.5, south_WEST}, {292.5, west}};
    for (const auto& s : sectors)
        if (degrees <= s.upTo) return s.sector;
    return north_WEST;
}

}  // namespace telemetry
