#pragma once
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace platform {

// One call of the web UI into a native plug-in: which callback answers it, the plug-in (service)
// and its action, and the arguments.
struct InvokedUrlCommand {
    std::string callbackId;
    std::string className;   // the service, "WebIntent"
    std::string methodName;  // the action, "onNewIntent"
    nlohmann::json arguments = nlohmann::json::array();

    // Reads {"callbackId", "service", "action", "arguments"}: the first three texts, the last a
    // list (missing: empty). Anything else is refused with the reason.
    static std::optional<InvokedUrlCommand> fromJson(const nlohmann::json& line, std::string& refusal);
    // The argument at `index` when there is one, else null.
    const nlohmann::json& argumentAtIndex(size_t index) const;
};

}  // namespace platform
