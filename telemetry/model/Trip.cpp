/*
 * Maps a trip to its row in telemetry_trip and moves the stored trip from start to upload. The
 * static operations take a trip id, look the row up first and log an unknown id; start() and
 * stop() then write their changes in one transaction, while the status, server id and type setters
 * write a single column. Trip objects loaded earlier are not updated by these writes. The list and
 * distance readers query the link tables by the object's id, and take the position and the
 * auto-stop delay from the installed RecordingService, which may be absent.
 */
#include "telemetry/model/Trip.h"

#include <array>
#include <utility>

#include "tools/extensions/DateExtension.h"
#include "tools/extensions/NumberText.h"
#include "telemetry/model/RunningTrip.h"
#include "telemetry/service/RecordingService.h"
#include "tools/database/Database.h"
#include "tools/database/FailedWrites.h"
#include <nlohmann/json.hpp>

namespace telemetry {

namespace {

// The position of an entry is the column index shared by recordClass(), column() and setColumn(),
// so name and member must stay paired here. The array size has to grow with each added entry.
const std::array<std::pair<const char*, Record::Member<Trip>>, 11>& tripMembers() {
    static const std::array<std::pair<const char*, Record::Member<Trip>>, 11> all{{
        {"uuid", &Trip::uuid},
        {"user_id", &Trip::user_id},
        {"server_id", &Trip::server_id},
        {"endTime", &Trip::endTime},
        {"startTime", &Trip::startTime},
        {"noAccuracyLocations", &Trip::noAccuracyLocations},
        {"inacurrateLocations", &Trip::inacurrateLocations},
        {"incompleteLocations", &Trip::incompleteLocations},
        {"sendToServerStatus", &Trip::sendToServerStatus},
        {"sendStatus", &Trip::sendStatus},
        {"tripType", &Trip::tripType},
    }};
    return all;
}

std::string notFound(const std::string& tripId) { return "TRIP N° " + tripId + " doesn't not exist "; }

}  // namespace

// The bounds are the raw values of local and failed: 3 gives failed, 4 gives none. A state added
// after failed needs the upper bound raised too.
std::optional<SendStatus> makeSendStatus(int64_t rawValue) {
    if (rawValue < 0 || rawValue > 3) return std::nullopt;
    return static_cast<SendStatus>(rawValue);
}

Trip::Trip() : startTime(tools::DateExtension::millesecond(platform::Date::now())) {}

// assign() runs in the body because the member initialisers run after the base constructor and
// would overwrite anything set there. A startTime that assign() sets therefore replaces the
// clock's.
Trip::Trip(const nlohmann::json& values) : Record(values), startTime(tools::DateExtension::millesecond(platform::Date::now())) { assign(values); }

const Record::Class& Trip::recordClass() {
    // Built once, on the first call, and shared by every trip. The columns are added in the order
    // of tripMembers() before buildSql() runs on them.
    static const Class type = [] {
        Class made{"Trip", "telemetry_trip", {}};
        for (const auto& [name, member] : tripMembers()) made.columns.push_back({name, kindOf<Trip>(member)});
        made.buildSql();
        return made;
    }();
    return type;
}

const Record::Class& Trip::typeClass() const { return recordClass(); }

// at() throws std::out_of_range for an index past the last column, here and in setColumn().
tools::SqlValue Trip::column(std::size_t index) const { return get(*this, tripMembers().at(index).second); }

void Trip::setColumn(std::size_t index, const tools::SqlValue& value) { set(*this, tripMembers().at(index).second, value); }

// Failures are logged and not passed on: the caller gets what was loaded up to then, so an empty
// list can also mean that the read failed. Use forEachEventRow() where that difference matters.
std::vector<Event> Trip::events() const {
    std::vector<Event> list;
    try {
        auto& db = openStore();
        const auto rows = db.query(Event::recordClass().selectSql() +
                                       " JOIN telemetry_trip_events AS entry ON entry.event = telemetry_event.id"
                                       " WHERE entry.trip = ? ORDER BY entry.position",
                                   {id()});
        for (const auto& row : rows) loadRecord(list.emplace_back(), row);
    } catch (const std::exception& e) {
        log(e.what(), "events");
    }
    return list;
}

std::vector<RawLog> Trip::rawLogs() const {
    std::vector<RawLog> list;
    try {
        auto& db = openStore();
        const auto rows = db.query(RawLog::recordClass().selectSql() +
                                       " JOIN telemetry_trip_raw_logs AS entry ON entry.raw_log = telemetry_raw_log.id"
                                       " WHERE entry.trip = ? ORDER BY entry.position",
                                   {id()});
        for (const auto& row : rows) loadRecord(list.emplace_back(), row);
    } catch (const std::exception& e) {
        log(e.what(), "rawLogs");
    }
    return list;
}

// Nothing is caught here, unlike in events(): a store that cannot be opened reaches the caller as
// an exception as well.
void Trip::forEachEventRow(const std::function<bool(const tools::SqlRow&)>& visit) const {
    openStore().forEachRow(Event::recordClass().selectSql() +
                               " JOIN telemetry_trip_events AS entry ON entry.event = telemetry_event.id"
                               " WHERE entry.trip = ? ORDER BY entry.position",
                           {id()}, visit);
}

void Trip::forEachRawLogRow(const std::function<bool(const tools::SqlRow&)>& visit) const {
    openStore().forEachRow(RawLog::recordClass().selectSql() +
                               " JOIN telemetry_trip_raw_logs AS entry ON entry.raw_log = telemetry_raw_log.id"
                               " WHERE entry.trip = ? ORDER BY entry.position",
                           {id()}, visit);
}

// The first located event is searched for until one is found, then reused by later calls on this
// object; a position given to setFirstLocation() skips the search. The other end is the service's
// latest fix, so the result changes as the phone moves.
double Trip::distance() const {
    bool hasEvents = false;
    try {
        auto& db = openStore();
        // Asked on each call, even with a position already kept, so that a trip without stored
        // events gives 0.0 whatever setFirstLocation() was given.
        hasEvents = db.queryOne("SELECT 1 FROM telemetry_trip_events WHERE trip = ? LIMIT 1", {id()}).has_value();
        if (!firstLocation_ && hasEvents) {
            // The first event, in list order, with both coordinates known and not zero.
            auto row = db.queryOne(
                "SELECT e.latitude, e.longitude FROM telemetry_trip_events AS entry"
                " JOIN telemetry_event AS e ON e.id = entry.event"
                " WHERE entry.trip = ? AND e.latitude NOT IN (?, 0.0) AND e.longitude NOT IN (?, 0.0)"
                " ORDER BY entry.position LIMIT 1",
                {id(), Event::NOT_SET, Event::NOT_SET});
            if (row) {
                Location first;
                first.latitude = row->real(0);
                first.longitude = row->real(1);
                firstLocation_ = first;
            }
        }
    } catch (const std::exception& e) {
        log(e.what(), "distance");
        return 0.0;
    }
    if (!hasEvents || !firstLocation_) return 0.0;
    // The local shared pointer keeps the service alive through the call even if another one is
    // installed meanwhile.
    auto service = RecordingService::shared();
    auto current = service ? service->location() : std::nullopt;
    if (!current) return 0.0;
    // distanceFrom() answers in metres: 2500 becomes 2.5 kilometres.
    return firstLocation_->distanceFrom(*current) / 1000.0;
}

// With startTime 1000 and endTime 61000 the result is 60000. Nothing is clamped, so a clock set
// back during a running trip can give a negative value.
double Trip::duration() const {
    // A stopped trip keeps the length it had when it stopped.
    const double end = endTime > 0.0 ? endTime : tools::DateExtension::millesecond(platform::Date::now());
    return end - startTime;
}

// The last event is the one with the highest list position, not the latest date. With a delay of
// 180000, an event 120 seconds old has an age of 120000 and counts; at exactly 180000 it no longer
// does.
bool Trip::lastPositionIsAccurate() const {
    std::optional<double> lastEventSeconds;
    try {
        auto& db = openStore();
        auto row = db.queryOne(
            "SELECT e.\"date\" FROM telemetry_trip_events AS entry JOIN telemetry_event AS e ON e.id = entry.event"
            " WHERE entry.trip = ? ORDER BY entry.position DESC LIMIT 1",
            {id()});
        if (row) lastEventSeconds = row->real(0);
    } catch (const std::exception& e) {
        log(e.what(), "lastPositionIsAccurate");
    }
    // Tested before the delay, so a trip without events, or one whose read failed, answers false
    // even when no delay is set.
    if (!lastEventSeconds) return false;
    auto service = RecordingService::shared();
    auto delay = service ? service->autoStopDelay() : std::nullopt;
    // Without a delay no position ever gets too old to count.
    if (!delay) return true;
    // Both sides in milliseconds: the profile gives the delay in milliseconds.
    const double age = tools::DateExtension::millesecond(platform::Date::now()) - *lastEventSeconds * 1000.0;
    return age < *delay;
}

// Expects the trip to be stored already: it creates no row and leaves startTime as it is.
void Trip::start(const std::string& tripId) {
    auto trip = find(tripId);
    if (!trip) {
        log(notFound(tripId), "start");
        return;
    }
    auto service = RecordingService::shared();
    const auto user = service ? service->user_id() : std::nullopt;
    try {
        // The user and the start line are one change: both are stored or neither.
        auto& db = openStore();
        db.write([&] {
            // Without a user the stored user_id is left untouched.
            if (user) db.execute("UPDATE telemetry_trip SET user_id = ? WHERE id = ?", {*user, tripId});
            RawLog().addLogIn(db, trip->id(), "START_TRIP", tools::NumberText::format(trip->startTime));
        });
    } catch (const std::exception& e) {
        RunningTrip::changed();
        log(e.what(), "start");
    }
}

void Trip::stop(const std::string& tripId) {
    // Read once, before the lookup, so that the stop line and endTime carry the same moment and
    // time spent in the store does not lengthen the trip.
    const double now = tools::DateExtension::millesecond(platform::Date::now());
    auto trip = find(tripId);
    if (!trip) {
        log(notFound(tripId), "stop");
        return;
    }
    try {
        // The stop line, the end time and the waiting state are one change: a trip is never left
        // half stopped.
        auto& db = openStore();
        // An earlier endTime is not looked at: a second call moves the end, adds another stop line
        // and sets the state back to waiting.
        db.write([&] {
            RawLog().addLogIn(db, trip->id(), "STOP_TRIP", tools::NumberText::format(now));
            db.execute("UPDATE telemetry_trip SET endTime = ?, sendStatus = ? WHERE id = ?",
                       {now, static_cast<int64_t>(SendStatus::waiting), tripId});
        });
        RunningTrip::changed();  // its end time
    } catch (const std::exception& e) {
        RunningTrip::changed();
        log(e.what(), "stop");
    }
}

// Shared by the three markAs functions; functionName only labels the log line for an unknown id.
// No order of states is enforced, so a sent trip can be marked as waiting again.
void Trip::setStatus(const std::string& tripId, SendStatus status, const char* functionName) {
    if (!find(tripId)) {
        log(notFound(tripId), functionName);
        return;
    }
    // Refused, the trip stays stored as it was, and every queue run takes every stored trip.
    const char* as = status == SendStatus::failed ? "as failed" : status == SendStatus::sent ? "as sent" : "as being sent";
    // Has to be a named variable declared before the write: it lives until the function returns
    // and so spans the write below.
    tools::FailedWrites::Kept kept(tools::FailedWrites::Keeper::store, recordClass().table, as);
    setWhenTheObjectIsPersistent("sendStatus", static_cast<int64_t>(status), recordClass(), tripId);
}

void Trip::markAsWaiting(const std::string& tripId) { setStatus(tripId, SendStatus::waiting, "markAsWaiting"); }

void Trip::markAsSent(const std::string& tripId) { setStatus(tripId, SendStatus::sent, "markAsSent"); }

void Trip::markAsFailed(const std::string& tripId) { setStatus(tripId, SendStatus::failed, "markAsFailed"); }

// Changes server_id alone; sendStatus needs its own call to markAsSent().
void Trip::setServerId(const std::string& tripId, const std::string& server_id) {
    if (!find(tripId)) {
        log(notFound(tripId), "setServerId(_:server_id:)");
        return;
    }
    setWhenTheObjectIsPersistent("server_id", server_id, recordClass(), tripId);
}

void Trip::changeTripType(const std::string& tripId, const std::string& value) {
    if (!find(tripId)) {
        log(notFound(tripId), "changeTripType(_:value:)");
        return;
    }
    setWhenTheObjectIsPersistent("tripType", value, recordClass(), tripId);
}

// A trip counts as a ghost purely by having no linked event, so one just created and still waiting
// for its first event is deleted too.
void Trip::deleteGhostTrip() {
    // Count and delete share this text so that both apply the same condition.
    static const std::string ghosts =
        " FROM telemetry_trip WHERE NOT EXISTS"
        " (SELECT 1 FROM telemetry_trip_events AS entry WHERE entry.trip = telemetry_trip.id)";
    try {
        auto& db = openStore();
        auto found = db.queryOne("SELECT COUNT(*)" + ghosts);
        // With nothing to delete, no write is started and RunningTrip is not told of a change.
        if (!found || found->integer(0) <= 0) return;
        // Raw rows of the deleted trips stay stored; their link is cleared by the table constraints.
        db.write([&] { db.execute("DELETE" + ghosts); });
        RunningTrip::changed();
    } catch (const std::exception& e) {
        log(std::string("Delete ghost trips error ") + e.what(), "deleteGhostTrip()");
    }
}

// Trips are not filtered by sendStatus; a caller wanting only waiting ones must check it.
std::optional<std::vector<Trip>> Trip::nextToTransmit() {
    try {
        // Opened only to tell a store that cannot be opened, which gives none, from one without
        // trips, which gives an empty list.
        openStore();
    } catch (const std::exception&) {
        return std::nullopt;
    }
    return all();
}

bool Trip::isStored(const std::string& id) {
    try {
        return RunningTrip::find(openStore(), id) != nullptr;
    } catch (const std::exception& e) {
        // A read that failed says nothing of the trip: taken as gone, its fixes would never reach
        // the engine, and the trip would stop and another start, again and again. Its rows then
        // take the store's own failure path.
        log(std::string("Record object find error ") + e.what(), "find");
        return true;
    }
}

}  // namespace telemetry
