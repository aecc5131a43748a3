#pragma once
#include <string>
#include <vector>

namespace telemetry {

// Trips the collector has accepted whose row could not be removed yet, kept in the user defaults
// so that the mark outlives the process: such a trip is never sent again, and its removal is
// tried again at the next launch. Read and written on the main thread.
class AcceptedTrips {
public:
    static constexpr const char* defaultsKey = "TRIP_ACCEPTED_NOT_REMOVED";

    static bool contains(const std::string& tripId);
    static std::vector<std::string> all();
    // Whether the mark reached the disk; it holds for this process in any case.
    static bool add(const std::string& tripId);
    static void drop(const std::string& tripId);
};

}  // namespace telemetry
