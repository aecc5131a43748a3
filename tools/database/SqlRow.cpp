#include "tools/database/SqlRow.h"

#include <cmath>
#include <limits>

#include <fmt/format.h>

namespace tools {

bool SqlRow::isNull(std::size_t column) const { return std::holds_alternative<std::nullptr_t>(value(column)); }

int64_t SqlRow::integer(std::size_t column) const {
    const auto& v = value(column);
    if (auto i = std::get_if<int64_t>(&v)) return *i;
    if (auto d = std::get_if<double>(&v)) {
        // As SQLite reads a real as an integer: out of range clamps to the nearest end (converting
        // it would be undefined); NaN, which SQLite never stores, reads as NULL does.
        constexpr double limit = 9223372036854775808.0;  // 2^63, exact as a double
        if (std::isnan(*d)) return 0;
        if (*d <= -limit) return std::numeric_limits<int64_t>::min();
        if (*d >= limit) return std::numeric_limits<int64_t>::max();
        return static_cast<int64_t>(*d);
    }
    if (auto s = std::get_if<std::string>(&v)) {
        try {
            return std::stoll(*s);
        } catch (...) {
            return 0;
        }
    }
    return 0;
}

double SqlRow::real(std::size_t column) const {
    const auto& v = value(column);
    if (auto d = std::get_if<double>(&v)) return *d;
    if (auto i = std::get_if<int64_t>(&v)) return static_cast<double>(*i);
    if (auto s = std::get_if<std::string>(&v)) {
        try {
            return std::stod(*s);
        } catch (...) {
            return 0.0;
        }
    }
    return 0.0;
}

std::string SqlRow::text(std::size_t column) const {
    const auto& v = value(column);
    if (auto s = std::get_if<std::string>(&v)) return *s;
    if (auto i = std::get_if<int64_t>(&v)) return std::to_string(*i);
    if (auto d = std::get_if<double>(&v)) return fmt::format("{}", *d);
    return {};
}

}  // namespace tools
