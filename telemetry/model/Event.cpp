/*
 * Fills trip events, saves them and turns them into upload dictionaries. One table of property
 * names and member pointers drives the stored columns, and the position in that table is the
 * column index used for reading, setting and binding. Saving runs in one write: the event row and
 * its list entry go in under a savepoint, then RawLog adds the matching raw row. Upload has two
 * routes, toDictionary() from a loaded event and writeDictionary() straight from a row, and their
 * entries have to be changed together.
 */
#include "telemetry/model/Event.h"

#include <array>
#include <utility>

#include "tools/extensions/DateExtension.h"
#include "tools/extensions/NumberText.h"
#include "telemetry/model/RawLog.h"
#include "telemetry/model/RunningTrip.h"
#include "telemetry/model/Trip.h"
#include "telemetry/model/UploadDictionary.h"
#include "tools/database/Database.h"
#include <nlohmann/json.hpp>

namespace telemetry {

namespace {

// The order here is the column order, and column(), setColumn() and bindColumn() index into it.
// The array size has to follow the list: one entry too many does not compile, one too few leaves a
// last pair with a null name. The property "trip" is held in the field tripId.
const std::array<std::pair<const char*, Record::Member<Event>>, 29>& eventMembers() {
    static const std::array<std::pair<const char*, Record::Member<Event>>, 29> all{{
        {"acceleration", &Event::acceleration},
        {"bv", &Event::bv},
        {"date", &Event::date},
        {"deceleration", &Event::deceleration},
        {"ev", &Event::ev},
        {"gpsFix", &Event::gpsFix},
        {"gt", &Event::gt},
        {"hd", &Event::hd},
        {"hp", &Event::hp},
        {"ids", &Event::ids},
        {"odometer", &Event::odometer},
        {"sv", &Event::sv},
        {"uid", &Event::uid},
        {"code", &Event::code},
        {"latitude", &Event::latitude},
        {"longitude", &Event::longitude},
        {"altitude", &Event::altitude},
        {"speed", &Event::speed},
        {"direction", &Event::direction},
        {"cq", &Event::cq},
        {"ph", &Event::ph},
        {"adc", &Event::adc},
        {"inio", &Event::inio},
        {"outio", &Event::outio},
        {"acc_x", &Event::acc_x},
        {"acc_y", &Event::acc_y},
        {"acc_z", &Event::acc_z},
        {"seq", &Event::seq},
        {"trip", &Event::tripId},
    }};
    return all;
}

}  // namespace

Event::Event() : date(platform::Date::now()) {}

// The values are assigned in the body because the base constructor runs before this class's fields
// are initialised, and their initialisers would overwrite anything set there. The date is now
// first, so one set by assign() wins.
Event::Event(const nlohmann::json& values) : Record(values), date(platform::Date::now()) { assign(values); }

const Record::Class& Event::recordClass() {
    // Built once, on first use. The columns must be complete before buildSql() is called.
    static const Class type = [] {
        Class made{"Event", "telemetry_event", {}};
        for (const auto& [name, member] : eventMembers()) made.columns.push_back({name, kindOf<Event>(member)});
        made.buildSql();
        return made;
    }();
    return type;
}

const Record::Class& Event::typeClass() const { return recordClass(); }

// at() throws std::out_of_range for an index of 29 or more, so a wrong column index never reads
// past the table.
tools::SqlValue Event::column(std::size_t index) const { return get(*this, eventMembers().at(index).second); }

void Event::setColumn(std::size_t index, const tools::SqlValue& value) { set(*this, eventMembers().at(index).second, value); }

void Event::bindColumn(std::size_t index, tools::SqlBinder& binder, int parameter) const {
    bind(*this, eventMembers().at(index).second, binder, parameter);
}

std::optional<Trip> Event::trip() const {
    if (!tripId) return std::nullopt;
    return Trip::find(*tripId);
}

// Code 6030 gives "movement_START"; a new event's code 0 matches no case and gives "INVALID CODE
// 0". RawLog::addEvent() stores this text as the raw row's type.
std::string Event::name() const {
    if (auto known = EventCodes::fromRawValue(code)) return EventCodes::name(*known);
    return "INVALID CODE " + std::to_string(code);
}

void Event::initialisation(const std::string& tripId, int64_t eventCode, const std::string& uid, platform::Date utcDate,
                           double latitude, double longitude, double altitude, double speed, double heading,
                           int64_t satellitesInView, double hdop, double batteryLevel, const std::string& cq,
                           double odometer, int64_t gpsFix, const std::string& gt, double acceleration,
                           double deceleration, const std::string& ph, const std::string& adc,
                           const std::string& inIO, const std::string& outIO) {
    // Only whether the trip is stored matters here: its kept state answers without reading its row.
    if (!Trip::isStored(tripId)) return;
    // Most parameters share a field's name and hide it, hence this->. Others land under another
    // name: heading in direction, satellitesInView in sv, hdop in hp, batteryLevel in bv. The
    // fields ev, hd, ids, seq and the three acc_ values are left as they were.
    this->uid = uid;
    this->code = eventCode;
    this->date = utcDate;
    this->latitude = latitude;
    this->longitude = longitude;
    this->altitude = altitude;
    this->speed = speed;
    this->direction = heading;
    this->sv = satellitesInView;
    this->hp = hdop;
    this->bv = batteryLevel;
    this->cq = cq;
    this->odometer = odometer;
    this->gpsFix = gpsFix;
    this->gt = gt;
    this->acceleration = acceleration;
    this->deceleration = deceleration;
    this->ph = ph;
    this->adc = adc;
    this->inio = inIO;
    this->outio = outIO;
    this->tripId = tripId;
}

// Works in two halves inside one write: event row plus list entry, then the raw row. The trip is
// taken from the argument; the event's own tripId, a stored column, is not set here but in
// initialisation().
void Event::saveEventToDatabase(const std::string& tripId) {
    tools::Database* db = nullptr;
    try {
        db = &openStore();
    } catch (const std::exception& e) {
        // Only logged, with db left null, so the branch below takes over.
        log(std::string("ERROR EVENT ADD ") + e.what(), "saveEventToDatabase");
    }
    if (!db) {
        RawLog().addEvent(tripId, *this);  // takes its own failure path
        return;
    }
    try {
        // The event and its raw row are one change: a crash never keeps one without the other.
        // Each half still fails on its own (logged and dropped) without losing the other.
        db->write([&] {
            // This catch sits inside the write on purpose: the savepoint undoes the event half
            // alone, and the raw row below is still written. If the exception left the lambda, the
            // raw row would be skipped too.
            try {
                db->savepoint([&] {
                    // Insert and append together: a reader sees the event only with its trip.
                    static const std::string append =
                        "INSERT INTO telemetry_trip_events (trip, position, event) VALUES (?, ?, ?)";
                    // Looked up inside the transaction that uses it. Without a stored trip the
                    // event half ends here with nothing written.
                    auto* trip = RunningTrip::find(*db, tripId);
                    if (!trip) return;
                    addOrUpdateRow(*db);
                    // Taken only after the event row is stored, so a failure in that insert uses
                    // up no position.
                    const int64_t position = trip->takeEventPosition();
                    db->executeBound(append, [&](tools::SqlBinder& binder) {
                        binder.text(1, tripId);
                        binder.integer(2, position);
                        binder.text(3, id());
                    });
                    // Told last, once both inserts have succeeded, so the kept trip does not count
                    // an event whose row failed.
                    trip->eventAdded(*this);
                });
            } catch (const std::exception& e) {
                // The kept trip may already have handed out a position for an entry that was just
                // undone, so it has to hear of the failure.
                RunningTrip::changed();
                log(std::string("ERROR EVENT ADD ") + e.what(), "saveEventToDatabase");
            }
            // Opens its own savepoint within this write and logs its own database failures, so a
            // lost raw row does not take the event with it.
            RawLog().addEvent(tripId, *this);
        });
    } catch (const std::exception& e) {
        // Reached when the write itself fails, for instance at commit. Both halves may have
        // advanced the kept trip by then, although nothing was stored.
        RunningTrip::changed();
        log(std::string("ERROR EVENT ADD ") + e.what(), "saveEventToDatabase");
    }
}

// EV carries code, not the field ev, and HD carries direction, not the field hd; HEADING repeats
// the same direction. The one date is split into D for the day and T for the time.
std::map<std::string, std::string> Event::toDictionary() const {
    return {
        {"AL", tools::NumberText::format(altitude)},
        {"LN", tools::NumberText::format(longitude)},
        {"BV", tools::NumberText::format(bv)},
        {"EV", std::to_string(code)},
        {"GT", gt},
        {"UID", uid},
        {"AC", tools::NumberText::format(acceleration)},
        {"LT", tools::NumberText::format(latitude)},
        {"HD", tools::NumberText::format(direction)},
        {"D", tools::DateExtension::short_(date)},
        {"T", tools::DateExtension::time(date)},
        {"SP", tools::NumberText::format(speed)},
        {"DC", tools::NumberText::format(deceleration)},
        {"GS", std::to_string(gpsFix)},
        {"MI", tools::NumberText::format(odometer)},
        {"SV", std::to_string(sv)},
        {"HP", tools::NumberText::format(hp)},
        {"HEADING", tools::NumberText::format(direction)},
    };
}

namespace {

// These two adapt the date column to the function shape an upload entry takes. Both read the same
// real number, which is the value a Date is built from.
std::string dayText(const tools::SqlRow& row, std::size_t at) {
    return tools::DateExtension::short_(platform::Date{row.real(at)});
}
std::string timeText(const tools::SqlRow& row, std::size_t at) {
    return tools::DateExtension::time(platform::Date{row.real(at)});
}

}  // namespace

void Event::writeDictionary(JsonWriter& writer, const tools::SqlRow& row) {
    // The same entries as toDictionary().
    static const std::vector<uploadDictionary::Entry> entries = [] {
        const auto& type = recordClass();
        // Turns a property name into its place in the row. The entries are static, so these
        // lookups happen once and not for each uploaded event.
        const auto at = [&](const char* property) { return uploadDictionary::rowIndex(type, property); };
        // toDictionary() returns a std::map, which iterates in key order, so the entries are put
        // in order here and can be listed freely.
        return uploadDictionary::sorted({
            {"AL", at("altitude"), uploadDictionary::realText},
            {"LN", at("longitude"), uploadDictionary::realText},
            {"BV", at("bv"), uploadDictionary::realText},
            {"EV", at("code"), uploadDictionary::integerText},
            {"GT", at("gt"), uploadDictionary::plainText},
            {"UID", at("uid"), uploadDictionary::plainText},
            {"AC", at("acceleration"), uploadDictionary::realText},
            {"LT", at("latitude"), uploadDictionary::realText},
            {"HD", at("direction"), uploadDictionary::realText},
            {"D", at("date"), dayText},
            {"T", at("date"), timeText},
            {"SP", at("speed"), uploadDictionary::realText},
            {"DC", at("deceleration"), uploadDictionary::realText},
            {"GS", at("gpsFix"), uploadDictionary::integerText},
            {"MI", at("odometer"), uploadDictionary::realText},
            {"SV", at("sv"), uploadDictionary::integerText},
            {"HP", at("hp"), uploadDictionary::realText},
            {"HEADING", at("direction"), uploadDictionary::realText},
        });
    }();
    uploadDictionary::write(writer, entries, row);
}

// Reads the code without loading the whole event; the row must have the column order of
// selectSql().
int64_t Event::codeOf(const tools::SqlRow& row) {
    static const std::size_t at = uploadDictionary::rowIndex(recordClass(), "code");
    return row.integer(at);
}

}  // namespace telemetry
