#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "telemetry/service/Location.h"

namespace tools {
class Database;
}

namespace telemetry {

class Event;

// What the trip store keeps of the trip being recorded between its rows, so that a row costs
// its insert and its list entry and nothing else: the trip's times, its first located event and
// the next positions of its lists. Loaded from the stored trip when a row first needs it (the
// stored row is the truth, also after a restart) and loaded again whenever stored trips change
// by any other way or a write fails. One per thread, tied to the thread's connection.
class RunningTrip {
public:
    // The kept state of the stored trip `tripId`, loaded when missing; null when no such trip is
    // stored. Call inside the write that uses it. Throws tools::DatabaseError.
    static RunningTrip* find(tools::Database& db, const std::string& tripId);
    // Stored trips changed outside the row writes, or a write failed: every thread reloads.
    static void changed();

    // What Trip::distance() and Trip::duration() answer for the stored trip.
    double distance() const;
    double duration() const;

    // The next position of each list; taken inside the write that stores the entry.
    int64_t takeRawPosition() { return nextRawPosition_++; }
    int64_t takeEventPosition() { return nextEventPosition_++; }
    // An event was appended to the trip: the first located one is the trip's first location.
    void eventAdded(const Event& event);

private:
    void load(tools::Database& db, const std::string& tripId);

    std::string id_;
    uint64_t connection_ = 0;
    uint64_t generation_ = 0;
    double startTime_ = 0.0;
    double endTime_ = 0.0;
    bool hasEvents_ = false;
    std::optional<Location> firstLocation_;
    int64_t nextRawPosition_ = 0;
    int64_t nextEventPosition_ = 0;
};

}  // namespace telemetry
