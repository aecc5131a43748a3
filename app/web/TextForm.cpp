/*
 * Turns one JSON value into plain text by testing its kind, and returns nothing for the kinds left
 * over.
 */
#include "app/web/TextForm.h"

#include <cmath>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace app {

std::optional<std::string> TextForm::of(const nlohmann::json& value) {
    if (value.is_string()) return value.get<std::string>();
    if (value.is_boolean()) return std::string(value.get<bool>() ? "1" : "0");
    if (value.is_number_integer() || value.is_number_unsigned()) return value.dump();
    if (value.is_number_float()) {
        const double number = value.get<double>();
        // Whole values print without ".0", as the phone's number description does.
        if (std::isfinite(number) && number == std::trunc(number) && std::fabs(number) < 1e15) return fmt::format("{:.0f}", number);
        // Fractions and whole values from 1e15 up keep their JSON spelling: 2.5 gives "2.5", while
        // 3.0 has already left above as "3".
        return value.dump();
    }
    return std::nullopt;
}

}  // namespace app
