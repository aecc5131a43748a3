/*
 * Case-insensitive lookup and replacement in a request's ordered header list.
 */
#include "tools/transmission/HttpRequest.h"

#include <strings.h>

namespace tools {

void HttpRequest::setHeader(const std::string& name, const std::string& value) {
    for (auto& [key, current] : headers) {
        if (strcasecmp(key.c_str(), name.c_str()) == 0) {
            // Only the value changes: the header keeps its place and first spelling, so setting
            // "content-type" after "Content-Type" adds no second entry.
            current = value;
            return;
        }
    }
    headers.emplace_back(name, value);
}

std::optional<std::string> HttpRequest::header(const std::string& name) const {
    for (const auto& [key, value] : headers)
        if (strcasecmp(key.c_str(), name.c_str()) == 0) return value;
    return std::nullopt;
}

}  // namespace tools
