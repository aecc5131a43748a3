/*
 * Formats floats for the packets' debug texts, independent of the locale on the to_chars path.
 */
#include "tethering/datapacket/device/DebugText.h"

#include <charconv>
#include <cmath>

namespace tethering {

std::string DebugText::floatText(float value) {
    // Handled first because neither text has a "." or "e", so the suffix step below would yield
    // "nan.0" or "inf.0".
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    char text[64];
    auto [end, ec] = std::to_chars(text, text + sizeof text, value);
    if (ec != std::errc()) return std::to_string(value);
    std::string out(text, end);
    // 12 becomes "12.0"; 0.5 and exponent forms stay as they are.
    if (out.find_first_of(".e") == std::string::npos) out += ".0";
    return out;
}

}  // namespace tethering
