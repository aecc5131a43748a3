#pragma once
#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace sim {

// What the loopback server answers to one request.
struct ScriptedResponse {
    int status = 200;
    // Absent: the answer carries no body at all.
    std::optional<std::string> body;
    std::string contentType = "application/json";
    std::vector<std::pair<std::string, std::string>> headers;
    // Wait before answering; longer than a client's time-out makes a server that never answers.
    std::chrono::milliseconds delay{0};

    static ScriptedResponse with(int status, std::optional<std::string> body = std::string("{}"),
                                 std::chrono::milliseconds delay = std::chrono::milliseconds(0)) {
        ScriptedResponse response;
        response.status = status;
        response.body = std::move(body);
        response.delay = delay;
        return response;
    }
};

}  // namespace sim
