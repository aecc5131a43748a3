#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace tools {

// The system's one default text of a floating-point number, used wherever a number becomes text
// (timestamps, log and console lines): 15 significant digits, plain notation for decimal
// exponents -4 to 14 and exponent notation otherwise, no trailing fraction zeros, and ".0" on a
// value that would otherwise show neither a point nor an exponent (1526000000123 -> "1526000000123.0").
class NumberText {
public:
    static std::string format(double value);
    // The whole text as one number in C notation (sign, digits, optional point and fraction,
    // optional exponent); nothing for anything else, white space included, or an overflow.
    static std::optional<double> parse(std::string_view text);
};

}  // namespace tools
