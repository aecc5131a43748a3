/*
 * Writes a double as text and reads text back as a double. Reading takes two steps: a scan accepts
 * or refuses the whole text, and only then does strtod compute the value. The "nan" and "inf" that
 * format can write are refused on the way back.
 */
#include "tools/extensions/NumberText.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace tools {

std::string NumberText::format(double value) {
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    // As "%.15g" prints it (rounds to 15 digits, then plain notation for exponents -4 to 14),
    // without printf's cost: every stored timestamp and coordinate text passes through here.
    char text[64];
    const auto written = std::to_chars(text, text + sizeof text, value, std::chars_format::general, 15);
    std::string out(text, written.ptr);
    // Looking for 'e' as well keeps "1e+20" from becoming "1e+20.0".
    if (out.find_first_of(".e") == std::string::npos) out += ".0";
    return out;
}

std::optional<double> NumberText::parse(std::string_view text) {
    std::size_t i = 0;
    const std::size_t n = text.size();
    auto digits = [&] {
        std::size_t start = i;
        while (i < n && text[i] >= '0' && text[i] <= '9') ++i;
        return i - start;
    };
    if (i < n && (text[i] == '+' || text[i] == '-')) ++i;
    std::size_t mantissa = digits();
    if (i < n && text[i] == '.') {
        ++i;
        mantissa += digits();
    }
    // Digits on both sides of the point are counted together, so "5." and ".5" pass and "." fails.
    if (mantissa == 0) return std::nullopt;
    if (i < n && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < n && (text[i] == '+' || text[i] == '-')) ++i;
        if (digits() == 0) return std::nullopt;
    }
    if (i != n) return std::nullopt;
    // strtod needs a terminated string, which a string_view does not promise.
    const std::string copy(text);
    errno = 0;
    const double value = std::strtod(copy.c_str(), nullptr);
    if (std::isinf(value)) return std::nullopt;
    return value;
}

}  // namespace tools
