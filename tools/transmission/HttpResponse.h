#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tools {

// What came back for one request. Without an HTTP answer (refused connection, time-out, a URL
// the client will not use) `received` is false and `error` says why.
struct HttpResponse {
    bool received = false;
    // A stop of the run came before the transfer began: nothing reached the network, and the
    // sender leaves its record as it was (never a failed attempt). `received` stays false.
    bool notStarted = false;
    long statusCode = 0;
    std::vector<std::pair<std::string, std::string>> headers;
    // Absent when the answer has no body at all: no bytes and no content type.
    std::optional<std::string> body;
    std::string error;

    std::optional<std::string> header(const std::string& name) const;
    // One header line of the answer as it arrives, line break included or not: a status line
    // starts the headers afresh (a final answer after an interim 1xx), a "name: value" line adds a
    // header, anything else is ignored.
    void takeHeaderLine(std::string_view line);
};

}  // namespace tools
