#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace app {

// One command the web UI sends with "sendBroadcast", read and checked before anything runs: the
// envelope (a dictionary with the text "action" and the dictionary "extras"), then every extra
// the action reads. A command that fails a check is refused as a whole, with the reason.
class BroadcastCommand {
public:
    enum class Outcome {
        malformed,  // the envelope is wrong: nothing else is read
        unknown,    // an action name not in the table
        rejected,   // a known action with an extra missing or of another type
        accepted,
    };

    Outcome outcome = Outcome::malformed;
    std::string action;
    nlohmann::json extras;  // a dictionary once the envelope passed
    std::string reason;     // for malformed and rejected commands: what was wrong (no value in it)

    // `arguments` is the invoked command's argument list.
    static BroadcastCommand read(const nlohmann::json& arguments);

    // The checked extras of an accepted command: a Boolean, an integer, a text, or the text form
    // of a plain value ("any"). An optional extra that was not given is absent.
    bool has(const std::string& key) const { return values_.count(key) > 0; }
    bool flag(const std::string& key) const;
    int64_t integer(const std::string& key) const;
    const std::string& text(const std::string& key) const;

    // The thirty action names, in matching order.
    static std::vector<std::string> actionNames();

    // The extras as a log line shows them: the values under "userToken", "aesKey" and the
    // application-token keys, every occurrence of one of `secrets` and every e-mail address in a
    // text or a key, are masked at every depth.
    static nlohmann::json masked(const nlohmann::json& extras, const std::vector<std::string>& secrets);
    // "webIntent extra data " followed by the masked extras.
    static std::string extrasLine(const nlohmann::json& extras, const std::vector<std::string>& secrets);
    static constexpr const char* mask = "********";

private:
    std::map<std::string, nlohmann::json> values_;
};

}  // namespace app
