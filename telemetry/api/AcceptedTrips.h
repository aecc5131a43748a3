#pragma once
#include <string>
#include <unordered_set>
#include <vector>

#include "tools/defaults/AcceptedMarks.h"

namespace telemetry {

// Trips the collector has accepted whose row could not be removed yet, kept in the user defaults
// so that the mark outlives the process: such a trip is never sent again, and its removal is
// tried again at the next launch. A trip id is never given twice, so it is the mark itself.
class AcceptedTrips {
public:
    static constexpr const char* defaultsKey = "TRIP_ACCEPTED_NOT_REMOVED";

    static const tools::AcceptedMarks& marks();
    static bool contains(const std::string& tripId) { return marks().contains(tripId); }
    static std::vector<std::string> all() { return marks().all(); }
    // Whether the mark reached the disk; it holds for this process in any case (see AcceptedMarks::add).
    static bool add(const std::string& tripId, bool removalCounted = false) { return marks().add(tripId, removalCounted); }
    static void drop(const std::string& tripId) { marks().drop({tripId}); }
};

}  // namespace telemetry
