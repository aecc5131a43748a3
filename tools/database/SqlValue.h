#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <variant>

namespace tools {

// One bound parameter or one column value of a row.
using SqlValue = std::variant<std::nullptr_t, int64_t, double, std::string>;

}  // namespace tools
