/*
 * Exercises the stored records end to end: how they get their ids, how they are saved, looked up,
 * changed and removed, and how they become upload text. Most store tests save through one object
 * and read back through a new lookup, so the assertions speak about the stored row and not about
 * what is still in memory. The fixture's service collects log lines, which lets a test tell a
 * quiet "nothing found" from a logged failure. The encoding tests run the pipeline backwards, from
 * Base64 through gunzip to JSON, and compare the result with toJson. The migration tests at the
 * end skip the store fixture, because they run the migrations themselves.
 */
#include <filesystem>
#include <regex>
#include <set>

#include <gtest/gtest.h>

#include "platform/foundation/Console.h"
#include "platform/foundation/DataDirectory.h"
#include "tools/extensions/Base64.h"
#include "telemetry/model/RealmMigrations.h"
#include "telemetry/tests/Gunzip.h"
#include "telemetry/tests/StoreFixture.h"
#include "tools/database/Database.h"
#include "tools/database/SchemaRegistry.h"
#include <nlohmann/json.hpp>

namespace telemetry {
namespace {

using testing::gunzip;
using testing::StoreFixture;

class RecordStore : public StoreFixture {};

TEST_F(RecordStore, NewIdsAreUpperCaseVersionFourUuids) {
    // The literal 4 fixes the UUID version and [89AB] its variant; a lower-case digit fails the
    // match too, so ids can be compared as plain text.
    const std::regex canonical("^[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}$");
    std::set<std::string> seen;
    for (int i = 0; i < 1000; ++i) {
        // The id exists as soon as the object is built; nothing is saved in this loop.
        Event event;
        ASSERT_TRUE(std::regex_match(event.id(), canonical)) << event.id();
        seen.insert(event.id());
    }
    EXPECT_EQ(seen.size(), 1000u) << "no two records share an id";

    // Building from JSON takes over the given id instead of making one, and passes over an unknown
    // key. Text for the numeric sendStatus is dropped without an exception, so the field keeps its
    // default of 0.
    Trip given(nlohmann::json{{"id", "GIVEN-ID"}, {"tripType", "7"}, {"noSuchProperty", 1}, {"sendStatus", "x"}});
    EXPECT_EQ(given.id(), "GIVEN-ID");
    EXPECT_EQ(given.tripType, "7");
    EXPECT_EQ(given.sendStatus, 0) << "a value of the wrong type is left out";
}

TEST_F(RecordStore, FindAnswersTheStoredRecordOrNothingWithoutLogging) {
    Trip trip;
    trip.tripType = "3";
    trip.saveInDatabase();

    // The lookup fills a new object, so the "3" read here has been through the store.
    auto found = Trip::find(trip.id());
    ASSERT_TRUE(found);
    EXPECT_EQ(found->tripType, "3");
    EXPECT_DOUBLE_EQ(found->startTime, trip.startTime);

    EXPECT_FALSE(Trip::find("00000000-0000-4000-8000-000000000000"));
    // Lookups are made per class: the same id finds the trip but no event.
    EXPECT_FALSE(Record::find<Event>(trip.id())) << "a trip's id names no event";
    EXPECT_TRUE(service->lines.empty());
}

TEST_F(RecordStore, SavingAnIdTwiceIsALoggedFailure) {
    Trip trip;
    trip.saveInDatabase();
    // Saving inserts and does not overwrite. The second call meets the id already stored, logs the
    // error without throwing, and leaves the count at 1. Stored records are changed through
    // setWhenTheObjectIsPersistent instead.
    trip.saveInDatabase();
    EXPECT_TRUE(service->logged("ERROR EVENT ADD "));
    EXPECT_EQ(Trip::count(), 1);
}

TEST_F(RecordStore, FindByTakesAPropertyOfTheClassAndABoundValue) {
    Trip first;
    first.tripType = "2";
    first.saveInDatabase();
    Trip second;
    second.tripType = "2";
    second.saveInDatabase();

    auto found = Record::find_by<Trip>("tripType", "2");
    ASSERT_TRUE(found);
    EXPECT_EQ(found->id(), first.id()) << "the first match in store order";
    // Pasted into the query, this text would turn the condition true for both trips. As a bound
    // value it is compared whole with tripType, and no trip holds it.
    EXPECT_FALSE(Record::find_by<Trip>("tripType", "2' OR '1'='1")) << "the value is data, never query text";
    // The key "id" is accepted for a lookup, although the property setter refuses it further down.
    EXPECT_EQ(Record::find_by<Trip>("id", second.id())->id(), second.id());

    // SQL can bind values but not column names, so the name has to be checked against the class's
    // properties before a query is built from it.
    EXPECT_FALSE(Record::find_by<Trip>("tripType = '2' OR 1", "2"));
    EXPECT_TRUE(service->logged("No stored property")) << "an unknown property is refused, not queried";
}

TEST_F(RecordStore, RemoveAnswersWhetherItDeletedAndLeavesListedRecordsStored) {
    const auto tripId = storedTrip();
    Trip::start(tripId);
    auto event = savedEvent(tripId, 6030, 45.0, 9.0);
    // These two checks establish the starting point, one event and two raw rows, without which the
    // checks after the removal would prove nothing.
    ASSERT_EQ(Trip::find(tripId)->events().size(), 1u);
    ASSERT_EQ(Trip::find(tripId)->rawLogs().size(), 2u);

    // Drops what the preparation may have logged, so the next check covers the removal of the
    // unknown id alone.
    service->lines.clear();
    EXPECT_FALSE(Record::remove("not-stored", Trip::recordClass()));
    EXPECT_TRUE(service->lines.empty()) << "an unknown id is no failure";

    // Removing a trip does not cascade. Its own row and its list entries go, while the events and
    // raw rows stay in their tables with an empty tripId. Code that wants those gone has to remove
    // them itself.
    EXPECT_TRUE(Record::remove(tripId, Trip::recordClass()));
    EXPECT_FALSE(Trip::find(tripId));
    EXPECT_FALSE(Record::remove(tripId, Trip::recordClass())) << "gone after the first removal";

    auto stillThere = Record::find<Event>(event.id());
    ASSERT_TRUE(stillThere) << "a removed trip's events stay stored";
    EXPECT_FALSE(stillThere->tripId) << "with their link cleared";
    const auto rows = Record::all<RawLog>();
    ASSERT_EQ(rows.size(), 2u) << "and so do its raw rows";
    for (const auto& row : rows) EXPECT_FALSE(row.tripId);
    EXPECT_EQ(Record::count<Event>(), 1);

    // The list tables are asked directly, since the trip that would answer events() and rawLogs()
    // no longer exists.
    auto& db = tools::Database::current();
    EXPECT_EQ(db.queryOne("SELECT COUNT(*) FROM telemetry_trip_events")->integer(0), 0) << "its list entries went";
    EXPECT_EQ(db.queryOne("SELECT COUNT(*) FROM telemetry_trip_raw_logs")->integer(0), 0);
}

TEST_F(RecordStore, SetWhenTheObjectIsPersistentChangesOneStoredProperty) {
    const auto tripId = storedTrip();

    // The four calls cover text, integer, boolean and floating point, each passed in the type of
    // its property. They are read back together, which also shows that a later call leaves the
    // earlier changes alone.
    Record::setWhenTheObjectIsPersistent("tripType", "9", Trip::recordClass(), tripId);
    Record::setWhenTheObjectIsPersistent("sendStatus", 3, Trip::recordClass(), tripId);
    Record::setWhenTheObjectIsPersistent("sendToServerStatus", true, Trip::recordClass(), tripId);
    Record::setWhenTheObjectIsPersistent("endTime", 1234.5, Trip::recordClass(), tripId);
    auto trip = Trip::find(tripId);
    EXPECT_EQ(trip->tripType, "9");
    EXPECT_EQ(trip->sendStatus, 3);
    EXPECT_TRUE(trip->sendToServerStatus);
    EXPECT_DOUBLE_EQ(trip->endTime, 1234.5);
    EXPECT_TRUE(service->lines.empty());

    // The setter updates and never inserts: with an unknown id the count stays at 1.
    Record::setWhenTheObjectIsPersistent("tripType", "5", Trip::recordClass(), "not-stored");
    EXPECT_TRUE(service->lines.empty()) << "an unknown id changes nothing and logs nothing";
    EXPECT_EQ(Record::count<Trip>(), 1);

    struct Case {
        const char* what;
        const char* key;
        nlohmann::json value;
    };
    // Types must match exactly, with no conversion: the text "3" is refused for a number and 4 is
    // refused for text. As sendStatus already holds 3, it is the log line that shows the refusal
    // of "3".
    const Case refused[] = {
        {"a name that is no stored property", "tripType = 1; DROP TABLE telemetry_trip; --", "1"},
        {"the primary key is not a settable property", "id", "OTHER"},
        {"text into a number", "sendStatus", "3"},
        {"a number into text", "tripType", 4},
        {"null into text", "user_id", nullptr},
    };
    for (const auto& c : refused) {
        // Emptied for each case, so a count of exactly one belongs to this refusal.
        service->lines.clear();
        Record::setWhenTheObjectIsPersistent(c.key, c.value, Trip::recordClass(), tripId);
        EXPECT_EQ(service->lines.size(), 1u) << c.what << ": the refusal is logged";
        auto after = Trip::find(tripId);
        ASSERT_TRUE(after) << c.what;
        EXPECT_EQ(after->tripType, "9") << c.what;
        EXPECT_EQ(after->sendStatus, 3) << c.what;
        // A trip saved without a user holds "-1" here, and the refused null must leave that in
        // place.
        EXPECT_EQ(after->user_id, "-1") << c.what;
    }
}

TEST_F(RecordStore, AllListsInStoreOrder) {
    std::vector<std::string> ids;
    for (int i = 0; i < 5; ++i) ids.push_back(storedTrip());
    std::vector<std::string> listed;
    for (const auto& trip : Trip::all()) listed.push_back(trip.id());
    // Store order is the order of saving. The ids are random, so a list sorted by id would not be
    // expected to match.
    EXPECT_EQ(listed, ids);
    EXPECT_EQ(Trip::count(), 5);
    // An empty table counts 0, which callers can tell from the -1 of a store that fails to open.
    EXPECT_EQ(Record::count<RawLog>(), 0);
}

TEST_F(RecordStore, AStoreThatCannotBeOpenedAnswersEmptyAndNegative) {
    // A directory where the database file should be: SQLite cannot open it.
    std::filesystem::create_directories(platform::DataDirectory::database());
    // Makes the next call open the path afresh instead of going on with a connection made earlier.
    tools::Database::resetConnections();

    // Failed reads do not throw: a count becomes -1, a list is empty and a lookup finds nothing.
    // Apart from the count, the answers look like those of an empty store, so the log is what
    // tells the two apart.
    EXPECT_EQ(Trip::count(), -1);
    EXPECT_TRUE(Trip::all().empty());
    EXPECT_FALSE(Trip::find("any"));
    EXPECT_FALSE(Trip::nextToTransmit());
    EXPECT_FALSE(Record::remove("any", Trip::recordClass()));
    EXPECT_TRUE(service->logged("Record object find error "));

    Trip trip;
    trip.saveInDatabase();
    EXPECT_TRUE(service->logged("ERROR EVENT ADD "));
}

TEST_F(RecordStore, EncodeObjectIsBase64OfGzipOfPrettyJson) {
    // The rows gather what a hand-written serializer can get wrong: empty containers, null,
    // control characters, non-ASCII text and extreme numbers. 18446744073709551615 is the largest
    // unsigned 64-bit value and would lose digits if it passed through a double.
    const nlohmann::json rows = nlohmann::json::array({
        {{"first", std::string(200000, 'y')}},  // the text leaves for the compressor in pieces
        {{"Type", "raw"}, {"Latitude", "45.5"}, {"value", "é ü"}},
        {{"Type", "STOP_TRIP"}, {"nested", {{"list", {1, 2.5, "three"}}}}},
        {{"empty", nlohmann::json::object()}, {"none", nlohmann::json::array()}, {"null", nullptr}},
        {{"escaped \"key\"", "tab\tquote\"back\\slash\x01"}, {"flags", {true, false}}},
        {{"numbers", {-7, 18446744073709551615u, 1700000000000.0, 1e-7, -1000.0}}},
        {{"long", std::string(300000, 'x')}},  // more than one compressed chunk
    });
    Trip trip;
    auto json = trip.toJson(rows);
    ASSERT_TRUE(json);
    // Compared as text, not as parsed values, so indentation, key order and number format count as
    // well.
    EXPECT_EQ(*json, rows.dump(2)) << "the library's pretty layout";
    EXPECT_EQ(nlohmann::json::parse(*json), rows);

    auto encoded = trip.encodeObject(rows);
    ASSERT_TRUE(encoded);
    EXPECT_EQ(encoded->find_first_of("\r\n"), std::string::npos) << "no line breaks in the Base64 text";
    const auto text = gunzip(tools::Base64::decode(*encoded).value());
    EXPECT_EQ(text, *json);
    EXPECT_EQ(nlohmann::json::parse(text), rows);
    EXPECT_FALSE(service->logged("STOP_TRIP")) << "the encoded data never reaches the log";
}

TEST_F(RecordStore, AValueWithoutJsonFormIsAFailureNotText) {
    struct Case {
        const char* what;
        nlohmann::json value;
    };
    // The JSON library's own dump writes infinity and NaN as null and by default throws on invalid
    // UTF-8. Here all three cases must end in an empty result, with neither a silent null nor an
    // exception.
    const Case cases[] = {
        {"invalid UTF-8", nlohmann::json::array({std::string("\xff\xfe")})},
        {"a non-finite number", nlohmann::json{{"speed", std::numeric_limits<double>::infinity()}}},
        {"not a number", nlohmann::json::array({std::nan("")})},
    };
    Trip trip;
    for (const auto& c : cases) {
        EXPECT_FALSE(trip.toJson(c.value)) << c.what;
        EXPECT_FALSE(trip.encodeObject(c.value)) << c.what;
    }
}

// The upload writes its text piece by piece: it must be the text a tree of the same value gives.
void feed(Record::JsonWriter& writer, const nlohmann::json& value) {
    // Walks the tree and makes the matching writer calls, recursing into containers. An object's
    // keys come out in the library's sorted order, the same order that toJson's text has.
    if (value.is_object()) {
        writer.beginObject();
        for (auto it = value.begin(); it != value.end(); ++it) {
            writer.key(it.key());
            feed(writer, it.value());
        }
        writer.endObject();
    } else if (value.is_array()) {
        writer.beginArray();
        for (const auto& item : value) feed(writer, item);
        writer.endArray();
    } else if (value.is_boolean()) {
        writer.boolean(value.get<bool>());
    } else if (value.is_number()) {
        // Every number goes through as a double, so an integer would lose its integer form on the
        // way. The values fed below therefore hold floating-point numbers only.
        writer.number(value.get<double>());
    } else {
        // Takes text only: a null would also land here, and get<std::string>() would throw on it.
        writer.string(value.get<std::string>());
    }
}

TEST_F(RecordStore, TextWrittenPieceByPieceIsTheTextOfTheTree) {
    const nlohmann::json values[] = {
        nlohmann::json::object(),
        nlohmann::json::array(),
        nlohmann::json::array({nlohmann::json::object(), nlohmann::json::array(), "x"}),
        {{"SDK", "1.0"},
         {"end", 1700000000123.5},
         {"events", {{{"AC", "0.0"}, {"UID", "tab\tquote\"é"}}, {{"EV", "2"}}}},
         {"incomplete_trip", true},
         {"long", std::string(200000, 'y')},
         {"nested", {{"empty", nlohmann::json::object()}, {"list", {-1000.0, 1e-7, false}}}}},
    };
    Trip trip;
    for (const auto& value : values) {
        // encodeWith lends the writer to the callback and returns the finished Base64 text. The
        // reference is toJson of the same value, so both routes must agree to the byte.
        auto written = trip.encodeWith([&](Record::JsonWriter& writer) { feed(writer, value); });
        ASSERT_TRUE(written) << value.dump();
        EXPECT_EQ(gunzip(tools::Base64::decode(*written).value()), trip.toJson(value).value());
    }

    struct Case {
        const char* what;
        std::function<void(Record::JsonWriter&)> write;
    };
    // A failure may come from the value written or from the callback itself; each has to give an
    // empty result.
    const Case failures[] = {
        {"invalid UTF-8", [](Record::JsonWriter& w) {
             w.beginArray();
             w.string("\xff\xfe");
             w.endArray();
         }},
        {"a non-finite number", [](Record::JsonWriter& w) { w.number(std::numeric_limits<double>::infinity()); }},
        {"a row that cannot be read", [](Record::JsonWriter& w) {
             // The array is still open when the exception leaves the callback. encodeWith must
             // catch it and give back nothing, not the half-written text.
             w.beginArray();
             throw tools::DatabaseError("disk I/O error");
         }},
    };
    for (const auto& c : failures) EXPECT_FALSE(trip.encodeWith(c.write)) << c.what;
}

TEST_F(RecordStore, PropertyNamesAreTheClassesOwnStoredProperties) {
    // The vectors are compared in order and by exact spelling, so adding, renaming or moving a
    // stored property shows up here.
    EXPECT_EQ(Trip().propertyNames(),
              (std::vector<std::string>{"uuid", "user_id", "server_id", "endTime", "startTime", "noAccuracyLocations",
                                        "inacurrateLocations", "incompleteLocations", "sendToServerStatus",
                                        "sendStatus", "tripType"}));
    EXPECT_EQ(Event().propertyNames().size(), 29u);
    EXPECT_EQ(RawLog().propertyNames().size(), 20u);
    // The base class contributes no names of its own.
    EXPECT_TRUE(Record().propertyNames().empty());
}

TEST(RealmMigrationsRun, RegistersTelemetryOnceAndOpeningAgainChangesNothing) {
    platform::TestEnvironment env;
    // The capture has to be in place before the run, or the opening message would be missed.
    platform::Console::Capture console;
    RealmMigrations().run();
    EXPECT_TRUE(console.contains("Running the TelemetryService Realm database migrations ..."));
    EXPECT_FALSE(console.contains("Failed to migrate"));

    auto& db = tools::Database::current();
    EXPECT_EQ(tools::SchemaRegistry::version(db, RealmMigrations::library), 1);
    RealmMigrations().run();
    // Closing the connections makes the version below come from the file on disk rather than from
    // an open connection.
    tools::Database::resetConnections();
    auto& again = tools::Database::current();
    EXPECT_EQ(tools::SchemaRegistry::version(again, RealmMigrations::library), 1) << "no step runs twice";
    EXPECT_EQ(again.query("SELECT name FROM sqlite_master WHERE name LIKE 'telemetry_%' AND type = 'table'").size(), 5u);
}

TEST(RealmMigrationsRun, AFileThatCannotBeOpenedIsReportedOnTheConsole) {
    platform::TestEnvironment env;
    // A directory takes the database file's place, so opening fails. The run must report that on
    // the console and return, not throw.
    std::filesystem::create_directories(platform::DataDirectory::database());
    platform::Console::Capture console;
    RealmMigrations().run();
    EXPECT_TRUE(console.contains("Failed to migrate Realm with error "));
}

}  // namespace
}  // namespace telemetry
