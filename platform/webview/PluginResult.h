#pragma once
#include <string>

#include <nlohmann/json.hpp>

namespace platform {

// What a plug-in answers to a callback: a status, a message and whether the callback stays open
// for more results.
struct PluginResult {
    enum class Status { noResult, ok, error };

    Status status = Status::noResult;
    nlohmann::json message = "";
    bool keepCallback = false;

    static PluginResult resultWithStatus(Status status, nlohmann::json message = "") {
        PluginResult result;
        result.status = status;
        result.message = std::move(message);
        return result;
    }
    static const char* statusText(Status status);
    // {"callbackId", "status", "message", "keepCallback"}
    nlohmann::json toJson(const std::string& callbackId) const;
};

}  // namespace platform
