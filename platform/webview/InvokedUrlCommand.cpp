/*
 * Turns a parsed JSON line into a command or gives the reason it is refused, and reads arguments
 * by position without a range error.
 */
#include "platform/webview/InvokedUrlCommand.h"

namespace platform {

std::optional<InvokedUrlCommand> InvokedUrlCommand::fromJson(const nlohmann::json& line, std::string& refusal) {
    if (!line.is_object()) {
        refusal = "a command is a JSON object";
        return std::nullopt;
    }
    InvokedUrlCommand command;
    const std::pair<const char*, std::string*> texts[] = {
        {"callbackId", &command.callbackId}, {"service", &command.className}, {"action", &command.methodName}};
    // The first text that is missing, empty or not a string gives the reason: with a callbackId
    // and a service but no action, the refusal names "action".
    for (const auto& [key, field] : texts) {
        auto found = line.find(key);
        if (found == line.end() || !found->is_string() || found->get_ref<const std::string&>().empty()) {
            refusal = std::string("the command has no text \"") + key + "\"";
            return std::nullopt;
        }
        *field = found->get<std::string>();
    }
    if (auto found = line.find("arguments"); found != line.end()) {
        if (!found->is_array()) {
            refusal = "the command's \"arguments\" is not a list";
            return std::nullopt;
        }
        command.arguments = *found;
    }
    return command;
}

const nlohmann::json& InvokedUrlCommand::argumentAtIndex(size_t index) const {
    // Static, so the returned reference stays valid; with one argument, index 1 gives this null,
    // which looks the same as a null sent in the list.
    static const nlohmann::json none;
    return index < arguments.size() ? arguments[index] : none;
}

}  // namespace platform
