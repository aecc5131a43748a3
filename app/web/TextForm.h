#pragma once
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace app {

// The plain text of a value the web UI or a back end sent, as the phone describes it: a text
// unchanged, a number in decimal notation (a whole floating-point number without fraction), a
// Boolean as 1 or 0. Nothing for null, lists and dictionaries.
class TextForm {
public:
    static std::optional<std::string> of(const nlohmann::json& value);
};

}  // namespace app
