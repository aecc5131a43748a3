#pragma once
#include <optional>

namespace telemetry {

// Compass direction of a heading, in eight sectors of 45 degrees centred on the directions;
// raw values 0 to 8 in case order.
class CardinalHeading {
public:
    enum Value : int { north = 0, north_EAST, east, south_EAST, south, south_WEST, west, north_WEST, unknown };

    constexpr CardinalHeading(Value value) : value_(value) {}

    // The case with this raw value, none outside 0 to 8.
    static std::optional<CardinalHeading> make(int rawValue);
    // unknown for 0, negative or not-a-number headings; north from 337.5 up (also above 360).
    // A boundary belongs to the sector below it.
    static CardinalHeading from(double degrees);

    constexpr int rawValue() const { return value_; }
    constexpr Value value() const { return value_; }
    friend constexpr bool operator==(CardinalHeading a, CardinalHeading b) { return a.value_ == b.value_; }

private:
    Value value_;
};

}  // namespace telemetry
