/*
 * Searches a request's headers and form fields from the front; letter case is ignored for header
 * names but counts for field names.
 */
#include "sim/ReceivedRequest.h"

#include <strings.h>

namespace sim {

bool ReceivedRequest::hasHeader(const std::string& name) const {
    for (const auto& [key, value] : headers)
        if (strcasecmp(key.c_str(), name.c_str()) == 0) return true;
    return false;
}

std::string ReceivedRequest::header(const std::string& name) const {
    for (const auto& [key, value] : headers)
        if (strcasecmp(key.c_str(), name.c_str()) == 0) return value;
    return {};
}

// The pointer leads into form, so it lasts as long as that vector stays unchanged.
const ReceivedRequest::FormField* ReceivedRequest::field(const std::string& name) const {
    for (const auto& f : form)
        if (f.name == name) return &f;
    return nullptr;
}

}  // namespace sim
