#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace platform {

// Reads a JSON text that came from outside the process: a web-UI line, a file, an answer. A text
// nested deeper than the limit is refused before any value is built: copying, printing or walking
// such a value recurses once per level and would run the stack out. The depth is the parser's own,
// so brackets inside texts do not count. Error texts carry positions only, never the text.
class JsonReader {
public:
    static constexpr std::size_t maxDepth = 64;

    enum class Refusal { none, syntax, numberOutOfRange, tooDeep };
    struct Result {
        std::optional<nlohmann::json> value;
        std::string error;  // why there is no value
        Refusal refusal = Refusal::none;
        std::size_t errorByte = 0;  // where the reader stopped (from 1), for a syntax error
    };

    static Result read(std::string_view text, std::size_t depthLimit = maxDepth);
    // The value, or nothing when the text is refused.
    static std::optional<nlohmann::json> parse(std::string_view text);
};

}  // namespace platform
