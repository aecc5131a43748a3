// What a run tells of the records its store could not keep or read, in a user's words.
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/entry/Outbox.h"
#include "app/entry/RunProgress.h"
#include "app/entry/StoreCheck.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/DataDirectory.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/testing/LinkedFolder.h"
#include "platform/testing/TestEnvironment.h"
#include "sim/LoopbackServer.h"
#include "telemetry/api/AcceptedTrips.h"
#include "telemetry/core/Intents.h"
#include "telemetry/model/RealmMigrations.h"
#include "telemetry/model/Trip.h"
#include "tethering/model/J6Data.h"
#include "tethering/model/RealmMigrations.h"
#include "tethering/model/SendStatus.h"
#include "tools/debuginfo/AcceptedDebugInfos.h"
#include "tools/entities/AcceptedEncryptedEntities.h"
#include "tools/entities/EncryptedEntity.h"
#include "tools/entities/EncryptedEntityTransmitter.h"
#include "tools/tests/HeldStore.h"
#include "tools/transmission/HttpClient.h"
#include "tools/extensions/NumberText.h"
#include "tools/realm/RealmDatabaseManager.h"
#include "tools/realm/RealmMigration.h"
#include "tools/transmission/TransmitFailed.h"
#include "tools/transmission/Transmittable.h"
#include "tools/database/Database.h"
#include "tools/database/FailedWrites.h"
#include "tools/database/DatabaseError.h"

