#pragma once
#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "platform/location/GpxPoint.h"
#include "sim/backend/Backend.h"
#include "sim/tag/TagScript.h"

namespace app::testing {

// A recorded trace as the checks need it: its points and its time span, the parked minutes the
// replay adds after the last point included.
struct Trace {
    std::vector<platform::GpxPoint> points;
    double start = 0;  // seconds since 1970
    double end = 0;

    static Trace cityRide();
    static Trace fromFile(const std::filesystem::path& gpx);
    // The city ride driven the other way round on a later day, written to `gpx` as a person's
    // own recording would be: another road through the same streets.
    static Trace cityRideBackwards(const std::filesystem::path& gpx);
    // Whether a position is one of the trace's points.
    bool holds(double latitude, double longitude) const;
};

// The event codes of a received trip ("EV"), as numbers.
std::multiset<int64_t> eventCodes(const sim::Backend::ReceivedTrip& trip);
// The events of a received trip in the order sent.
std::vector<int64_t> eventCodeList(const sim::Backend::ReceivedTrip& trip);

// The trip starts with its start event and ends with its stop event, its movement starts before it
// stops, its events are dated in order within the trace's span (an acceleration or a braking, and a
// movement's start or stop, is dated where it began), and every event that has a position was at a
// point of the trace; so are its raw rows.
void expectTripFollowsTrace(const sim::Backend::ReceivedTrip& trip, const Trace& trace);

// The tag's log chunks as the tag cuts them: its records in turn, a chunk taking records while
// they fit its size.
std::vector<std::vector<std::vector<uint8_t>>> tagChunks(const sim::TagScript& script);

// Among the records, exactly one per log chunk of the tag, in order of their handles, each
// decrypted to the chunk's records: their number, their times and the packet each carries; every
// record names the tag and the user.
void expectRecordsAreTheTagsLog(const std::vector<sim::Backend::ReceivedRecord>& records, const sim::TagScript& script,
                                const std::string& tagAddress, const std::string& userId);

}  // namespace app::testing
