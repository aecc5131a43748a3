/*
 * Checks the event record from its numeric code to its stored row. EventCodes turns numbers into
 * named cases and back; Event fills itself for a stored trip, produces the text dictionary that is
 * uploaded, and saves itself at the end of that trip's list together with a raw row. The trip has
 * to be stored first: for an unknown id, filling and saving leave everything as it was. Dates are
 * written in UTC, and the tests build their expected times without the local zone.
 */
#include <ctime>

#include <gtest/gtest.h>

#include "telemetry/model/EventCode.h"
#include "telemetry/tests/StoreFixture.h"
#include <nlohmann/json.hpp>

namespace telemetry {
namespace {

using testing::StoreFixture;

class EventRecord : public StoreFixture {};

// std::tm counts years from 1900 and months from 0, so June 2021 becomes 121 and 5. timegm reads
// the parts as UTC, where mktime would apply the local zone and spoil the zone test below.
double utcSeconds(int year, int month, int day, int hour, int minute) {
    std::tm parts{};
    parts.tm_year = year - 1900;
    parts.tm_mon = month - 1;
    parts.tm_mday = day;
    parts.tm_hour = hour;
    parts.tm_min = minute;
    return static_cast<double>(timegm(&parts));
}

TEST(EventCodes, ConvertExactlyTheirNumbers) {
    struct Case {
        int64_t number;
        std::optional<EventCode> expected;
        const char* name;
    };
    // The first five numbers must convert both ways. The others have no case and must give
    // nullopt: neither a neighbouring code nor the number with its sign dropped is accepted.
    const Case cases[] = {
        {9004, EventCode::trip_STOPPED, "trip_STOPPED"},
        {7002, EventCode::DISTRACTION_STOP, "DISTRACTION_STOP"},
        {6030, EventCode::movement_START, "movement_START"},
        {9902, EventCode::background_MODE_DISABLED, "background_MODE_DISABLED"},
        {4099, EventCode::heartbeat_FASTEST_SPEED_EVENT, "heartbeat_FASTEST_SPEED_EVENT"},
        {6002, std::nullopt, ""},
        {4003, std::nullopt, ""},
        {0, std::nullopt, ""},
        {-6030, std::nullopt, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(EventCodes::fromRawValue(c.number), c.expected) << c.number;
        // Name and number can be asked only of a real case, so the empty names in the table are
        // never compared.
        if (c.expected) {
            EXPECT_EQ(EventCodes::name(*c.expected), c.name);
            EXPECT_EQ(EventCodes::rawValue(*c.expected), c.number);
        }
    }
}

TEST_F(EventRecord, AFreshEventUploadsItsDefaults) {
    // The clock is set first because a new event takes its date from it. The 9.75 seconds show
    // that the time is cut, not rounded: T is 08:05:09.
    env.clock().set(utcSeconds(2021, 6, 15, 8, 5) + 9.75);
    const Event event;
    const auto dictionary = event.toDictionary();
    // The whole map is compared, so a new key has to be added here too. Fields kept as doubles are
    // written with a decimal, whole-number fields without, and empty texts are sent as empty
    // strings and not left out.
    const std::map<std::string, std::string> expected{
        {"AL", "-1000.0"}, {"LN", "-1000.0"}, {"LT", "-1000.0"}, {"BV", "0.0"},      {"AC", "0.0"},
        {"DC", "0.0"},     {"SP", "0.0"},     {"MI", "0.0"},     {"HP", "0.0"},      {"HD", "0.0"},
        {"HEADING", "0.0"}, {"EV", "0"},      {"GS", "0"},       {"SV", "0"},        {"GT", ""},
        {"UID", ""},       {"D", "2021/06/15"}, {"T", "08:05:09"},
    };
    EXPECT_EQ(dictionary, expected);
    EXPECT_EQ(event.name(), "INVALID CODE 0");
    EXPECT_FALSE(event.cq);
    EXPECT_FALSE(event.tripId);
}

TEST_F(EventRecord, NameFollowsTheCode) {
    Event event;
    event.setEventCode(6030);
    EXPECT_EQ(event.name(), "movement_START");
    event.setEventCode(4003);
    EXPECT_EQ(event.name(), "INVALID CODE 4003");
    EXPECT_EQ(event.toDictionary().at("EV"), "4003") << "a code without a case is uploaded unchanged";
    // The sign is kept in the name, so an odd number can be recognised exactly as it came in.
    event.setEventCode(-7);
    EXPECT_EQ(event.name(), "INVALID CODE -7");
}

TEST_F(EventRecord, DateAndTimeAreUtcWhateverTheLocalZone) {
    platform::Clock::setTimeZone("XXX-1");  // one hour ahead of UTC
    struct Case {
        const char* what;
        double utc;
        const char* day;
        const char* time;
    };
    // The second case is the one that catches local formatting, which would give 2020/03/02 at
    // 00:30:00.
    const Case cases[] = {
        {"23:30 local on 1 March", utcSeconds(2020, 3, 1, 22, 30), "2020/03/01", "22:30:00"},
        {"00:30 local on 2 March is still 1 March in UTC", utcSeconds(2020, 3, 1, 23, 30), "2020/03/01", "23:30:00"},
        {"00:30 UTC on 2 March", utcSeconds(2020, 3, 2, 0, 30), "2020/03/02", "00:30:00"},
    };
    // A stored trip is needed even though only dates are checked: without one, initialisation
    // would leave the event's own default date in place.
    const auto tripId = storedTrip();
    for (const auto& c : cases) {
        Event event;
        event.initialisation(tripId, 6030, "U", platform::Date{c.utc}, 1, 2, 3, 4, 5, 6, 7, 8, "0", 9, 1, "", 0, 0, "0", "0", "", "");
        EXPECT_EQ(event.toDictionary().at("D"), c.day) << c.what;
        EXPECT_EQ(event.toDictionary().at("T"), c.time) << c.what;
    }
}

TEST_F(EventRecord, InitialisationFillsEveryFieldForAStoredTrip) {
    const auto tripId = storedTrip();
    Event event;
    // The arguments go by position, and neighbours of the same type can be swapped without a
    // compile error. Speed 100.0 and heading 270.0 differ so that the checks below can tell them
    // apart.
    event.initialisation(tripId, 6006, "DEVICE", platform::Date{1600000000.5}, 45.25, 9.5, -1000.0, 100.0, 270.0, 9, 1.2, 0.55, "0",
                         12.5, 1, "gt", 11.0, 2.0, "ph", "adc", "in", "out");
    EXPECT_EQ(event.code, 6006);
    EXPECT_EQ(event.uid, "DEVICE");
    EXPECT_DOUBLE_EQ(event.date.secondsSince1970, 1600000000.5);
    EXPECT_EQ(event.sv, 9);
    EXPECT_EQ(event.cq, "0");
    EXPECT_EQ(event.inio, "in");
    EXPECT_EQ(event.outio, "out");
    EXPECT_EQ(event.tripId, tripId);
    EXPECT_EQ(event.ev, 0) << "ev, hd and ids are never written";

    const auto dictionary = event.toDictionary();
    EXPECT_EQ(dictionary.at("SP"), "100.0");
    EXPECT_EQ(dictionary.at("AL"), "-1000.0") << "NOT_SET is uploaded like any number";
    // Both HD and HEADING carry the heading, although the record's own hd field is not written.
    EXPECT_EQ(dictionary.at("HD"), "270.0");
    EXPECT_EQ(dictionary.at("HEADING"), dictionary.at("HD"));
    EXPECT_EQ(dictionary.at("LT"), "45.25");
    EXPECT_EQ(dictionary.at("HP"), "1.2");
    EXPECT_EQ(dictionary.at("MI"), "12.5");
    EXPECT_EQ(dictionary.at("GS"), "1");
    EXPECT_EQ(dictionary.size(), 18u);
}

TEST_F(EventRecord, AnEventForNoStoredTripStaysUnfilledAndUnstored) {
    Event event;
    // No trip has the id "-1". The call returns with the event untouched, so the code stays 0 and
    // the position keeps its unset marker, even though real values were passed.
    event.initialisation("-1", 6030, "U", platform::Date{1.0}, 45.0, 9.0, 1.0, 1.0, 1.0, 1, 1.0, 1.0, "0", 1.0, 1, "", 0, 0, "0", "0",
                         "", "");
    EXPECT_EQ(event.code, 0);
    EXPECT_DOUBLE_EQ(event.latitude, Event::NOT_SET);
    EXPECT_DOUBLE_EQ(event.longitude, Event::NOT_SET);
    EXPECT_DOUBLE_EQ(event.altitude, Event::NOT_SET);
    EXPECT_FALSE(event.tripId);

    // Saving looks for the trip again and writes neither an event nor a raw row, so no record
    // without a trip is left behind.
    event.saveEventToDatabase("-1");
    EXPECT_EQ(Record::count<Event>(), 0);
    EXPECT_EQ(Record::count<RawLog>(), 0) << "the raw-row step finds no trip either";
    EXPECT_TRUE(service->lines.empty());
}

TEST_F(EventRecord, SavingAppendsAtTheEndOfItsTripsListWithItsRawRow) {
    const auto tripId = storedTrip();
    const auto otherId = storedTrip();
    std::vector<std::string> saved;
    // Saves alternate between two trips, so a list that took in the other trip's events, or lost
    // the order of saving, would not match.
    for (int i = 0; i < 4; ++i) {
        saved.push_back(savedEvent(tripId, 6001, 45.0 + i, 9.0).id());
        savedEvent(otherId, 6001, 1.0, 1.0);
    }
    const auto trip = Trip::find(tripId);
    std::vector<std::string> listed;
    for (const auto& event : trip->events()) listed.push_back(event.id());
    EXPECT_EQ(listed, saved);

    const auto stored = trip->events().back();
    // The last of the four was saved with latitude 45.0 + 3.
    EXPECT_DOUBLE_EQ(stored.latitude, 48.0);
    EXPECT_EQ(stored.gt, "GT");
    EXPECT_EQ(stored.cq, "0");
    EXPECT_EQ(stored.tripId, tripId);

    const auto rows = trip->rawLogs();
    // Eight events were saved in all, but this trip's raw rows number four: the rows, too, are
    // kept with their own trip.
    ASSERT_EQ(rows.size(), 4u) << "every saved event writes one raw row";
    // The raw row's type is the name of the event's code, here 6001.
    EXPECT_EQ(rows.front().type, "heading_CHANGE");
    EXPECT_TRUE(service->lines.empty());
}

}  // namespace
}  // namespace telemetry