namespace app {
namespace {

TEST(StoreCheckText, NamesWhatWasLostInAUsersWordsAndLeavesBookkeepingOut) {
    using Counts = std::map<std::string, int64_t>;
    struct Case {
        const char* what;
        // Refused writes and refused reads, each a count by table name.
        Counts writes, reads;
        std::string expected;
    };
    // Writes to a list table add nothing to the total: 2 events, their 2 list entries, 5 schema
    // versions, 1 raw position and 1 diagnostics record make 2 + 1 + 1 = 4. Reads of a list do
    // count, under the name of its records: 3 + 1 raw positions and 2 trips make 6. The kinds do
    // not follow the map's order: "RealmDebugInfo" sorts before "telemetry_event", yet diagnostics
    // records are told last.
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
    // The two halves are worded differently: writes put the number first and agree with it ("1
    // trip event"), reads put it after a plural name even for one ("trip events 1").
    for (const auto& c : cases) EXPECT_EQ(StoreCheck::notStoredText(c.writes, c.reads), c.expected) << c.what;
}

// A trip the back end accepted whose removal was refused was delivered: it is told apart from what
// was never stored.
TEST(StoreCheckText, WhatCouldNotBeRemovedIsToldApartFromWhatCouldNotBeStored) {
    // The fourth argument holds the refused removals. With the other maps empty, their parts and
    // the "; " between parts are left out.
    EXPECT_EQ(StoreCheck::notStoredText({}, {}, {}, {{"telemetry_trip", 1}}), "1 record not removed (1 trip)");
    // Each part has its own total: 2 events not stored, and 1 trip + 2 diagnostics records = 3 not
    // removed.
    EXPECT_EQ(StoreCheck::notStoredText({{"telemetry_event", 2}}, {}, {}, {{"telemetry_trip", 1}, {"RealmDebugInfo", 2}}),
              "2 records not stored (2 trip events); 3 records not removed (1 trip, 2 diagnostics records)");
}

TEST(WaitingText, CountsWhatWaitsByKindAndAgreesWithALoneRecord) {
    struct Case {
        const char* what;
        // The four numbers are trips, tag log records, diagnostics records and tag data rows, in
        // the order the text tells them.
        Outbox::Pending waiting;
        std::string expected;
    };
    // The verb follows the total over all kinds, not the last number written: one trip "waits",
    // but one trip and one diagnostics record are two and "wait". The count of 21 guards against a
    // rule that looks only at the last digit.
    const Case cases[] = {
        {"one record", {1, 0, 0, 0}, "1 trip waits for a later attempt"},
        {"many of one kind", {0, 14, 0, 0}, "14 tag log records wait for a later attempt"},
        {"many, the count ending in one", {0, 21, 0, 0}, "21 tag log records wait for a later attempt"},
        {"one of each of two kinds", {1, 0, 1, 0}, "1 trip, 1 diagnostics record wait for a later attempt"},
        {"every kind", {2, 3, 4, 5}, "2 trips, 3 tag log records, 4 diagnostics records, 5 tag data rows wait for a later attempt"},
    };
    // The text is built in two steps: `Outbox::text` lists the kinds that are not zero, and
    // `waitingText` adds the verb that agrees with them.
    for (const auto& c : cases) EXPECT_EQ(RunProgress::waitingText(Outbox::text(c.waiting)), c.expected) << c.what;
    EXPECT_EQ(Outbox::text({}), "") << "nothing waits: nothing to tell";
}

// Each status of each outbox table is either still to send (a sender of this run takes it) or
// waits for a later attempt, never both and never neither, by whether the resend loop runs.
TEST(OutboxCounts, EachRecordIsStillToSendOrWaitsByWhatThisRunSends) {
    using Pending = Outbox::Pending;
    // Flattens the counts so that one comparison covers all four kinds and a failure prints them
    // together. The order must stay that of the numbers in the cases below.
    const auto counts = [](const Pending& p) {
        return std::vector<int64_t>{p.trips, p.records, p.debugInfos, p.tagRows};
    };
    // The trip is saved first, because stopping it, marking it failed and noting it as accepted
    // all go by its id.
    const auto stoppedTrip = [](bool failed, bool accepted = false) {
        telemetry::Trip trip;
        trip.saveInDatabase();
        telemetry::Trip::stop(trip.id());
        if (failed) telemetry::Trip::markAsFailed(trip.id());
        if (accepted) telemetry::AcceptedTrips::add(trip.id());
    };
    // Writes a tag log record straight into the store in the wanted status, without any sender
    // taking part. The id 7 is fixed because the case of the accepted record names it again when
    // it keeps the mark.
    const auto record = [](const char* status, int64_t attempts = 0, const std::string& secret = "c2VjcmV0") {
        tools::RealmEncryptedEntity row;
        row.id = 7;
        row.status = status;
        row.secret = secret;
        row.attempts = attempts;
        row.nextAttempt = "0";
        tools::RealmDatabaseManager().update(&row);
    };
    // A failed diagnostics record whose next attempt falls `inMillis` from now.
    const auto failedDebugInfo = [](int64_t attempts, double inMillis, bool accepted = false) {
        tools::RealmDebugInfo row;
        row.id = 3;
        row.status = "failed";
        row.attempts = attempts;
        row.timeStamp = "1700000000";
        // The store holds the time as text, in milliseconds. With `inMillis` 0 the record is due
        // at once; with two hours it falls behind the one-hour horizon used below.
        row.nextAttempt = tools::NumberText::format(platform::Clock::nowMillis() + inMillis);
        tools::RealmDatabaseManager().update(&row);
        // The mark is derived from the row itself, so it has to be made after the row's fields are
        // set.
        if (accepted) tools::AcceptedDebugInfos::keep(tools::AcceptedDebugInfos::markOf(row));
    };
    const auto tagRow = [](tethering::SendStatus flag) {
        tethering::J6Data row;
        row.initialisation("user", "AA:BB", 1.5, "1", "{}", static_cast<int64_t>(flag), 2.5);
        // A failed assertion leaves only this lambda, not the test: the case would go on to its
        // counts without the row.
        ASSERT_TRUE(row.saveInDatabase());
    };
    // `stopped` is kept apart from `none` because the loop has then been started and has had both
    // queues. What it could have sent must count as waiting again, just as if it had never run.
    enum Loop { none, runs, stopped };  // the resend loop, with both queues while it is made
    struct Case {
        const char* what;
        Loop loop;
        std::function<void()> arrange;
        // Expected counts in the order of `counts`: trips, tag log records, diagnostics records,
        // tag data rows.
        std::vector<int64_t> pending, waiting;
    };
    // One hour in milliseconds, the distance from now to the horizon. A failed record due in two
    // hours lies an hour behind it, so the time a case takes cannot move the record to the other
    // side.
    const double hour = 3600e3;
    // Many cases are pairs that differ in a single condition: the same "local" record is still to
    // send with the loop and waits without it, and the same failed diagnostics record due in two
    // hours waits unless it carries an accepted mark. A change that breaks one of a pair points to
    // the condition that is no longer looked at.
    const Case cases[] = {
        {"a stopped trip no upload job holds waits for the next queue run", none, [&] { stoppedTrip(false); },
         {0, 0, 0, 0}, {1, 0, 0, 0}},
        {"a trip marked failed waits", runs, [&] { stoppedTrip(true); }, {0, 0, 0, 0}, {1, 0, 0, 0}},
        {"a trip the back end accepted, its removal refused, is neither", runs, [&] { stoppedTrip(false, true); },
         {0, 0, 0, 0}, {0, 0, 0, 0}},
        {"a trip still being recorded is neither", none, [] { telemetry::Trip().saveInDatabase(); }, {0, 0, 0, 0},
         {0, 0, 0, 0}},
        {"a record whose send never began goes with the loop", runs, [&] { record("local"); }, {0, 1, 0, 0}, {0, 0, 0, 0}},
        {"without the loop, nothing takes it: it waits", none, [&] { record("local"); }, {0, 0, 0, 0}, {0, 1, 0, 0}},
        {"a record without its secret waits", runs, [&] { record("local", 0, ""); }, {0, 0, 0, 0}, {0, 1, 0, 0}},
        {"a record still marked as being sent waits for the next launch", runs, [&] { record("waiting"); },
         {0, 0, 0, 0}, {0, 1, 0, 0}},
        {"a record the back end accepted, its \"sent\" refused, is neither", runs,
         [&] {
             // This status alone would count as waiting for the next launch, as the case before
             // shows. Only the mark kept after it takes the record out of both counts.
             record("waiting");
             tools::AcceptedEncryptedEntities::keep(7, "");
         },
         {0, 0, 0, 0}, {0, 0, 0, 0}},
        {"a failed record goes with the loop", runs, [&] { record("failed", 1); }, {0, 1, 0, 0}, {0, 0, 0, 0}},
        {"a due failed diagnostics record goes with the loop", runs, [&] { failedDebugInfo(1, 0); }, {0, 0, 1, 0}, {0, 0, 0, 0}},
        {"on its last attempt it goes too", runs, [&] { failedDebugInfo(tools::Transmittable::lastAttempts, 0); },
         {0, 0, 1, 0}, {0, 0, 0, 0}},
        {"without the loop it waits", none, [&] { failedDebugInfo(1, 0); }, {0, 0, 0, 0}, {0, 0, 1, 0}},
        {"once the loop has stopped itself it waits", stopped, [&] { failedDebugInfo(1, 0); }, {0, 0, 0, 0}, {0, 0, 1, 0}},
        {"a failed record too", stopped, [&] { record("failed", 1); }, {0, 0, 0, 0}, {0, 1, 0, 0}},
        {"due after the horizon it waits", runs, [&] { failedDebugInfo(1, 2 * hour); }, {0, 0, 0, 0}, {0, 0, 1, 0}},
        {"an accepted one waits for no one", runs, [&] { failedDebugInfo(1, 2 * hour, true); }, {0, 0, 0, 0}, {0, 0, 0, 0}},
        {"a tag row not yet sent is still to send", none, [&] { tagRow(tethering::SendStatus::LOCAL); }, {0, 0, 0, 1},
         {0, 0, 0, 0}},
        {"a tag row marked failed waits", none, [&] { tagRow(tethering::SendStatus::FAILED); }, {0, 0, 0, 0}, {0, 0, 0, 1}},
    };
    for (const auto& c : cases) {
        // Each case has an environment of its own, with the schemas registered in it before a row
        // is written. Its counts must come from its own rows alone, since they are compared as
        // exact numbers.
        platform::TestEnvironment env;
        tools::RealmMigration::registerSchema();
        tethering::RealmMigrations::registerSchema();
        telemetry::RealmMigrations::registerSchema();
        if (c.loop != none) {
            // Set before the loop starts: the start below is passed only the address for tag log
            // records, yet diagnostics records must be resent too.
            platform::UserDefaults::standard().setString("debugInfoUrl", "http://127.0.0.1:1/debuginfo");
            auto& loop = tools::TransmitFailed::sharedInstance();
            loop.startForEncryptedEntity(std::string("http://127.0.0.1:1/devicelog"), std::string("token"));
            // Checked before the loop may be stopped, so that a `stopped` case shows the effect of
            // stopping and not of a start that never took hold.
            ASSERT_TRUE(loop.resendsEncryptedEntities() && loop.resendsDebugInfos()) << c.what;
            if (c.loop == stopped) loop.stop();
        }
        c.arrange();
        // Taken once and given to both calls, so that they divide the records at the same moment.
        // With two separate horizons a record due in between could be counted twice or not at all.
        const double horizon = platform::Clock::nowMillis() + hour;
        EXPECT_EQ(counts(Outbox::pending(horizon)), c.pending) << c.what;
        EXPECT_EQ(counts(Outbox::waiting(horizon)), c.waiting) << c.what;
    }
}

// A trip whose row was refused stops without ever being told started: started and stopped still
// count the same trips.
TEST(RunProgressCounts, StartedAndStoppedCountTheSameTrips) {
    platform::TestEnvironment env;
    // Built before the posts, since it counts notifications as they come.
    RunProgress progress(false);
    auto& center = platform::NotificationCenter::defaultCenter();
    // Two stops and one start are posted in all. The expected 2 started can come about only if
    // this stop also counts the start that was missing.
    center.post(telemetry::ACTION_TRIP_STOP);  // its start never told
    center.post(telemetry::ACTION_TRIP_START);
    center.post(telemetry::ACTION_TRIP_STOP);
    EXPECT_EQ(progress.countsText(), "trips: 2 started, 2 stopped, 0 uploaded; 0 events to the web UI");
}

// The first refusal of each kind is told at once, in words that say whether anything was lost.
TEST(RunProgressLines, TheFirstRefusalOfAKindSaysWhatBecameOfIt) {
    struct Case {
        const char* what;
        // "kind" names the table. "change" set to "removed" turns the line into one about
        // removing. "kept" and "said" go together: for a record its source keeps, the words follow
        // in brackets; for one kept by the store or the receiver, the line speaks of marking and
        // the words become part of the sentence.
        nlohmann::json info;
        std::string expected;
    };
    const Case cases[] = {
        {"a row not stored", {{"kind", "telemetry_event"}}, "corvane: could not store trip events in /d/s: locked\n"},
        {"a removal refused", {{"kind", "telemetry_trip"}, {"change", "removed"}},
         "corvane: could not remove trips in /d/s: locked\n"},
        {"a chunk its source keeps",
         {{"kind", "RealmEncryptedEntity"}, {"kept", "source"}, {"said", "not acknowledged: the tag keeps it"}},
         "corvane: could not store tag log records in /d/s: locked (not acknowledged: the tag keeps it)\n"},
        {"a status change on a stored row", {{"kind", "RealmEncryptedEntity"}, {"kept", "store"}, {"said", "as being sent"}},
         "corvane: could not mark tag log records as being sent in /d/s: locked\n"},
        {"an accepted record's \"sent\", which a mark stands for", {{"kind", "RealmEncryptedEntity"}, {"kept", "receiver"}, {"said", "as sent"}},
         "corvane: could not mark tag log records as sent in /d/s: locked\n"},
    };
    for (const auto& c : cases) {
        platform::TestEnvironment env;
        // A new one for each case: three cases share the kind "RealmEncryptedEntity", and only the
        // first refusal of a kind is told at once.
        RunProgress progress(false);
        auto info = c.info;
        // The file and the error are the same in every case, so they are added here to a copy of
        // the constant table's entry.
        info["file"] = "/d/s";
        info["error"] = "locked";
        ::testing::internal::CaptureStderr();
        // Posted directly, so no store has to fail. The captured text is read right after it
        // without a turn of the run loop, so the line must be written while the post is being
        // delivered.
        platform::NotificationCenter::defaultCenter().post(tools::Database::writeFailedNotification, {}, info);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.expected) << c.what;
    }
}

TEST(StoreCheckText, ASetAsideFileIsToldWithWhatWasCarriedOverAndWhatCouldNotBeRead) {
    const nlohmann::json report{{"file", "/d/default.sqlite"},
                                {"aside", "/d/default.sqlite.corrupt-20261218T020000Z"},
                                {"damage", "the quick check found Page 8: btreeInitPage() returns error code 11"},
                                {"carried", {{"telemetry_trip", 1}, {"telemetry_event", 150}, {"telemetry_trip_events", 150}}},
                                {"unread", {"telemetry_raw_log", "telemetry_trip_raw_logs"}}};
    // The new name is cut to its last part, while the damaged file keeps its full path. A list
    // table and its records become one entry here as well: 150 events and 150 list entries read
    // "150 trip events", and the two unread raw position tables read "raw positions" once.
    EXPECT_EQ(StoreCheck::setAsideText(report),
              "the database /d/default.sqlite is damaged (the quick check found Page 8: btreeInitPage() returns error code "
              "11): set aside as default.sqlite.corrupt-20261218T020000Z, a new one is made; carried over 1 trip, 150 trip "
              "events; could not be read to their end: raw positions");
    auto nothing = report;
    // With nothing carried the text says so in words instead of ending in an empty list.
    nothing["carried"] = nlohmann::json::object();
    nothing["unread"] = nlohmann::json::array();
    EXPECT_NE(StoreCheck::setAsideText(nothing).find("a new one is made; nothing carried over"), std::string::npos);
}

// The run's exit status follows the store's own counts: one refused row is enough.
TEST(StoreCheckCounts, OneRowTheFileRefusedIsALoss) {
    platform::TestEnvironment env;
    // The page limit set below belongs to this connection, so the insert meant to fail has to go
    // through the same one.
    auto& db = tools::Database::current();
    db.execute("CREATE TABLE elsewhere (t TEXT)");
    EXPECT_FALSE(StoreCheck::anythingLost());
    // Read after the table is made, so that its pages are within the limit.
    const auto pages = db.queryOne("PRAGMA page_count")->integer(0);
    db.query("PRAGMA max_page_count = " + std::to_string(pages));
    EXPECT_THROW(db.execute("INSERT INTO elsewhere VALUES (?)", {std::string(20000, 'x')}), tools::DatabaseError);
    EXPECT_TRUE(StoreCheck::anythingLost());
    // No library names this table, so its row is told as an "other record", but it counts as a
    // loss like any other.
    EXPECT_EQ(StoreCheck::notStoredText(), "1 record not stored (1 other record)");
}

// An accepted record's mark the defaults file refused is counted when the closing lines are
// told, from the file on disk: a loss while it is not there, none once a later write carried it.
TEST(StoreCheckCounts, AMarkTheDefaultsRefusedCountsAtTheCloseByWhatTheFileHolds) {
    struct Case {
        const char* what;
        bool trip;          // else a diagnostics record's
        bool carriedLater;  // a later write of the defaults takes the mark to the disk
        bool lostAskedFirst;
    };
    const Case cases[] = {
        {"a diagnostics record's, never written", false, false, false},
        {"a diagnostics record's, carried to the disk by a later write", false, true, false},
        {"a trip's, never written, asked first whether anything was lost", true, false, true},
        {"a trip's, carried to the disk, asked first whether anything was lost", true, true, true},
    };
    for (const auto& c : cases) {
        platform::TestEnvironment env;
        std::filesystem::create_directories(platform::DataDirectory::preferences());
        {
            // While this stands, the defaults cannot be written and both calls return false. The
            // block ends before the later write, which has to succeed.
            platform::testing::LinkedFolder refusing(platform::DataDirectory::preferences());
            const bool written = c.trip ? telemetry::AcceptedTrips::add("TRIP-1")
                                        : tools::AcceptedDebugInfos::keep(tools::AcceptedDebugInfos::markOf(7, "1700000000000", "feed"));
            EXPECT_FALSE(written) << c.what;
        }
        if (c.carriedLater) {
            // The key has nothing to do with the mark. Writing it is enough, because the mark
            // refused earlier goes to the disk along with it.
            EXPECT_TRUE(platform::UserDefaults::standard().setObject("another", 1)) << c.what;
        }
        const std::string table = c.trip ? "telemetry_trip" : "RealmDebugInfo";
        // For a trip never carried over this gives "1 record not stored (1 trip)"; for one carried
        // over, nothing is told.
        const std::string text = c.carriedLater ? "" : "1 record not stored (1 " + StoreCheck::words(table, 1) + ")";
        // The answer must not depend on the text having been asked for first. These cases ask
        // before it, and all cases ask again after it.
        if (c.lostAskedFirst) {
            EXPECT_EQ(StoreCheck::anythingLost(), !c.carriedLater) << c.what;
        }
        EXPECT_EQ(StoreCheck::notStoredText(), text) << c.what;
        EXPECT_EQ(StoreCheck::anythingLost(), !c.carriedLater) << c.what;
    }
}

// A status change refused on a row that stays stored loses nothing: told in its own line, no status 4.
TEST(StoreCheckCounts, AStatusChangeRefusedOnAStoredRowIsToldAndIsNoLoss) {
    platform::TestEnvironment env;
    auto& db = tools::Database::current();
    db.execute("CREATE TABLE elsewhere (t TEXT)");
    // Stored before the limit is set: the refused updates then leave a whole row behind, which is
    // why nothing is lost.
    db.execute("INSERT INTO elsewhere VALUES ('local')");
    const auto pages = db.queryOne("PRAGMA page_count")->integer(0);
    db.query("PRAGMA max_page_count = " + std::to_string(pages));
    {
        // While `kept` lives, a refused write to this table is taken as a status change on a row
        // the store still has. The same kind of refusal without it, as with the insert in
        // `OneRowTheFileRefusedIsALoss`, is a loss.
        tools::FailedWrites::Kept kept(tools::FailedWrites::Keeper::store, "elsewhere", "as being sent");
        EXPECT_THROW(db.execute("UPDATE elsewhere SET t = ?", {std::string(20000, 'x')}), tools::DatabaseError);
    }
    EXPECT_FALSE(StoreCheck::anythingLost());
    EXPECT_EQ(StoreCheck::notStoredText(), "");
    EXPECT_EQ(StoreCheck::notMarkedLines(),
              std::vector<std::string>{"could not mark 1 other record as being sent: it stays stored and is taken again"});
    {
        tools::FailedWrites::Kept kept(tools::FailedWrites::Keeper::store, "elsewhere", "as being sent");
        // The second refusal has the same table and the same words, so it adds to the first line
        // instead of making another: the count goes from 1 to 2 and the sentence turns plural.
        // Having read the lines in between did not reset them.
        EXPECT_THROW(db.execute("UPDATE elsewhere SET t = ?", {std::string(20000, 'y')}), tools::DatabaseError);
    }
    EXPECT_EQ(StoreCheck::notMarkedLines(),
              std::vector<std::string>{"could not mark 2 other records as being sent: they stay stored and are taken again"});
}

// A record the back end accepted whose "sent" change the store refused is sent by nothing: it is
// neither still to send nor waiting, and the run tells it in its own words. Only when its mark
// could not be written either may a later run send it once more, which is status 4; delivered,
// it never reads as a record not stored.
TEST(StoreCheckCounts, AnAcceptedRecordWhoseSentChangeIsRefusedIsToldByWhetherItsMarkWasWritten) {
    struct Case {
        const char* what;
        // Whether the defaults refuse the mark as well. The store refuses the "sent" change in
        // both cases.
        bool markRefused;
        std::string line;
        bool lost;
    };
    const std::string lead = "1 tag log record accepted by the back end could not be marked as sent: ";
    const Case cases[] = {
        {"its mark kept outside the store", false, lead + "not sent again", false},
        {"its mark refused too", true, lead + "may be sent once more", true},
    };
    for (const auto& c : cases) {
        platform::TestEnvironment env;
        tools::RealmMigration::registerSchema();
        tethering::RealmMigrations::registerSchema();
        telemetry::RealmMigrations::registerSchema();
        tools::HttpClient::setDefaultTimeouts(sim::LoopbackServer::answerConnectTimeout, sim::LoopbackServer::answerTotalTimeout);
        // Keeps each write to the held store short, so that its refusal and the answer both fit
        // into the five seconds allowed below.
        tools::Database::setBusyTimeoutForTests(20);
        std::filesystem::create_directories(platform::DataDirectory::preferences());
        sim::LoopbackServer server;
        // Queued before the send begins, so that the server has its answer ready: 201, which
        // counts as accepted.
        server.enqueue(sim::ScriptedResponse::with(201, "{}"));
        auto record = std::make_shared<tools::EncryptedEntity>(4, 0, std::string("user"), std::string("1700000000.0"),
                                                               std::string("local"), std::string("AAECAwQFBgcICQoLDA0ODxAR"),
                                                               std::string("c2VjcmV0"));
        // Puts the record into the store, so that there is a row whose change to "sent" can be
        // refused.
        record->update();
        tools::EncryptedEntityTransmitter transmitter(server.url("/devicelog"), std::string("token"));
        std::optional<int> answer;
        // Begun before the store is held. The expected lines speak only of the change to "sent",
        // so nothing may be refused at the start of the send.
        transmitter.transmit(record, [&](int code, const std::string&) { answer = code; });
        {
            tools::testing::HeldStore held(tools::Database::defaultPath());
            // Optional, so that the folder is made to refuse in one case only and still stays that
            // way until the end of the block, together with the held store.
            std::optional<platform::testing::LinkedFolder> refusing;
            if (c.markRefused) refusing.emplace(platform::DataDirectory::preferences());
            // The answer is handled while this loop turns, inside the block, so the change to
            // "sent" meets the held store. The block then ends and the store can be read again for
            // the checks.
            ASSERT_TRUE(platform::RunLoop::main().runUntil([&] { return answer.has_value(); }, std::chrono::seconds(5))) << c.what;
        }
        EXPECT_EQ(StoreCheck::notMarkedLines(), std::vector<std::string>{c.line}) << c.what;
        // Only the second case is a loss: with neither the status nor the mark on disk, a later
        // run cannot tell that the record was accepted.
        EXPECT_EQ(StoreCheck::anythingLost(), c.lost) << c.what;
        EXPECT_EQ(StoreCheck::notStoredText(), "") << c.what;
        const double horizon = platform::Clock::nowMillis() + 3600e3;
        // The row is still in the store without the status "sent", yet it is in neither count.
        // That holds in this run even when its mark could not be written.
        EXPECT_EQ(Outbox::pending(horizon).total(), 0) << c.what;
        EXPECT_EQ(Outbox::waiting(horizon).total(), 0) << c.what;
    }
}

// Reads the damaged store refused are a loss alone, without a write lost beside them; a table
// another program dropped is such damage, named from the statement that met it.
TEST(StoreCheckCounts, ReadsAloneAreALossAndADroppedTableIsDamage) {
    platform::TestEnvironment env;
    auto& db = tools::Database::current();
    db.execute("CREATE TABLE elsewhere (t TEXT)");
    db.execute("DROP TABLE elsewhere");
    EXPECT_FALSE(StoreCheck::anythingLost());
    // The refused statement is a read, so it goes to the reads and is a loss with no write
    // refused.
    EXPECT_THROW(db.query("SELECT t FROM elsewhere"), tools::DatabaseError);
    EXPECT_TRUE(StoreCheck::anythingLost()) << "a refused read alone";
    EXPECT_EQ(StoreCheck::notStoredText(), "1 read refused by a damaged store (other records 1)");
    // The same missing table now refuses a write. It is told in a part of its own, and the one
    // read counted before stays.
    EXPECT_THROW(db.execute("INSERT INTO elsewhere VALUES (?)", {std::string("x")}), tools::DatabaseError);
    EXPECT_EQ(StoreCheck::notStoredText(), "1 record not stored (1 other record); 1 read refused by a damaged store (other records 1)");
    // Schema versions are left out of the records not stored, but a refused read of them counts: 1
    // for them and 1 for the dropped table make 2.
    EXPECT_THROW(db.query("SELECT nowhere FROM schema_version"), tools::DatabaseError);
    EXPECT_EQ(StoreCheck::notStoredText(),
              "1 record not stored (1 other record); 2 reads refused by a damaged store (schema versions 1, other records 1)");
}

}  // namespace
}  // namespace app
