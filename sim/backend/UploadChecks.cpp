/*
 * Decides whether an upload that reached the back end is acceptable, and turns an accepted one
 * into a JSON value. Each check runs its tests in order and leaves at the first failure, so a
 * refusal carries one reason and one HTTP status, and an accepted upload carries a value. Checks
 * of a JSON body share a route: bodyObject parses the text, memberProblem tests one member at a
 * time, and refused or taken builds the result. The trip check reads form fields instead and
 * decodes two of them. Nothing is kept here between calls.
 */
#include "sim/backend/UploadChecks.h"

#include <strings.h>

#include "sim/backend/Gz64.h"
#include "tools/extensions/NumberText.h"
#include "tools/transmission/JsonAnswer.h"

namespace sim {

namespace {

using Checked = UploadChecks::Checked;

// The default 400 stands for a malformed upload. Callers pass 401 for a missing token, 403 for a
// wrong one, 415 for the wrong media type and 422 for a decrypted record of the wrong form.
// `value` stays unset, which is what marks the result as a refusal.
Checked refused(std::string reason, int status = 400) {
    Checked checked;
    checked.reason = std::move(reason);
    checked.status = status;
    return checked;
}

// `status` keeps its default 400 here, so it has a meaning only when `value` is unset.
Checked taken(nlohmann::json value) {
    Checked checked;
    checked.value = std::move(value);
    return checked;
}

std::string quoted(const std::string& name) { return "\"" + name + "\""; }

// The media type of a Content-Type value, without parameters.
std::string mediaType(const std::string& value) {
    // Without a ';' find gives npos and substr takes the whole text. "application/json ;
    // charset=utf-8" becomes "application/json " here and loses the space below.
    std::string type = value.substr(0, value.find(';'));
    while (!type.empty() && type.back() == ' ') type.pop_back();
    return type;
}

// Case does not count: "Application/JSON; charset=utf-8" passes.
bool isJsonType(const ReceivedRequest& request) {
    return strcasecmp(mediaType(request.header("Content-Type")).c_str(), "application/json") == 0;
}

// The body as a JSON object, or the reason it is none.
std::optional<nlohmann::json> bodyObject(const ReceivedRequest& request, std::string& reason) {
    // Tested before parsing, so that an empty body gets a reason of its own instead of a parser
    // message.
    if (request.body.empty()) {
        reason = "the body is empty";
        return std::nullopt;
    }
    auto read = tools::JsonAnswer::read(request.body);
    if (!read.value) {
        reason = "the body is not JSON (" + read.error + ")";
        return std::nullopt;
    }
    // A list, a number or a string is valid JSON too, but the callers look members up by name.
    if (!read.value->is_object()) {
        reason = "the body is not a JSON object";
        return std::nullopt;
    }
    // `read.value` is a member of a local and not a local itself, so without std::move the return
    // would copy the whole tree.
    return std::move(read.value);
}

// Empty when `object` holds a member `name` of the kind `is` accepts, else the reason.
template <class Is>
std::string memberProblem(const nlohmann::json& object, const std::string& name, Is is, const char* kind) {
    // The object is const, and operator[] on a const object must not be used with a key that is
    // missing; find covers that case.
    auto found = object.find(name);
    if (found == object.end()) return "no " + quoted(name) + " member";
    if (!is(*found)) return quoted(name) + " is not " + kind;
    return {};
}

bool isText(const nlohmann::json& value) { return value.is_string(); }
// is_string has to come first: get<std::string>() throws on a value of another type.
bool isFilledText(const nlohmann::json& value) { return value.is_string() && !value.get<std::string>().empty(); }
bool isNumber(const nlohmann::json& value) { return value.is_number(); }
// Stricter than isNumber: 5 passes both, 5.0 passes only isNumber.
bool isInteger(const nlohmann::json& value) { return value.is_number_integer(); }
bool isObject(const nlohmann::json& value) { return value.is_object(); }

}  // namespace

// Goes from the cheap tests to the costly ones: fields present, id and numbers right, then the two
// decodes. The decoded trip must agree with the form around it on trip id and user.
// `maxInflatedBytes` is passed to each decode on its own, not shared between them.
Checked UploadChecks::trip(const ReceivedRequest& request, std::size_t maxInflatedBytes) {
    if (request.form.empty()) return refused("the trip is not a multipart form");
    static const char* const names[] = {"extra_data", "gz64events", "user_id", "device_trip_id", "start", "end",
                                        "last_trip_longitude", "last_trip_latitude", "trip_type_id"};
    // Tests presence only; an empty field gets past this loop. Every name that `text` is asked for
    // below stands in this list, which is why it can use the field without a test.
    for (const char* name : names)
        if (!request.field(name)) return refused("no " + quoted(name) + " field");
    auto text = [&](const char* name) { return request.field(name)->content; };

    const std::string deviceTripId = text("device_trip_id");
    if (deviceTripId.empty()) return refused("\"device_trip_id\" is empty");
    nlohmann::json value = {{"deviceTripId", deviceTripId}, {"userId", text("user_id")}, {"tripTypeId", text("trip_type_id")}};
    // Form field first, key in the accepted value second.
    const std::pair<const char*, const char*> numbers[] = {{"start", "start"},
                                                           {"end", "end"},
                                                           {"last_trip_latitude", "lastTripLatitude"},
                                                           {"last_trip_longitude", "lastTripLongitude"}};
    for (const auto& [field, key] : numbers) {
        auto number = tools::NumberText::parse(text(field));
        if (!number) return refused(quoted(field) + " is not a number");
        value[key] = *number;
    }

    // `events` holds the whole trip object; the list of events is its "events" member, looked up
    // further down.
    auto events = Gz64::decode(text("gz64events"), maxInflatedBytes);
    if (!events.value) return refused("\"gz64events\" " + events.error);
    const nlohmann::json& trip = *events.value;
    if (!trip.is_object()) return refused("\"gz64events\" is not a JSON object");
    if (auto problem = memberProblem(trip, "id", isText, "a text"); !problem.empty())
        return refused("\"gz64events\": " + problem);
    if (trip["id"] != deviceTripId) return refused("\"gz64events\" holds another trip than \"device_trip_id\" names");
    // Comparing JSON with a text also settles the type: a "user_id" of 42 does not equal the text
    // "42" and is refused.
    if (auto user = trip.find("user_id"); user == trip.end() || *user != text("user_id"))
        return refused("\"gz64events\" names another user than \"user_id\"");
    auto list = trip.find("events");
    if (list == trip.end() || !list->is_array()) return refused("\"gz64events\" has no \"events\" list");
    // The index in the reason counts from 0, so the first event is event 0. An empty list passes.
    for (std::size_t i = 0; i < list->size(); ++i) {
        const auto& event = (*list)[i];
        if (!event.is_object() || !memberProblem(event, "EV", isFilledText, "a text").empty())
            return refused("\"gz64events\" event " + std::to_string(i) + " has no event code \"EV\"");
    }

    auto raw = Gz64::decode(text("extra_data"), maxInflatedBytes);
    if (!raw.value) return refused("\"extra_data\" " + raw.error);
    if (!raw.value->is_array()) return refused("\"extra_data\" is not a JSON list");

    // `trip` and `list` refer into `events`, so the move has to wait until the last check is done.
    value["trip"] = std::move(*events.value);
    value["extraData"] = std::move(*raw.value);
    return taken(std::move(value));
}

// The user token only has to be there; its value is compared with nothing. No media type is asked
// for either.
Checked UploadChecks::tripStatus(const ReceivedRequest& request) {
    if (request.header("User-Token").empty()) return refused("no \"User-Token\" header", 401);
    std::string reason;
    auto body = bodyObject(request, reason);
    if (!body) return refused(reason);
    if (auto problem = memberProblem(*body, "trip_id", isFilledText, "a trip id text"); !problem.empty())
        return refused(problem);
    return taken((*body)["trip_id"]);
}

// The order decides what a sender with several mistakes is told: the token comes first (401, then
// 403), then the media type (415), then the body (400).
Checked UploadChecks::recordEnvelope(const ReceivedRequest& request, const std::string& appToken) {
    const std::string token = request.header("App-Token");
    if (token.empty()) return refused("no \"App-Token\" header", 401);
    // The token itself never goes into a reason: reasons reach lines and the summary.
    if (!appToken.empty() && token != appToken) return refused("\"App-Token\" is not this back end's token", 403);
    if (!isJsonType(request)) return refused("the body is not sent as application/json", 415);
    std::string reason;
    auto body = bodyObject(request, reason);
    if (!body) return refused(reason);
    for (const char* name : {"event", "secret", "user_id"})
        if (auto problem = memberProblem(*body, name, isFilledText, "a text"); !problem.empty()) return refused(problem);
    // "name" must be present but may be empty, unlike the three members above.
    if (auto problem = memberProblem(*body, "name", isText, "a text"); !problem.empty()) return refused(problem);
    if (auto problem = memberProblem(*body, "timestamp", isNumber, "a number"); !problem.empty()) return refused(problem);
    return taken(std::move(*body));
}

Checked UploadChecks::recordPayload(const std::string& payload) {
    auto read = tools::JsonAnswer::read(payload);
    if (!read.value) return refused("the decrypted record is not JSON (" + read.error + ")", 422);
    if (!read.value->is_object()) return refused("the decrypted record is not a JSON object", 422);
    return taken(std::move(*read.value));
}

Checked UploadChecks::debugInfo(const ReceivedRequest& request) {
    std::string reason;
    auto body = bodyObject(request, reason);
    if (!body) return refused(reason);
    // These are texts even where they hold a figure: a "batteryLevel" of "80" passes, the number
    // 80 does not. An empty text passes as well.
    for (const char* name : {"event", "uid", "companyId", "name", "phoneManufacturer", "gpsLevel", "os", "appVersion",
                             "userId", "batteryLevel", "phoneModel"})
        if (auto problem = memberProblem(*body, name, isText, "a text"); !problem.empty()) return refused(problem);
    if (auto problem = memberProblem(*body, "type", isInteger, "an integer"); !problem.empty()) return refused(problem);
    if (auto problem = memberProblem(*body, "content", isObject, "an object"); !problem.empty()) return refused(problem);
    // "content" is known to be an object by now, so operator[] finds it and inserts nothing. An
    // empty object passes.
    for (const auto& [key, entry] : (*body)["content"].items())
        if (!entry.is_string()) return refused("\"content\" entry " + quoted(key) + " is not a text");
    return taken(std::move(*body));
}

// Asks for the JSON media type but for no token. Members not tested here stay in the accepted
// value as they came.
Checked UploadChecks::tagData(const ReceivedRequest& request) {
    if (!isJsonType(request)) return refused("the body is not sent as application/json", 415);
    std::string reason;
    auto body = bodyObject(request, reason);
    if (!body) return refused(reason);
    if (auto problem = memberProblem(*body, "metadata", isObject, "an object"); !problem.empty()) return refused(problem);
    // Relies on the test before it: on a non-const object operator[] would insert a null
    // "metadata" if there were none. A missing "seq" gives the reason "metadata": no "seq" member.
    if (auto problem = memberProblem((*body)["metadata"], "seq", isFilledText, "a text"); !problem.empty())
        return refused("\"metadata\": " + problem);
    if (auto problem = memberProblem(*body, "data_packet", isObject, "an object"); !problem.empty())
        return refused(problem);
    if (auto problem = memberProblem(*body, "raw_frame", isText, "a text"); !problem.empty()) return refused(problem);
    return taken(std::move(*body));
}

}  // namespace sim
