/*
 * Collects answer headers line by line and looks them up without regard to letter case.
 */
#include "tools/transmission/HttpResponse.h"

#include <strings.h>

namespace tools {

std::optional<std::string> HttpResponse::header(const std::string& name) const {
    for (const auto& [key, value] : headers)
        if (strcasecmp(key.c_str(), name.c_str()) == 0) return value;
    return std::nullopt;
}

void HttpResponse::takeHeaderLine(std::string_view line) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (line.rfind("HTTP/", 0) == 0) {
        headers.clear();
        return;
    }
    // The first colon splits the line, so a value keeps its own: "Host: a:80" gives "Host" and
    // "a:80".
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) return;
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    // Repeated names stay as separate entries; header() returns the earliest.
    headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
}

}  // namespace tools
