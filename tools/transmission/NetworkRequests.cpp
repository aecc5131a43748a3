/*
 * Sends a request through HttpClient and reduces whatever comes back to a code and a readable
 * message for the completion. The handler given to HttpClient::send runs classify, which asks
 * parseNetworkResponse for the server's own error text unless the status is 200 or 201 or no
 * answer came. No state is shared between calls: each handler owns its completion.
 */
#include "tools/transmission/NetworkRequests.h"

#include <nlohmann/json.hpp>

#include "platform/foundation/Console.h"
#include "tools/transmission/HttpClient.h"
#include "tools/transmission/JsonAnswer.h"
#include "tools/vocabulary/ToolsExceptions.h"

namespace tools {

namespace {

constexpr const char* noResponse =
    "The server's response to the URL request is nil (NSHTTPURLResponse is nil). Check your internet connexion.";

std::shared_ptr<platform::ConsoleLogger> networkRequestsLog() { return platform::Console::logger("Tools"); }

// The client's reading of the body as JSON, by its size: the answer itself never reaches a log
// line, and a message is logged and handed on.
std::string debugDescription(const std::optional<std::string>& body) {
    if (!body || !JsonAnswer::parse(*body)) return "nil";
    return "JSON of " + JsonAnswer::sizeText(body);
}

}  // namespace

// A null request throws on the caller's thread before anything is sent, and the completion is then
// not called. The pointed-to request is copied into the client's by-value parameter, so it need
// only live until this call returns.
void NetworkRequests::sendRequest(const HttpRequest* request, Completion completion) {
    networkRequestsLog()->info("{}", "----> NetworkRequests.sendRequest");
    if (!request) {
        networkRequestsLog()->info("{}", "---->request cannot be nil.");
        throw ToolsExceptions(ToolsExceptions::EntityTransmitter, "request cannot be nil.");
    }
    HttpClient::send(*request, [completion = std::move(completion)](const HttpResponse& response) {
        networkRequestsLog()->info("{}", "----> NetworkRequests response handler");
        auto [code, message] = classify(response);
        // On success the completion runs before the message is logged, otherwise after it, so a
        // completion that throws would skip the success line.
        if (code == 200 || code == 201) {
            completion(code, message);
            networkRequestsLog()->info("{}", message);
        } else {
            networkRequestsLog()->info("{}", message);
            completion(code, message);
        }
    });
}

std::pair<int, std::string> NetworkRequests::classify(const HttpResponse& response) {
    // Tested before received, which is false here too: otherwise a transfer held back by a stop
    // would be reported as code 0, like a refused connection.
    if (response.notStarted) return {notStartedCode, response.error};
    if (!response.received) return {0, noResponse};
    const int c = static_cast<int>(response.statusCode);
    const std::string code = std::to_string(c);
    if (c == 200 || c == 201) return {c, "Request successful with code " + code + "."};
    const std::string json = parseNetworkResponse(response.body);
    if (c >= 400 && c <= 499)
        return {c, "Failed request, client error with statusCode " + code + " and response JSON '" + json + "'."};
    if (c >= 500 && c <= 599)
        return {c, "Failed request, server error with statusCode " + code + ", response JSON '" + json +
                       "', and debugDescription '" + debugDescription(response.body) + "'."};
    // Takes the remaining codes, a 302 for instance, since the client does not follow redirects.
    return {c, "Failed request, error with statusCode " + code + ", response JSON '" + json + "'."};
}

std::string NetworkRequests::parseNetworkResponse(const std::optional<std::string>& thisData) {
    if (!thisData) return "Server response data was nil.";
    auto read = JsonAnswer::read(*thisData);
    if (!read.value) return "responseJSON cannot be converted by nlohmann::json with error " + read.error + ".";
    const nlohmann::json& parsed = *read.value;
    if (!parsed.is_object() && !parsed.is_array())
        return "responseJSON cannot be converted by nlohmann::json with error the top level is neither an object nor an "
               "array.";
    if (parsed.empty()) return "Response JSON is empty or nil.";
    if (parsed.is_object()) {
        auto errors = parsed.find("errors");
        if (errors != parsed.end() && errors->is_array() && !errors->empty()) {
            // Only the first entry counts: {"errors":[{"message":"bad id"},{"message":"late"}]}
            // gives "bad id".
            const auto& first = errors->front();
            if (first.is_object()) {
                auto message = first.find("message");
                if (message != first.end() && message->is_string()) return message->get<std::string>();
            }
            // Errors are listed but the first has no text message, so the quoted JSON part of the
            // classify message stays empty.
            return "";
        }
    }
    return "Response JSON does not contain any errors.";
}

}  // namespace tools
