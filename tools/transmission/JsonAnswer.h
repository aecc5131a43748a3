#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tools {

// Reads a JSON text that came from outside (a back-end answer). A text nested deeper than the
// limit is refused before any value is built: printing or walking such a value recurses once
// per level and would run the stack out. Error texts carry positions only, never the text.
class JsonAnswer {
public:
    static constexpr std::size_t maxDepth = 64;

    struct Result {
        std::optional<nlohmann::json> value;
        std::string error;  // why there is no value
    };

    static Result read(std::string_view text, std::size_t depthLimit = maxDepth);
    // The value, or nothing when the text is refused.
    static std::optional<nlohmann::json> parse(std::string_view text);
    // What a log line may say of an answer body: its size, never its text.
    static std::string sizeText(const std::optional<std::string>& body);
};

}  // namespace tools
