#include "tools/transmission/JsonAnswer.h"
#include <nlohmann/json.hpp>

namespace tools {

namespace {

using json = nlohmann::json;

// Walks the text once without building anything: counts nesting and notes the first error.
struct DepthCheck {
    std::size_t limit = JsonAnswer::maxDepth;
    std::size_t depth = 0;
    std::string error;

    bool enter() {
        if (++depth <= limit) return true;
        error = "the JSON text is nested deeper than " + std::to_string(limit) + " levels";
        return false;
    }
    bool null() { return true; }
    bool boolean(bool) { return true; }
    bool number_integer(json::number_integer_t) { return true; }
    bool number_unsigned(json::number_unsigned_t) { return true; }
    bool number_float(json::number_float_t, const json::string_t&) { return true; }
    bool string(json::string_t&) { return true; }
    bool binary(json::binary_t&) { return true; }
    bool start_object(std::size_t) { return enter(); }
    bool end_object() {
        --depth;
        return true;
    }
    bool start_array(std::size_t) { return enter(); }
    bool end_array() {
        --depth;
        return true;
    }
    bool key(json::string_t&) { return true; }
    bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception&) {
        // The reader's own message quotes the text around the error: only the position is kept.
        error = "the text is not valid JSON (syntax error at byte " + std::to_string(position) + ")";
        return false;
    }
};

}  // namespace

JsonAnswer::Result JsonAnswer::read(std::string_view text, std::size_t depthLimit) {
    Result result;
    DepthCheck check;
    check.limit = depthLimit;
    bool accepted = false;
    try {
        accepted = json::sax_parse(text.begin(), text.end(), &check);
    } catch (const std::exception&) {
        accepted = false;
    }
    if (!accepted) {
        result.error = check.error.empty() ? "the text is not valid JSON" : check.error;
        return result;
    }
    json value = json::parse(text.begin(), text.end(), nullptr, false);
    if (value.is_discarded()) {
        result.error = "the text is not valid JSON";
        return result;
    }
    result.value = std::move(value);
    return result;
}

std::optional<nlohmann::json> JsonAnswer::parse(std::string_view text) { return read(text).value; }

std::string JsonAnswer::sizeText(const std::optional<std::string>& body) {
    if (!body) return "no body";
    return std::to_string(body->size()) + " bytes";
}

}  // namespace tools
