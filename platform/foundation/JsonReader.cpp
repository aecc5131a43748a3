/*
 * JSON text is read in two passes: the first walks it through the nlohmann SAX interface without
 * building a value, the second builds the value once the first has accepted the text. The SAX
 * handler counts open objects and arrays together and writes the reason for a refusal straight
 * into the result that read() returns. parse() does the same read and drops the reason.
 */
#include "platform/foundation/JsonReader.h"

namespace platform {

namespace {

using json = nlohmann::json;

// Walks the text once without building anything: counts nesting and notes the first error.
struct DepthCheck {
    std::size_t limit = JsonReader::maxDepth;
    std::size_t depth = 0;
    // Must point at a live result before the walk starts, since the handlers write through it
    // unchecked.
    JsonReader::Result* result = nullptr;

    // Returning false makes the parser stop at this bracket. With a limit of 2, "[[1]]" reaches
    // depth 2 and passes, while the third bracket of "[[[1]]]" makes it 3 and is refused.
    bool enter() {
        if (++depth <= limit) return true;
        result->refusal = JsonReader::Refusal::tooDeep;
        result->error = "the JSON text is nested deeper than " + std::to_string(limit) + " levels";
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
    bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& reason) {
        // The reader's own message quotes the text around the error: only the position is kept.
        result->errorByte = position;
        if (reason.id == 406) {  // a number no double can hold
            result->refusal = JsonReader::Refusal::numberOutOfRange;
            result->error = "the text is not valid JSON (a number is out of range at byte " + std::to_string(position) + ")";
        } else {
            result->refusal = JsonReader::Refusal::syntax;
            result->error = "the text is not valid JSON (syntax error at byte " + std::to_string(position) + ")";
        }
        return false;
    }
};

}  // namespace

JsonReader::Result JsonReader::read(std::string_view text, std::size_t depthLimit) {
    Result result;
    DepthCheck check;
    check.limit = depthLimit;
    check.result = &result;
    bool accepted = false;
    try {
        accepted = json::sax_parse(text.begin(), text.end(), &check);
    } catch (const std::exception&) {
        accepted = false;
    }
    if (!accepted) {
        // Fills in a reason only where the handler left none, as after an exception, so a depth or
        // range refusal keeps its own text.
        if (result.refusal == Refusal::none) result.refusal = Refusal::syntax;
        if (result.error.empty()) result.error = "the text is not valid JSON";
        return result;
    }
    // The last argument turns exceptions off: a failure comes back as a discarded value, tested
    // below.
    json value = json::parse(text.begin(), text.end(), nullptr, false);
    if (value.is_discarded()) {
        result.refusal = Refusal::syntax;
        result.error = "the text is not valid JSON";
        return result;
    }
    result.value = std::move(value);
    return result;
}

std::optional<nlohmann::json> JsonReader::parse(std::string_view text) { return read(text).value; }

}  // namespace platform
