#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/JsonReader.h"

namespace tools {

// A back-end answer read as JSON: the platform's bounded reader (nesting past the limit is
// refused, errors carry positions only), and what a log line may say of a body.
class JsonAnswer {
public:
    static constexpr std::size_t maxDepth = platform::JsonReader::maxDepth;
    using Result = platform::JsonReader::Result;

    static Result read(std::string_view text, std::size_t depthLimit = maxDepth) {
        return platform::JsonReader::read(text, depthLimit);
    }
    // The value, or nothing when the text is refused.
    static std::optional<nlohmann::json> parse(std::string_view text) { return platform::JsonReader::parse(text); }
    // What a log line may say of an answer body: its size, never its text.
    static std::string sizeText(const std::optional<std::string>& body);
};

}  // namespace tools
