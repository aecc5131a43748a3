#pragma once
#include <optional>
#include <string>

namespace sim {

// The services of the loopback back end, each counted on its own.
enum class Endpoint {
    trips,       // trip collector
    tripStatus,  // trip-status service
    records,     // encrypted records (tag logs)
    debugInfo,   // debug-info records
    tagData,     // tag data rows of the tethering collector
    enrolment,   // programme enrolment
    unknown,     // any other path
};

inline constexpr Endpoint allEndpoints[] = {Endpoint::trips,   Endpoint::tripStatus, Endpoint::records,
                                            Endpoint::debugInfo, Endpoint::tagData,  Endpoint::enrolment,
                                            Endpoint::unknown};

// The name used in lines, the summary and on the command line ("tripStatus").
const char* endpointName(Endpoint endpoint);
std::optional<Endpoint> endpointNamed(const std::string& name);

}  // namespace sim
