/*
 * Turns a plug-in's result into the JSON object for its callback, with the status as text; a
 * status other than ok or error reads NO_RESULT.
 */
#include "platform/webview/PluginResult.h"

namespace platform {

const char* PluginResult::statusText(Status status) {
    switch (status) {
        case Status::ok: return "OK";
        case Status::error: return "ERROR";
        case Status::noResult: break;
    }
    return "NO_RESULT";
}

nlohmann::json PluginResult::toJson(const std::string& callbackId) const {
    return nlohmann::json{{"callbackId", callbackId}, {"status", statusText(status)}, {"message", message}, {"keepCallback", keepCallback}};
}

}  // namespace platform
