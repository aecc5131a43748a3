#include "tools/database/SqlRow.h"

#include <cmath>

#include <fmt/format.h>

namespace tools {

bool SqlRow::isNull(std::size_t column) const { return std::holds_alternative<std::nullptr_t>(value(column)); }

int64_t SqlRow::integer(std::size_t column) const {
    const auto& v = value(column);
    if (auto i = std::get_if<int64_t>(&v)) return *i;
    if (auto d = std::get_if<double>(&v)) return std::isfinite(*d) ? static_cast<int64_t>(*d) : 0;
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
