// The web UI's command lines into "sendBroadcast": any bytes are refused, or read as a command
// whose outcome fits its action name, never a crash; an accepted command holds every extra its
// action needs with the type it needs; and the extras line masks every value under a token or
// key name, and every application token, however deep.
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/web/BroadcastCommand.h"
#include "fuzz/FuzzTarget.h"
#include "platform/webview/InvokedUrlCommand.h"
#include "tools/transmission/JsonAnswer.h"

namespace {

using app::BroadcastCommand;
using nlohmann::json;

const std::string webCommandToken = "0a1b2c3d-0000-4000-8000-000000000010";

bool webCommandSecretKey(std::string key) {
    for (auto& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return key == "usertoken" || key == "aeskey" || key == "app_token" || key == "app-token" || key == "apptoken";
}

// Every value under a secret key is the mask, and no text or key holds the token.
void checkMasked(const json& value, int depth) {
    if (depth > 200) return;
    if (value.is_object()) {
        for (auto it = value.begin(); it != value.end(); ++it) {
            if (it.key().find(webCommandToken) != std::string::npos) std::abort();
            if (webCommandSecretKey(it.key()) && it.value() != BroadcastCommand::mask) std::abort();
            checkMasked(it.value(), depth + 1);
        }
    } else if (value.is_array()) {
        for (const auto& element : value) checkMasked(element, depth + 1);
    } else if (value.is_string() && value.get_ref<const std::string&>().find(webCommandToken) != std::string::npos) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto parsed = tools::JsonAnswer::read(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!parsed.value) return 0;
    std::string refusal;
    auto command = platform::InvokedUrlCommand::fromJson(*parsed.value, refusal);
    if (!command) return 0;

    const auto read = BroadcastCommand::read(command->arguments);
    const auto names = BroadcastCommand::actionNames();
    const bool known = std::find(names.begin(), names.end(), read.action) != names.end();
    switch (read.outcome) {
        case BroadcastCommand::Outcome::malformed:
            if (read.reason.empty()) std::abort();
            return 0;
        case BroadcastCommand::Outcome::unknown:
            if (known) std::abort();
            break;
        case BroadcastCommand::Outcome::rejected:
            if (!known || read.reason.rfind(read.action + " refused: \"", 0) != 0) std::abort();
            break;
        case BroadcastCommand::Outcome::accepted:
            if (!known) std::abort();
            // The extras each action reads, by kind: reading them must not throw.
            if (read.action == "PLATFORM_READY") (void)read.text("baseURL");
            if (read.action == "UPDATE_AUTO_START") {
                (void)read.flag("autoStart");
                (void)read.text("autoStartValue");
            }
            if (read.action == "UPDATE_AUTO_STOP_DURATION") (void)read.integer("duration");
            if (read.action == "UPDATE_AUTO_START_CONFIDENCE") (void)read.integer("confidence");
            if (read.action == "SET_TRANSPORT_TYPE") (void)read.text("tripType");
            if (read.action == "UPDATE_TRIP_NOTIFICATION" && read.has("tripNotification")) (void)read.flag("tripNotification");
            break;
    }
    if (!read.extras.is_object()) std::abort();
    checkMasked(BroadcastCommand::masked(read.extras, {webCommandToken}), 0);
    const auto line = BroadcastCommand::extrasLine(read.extras, {webCommandToken});
    if (line.rfind("webIntent extra data ", 0) != 0 || line.find(webCommandToken) != std::string::npos) std::abort();
    return 0;
}
