/*
 * Turns endpoints into their text names and back, with the switch as the one table of spellings
 * that both directions use.
 */
#include "sim/backend/Endpoint.h"

namespace sim {

const char* endpointName(Endpoint endpoint) {
    switch (endpoint) {
        case Endpoint::trips: return "trips";
        case Endpoint::tripStatus: return "tripStatus";
        case Endpoint::records: return "records";
        case Endpoint::debugInfo: return "debugInfo";
        case Endpoint::tagData: return "tagData";
        case Endpoint::enrolment: return "enrolment";
        case Endpoint::unknown: return "unknown";
    }
    return "unknown";
}

// Exact, case-sensitive match: "tripstatus" gives nullopt, while "unknown" is itself a name and
// gives Endpoint::unknown.
std::optional<Endpoint> endpointNamed(const std::string& name) {
    for (Endpoint endpoint : allEndpoints)
        if (name == endpointName(endpoint)) return endpoint;
    return std::nullopt;
}

}  // namespace sim
