/*
 * Builds the shared set of accepted-trip marks once, on first use.
 */
#include "telemetry/api/AcceptedTrips.h"

namespace telemetry {

const tools::AcceptedMarks& AcceptedTrips::marks() {
    static const tools::AcceptedMarks accepted{defaultsKey, "telemetry_trip"};
    return accepted;
}

}  // namespace telemetry
