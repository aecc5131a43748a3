#include "telemetry/api/AcceptedTrips.h"

namespace telemetry {

const tools::AcceptedMarks& AcceptedTrips::marks() {
    static const tools::AcceptedMarks accepted{defaultsKey};
    return accepted;
}

}  // namespace telemetry
