// What a run tells of the records its store could not keep or read, in a user's words.
#include <map>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/entry/Outbox.h"
#include "app/entry/RunProgress.h"
#include "app/entry/StoreCheck.h"
#include "platform/testing/TestEnvironment.h"
#include "tools/database/Database.h"
#include "tools/database/DatabaseError.h"

namespace app {
namespace {

TEST(StoreCheckText, NamesWhatWasLostInAUsersWordsAndLeavesBookkeepingOut) {
    using Counts = std::map<std::string, int64_t>;
    struct Case {
        const char* what;
        Counts writes, reads;
        std::string expected;
    };
    const Case cases[] = {
        {"one row alone", {{"telemetry_event", 1}}, {}, "1 record not stored (1 trip event)"},
        {"a record and its list entry are one record; a schema version is none",
         {{"telemetry_event", 2}, {"telemetry_trip_events", 2}, {"schema_version", 5}, {"telemetry_raw_log", 1},
          {"RealmDebugInfo", 1}},
         {},
         "4 records not stored (2 trip events, 1 raw position, 1 diagnostics record)"},
        {"bookkeeping alone tells nothing here", {{"schema_version", 1}}, {}, ""},
        {"a table no library names", {{"elsewhere", 1}}, {}, "1 record not stored (1 other record)"},
        {"reads of a record and of its list merged",
         {},
         {{"telemetry_trip_raw_logs", 3}, {"telemetry_raw_log", 1}, {"telemetry_trip", 2}},
         "6 reads refused by a damaged store (trips 2, raw positions 4)"},
        {"one read", {}, {{"RealmEncryptedEntity", 1}}, "1 read refused by a damaged store (tag log records 1)"},
        {"both",
         {{"RealmEncryptedEntity", 3}},
         {{"telemetry_event", 1}},
         "3 records not stored (3 tag log records); 1 read refused by a damaged store (trip events 1)"},
        {"nothing", {}, {}, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(StoreCheck::notStoredText(c.writes, c.reads), c.expected) << c.what;
}

TEST(WaitingText, CountsWhatWaitsByKindAndAgreesWithALoneRecord) {
    struct Case {
        const char* what;
        Outbox::Pending waiting;
        std::string expected;
    };
    const Case cases[] = {
        {"one record", {1, 0, 0, 0}, "1 trip waits for a later attempt"},
        {"many of one kind", {0, 14, 0, 0}, "14 tag log records wait for a later attempt"},
        {"many, the count ending in one", {0, 21, 0, 0}, "21 tag log records wait for a later attempt"},
        {"one of each of two kinds", {1, 0, 1, 0}, "1 trip, 1 diagnostics record wait for a later attempt"},
        {"every kind", {2, 3, 4, 5}, "2 trips, 3 tag log records, 4 diagnostics records, 5 tag data rows wait for a later attempt"},
    };
    for (const auto& c : cases) EXPECT_EQ(RunProgress::waitingText(Outbox::text(c.waiting)), c.expected) << c.what;
    EXPECT_EQ(Outbox::text({}), "") << "nothing waits: nothing to tell";
}

TEST(StoreCheckText, ASetAsideFileIsToldWithWhatWasCarriedOverAndWhatCouldNotBeRead) {
    const nlohmann::json report{{"file", "/d/default.sqlite"},
                                {"aside", "/d/default.sqlite.corrupt-20261218T020000Z"},
                                {"damage", "the quick check found Page 8: btreeInitPage() returns error code 11"},
                                {"carried", {{"telemetry_trip", 1}, {"telemetry_event", 150}, {"telemetry_trip_events", 150}}},
                                {"unread", {"telemetry_raw_log", "telemetry_trip_raw_logs"}}};
    EXPECT_EQ(StoreCheck::setAsideText(report),
              "the database /d/default.sqlite is damaged (the quick check found Page 8: btreeInitPage() returns error code "
              "11): set aside as default.sqlite.corrupt-20261218T020000Z, a new one is made; carried over 1 trip, 150 trip "
              "events; could not be read to their end: raw positions");
    auto nothing = report;
    nothing["carried"] = nlohmann::json::object();
    nothing["unread"] = nlohmann::json::array();
    EXPECT_NE(StoreCheck::setAsideText(nothing).find("a new one is made; nothing carried over"), std::string::npos);
}

// The run's exit status follows the store's own counts: one refused row is enough.
TEST(StoreCheckCounts, OneRowTheFileRefusedIsALoss) {
    platform::TestEnvironment env;
    auto& db = tools::Database::current();
    db.execute("CREATE TABLE elsewhere (t TEXT)");
    EXPECT_FALSE(StoreCheck::anythingLost());
    const auto pages = db.queryOne("PRAGMA page_count")->integer(0);
    db.query("PRAGMA max_page_count = " + std::to_string(pages));
    EXPECT_THROW(db.execute("INSERT INTO elsewhere VALUES (?)", {std::string(20000, 'x')}), tools::DatabaseError);
    EXPECT_TRUE(StoreCheck::anythingLost());
    EXPECT_EQ(StoreCheck::notStoredText(), "1 record not stored (1 other record)");
}

// Reads the damaged store refused are a loss alone, without a write lost beside them; a table
// another program dropped is such damage, named from the statement that met it.
TEST(StoreCheckCounts, ReadsAloneAreALossAndADroppedTableIsDamage) {
    platform::TestEnvironment env;
    auto& db = tools::Database::current();
    db.execute("CREATE TABLE elsewhere (t TEXT)");
    db.execute("DROP TABLE elsewhere");
    EXPECT_FALSE(StoreCheck::anythingLost());
    EXPECT_THROW(db.query("SELECT t FROM elsewhere"), tools::DatabaseError);
    EXPECT_TRUE(StoreCheck::anythingLost()) << "a refused read alone";
    EXPECT_EQ(StoreCheck::notStoredText(), "1 read refused by a damaged store (other records 1)");
    EXPECT_THROW(db.execute("INSERT INTO elsewhere VALUES (?)", {std::string("x")}), tools::DatabaseError);
    EXPECT_EQ(StoreCheck::notStoredText(), "1 record not stored (1 other record); 1 read refused by a damaged store (other records 1)");
    EXPECT_THROW(db.query("SELECT nowhere FROM schema_version"), tools::DatabaseError);
    EXPECT_EQ(StoreCheck::notStoredText(),
              "1 record not stored (1 other record); 2 reads refused by a damaged store (schema versions 1, other records 1)");
}

}  // namespace
}  // namespace app
