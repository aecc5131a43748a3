#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>

namespace tethering {

// The debug texts of packet fields that may be unset: "Optional(7)" when set, "nil" when not.
class DebugText {
public:
    template <typename T>
    static std::string optional(const std::optional<T>& value) {
        if (!value) return "nil";
        if constexpr (std::is_same_v<T, float>) return "Optional(" + floatText(*value) + ")";
        else if constexpr (std::is_same_v<T, std::string>) return "Optional(\"" + *value + "\")";
        else if constexpr (std::is_same_v<T, bool>) return *value ? "Optional(true)" : "Optional(false)";
        else return "Optional(" + std::to_string(*value) + ")";
    }

    // Shortest text that reads back as the same float; whole values keep ".0" (12.0).
    static std::string floatText(float value);
};

}  // namespace tethering
