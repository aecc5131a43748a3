#pragma once
#include <exception>
#include <optional>
#include <string>

#include "platform/foundation/Console.h"
#include "tools/transmission/HttpClient.h"
#include "tools/transmission/HttpRequest.h"
#include "tools/transmission/JSONBuilder.h"
#include "tools/vocabulary/ToolsExceptions.h"

namespace tools {

// Turns one queued upload record into a ready POST request: encrypted records with a JSON
// content type and the application token, debug-info records with no header at all.
// Absent records are passed as null pointers.
class HttpRequestBuilder {
public:
    template <class EncryptedEntity>
    static std::optional<HttpRequest> buildRequest(const EncryptedEntity* forEncryptedEntity,
                                                   const std::optional<std::string>& andUrl,
                                                   const std::optional<std::string>& andAppToken) {
        if (!forEncryptedEntity) throw error("encryptedEntity cannot be nil.");
        if (!andUrl) throw error("url cannot be nil.");
        if (!andAppToken) throw error("appToken cannot be nil.");
        std::string body;
        try {
            body = JSONBuilder::buildJson(forEncryptedEntity);
        } catch (...) {
            throw wrapped("Failed to build EncryptedEntity request with error ");
        }
        platform::Console::logger("Tools")->info("{}", "URL FOR J6 - " + HttpClient::loggableUrl(*andUrl));
        HttpRequest request = post(*andUrl);
        request.setHeader("Content-Type", "application/json");
        request.setHeader("App-Token", *andAppToken);
        request.body = std::move(body);
        return request;
    }

    template <class DebugInfo>
    static std::optional<HttpRequest> buildRequest(const DebugInfo* forDebugInfo, const std::optional<std::string>& andUrl) {
        if (!forDebugInfo) throw error("debugInfo cannot be nil.");
        if (!andUrl) throw error("url cannot be nil.");
        std::string body;
        try {
            body = JSONBuilder::convertDebugInfoToJsonString(forDebugInfo);
        } catch (...) {
            throw wrapped("Failed to build DebugInfo request with error ");
        }
        HttpRequest request = post(*andUrl);
        request.body = std::move(body);
        return request;
    }

private:
    static ToolsExceptions error(const std::string& reason) {
        return ToolsExceptions(ToolsExceptions::HttpRequestBuilder, reason);
    }
    // The error being handled, wrapped as prefix + its text form + ".".
    static ToolsExceptions wrapped(const std::string& prefix);
    // A POST to the URL; a text that is no URL is refused.
    static HttpRequest post(const std::string& url);
};

}  // namespace tools
