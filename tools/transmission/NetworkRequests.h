#pragma once
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "tools/transmission/HttpRequest.h"
#include "tools/transmission/HttpResponse.h"

namespace tools {

// Where an upload request leaves the device: the request goes to the HTTP client unchanged and
// whatever comes back becomes exactly one (status code, message) pair for the completion.
class NetworkRequests {
public:
    using Completion = std::function<void(int statusCode, const std::string& message)>;

    // The code of a transfer a stop kept from beginning: no HTTP status and not 0 ("no answer").
    // A sender leaves its record as it was on it: status, attempts and next attempt, no failure told.
    static constexpr int notStartedCode = -1;

    // Throws ToolsExceptions EntityTransmitter for an absent request (the completion is then never
    // called). Otherwise returns at once; the completion runs once, on the main run loop.
    static void sendRequest(const HttpRequest* request, Completion completion);

    // The pair for one answer: code 0 when no HTTP answer came, notStartedCode when none was asked.
    static std::pair<int, std::string> classify(const HttpResponse& response);

private:
    static std::string parseNetworkResponse(const std::optional<std::string>& thisData);
};

}  // namespace tools
