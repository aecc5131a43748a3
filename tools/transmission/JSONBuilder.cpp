/*
 * Writes the upload texts and reads JSON text back into an object. Both writers fill an
 * ordered_json, which keeps members in insertion order, and finish in dumpOrThrow, so the order of
 * the assignments is the order in the text. Failures found here leave as ToolsExceptions of the
 * JSONBuilder kind.
 */
#include "tools/transmission/JSONBuilder.h"

#include <cmath>

#include "platform/foundation/JsonReader.h"
#include "tools/extensions/NumberText.h"
#include <nlohmann/json.hpp>

namespace tools {

namespace {

std::string dumpOrThrow(const nlohmann::ordered_json& object) {
    try {
        return object.dump();
    } catch (const nlohmann::json::type_error&) {
        // A text that is not valid UTF-8 has no JSON form.
        throw ToolsExceptions(ToolsExceptions::JSONBuilder, "Something went wrong with converting the JSON to an NSData.");
    }
}

}  // namespace

std::string JSONBuilder::encryptedBody(const std::string& data, const std::string& secret, const std::string& userId,
                                       const std::string& timeStamp) {
    // The time stamp travels as a number: it is parsed here, never pasted into the text.
    auto seconds = NumberText::parse(timeStamp);
    // The finite check matters because nlohmann::json dumps NaN and infinity as null, which would
    // put a null where the timestamp number belongs.
    if (!seconds || !std::isfinite(*seconds))
        throw ToolsExceptions(ToolsExceptions::JSONBuilder, "timeStamp is not a number.");
    nlohmann::ordered_json body;
    body["event"] = data;
    body["name"] = "test";
    body["secret"] = secret;
    body["user_id"] = userId;
    body["timestamp"] = *seconds;
    return dumpOrThrow(body);
}

std::string JSONBuilder::debugInfoText(const DebugInfoFields& fields) {
    nlohmann::ordered_json text;
    text["event"] = fields.event;
    text["uid"] = fields.uid;
    text["companyId"] = fields.companyId;
    text["type"] = fields.type;
    text["name"] = fields.name;
    text["phoneManufacturer"] = fields.phoneManufacturer;
    text["gpsLevel"] = fields.gpsLevel;
    text["os"] = fields.os;
    text["appVersion"] = fields.appVersion;
    text["userId"] = fields.userId;
    text["batteryLevel"] = fields.batteryLevel;
    text["phoneModel"] = fields.phoneModel;
    // Made as an object up front so that an empty content is written as {} rather than null.
    auto content = nlohmann::ordered_json::object();
    // A key given twice keeps its first position and takes the last value.
    for (const auto& [key, value] : fields.content) content[key] = value;
    text["content"] = std::move(content);
    return dumpOrThrow(text);
}

nlohmann::json JSONBuilder::convertJsonStringToDict(const std::optional<std::string>& fromJsonString) {
    if (!fromJsonString) throw ToolsExceptions(ToolsExceptions::JSONBuilder, "jsonString cannot be nil.");
    // A text the reader refuses becomes a discarded value, so it fails in the same branch as valid
    // JSON that is no object, such as [1]; {} passes.
    auto parsed = platform::JsonReader::read(*fromJsonString).value.value_or(nlohmann::json::value_t::discarded);
    if (parsed.is_discarded() || !parsed.is_object()) {
        const ToolsExceptions inner(ToolsExceptions::JSONBuilder, "Failed to convert json string to dictionary.");
        throw ToolsExceptions(ToolsExceptions::JSONBuilder,
                              "Failed to convert json string to dictionary with error " + inner.description() + ".");
    }
    return parsed;
}

}  // namespace tools
