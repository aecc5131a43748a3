#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tools {

// A request for the HTTP client: what is sent, exactly as given.
struct HttpRequest {
    // One part of a multipart/form-data body.
    struct FormField {
        std::string name;
        std::string content;
        std::optional<std::string> fileName;
        std::optional<std::string> contentType;
    };

    std::string url;
    std::string method = "GET";
    std::vector<std::pair<std::string, std::string>> headers;  // in the order set
    std::string body;
    // When not empty the body is these fields as multipart/form-data, and `body` is not sent.
    std::vector<FormField> form;
    // Seconds; absent takes the client's defaults.
    std::optional<double> connectTimeout;
    std::optional<double> timeout;
    // Called on the main run loop as the body goes out: the fraction sent and the body's size in
    // bytes. Only `send` reports progress.
    std::function<void(double fractionCompleted, int64_t totalUnitCount)> onUploadProgress;

    static HttpRequest make(std::string method, std::string url) {
        HttpRequest request;
        request.method = std::move(method);
        request.url = std::move(url);
        return request;
    }

    // Sets a header, replacing an earlier value of the same name (letter case ignored).
    void setHeader(const std::string& name, const std::string& value);
    // First value of a header (letter case ignored), absent when not set.
    std::optional<std::string> header(const std::string& name) const;
};

}  // namespace tools
