/*
 * Checks a command from the web UI against a table of known actions and prepares its extras for
 * the log. read goes through the envelope, the action name and then the extras named in the
 * action's row. The converted values are held apart from the raw extras, and they are what flag,
 * integer and text return. Logging takes a separate path: extrasLine calls masked, which copies
 * the JSON recursively and masks secrets and e-mail addresses on the way.
 */
#include "app/web/BroadcastCommand.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <limits>

#include "app/web/TextForm.h"

namespace app {

namespace {

using nlohmann::json;

// The kind any takes whatever TextForm::of can turn into a text.
enum class ExtraKind { boolean, integer, text, any };

struct ExtraRule {
    const char* key;
    ExtraKind kind;
    // False by default, so a row that gives only key and kind makes the extra required.
    bool optional = false;
};

struct ActionRow {
    const char* action;
    // An empty list means that no extra is checked; the command must still carry an "extras"
    // dictionary.
    std::vector<ExtraRule> extras;
};

// Built on the first call and then shared by reference. An action is accepted only if it has a row
// here, and a key not listed in its row is ignored by the checks.
const std::vector<ActionRow>& actionTable() {
    static const std::vector<ActionRow> rows = {
        {"PLATFORM_READY", {{"baseURL", ExtraKind::text}}},
        {"SEND_USER_INFORMATION", {}},
        {"START_TRIP", {}},
        {"STOP_TRIP", {}},
        {"GET_TRIP_INFO", {}},
        {"PING_DEVICE", {}},
        {"START_DEVICE_SCAN", {}},
        {"CLEAR_USER_INFORMATION", {}},
        {"UPDATE_USE_WIFI_ONLY", {{"useWifiOnly", ExtraKind::boolean}}},
        {"UPDATE_AUTO_START", {{"autoStart", ExtraKind::boolean}, {"autoStartValue", ExtraKind::text}}},
        {"UPDATE_AUTO_START_CONFIDENCE", {{"confidence", ExtraKind::integer}}},
        {"UPDATE_AUTO_STOP_DURATION", {{"duration", ExtraKind::integer}}},
        {"UPDATE_TRIP_NOTIFICATION", {{"tripNotification", ExtraKind::boolean, true}}},
        {"UPDATE_CONTEST_NOTIFICATION", {{"contestNotification", ExtraKind::boolean}}},
        {"UPDATE_HAC_BEEP", {{"HACBeep", ExtraKind::boolean}}},
        {"UPDATE_HBR_BEEP", {{"HBRBeep", ExtraKind::boolean}}},
        {"LOCALE_KEY_CHANGED", {{"key", ExtraKind::text}}},
        // The web UI spells the action and its key this way.
        {"UPDATE_ANNOMYMOUS_DRIVING", {{"anomymousDrivng", ExtraKind::boolean}}},
        {"UPDATE_TRIP_PROCESS_COMPLETE_NOTIFICATION",
         {{"hardAcceleration", ExtraKind::boolean},
          {"hardBraking", ExtraKind::boolean},
          {"score", ExtraKind::boolean},
          {"extremeSpeeding", ExtraKind::boolean}}},
        {"OPEN_EMAIL_EVENT", {}},
        {"COMPOSE_PHONE_NUMBER_EVENT", {}},
        {"OPEN_WEBSITE_EVENT", {}},
        {"GET_NOTIFICATION_DATA", {}},
        {"CLEAR_NOTIFICATION_DATA", {}},
        {"USER_POLICY_ID", {}},
        {"SET_TELEMETRY_LOGS", {{"enableLogs", ExtraKind::boolean}}},
        {"SET_TRANSPORT_TYPE", {{"tripType", ExtraKind::any}}},
        {"RELOAD_WEB_VIEW", {}},
        {"ACTION_J6_NOTIFICATION", {{"j6Notification", ExtraKind::boolean}}},
        {"ACTION_OPEN_SETTINGS_LOCATION", {}},
    };
    return rows;
}

const char* kindName(ExtraKind kind) {
    switch (kind) {
        case ExtraKind::boolean: return "a Boolean";
        case ExtraKind::integer: return "an integer";
        case ExtraKind::text: return "a text";
        case ExtraKind::any: return "a plain value";
    }
    return "";
}

// The value as the rule takes it, or null when it is of another type. Only true and false are
// Booleans; an integer may come as a whole floating-point number, as scripts send numbers.
json checkedExtra(const json& value, ExtraKind kind) {
    // Null is the sign of refusal that read tests for, so a value that passes must never be
    // converted to null.
    switch (kind) {
        case ExtraKind::boolean:
            return value.is_boolean() ? value : json();
        case ExtraKind::integer:
            // Unsigned first: the JSON library counts an unsigned number as an integer too.
            if (value.is_number_unsigned()) {
                const auto number = value.get<uint64_t>();
                // 9223372036854775807 still fits; one more is refused instead of turning negative
                // in the cast.
                return number <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) ? json(static_cast<int64_t>(number)) : json();
            }
            if (value.is_number_integer()) return value.get<int64_t>();
            if (value.is_number_float()) {
                const double number = value.get<double>();
                constexpr double largestExact = 9007199254740992.0;  // 2^53
                // 5.0 becomes 5, while 5.5 and infinity are refused. Above 2^53 a double no longer
                // holds every whole number, and the bound also keeps the cast within range.
                if (std::isfinite(number) && number == std::trunc(number) && std::fabs(number) <= largestExact)
                    return static_cast<int64_t>(number);
            }
            return json();
        case ExtraKind::text:
            return value.is_string() ? value : json();
        case ExtraKind::any: {
            // What is stored is the text form and not the value itself, so it is read back with
            // text().
            auto text = TextForm::of(value);
            return text ? json(*text) : json();
        }
    }
    return json();
}

std::string lowerCaseKey(std::string text) {
    // The lambda takes unsigned char because std::tolower is undefined for negative values other
    // than EOF.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// Compares the whole key without regard to case: "userToken" matches, "userTokenId" does not.
bool secretKey(const std::string& key) {
    static const char* const keys[] = {"usertoken", "aeskey", "app_token", "app-token", "apptoken"};
    const std::string lower = lowerCaseKey(key);
    return std::any_of(std::begin(keys), std::end(keys), [&](const char* name) { return lower == name; });
}

// Bytes of UTF-8 beyond ASCII count as letters: an address may be written in any script.
bool addressLetter(unsigned char c) { return std::isalnum(c) != 0 || c >= 0x80; }
bool localPart(unsigned char c) { return addressLetter(c) || std::strchr("!#$%&'*+-/=?^_`{|}~.", c) != nullptr; }
bool domainPart(unsigned char c) { return addressLetter(c) || c == '-' || c == '.'; }

// The text with every e-mail address in it (its local part, "@" and its domain) replaced by the
// mask: the user's address is personal data. Built anew, so a long text of many addresses stays
// linear.
std::string withoutEmailAddresses(const std::string& text) {
    if (text.find('@') == std::string::npos) return text;
    std::string out;
    size_t copied = 0;  // text before this is in `out`
    for (auto at = text.find('@'); at != std::string::npos; at = text.find('@', at + 1)) {
        // The scan back stops at `copied`, so it cannot reach into text already written out.
        size_t begin = at;
        while (begin > copied && localPart(static_cast<unsigned char>(text[begin - 1]))) --begin;
        size_t end = at + 1;
        bool letter = false;
        while (end < text.size() && domainPart(static_cast<unsigned char>(text[end]))) {
            letter = letter || addressLetter(static_cast<unsigned char>(text[end]));
            ++end;
        }
        // An "@" with no local part, or with no letter or digit after it, stays as it is, and the
        // search goes on from the next "@".
        if (begin == at || !letter) continue;
        out.append(text, copied, begin - copied).append(BroadcastCommand::mask);
        copied = end;
        // The loop searches from at + 1, which is then exactly the end of the masked address.
        at = end - 1;
    }
    return out.append(text, copied, std::string::npos);
}

// The text with every occurrence of a secret, and every e-mail address, replaced by the mask.
std::string scrubbed(std::string text, const std::vector<std::string>& secrets) {
    for (const auto& secret : secrets) {
        // An empty secret would be found at every position, and the loop below would never end.
        if (secret.empty()) continue;
        // The search resumes behind the inserted mask; otherwise a secret such as "*" would be
        // found in the mask again and again.
        for (auto at = text.find(secret); at != std::string::npos; at = text.find(secret, at + std::strlen(BroadcastCommand::mask)))
            text.replace(at, secret.size(), BroadcastCommand::mask);
    }
    return withoutEmailAddresses(text);
}

json maskedCopy(const json& value, const std::vector<std::string>& secrets, int depth) {
    // Input deeper than the command queue lets through is not walked further: it carries nothing
    // the line needs.
    if (depth > 128) return BroadcastCommand::mask;
    if (value.is_object()) {
        json copy = json::object();
        // secretKey looks at the original key, and a match masks the whole value, even a nested
        // one. Keys that become equal by scrubbing share one entry, where the later value stays.
        for (auto it = value.begin(); it != value.end(); ++it)
            copy[scrubbed(it.key(), secrets)] = secretKey(it.key()) ? json(BroadcastCommand::mask) : maskedCopy(it.value(), secrets, depth + 1);
        return copy;
    }
    if (value.is_array()) {
        json copy = json::array();
        for (const auto& element : value) copy.push_back(maskedCopy(element, secrets, depth + 1));
        return copy;
    }
    if (value.is_string()) return scrubbed(value.get<std::string>(), secrets);
    // Numbers, Booleans and null are copied unchanged.
    return value;
}

}  // namespace

BroadcastCommand BroadcastCommand::read(const json& arguments) {
    BroadcastCommand command;
    // The outcome starts as malformed, so the early returns here only add a reason. The empty test
    // must come before arguments[0].
    if (!arguments.is_array() || arguments.empty() || !arguments[0].is_object()) {
        command.reason = "sendBroadcast refused: the command is not a dictionary";
        return command;
    }
    const json& dictionary = arguments[0];
    auto action = dictionary.find("action");
    if (action == dictionary.end()) {
        command.reason = "sendBroadcast refused: the command names no action";
        return command;
    }
    if (!action->is_string()) {
        command.reason = "sendBroadcast refused: \"action\" is not a text";
        return command;
    }
    // Set before the extras are looked at, so a command refused for its extras still names its
    // action.
    command.action = action->get<std::string>();
    auto extras = dictionary.find("extras");
    if (extras == dictionary.end() || !extras->is_object()) {
        command.reason = "sendBroadcast refused: " + command.action + " has no \"extras\" dictionary";
        return command;
    }
    command.extras = *extras;

    const auto& rows = actionTable();
    auto row = std::find_if(rows.begin(), rows.end(), [&](const ActionRow& r) { return command.action == r.action; });
    if (row == rows.end()) {
        // An unknown action keeps its raw extras and gets no reason.
        command.outcome = Outcome::unknown;
        return command;
    }
    // Every extra is checked before anything is called or written.
    std::map<std::string, json> values;
    for (const auto& rule : row->extras) {
        auto found = command.extras.find(rule.key);
        if (found == command.extras.end()) {
            // No entry is made for it, so a caller must ask has() first: flag() on an absent key
            // throws std::out_of_range.
            if (rule.optional) continue;
            command.outcome = Outcome::rejected;
            command.reason = command.action + " refused: \"" + rule.key + "\" is missing";
            return command;
        }
        json value = checkedExtra(*found, rule.kind);
        if (value.is_null()) {
            command.outcome = Outcome::rejected;
            // UPDATE_AUTO_START with "autoStartValue" given as 5 ends here: "autoStartValue" is
            // not a text. The value itself stays out of the reason.
            command.reason = command.action + " refused: \"" + rule.key + "\" is not " + kindName(rule.kind);
            return command;
        }
        values[rule.key] = std::move(value);
    }
    // Stored only once the whole row has passed, so a rejected command has no checked values, not
    // even those that were right.
    command.values_ = std::move(values);
    command.outcome = Outcome::accepted;
    return command;
}

bool BroadcastCommand::flag(const std::string& key) const { return values_.at(key).get<bool>(); }

int64_t BroadcastCommand::integer(const std::string& key) const { return values_.at(key).get<int64_t>(); }

// The reference points into this command and must not outlive it.
const std::string& BroadcastCommand::text(const std::string& key) const { return values_.at(key).get_ref<const std::string&>(); }

std::vector<std::string> BroadcastCommand::actionNames() {
    std::vector<std::string> names;
    for (const auto& row : actionTable()) names.emplace_back(row.action);
    return names;
}

json BroadcastCommand::masked(const json& extras, const std::vector<std::string>& secrets) { return maskedCopy(extras, secrets, 0); }

std::string BroadcastCommand::extrasLine(const json& extras, const std::vector<std::string>& secrets) {
    // With the replace handler, invalid UTF-8 becomes the replacement character; the default
    // handler would throw. The indent of -1 keeps the output on one line.
    return "webIntent extra data " + masked(extras, secrets).dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace app
