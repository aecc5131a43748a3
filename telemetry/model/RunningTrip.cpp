/*
 * Keeps, per thread, what is needed to append rows to one trip without querying its lists each
 * time. find() returns the thread's copy while trip id, connection serial and store generation all
 * match, and otherwise reads it afresh through load(). Callers take positions and report events
 * through the returned pointer, so the copy advances with the rows, and changed() raises the
 * shared generation to make every copy stale at its next find().
 */
#include "telemetry/model/RunningTrip.h"

#include <atomic>
#include <cmath>

#include "platform/foundation/Date.h"
#include "telemetry/model/Event.h"
#include "telemetry/service/RecordingService.h"
#include "tools/database/Database.h"
#include "tools/extensions/DateExtension.h"

namespace telemetry {

namespace {

std::atomic<uint64_t> storeGeneration{1};

// As the stored rows answer it: a NaN coordinate is stored as NULL and matches nothing.
bool located(double latitude, double longitude) {
    // NaN is unequal to every number, so without this test it would pass the comparisons below.
    if (std::isnan(latitude) || std::isnan(longitude)) return false;
    return latitude != Event::NOT_SET && latitude != 0.0 && longitude != Event::NOT_SET && longitude != 0.0;
}

}  // namespace

// The pointer leads into thread-local storage: keep it on this thread and don't use it after a
// later find(), which may replace the copy.
RunningTrip* RunningTrip::find(tools::Database& db, const std::string& tripId) {
    thread_local std::optional<RunningTrip> kept;
    const auto generation = storeGeneration.load();
    if (kept && kept->id_ == tripId && kept->connection_ == db.serial() && kept->generation_ == generation)
        return &*kept;
    // Dropped first, so a load that throws or finds no trip leaves no old copy behind.
    kept.reset();
    RunningTrip loaded;
    loaded.generation_ = generation;  // read before loading: a change meanwhile shows next time
    loaded.load(db, tripId);
    if (loaded.id_.empty()) return nullptr;
    kept = std::move(loaded);
    return &*kept;
}

void RunningTrip::changed() { ++storeGeneration; }

void RunningTrip::load(tools::Database& db, const std::string& tripId) {
    auto trip = db.queryOne("SELECT startTime, endTime FROM telemetry_trip WHERE id = ?", {tripId});
    if (!trip) return;
    startTime_ = trip->real(0);
    endTime_ = trip->real(1);
    // MAX over no rows is NULL, which makes the first position 0; a highest position of 7 gives 8.
    nextRawPosition_ =
        db.queryOne("SELECT COALESCE(MAX(position) + 1, 0) FROM telemetry_trip_raw_logs WHERE trip = ?", {tripId})
            ->integer(0);
    nextEventPosition_ =
        db.queryOne("SELECT COALESCE(MAX(position) + 1, 0) FROM telemetry_trip_events WHERE trip = ?", {tripId})
            ->integer(0);
    hasEvents_ = db.queryOne("SELECT 1 FROM telemetry_trip_events WHERE trip = ? LIMIT 1", {tripId}).has_value();
    // The first event, in list order, with both coordinates known and not zero.
    auto first = db.queryOne(
        "SELECT e.latitude, e.longitude FROM telemetry_trip_events AS entry"
        " JOIN telemetry_event AS e ON e.id = entry.event"
        " WHERE entry.trip = ? AND e.latitude NOT IN (?, 0.0) AND e.longitude NOT IN (?, 0.0)"
        " ORDER BY entry.position LIMIT 1",
        {tripId, Event::NOT_SET, Event::NOT_SET});
    if (first) {
        Location location;
        location.latitude = first->real(0);
        location.longitude = first->real(1);
        firstLocation_ = location;
    }
    // Set last, since find() takes an empty id_ to mean that no trip was found.
    connection_ = db.serial();
    id_ = tripId;
}

// Measured from the first located event to the current location, not summed along the route; 2500
// from distanceFrom() gives 2.5. An unknown location also answers 0.
double RunningTrip::distance() const {
    if (!hasEvents_ || !firstLocation_) return 0.0;
    auto service = RecordingService::shared();
    auto current = service ? service->location() : std::nullopt;
    if (!current) return 0.0;
    return firstLocation_->distanceFrom(*current) / 1000.0;
}

double RunningTrip::duration() const {
    // A stopped trip keeps the length it had when it stopped.
    const double end = endTime_ > 0.0 ? endTime_ : tools::DateExtension::millesecond(platform::Date::now());
    return end - startTime_;
}

void RunningTrip::eventAdded(const Event& event) {
    hasEvents_ = true;
    // Later events never move the first location, in line with the lowest-position choice in
    // load().
    if (!firstLocation_ && located(event.latitude, event.longitude)) {
        Location location;
        location.latitude = event.latitude;
        location.longitude = event.longitude;
        firstLocation_ = location;
    }
}

}  // namespace telemetry
