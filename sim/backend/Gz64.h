#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace sim {

// Reads a trip form field the way the collector does: base64, then one gzip stream, then JSON.
class Gz64 {
public:
    struct Decoded {
        std::optional<nlohmann::json> value;
        std::string error;  // why there is no value, without the field's text
    };

    // `maxBytes` caps the inflated text: a small field may inflate without end.
    static Decoded decode(std::string_view text, std::size_t maxBytes);
};

}  // namespace sim
