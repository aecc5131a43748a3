/*
 * Writes a trip's diagnostic rows and renders them for upload. The usual path is store(): it opens
 * the database, finds the kept trip inside a savepoint, lets the caller's lambda fill the row, and
 * has insertInto() write the row and its list entry. addLogIn() bypasses store() so that errors
 * reach the transaction it was called in. As with events, the upload dictionary is produced both
 * from a loaded object and directly from a row, and the two lists must match.
 */
#include "telemetry/model/RawLog.h"

#include <array>
#include <cmath>
#include <functional>
#include <utility>

#include "telemetry/model/Event.h"
#include "tools/device/DeviceExtension.h"
#include "tools/extensions/DateExtension.h"
#include "tools/extensions/NumberText.h"
#include "telemetry/model/RunningTrip.h"
#include "telemetry/model/Trip.h"
#include "telemetry/model/UploadDictionary.h"
#include "telemetry/service/RecordingService.h"
#include "tools/database/Database.h"
#include <nlohmann/json.hpp>

namespace telemetry {

namespace {

// The label store() passes to log() when a write fails, so failures from addLog(), addLocation()
// and addEvent() carry it as well as those from create().
constexpr const char* kCreateFunction =
    "create(_:type:value:latitude:longitude:speed:heading:accuracy:acceleration:deceleration:timestamp:"
    "distanceFromLastLocation:timeFromLastPosition:speedFromPosition:)";

// An entry's position is its column index. The names are also looked up by writeDictionary(), so
// renaming a property means changing it in both places.
const std::array<std::pair<const char*, Record::Member<RawLog>>, 20>& rawLogMembers() {
    static const std::array<std::pair<const char*, Record::Member<RawLog>>, 20> all{{
        {"acc_x", &RawLog::acc_x},
        {"acc_y", &RawLog::acc_y},
        {"acc_z", &RawLog::acc_z},
        {"acceleration", &RawLog::acceleration},
        {"accuracy", &RawLog::accuracy},
        {"deceleration", &RawLog::deceleration},
        {"distanceFromLastLocation", &RawLog::distanceFromLastLocation},
        {"heading", &RawLog::heading},
        {"latitude", &RawLog::latitude},
        {"longitude", &RawLog::longitude},
        {"speed", &RawLog::speed},
        {"speedFromPosition", &RawLog::speedFromPosition},
        {"timeFromLastPosition", &RawLog::timeFromLastPosition},
        {"timestamp", &RawLog::timestamp},
        {"type", &RawLog::type},
        {"value", &RawLog::value},
        {"battery", &RawLog::battery},
        {"device", &RawLog::device},
        {"sdk", &RawLog::sdk},
        {"trip", &RawLog::tripId},
    }};
    return all;
}

}  // namespace

RawLog::RawLog() : timestamp(tools::DateExtension::millesecond(platform::Date::now())) {}

// The timestamp is set before assign() runs, so a stored one replaces it.
RawLog::RawLog(const nlohmann::json& values) : Record(values), timestamp(tools::DateExtension::millesecond(platform::Date::now())) {
    assign(values);
}

const Record::Class& RawLog::recordClass() {
    static const Class type = [] {
        Class made{"RawLog", "telemetry_raw_log", {}};
        for (const auto& [name, member] : rawLogMembers()) made.columns.push_back({name, kindOf<RawLog>(member)});
        made.buildSql();
        return made;
    }();
    return type;
}

const Record::Class& RawLog::typeClass() const { return recordClass(); }

tools::SqlValue RawLog::column(std::size_t index) const { return get(*this, rawLogMembers().at(index).second); }

void RawLog::setColumn(std::size_t index, const tools::SqlValue& value) { set(*this, rawLogMembers().at(index).second, value); }

void RawLog::bindColumn(std::size_t index, tools::SqlBinder& binder, int parameter) const {
    bind(*this, rawLogMembers().at(index).second, binder, parameter);
}

std::optional<Trip> RawLog::trip() const {
    if (!tripId) return std::nullopt;
    return Trip::find(*tripId);
}

// With kilometres and milliseconds, 1.5 over 60000 gives 0.000025. The finite check also turns
// NaN, or an overflow from a tiny duration, into 0, so neither reaches the stored row.
double RawLog::speedOver(double distance, double duration) {
    if (duration == 0.0) return 0.0;
    const double speed = distance / duration;
    return std::isfinite(speed) ? speed : 0.0;
}

// Overwrites whatever the row held, including the timestamp set by the constructor. Battery and
// version are not parameters: they are read here, at the moment of filling, even when the
// timestamp lies earlier. The trip link is left to insertInto().
void RawLog::fill(const std::string& type, const std::string& value, double latitude, double longitude, double speed,
                  double heading, double accuracy, double acceleration, double deceleration, double timestamp,
                  double distanceFromLastLocation, double timeFromLastPosition, double speedFromPosition) {
    this->type = type;
    this->value = value;
    this->latitude = latitude;
    this->longitude = longitude;
    this->heading = heading;
    this->speed = speed;
    this->accuracy = accuracy;
    acc_x = 0.0;
    acc_y = 0.0;
    acc_z = 0.0;
    this->acceleration = acceleration;
    this->deceleration = deceleration;
    this->timestamp = timestamp;
    this->distanceFromLastLocation = distanceFromLastLocation;
    this->speedFromPosition = speedFromPosition;
    this->timeFromLastPosition = timeFromLastPosition;
    battery = batteryLevel();
    auto service = RecordingService::shared();
    // With no recording service running the version is stored as empty text.
    sdk = service ? service->sdkVersion() : std::string();
}

// Makes two inserts that belong together, so it must run inside a transaction or savepoint that
// undoes the first when the second throws.
void RawLog::insertInto(tools::Database& db, RunningTrip& trip, const std::string& tripId) {
    static const std::string append = "INSERT INTO telemetry_trip_raw_logs (trip, position, raw_log) VALUES (?, ?, ?)";
    // Set before the row is written, because the trip id is one of its columns.
    this->tripId = tripId;
    // Bound straight from the fields: one row a fix, and no list of values copied for it.
    addOrUpdateRow(db);
    // Positions come from the kept trip, not from a query. It is taken after the row insert, so a
    // failure there uses none up.
    const int64_t position = trip.takeRawPosition();
    db.executeBound(append, [&](tools::SqlBinder& binder) {
        binder.text(1, tripId);
        binder.integer(2, position);
        binder.text(3, id());
    });
}

// prepare runs only when the trip is found, and before the new row takes its position, so it can
// read the trip's distance and duration. The definition can stay in this source file because the
// private template is called only from here.
template <class Prepare>
void RawLog::store(const std::string& tripId, Prepare&& prepare) {
    tools::Database* db = nullptr;
    try {
        db = &openStore();
    } catch (const std::exception& e) {
        log(std::string("Record object find error ") + e.what(), "find");
        // No store, no row: the line is dropped and the caller is not told.
        return;
    }
    try {
        // A transaction of its own, or, inside the caller's, a step that fails alone. The trip's
        // existence, times and list position come from what is kept of it: one insert and one
        // list entry per row.
        db->savepoint([&] {
            auto* trip = RunningTrip::find(*db, tripId);
            if (!trip) return;
            prepare(*trip);
            insertInto(*db, *trip, tripId);
        });
    } catch (const std::exception& e) {
        // The savepoint has undone the rows, but the kept trip may already have given out a
        // position, so it is told. The exception stops here, which lets a surrounding write such
        // as the one in Event::saveEventToDatabase() carry on.
        RunningTrip::changed();
        log(std::string("ERROR EVENT ADD ") + e.what(), kCreateFunction);
    }
}

void RawLog::create(const std::string& tripId, const std::string& type, const std::string& value, double latitude,
                    double longitude, double speed, double heading, double accuracy, double acceleration,
                    double deceleration, double timestamp, double distanceFromLastLocation,
                    double timeFromLastPosition, double speedFromPosition) {
    // Filled before the trip is looked up, unlike in the other methods, so the fields change even
    // when nothing is stored. A timestamp left at its default is stored as 0, not as the current
    // time.
    fill(type, value, latitude, longitude, speed, heading, accuracy, acceleration, deceleration, timestamp,
         distanceFromLastLocation, timeFromLastPosition, speedFromPosition);
    store(tripId, [](const RunningTrip&) {});
}

// Has no savepoint and no catch of its own: an exception passes to the caller, whose transaction
// covers both inserts. Unlike store(), it does not call RunningTrip::changed() on failure.
void RawLog::addLogIn(tools::Database& db, const std::string& tripId, const std::string& type,
                      const std::string& value) {
    auto* trip = RunningTrip::find(db, tripId);
    if (!trip) return;
    // The seven zeros run from latitude to deceleration; distance, time and speed from position
    // fall back to their default of 0.
    fill(type, value, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, tools::DateExtension::millesecond(platform::Date::now()));
    insertInto(db, *trip, tripId);
}

void RawLog::addLog(const std::string& tripId, const std::string& type, const std::string& value) {
    store(tripId, [&](const RunningTrip&) {
        fill(type, value, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, tools::DateExtension::millesecond(platform::Date::now()));
    });
}

void RawLog::addLocation(const std::string& tripId, const Location& location, const std::string& type,
                         const std::string& value) {
    store(tripId, [&](const RunningTrip& trip) {
        const double distance = trip.distance();
        const double duration = trip.duration();
        // The location's time is in seconds and the row's in milliseconds, so 1.5 becomes 1500.
        // Distance and duration come from the kept trip, not from the fix.
        fill(type, value, location.latitude, location.longitude, location.speed, location.course,
             location.horizontalAccuracy, 0.0, 0.0, location.timestamp * 1000.0, distance, duration,
             speedOver(distance, duration));
    });
}

// The type is the event's name, so an unknown code shows up as "INVALID CODE" and its number. The
// value is this row's own field, empty in the fresh RawLog that Event::saveEventToDatabase() uses.
// The event's hp goes into accuracy, and the time is the event's date, not the moment of writing.
void RawLog::addEvent(const std::string& tripId, const Event& event) {
    store(tripId, [&](const RunningTrip& trip) {
        const double distance = trip.distance();
        const double duration = trip.duration();
        fill(event.name(), value, event.latitude, event.longitude, event.speed, event.direction, event.hp,
             event.acceleration, event.deceleration, tools::DateExtension::millesecond(event.date), distance, duration,
             speedOver(distance, duration));
    });
}

std::string RawLog::batteryLevel() const { return tools::DeviceExtension::currentBatteyLevelPercentage(); }

// Four stored columns are left out: the trip id, distanceFromLastLocation, timeFromLastPosition
// and speedFromPosition. Key spelling mixes capitals and small letters, and writeDictionary() has
// to repeat it exactly.
std::map<std::string, std::string> RawLog::toDictionary() const {
    return {
        {"Type", type},
        {"Latitude", tools::NumberText::format(latitude)},
        {"Longitude", tools::NumberText::format(longitude)},
        {"Speed", tools::NumberText::format(speed)},
        {"Heading", tools::NumberText::format(heading)},
        {"TimeStamp", tools::NumberText::format(timestamp)},
        {"Accuracy", tools::NumberText::format(accuracy)},
        {"Acceleration", tools::NumberText::format(acceleration)},
        {"Deceleration", tools::NumberText::format(deceleration)},
        {"value", value},
        {"device", device},
        {"sdk", sdk},
        {"battery", battery},
        {"acc_x", tools::NumberText::format(acc_x)},
        {"acc_y", tools::NumberText::format(acc_y)},
        {"acc_z", tools::NumberText::format(acc_z)},
    };
}

void RawLog::writeDictionary(JsonWriter& writer, const tools::SqlRow& row) {
    // The same entries as toDictionary().
    static const std::vector<uploadDictionary::Entry> entries = [] {
        const auto& type = recordClass();
        const auto at = [&](const char* property) { return uploadDictionary::rowIndex(type, property); };
        // The std::map of toDictionary() orders keys by character code, capitals first, so "Type"
        // comes before "acc_x". Sorting once here spares each row that work.
        return uploadDictionary::sorted({
            {"Type", at("type"), uploadDictionary::plainText},
            {"Latitude", at("latitude"), uploadDictionary::realText},
            {"Longitude", at("longitude"), uploadDictionary::realText},
            {"Speed", at("speed"), uploadDictionary::realText},
            {"Heading", at("heading"), uploadDictionary::realText},
            {"TimeStamp", at("timestamp"), uploadDictionary::realText},
            {"Accuracy", at("accuracy"), uploadDictionary::realText},
            {"Acceleration", at("acceleration"), uploadDictionary::realText},
            {"Deceleration", at("deceleration"), uploadDictionary::realText},
            {"value", at("value"), uploadDictionary::plainText},
            {"device", at("device"), uploadDictionary::plainText},
            {"sdk", at("sdk"), uploadDictionary::plainText},
            {"battery", at("battery"), uploadDictionary::plainText},
            {"acc_x", at("acc_x"), uploadDictionary::realText},
            {"acc_y", at("acc_y"), uploadDictionary::realText},
            {"acc_z", at("acc_z"), uploadDictionary::realText},
        });
    }();
    uploadDictionary::write(writer, entries, row);
}

}  // namespace telemetry
