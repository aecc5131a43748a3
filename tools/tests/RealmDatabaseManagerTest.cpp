/*
 * Exercises RealmDatabaseManager on the SQLite file at the default path: records built by the
 * fixture are committed, which writes their new key back into them, and are then read, counted,
 * changed or deleted by key, status, parent or predicate. Failures are compared as text, with an
 * inner error quoted inside the outer reason. A process restart is imitated by resetForTests,
 * after which the next store constructed recovers waiting records and settles the marks of
 * accepted ones. Some tests hold the file or run threads, and there the order of opening, holding
 * and releasing decides what is tested.
 */
#include <chrono>
#include <filesystem>
#include <future>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "platform/foundation/Console.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/testing/SharedLockProbe.h"
#include "platform/testing/TestEnvironment.h"
#include "tools/debuginfo/AcceptedDebugInfos.h"
#include "tools/database/SchemaRegistry.h"
#include "tools/entities/AcceptedEncryptedEntities.h"
#include "tools/realm/RealmDatabaseManager.h"
#include "tools/tests/HeldStore.h"
#include "tools/transmission/Transmittable.h"

using tools::DebugInfoPredicate;
using tools::RealmDatabaseManager;
using tools::RealmDebugInfo;
using tools::RealmEncryptedEntity;
using tools::ToolsExceptions;
using tools::TransmissionStatus;

namespace {

// Each test runs on a fixture object of its own, and several expect the first key to be 0, so they
// count on starting without stored rows.
class RealmDatabaseManagerTest : public ::testing::Test {
protected:
    platform::TestEnvironment env;

    // Leaves id and attempts at their defaults, since commit chooses the key. Parent 0 is no
    // special value: the lookups by parent find such records like those of another parent.
    static RealmEncryptedEntity entity(const std::string& status, int32_t parentId = 0) {
        RealmEncryptedEntity e;
        e.data = "ZGF0YQ==";
        e.secret = "c2VjcmV0";
        e.userId = "user-1";
        e.timeStamp = "1700000000.0";
        e.nextAttempt = "0";
        e.status = status;
        e.parentId = parentId;
        return e;
    }
    // All records built here share one timeStamp, so an id and a time alone cannot tell apart two
    // records that held the same id in turn. Tests that need the difference set the token
    // themselves.
    static RealmDebugInfo debugInfo(const std::string& status) {
        RealmDebugInfo d;
        d.jsonData = R"({"event":"x"})";
        d.nextAttempt = "0";
        d.status = status;
        d.timeStamp = "1700000000";
        d.userId = "user-1";
        return d;
    }
    // The reason of the DatabaseManager error `work` throws.
    template <class Work>
    static std::string reasonOf(Work work) {
        // An exception of another type is not caught here and fails the test by itself.
        try {
            work();
        } catch (const ToolsExceptions& e) {
            // A wrong case is recorded without stopping, so the reason still goes back to the
            // caller for its own comparison.
            EXPECT_EQ(e.errorCase(), ToolsExceptions::DatabaseManager) << e.description();
            return e.reason();
        }
        // Reached only when the work returned normally. The failure is recorded here and the empty
        // text lets the caller carry on.
        ADD_FAILURE() << "nothing was thrown";
        return {};
    }
};

// Builds the form an inner error takes inside an outer reason: the case RealmDebugInfo with the
// reason x gives RealmDebugInfo(reason: "x").
std::string quoted(const std::string& caseName, const std::string& reason) {
    return caseName + "(reason: \"" + reason + "\")";
}

TEST_F(RealmDatabaseManagerTest, NextKeysStartAtZeroAndAreNotReserved) {
    RealmDatabaseManager store;
    EXPECT_EQ(store.getNextKeyForDebugInfo(), 0);
    EXPECT_EQ(store.getNextKeyForEntity(), 0);
    // Both kinds are committed in each round and both get the key i, so the two tables count their
    // keys separately. Keys 0 to 4 are used up, which leaves 5 as the next one.
    for (int i = 0; i < 5; ++i) {
        auto e = entity("local");
        store.commit(&e);
        EXPECT_EQ(e.id, i);
        auto d = debugInfo("local");
        store.commit(&d);
        EXPECT_EQ(d.id, i);
    }
    EXPECT_EQ(store.getNextKeyForDebugInfo(), 5);
    EXPECT_EQ(store.getNextKeyForEntity(), 5);
    EXPECT_EQ(store.getNextKeyForEntity(), 5) << "asking twice reserves nothing";
}

TEST_F(RealmDatabaseManagerTest, KeysAreTakenInsideTheInsertSoConcurrentCreatorsNeverShareOne) {
    // Both records were made with the same next key before either was written.
    RealmDatabaseManager store;
    auto first = entity("local");
    auto second = entity("local");
    // Both records go into commit with key 0. Commit has to choose the key itself, as a key taken
    // from the record would make the second collide with the first.
    first.id = second.id = *store.getNextKeyForEntity();
    store.commit(&first);
    store.commit(&second);
    EXPECT_NE(first.id, second.id);
    EXPECT_EQ(store.getNumberOfEntitiesToSend(), 2);

    // The sets drop duplicates, so a key handed out twice would show as a size below 80. The
    // writers run at the same time, hence the mutex, which serves both sets.
    std::set<int64_t> ids;
    std::mutex idsMutex;
    auto writer = [&] {
        RealmDatabaseManager own;  // each thread its own store and connection
        for (int i = 0; i < 40; ++i) {
            auto d = debugInfo("local");
            own.commit(&d);
            std::lock_guard lock(idsMutex);
            ids.insert(d.id);
        }
    };
    std::set<int32_t> entityIds;
    auto entityWriter = [&] {
        RealmDatabaseManager own;
        for (int i = 0; i < 40; ++i) {
            auto e = entity("local");
            own.commit(&e);
            std::lock_guard lock(idsMutex);
            entityIds.insert(e.id);
        }
    };
    // Two threads per kind, so that inserts into the same table compete as well as inserts into
    // different ones.
    std::thread a(writer), b(writer), c(entityWriter), d(entityWriter);
    a.join();
    b.join();
    c.join();
    d.join();
    EXPECT_EQ(ids.size(), 80u);
    EXPECT_EQ(entityIds.size(), 80u);
    // The two entities committed at the start plus 2 x 40 from the entity writers make 82. No
    // diagnostics record was stored before the threads ran, so that count is 80.
    EXPECT_EQ(store.getNumberOfEntitiesToSend(), 82);
    EXPECT_EQ(store.countRecordsOfDebugInfo(DebugInfoPredicate::equal(DebugInfoPredicate::Column::status, "local")), 80);
}

TEST_F(RealmDatabaseManagerTest, UpdateReplacesTheRowWithTheSameKey) {
    RealmDatabaseManager store;
    auto e = entity("local");
    store.commit(&e);
    e.status = "sent";
    e.attempts = 3;
    // Update goes by the key in the record, here the one commit wrote back, and overwrites the row
    // stored under it.
    store.update(&e);
    EXPECT_EQ(store.getEncryptedEntity(e.id)->status, "sent");
    EXPECT_EQ(store.getEncryptedEntity(e.id)->attempts, 3);
    EXPECT_EQ(store.getNextKeyForEntity(), 1) << "no second row";

    // No row has this key yet, so update inserts one. It also sets up the next step, as the
    // largest 32-bit key is now taken.
    auto fresh = entity("failed");
    fresh.id = 2147483647;  // the whole 32-bit range is kept
    fresh.parentId = -5;
    store.update(&fresh);
    EXPECT_EQ(store.getEncryptedEntity(2147483647), fresh);

    // The next key would be 2147483648, one past the 32-bit range. Commit has to refuse it, as
    // wrapping would store the record under -2147483648, the key looked up below.
    auto oneTooMany = entity("local");
    const std::string reason = reasonOf([&] { store.commit(&oneTooMany); });
    EXPECT_NE(reason.find("No key is left for a new encrypted entity."), std::string::npos) << reason;
    // The lowest 32-bit value is written as a subtraction because 2147483648 does not fit an int,
    // so negating that literal would give a wider type.
    EXPECT_FALSE(store.getEncryptedEntity(-2147483647 - 1)) << "no key wraps around";
}

TEST_F(RealmDatabaseManagerTest, AbsentArgumentsAreRefusedBeforeAnyDatabaseWork) {
    RealmDatabaseManager store;
    struct Case {
        const char* reason;
        std::function<void()> call;
    };
    // The casts and typed empty optionals choose the overload, since commit, update and
    // getDebugInfo each accept more than one kind of argument. Where both arguments are absent,
    // the expected reason shows which is checked first: the key, then the status. The calls to
    // updateStatusAsync must throw in the call itself, not later in the background.
    const Case cases[] = {
        {"RealmObject cannot be nil.", [&] { store.commit(static_cast<RealmEncryptedEntity*>(nullptr)); }},
        {"RealmObject cannot be nil.", [&] { store.commit(static_cast<RealmDebugInfo*>(nullptr)); }},
        {"RealmObject cannot be nil.", [&] { store.update(static_cast<const RealmDebugInfo*>(nullptr)); }},
        {"Id cannot be nil.", [&] { store.getDebugInfo(std::optional<int64_t>()); }},
        {"Predicate cannot be nil.", [&] { store.getDebugInfo(std::optional<DebugInfoPredicate>()); }},
        {"Predicate cannot be nil.", [&] { store.countRecordsOfDebugInfo(std::nullopt); }},
        {"Id cannot be nil.", [&] { store.deleteDebugInfo(std::nullopt); }},
        {"Id cannot be nil.", [&] { store.deleteEncryptedEntity(std::nullopt); }},
        {"Id cannot be nil.", [&] { store.getEncryptedEntity(std::nullopt); }},
        {"parentId cannot be nil.", [&] { store.getChildrenEncryptedEntities(std::nullopt); }},
        {"parentId cannot be nil.", [&] { store.deleteChildrenEncryptedEntities(std::nullopt); }},
        {"parentId cannot be nil.", [&] { store.updateChildrenEncryptedEntitiesStatus(std::nullopt, std::nullopt); }},
        {"status cannot be nil.", [&] { store.updateChildrenEncryptedEntitiesStatus(1, std::nullopt); }},
        {"id cannot be nil.", [&] { store.updateStatusAsync(std::nullopt, std::nullopt); }},
        {"status cannot be nil.", [&] { store.updateStatusAsync(1, std::nullopt); }},
    };
    // The reason is compared whole, so these refusals carry no "Failed to ..." text around them,
    // unlike errors met during database work.
    for (const auto& c : cases) EXPECT_EQ(reasonOf(c.call), c.reason);
    // Both next keys are still 0, so none of the refused calls left a row behind.
    EXPECT_EQ(store.getNextKeyForEntity(), 0);
    EXPECT_EQ(store.getNextKeyForDebugInfo(), 0);
}

TEST_F(RealmDatabaseManagerTest, AFileThatCannotBeOpenedLeavesNoStore) {
    // A directory under the name of the store file makes opening it fail.
    std::filesystem::create_directories(tools::Database::defaultPath());
    const std::string reason = reasonOf([] { RealmDatabaseManager store; });
    // The prefix is expected twice, since the error that reaches the caller wraps one whose own
    // reason already begins with it.
    const std::string prefix = "Failed to load Realm with error ";
    // Searching backwards from position 0 looks at the start of the text only: 0 means the reason
    // begins with this prefix, npos that it does not.
    EXPECT_EQ(reason.rfind(prefix + "DatabaseManager(reason: \\\"" + prefix, 0), std::string::npos)
        << "the inner reason is quoted, not escaped twice: " << reason;
    EXPECT_EQ(reason.rfind(prefix + "DatabaseManager(reason: \"" + prefix, 0), 0u) << reason;
    EXPECT_EQ(reason.back(), '.');
}

TEST_F(RealmDatabaseManagerTest, StatusSelectionsAndCounts) {
    RealmDatabaseManager store;
    // With nothing stored, the selections and listings give an absent value and the counts give 0;
    // none of them throws.
    EXPECT_FALSE(store.getNextDebugInfoToTransmit().has_value());
    EXPECT_EQ(store.getNumberOfFailedDebugInfosToResend(), 0);
    EXPECT_FALSE(RealmDatabaseManager::getAllFailedTransmittedDebugInfos().has_value()) << "absent, not empty";

    // One row of each status and two failed ones, for both kinds. The numbers below follow from
    // this list: 1 to send, 2 to resend, and 2 not transmitted, which are the local and the
    // waiting row.
    for (const char* status : {"waiting", "local", "failed", "sent", "rejected", "failed"}) {
        auto e = entity(status);
        store.commit(&e);
        auto d = debugInfo(status);
        store.commit(&d);
    }
    EXPECT_EQ(store.getNextEntityToTransmit()->status, "local");
    EXPECT_EQ(store.getNextFailedEntityToTransmit()->status, "failed");
    EXPECT_EQ(store.getNextDebugInfoToTransmit()->status, "local");
    EXPECT_EQ(store.getNextFailedDebugInfoTransmission()->status, "failed");
    EXPECT_EQ(store.getNumberOfEntitiesToSend(), 1) << "waiting is never counted";
    EXPECT_EQ(store.getNumberOfFailedEntitiesToResend(), 2);
    EXPECT_EQ(store.getNumberOfFailedDebugInfosToResend(), 2);
    // The listings are static and need no store object, yet they see the rows committed through
    // the store above.
    EXPECT_EQ(RealmDatabaseManager::getAllNonTransmittedEntities()->size(), 2u) << "local and waiting";
    EXPECT_EQ(RealmDatabaseManager::getAllNonTransmittedDebugInfos()->size(), 2u);
    EXPECT_EQ(RealmDatabaseManager::getAllFailedTransmittedEntities()->size(), 2u);
    EXPECT_EQ(RealmDatabaseManager::getAllFailedTransmittedDebugInfos()->size(), 2u);

    store.clearAllEncryptedEntities();
    store.clearAllDebugInfos();
    // The next key follows from the rows present, so an emptied table starts again at 0 and
    // earlier ids come back into use.
    EXPECT_EQ(store.getNextKeyForEntity(), 0);
    EXPECT_EQ(store.getNextKeyForDebugInfo(), 0);
    EXPECT_FALSE(RealmDatabaseManager::getAllNonTransmittedEntities().has_value());
    store.clearAllDebugInfos();  // an empty table is no failure
}

TEST_F(RealmDatabaseManagerTest, ChildrenOfAParent) {
    RealmDatabaseManager store;
    EXPECT_FALSE(store.getChildrenEncryptedEntities(9).has_value()) << "no children is absent, not empty";
    // Without children these two calls do nothing and throw nothing, while deleting a single
    // record by a key that is missing is an error.
    store.deleteChildrenEncryptedEntities(9);
    store.updateChildrenEncryptedEntitiesStatus(9, std::string("sent"));

    // Two children under parent 0 and three under parent 4, so a call meant for one parent would
    // show if it touched the other's rows.
    for (int32_t parent : {0, 0, 4, 4, 4}) {
        auto e = entity("local", parent);
        store.commit(&e);
    }
    EXPECT_EQ(store.getChildrenEncryptedEntities(0)->size(), 2u) << "0 is a parent key like any other";
    store.updateChildrenEncryptedEntitiesStatus(4, std::string("not-a-status"));  // stored as given
    const auto children = store.getChildrenEncryptedEntities(4);  // kept: a range over *temporary would dangle
    ASSERT_TRUE(children.has_value());
    for (const auto& child : *children) EXPECT_EQ(child.status, "not-a-status");
    // Only the two rows under parent 0 are still local. The three under parent 4 carry the new
    // status and have left the count.
    EXPECT_EQ(store.getNumberOfEntitiesToSend(), 2);
    store.deleteChildrenEncryptedEntities(4);
    EXPECT_FALSE(store.getChildrenEncryptedEntities(4).has_value());
    EXPECT_EQ(store.getChildrenEncryptedEntities(0)->size(), 2u);
}

TEST_F(RealmDatabaseManagerTest, MissingRowsAndConverterFailuresAreWrapped) {
    RealmDatabaseManager store;
    // A lookup by key answers a missing row with an absent value. Deleting by key and looking up
    // by predicate throw instead, as the checks below show.
    EXPECT_FALSE(store.getDebugInfo(std::optional<int64_t>(7)).has_value());
    EXPECT_FALSE(store.getEncryptedEntity(7).has_value());

    EXPECT_EQ(reasonOf([&] { store.deleteDebugInfo(7); }),
              "Failed to delete debug info from Realm with error " +
                  quoted("DatabaseManager", "DebugInfo entity not found for id 7.") + ".");
    EXPECT_EQ(reasonOf([&] { store.deleteEncryptedEntity(7); }),
              "Failed to delete encrypted entity from Realm with error " +
                  quoted("DatabaseManager", "Encrypted entity not found for id 7.") + ".");
    // No row matches, and the inner error comes from turning the missing row into a record. That
    // is why the quoted case is RealmDebugInfo, while the error thrown to the caller is of the
    // DatabaseManager case.
    const auto nothing = DebugInfoPredicate::equal(DebugInfoPredicate::Column::userId, "nobody");
    EXPECT_EQ(reasonOf([&] { store.getDebugInfo(nothing); }),
              "Failed to get record from Realm with error " + quoted("RealmDebugInfo", "realmDebugInfo cannot be nil.") +
                  ".");

    auto e = entity("local");
    store.commit(&e);
    // Throws a case other than DatabaseManager on purpose. The helper expects DatabaseManager on
    // the outside, so the store must wrap what a converter throws and keep its case and reason in
    // the quoted part.
    auto failing = [](const RealmEncryptedEntity&) -> int {
        throw ToolsExceptions(ToolsExceptions::RealmEncryptedEntity, "cannot convert");
    };
    EXPECT_EQ(reasonOf([&] { store.getNextEntityToTransmit(failing); }),
              "Failed to get next records from Realm with error " + quoted("RealmEncryptedEntity", "cannot convert") + ".");
    // The static listing wraps a converter's error as the store's own methods do, under a prefix
    // of its own.
    EXPECT_EQ(reasonOf([&] { RealmDatabaseManager::getAllNonTransmittedEntities(failing); }),
              "Failed to get non-transmitted entities from Realm with error " +
                  quoted("RealmEncryptedEntity", "cannot convert") + ".");
    // A converter builds the caller's record type.
    auto ids = store.getChildrenEncryptedEntities(0, [](const RealmEncryptedEntity& row) { return row.id * 10; });
    // The one row has id 0 and parent 0, so the converter gives 0 x 10 = 0. An absent result would
    // not equal the vector either.
    EXPECT_EQ(ids, std::vector<int32_t>{0});
}

TEST_F(RealmDatabaseManagerTest, PredicateValuesAreBound) {
    RealmDatabaseManager store;
    auto d = debugInfo("local");
    store.commit(&d);
    using P = DebugInfoPredicate;
    // Pasted into the SQL text, this value would close the quote and add a condition that is true
    // for the stored row, giving 1. Bound as a value it is just a user id that no row has, giving
    // 0.
    EXPECT_EQ(store.countRecordsOfDebugInfo(P::equal(P::Column::userId, "x' OR '1'='1")), 0);
    // The record was stored with 0 attempts, so it counts only because the comparison includes the
    // bound itself.
    EXPECT_EQ(store.countRecordsOfDebugInfo(P(P::Column::attempts, P::Comparison::greaterOrEqual, int64_t{0})), 1);
    // The predicate form returns the record itself, not an optional, so its id can be read
    // directly. Finding no match is an error there.
    EXPECT_EQ(store.getDebugInfo(P::equal(P::Column::status, "local")).id, d.id);
}

TEST_F(RealmDatabaseManagerTest, ARecordLeftWaitingReturnsToFailedWhenTheStoreOpens) {
    // Either kind alone is found waiting: neither hides behind the other.
    struct Case {
        const char* what;
        bool encrypted;
        bool diagnostics;
    };
    const Case cases[] = {
        {"both kinds waiting", true, true},
        {"a diagnostics record alone", false, true},
        {"an encrypted record alone", true, false},
    };
    for (const auto& c : cases) {
        {
            // This store lives only in the inner block and is gone before the restart is imitated.
            // Clearing both tables brings the next keys back to 0, and the lookups by key 0
            // further down rely on that.
            RealmDatabaseManager store;
            store.clearAllEncryptedEntities();
            store.clearAllDebugInfos();
            if (c.encrypted) {
                auto e = entity("waiting");
                store.commit(&e);
            }
            if (c.diagnostics) {
                auto d = debugInfo("waiting");
                store.commit(&d);
            }
        }
        RealmDatabaseManager::resetForTests();  // as if the process started again
        // The recovery runs while this store is constructed, so the rows read below have already
        // been changed.
        RealmDatabaseManager store;
        if (c.encrypted) {
            const auto row = store.getEncryptedEntity(0);
            ASSERT_TRUE(row.has_value()) << c.what;
            EXPECT_EQ(row->status, "failed") << c.what;
        }
        if (c.diagnostics) {
            const auto row = store.getDebugInfo(std::optional<int64_t>(0));
            ASSERT_TRUE(row.has_value()) << c.what;
            EXPECT_EQ(row->status, "failed") << c.what;
        }
    }
    // The last case left its encrypted record failed under key 0, and a further store finds it in
    // that state.
    RealmDatabaseManager store;
    EXPECT_EQ(store.getNextFailedEntityToTransmit()->id, 0);

    // Within the process a record in flight stays "waiting" when other stores open.
    auto sending = entity("waiting");
    store.commit(&sending);
    // No reset comes before this one, so the recovery is not run again. If it were, it would fail
    // a record that is still being sent.
    RealmDatabaseManager another;
    EXPECT_EQ(another.getEncryptedEntity(sending.id)->status, "waiting");
}

// A mark stands for its record's "sent" only when it is a mark this system writes: one whose id
// does not read as a row id (an edited file) leaves the row waiting to be failed and sent again.
// A marked row another recovery failed (its "sent" refused then) is set "sent" though nothing waits.
TEST_F(RealmDatabaseManagerTest, TheRecoverySetsSentOnlyTheRowAWellFormedMarkNames) {
    struct Case {
        const char* what;
        // Added after the row's id, except for "abc", which takes the id's place.
        std::string idPart;
        // The status the row has when the process ends, before the recovery sees it.
        const char* stored;
        const char* status;
    };
    // Only the status tells the first two cases apart, and only the id part sets the last two off
    // from the first. A well-formed mark leads to "sent" from either status, a malformed one
    // leaves a waiting row to become failed.
    const Case cases[] = {
        {"the row's own mark", "", "waiting", "sent"},
        {"the row's own mark, the row failed and nothing waiting", "", "failed", "sent"},
        {"letters for its id", "abc", "waiting", "failed"},
        {"its id with trailing text", "x", "waiting", "failed"},
    };
    for (const auto& c : cases) {
        int32_t id = 0;
        std::string iv;
        {
            RealmDatabaseManager store;
            // Takes out the previous case's row, so that no other record is waiting when the
            // recovery runs.
            store.clearAllEncryptedEntities();
            auto e = entity(c.stored);
            store.commit(&e);
            id = e.id;
            // The second half of a mark is the beginning of the record's data, which ties the mark
            // to this record and not just to its id. It is saved here because the record goes out
            // of scope with the block.
            iv = e.data.substr(0, tools::AcceptedEncryptedEntities::ivTextLength);
        }
        // For a row with id 0 the four cases give "0", "0", "abc" and "0x" as the part before the
        // @ sign.
        const std::string idPart = c.idPart == "abc" ? c.idPart : std::to_string(id) + c.idPart;
        // Added before the reset, so the mark is already there when the next store opens and the
        // recovery reads the marks.
        ASSERT_TRUE(tools::AcceptedEncryptedEntities::marks().add(idPart + "@" + iv)) << c.what;
        RealmDatabaseManager::resetForTests();  // as if the process started again
        RealmDatabaseManager store;
        const auto row = store.getEncryptedEntity(id);
        ASSERT_TRUE(row.has_value()) << c.what;
        EXPECT_EQ(row->status, c.status) << c.what;
        EXPECT_TRUE(tools::AcceptedEncryptedEntities::marks().all().empty()) << c.what << ": the mark is dropped either way";
    }
}

// The recovery drops a mark whose row is gone: this process no longer tells its record as accepted
// and unmarked (one that "may be sent once more").
TEST_F(RealmDatabaseManagerTest, AMarkTheRecoveryDropsIsNoLongerToldByThisProcess) {
    tools::AcceptedEncryptedEntities::keep(41, "AAECAwQFBgcICQoLDA0ODxAR");  // no row 41 is stored
    RealmDatabaseManager::resetForTests();  // the recovery runs again at the next open
    RealmDatabaseManager store;
    EXPECT_TRUE(tools::AcceptedEncryptedEntities::marks().all().empty());
    const auto standing = tools::AcceptedEncryptedEntities::unmarked();
    // Neither count may still include id 41, although keep was called for it in this same process.
    EXPECT_EQ(standing.marked, 0u);
    EXPECT_EQ(standing.unmarked, 0u);
}

// A record the back end accepted whose "sent" change another thread could not make, both waiting
// for a store another program holds: its mark, written while the recovery's write waited, is taken
// by that write, and the record becomes "sent" instead of failed and sent again.
TEST_F(RealmDatabaseManagerTest, AMarkWrittenWhileTheRecoveryWaitsForTheStoreIsTakenByIt) {
    auto e = entity("waiting");
    { RealmDatabaseManager store; store.commit(&e); }
    RealmDatabaseManager::resetForTests();  // as if the process started again
    // A minute is longer than the 30 seconds the test waits below, so the recovery does not give
    // up before the store is let go.
    tools::Database::setBusyTimeoutForTests(60000);  // the test lets the store go
    // The three promises fix the order: the recovery thread has its connection, then this thread
    // holds the store, then the recovery has run into the lock.
    std::promise<void> opened;
    std::promise<void> held;
    std::promise<void> waiting;
    // The busy hook can run many times during one wait, and setting a promise a second time
    // throws, so only the first call may signal.
    std::once_flag once;
    std::thread recovery([&] {
        tools::Database::current();  // its connection made before the store is held
        opened.set_value();
        held.get_future().wait();
        RealmDatabaseManager store;
    });
    opened.get_future().wait();
    bool met = false;
    {
        tools::testing::HeldStore holder(tools::Database::defaultPath());
        // Installed once the store is held but before the recovery is told to go on, so its first
        // wait cannot be missed.
        tools::Database::onBusyWaitForTests([&] { std::call_once(once, [&] { waiting.set_value(); }); });
        held.set_value();
        // The wait is limited, so a recovery that never meets the lock makes the test fail instead
        // of hang.
        met = waiting.get_future().wait_for(std::chrono::seconds(30)) == std::future_status::ready;
        // The holder still has the store here, so the recovery's write has not started when the
        // mark is added. Leaving the block lets the store go, and the write can then take the
        // mark.
        if (met) tools::AcceptedEncryptedEntities::keep(e.id, e.data);
    }
    // Joined before the assertion on met, because a failed ASSERT returns from the test and
    // destroying a thread that is still joinable ends the process.
    recovery.join();
    // The hook refers to local variables of this test, so it is taken out before they go. The
    // thread that could call it has ended by now.
    tools::Database::onBusyWaitForTests({});
    ASSERT_TRUE(met) << "the recovery never waited for the store";
    EXPECT_EQ(RealmDatabaseManager().getEncryptedEntity(e.id)->status, "sent");
    EXPECT_TRUE(tools::AcceptedEncryptedEntities::marks().all().empty()) << "the mark it took is dropped";
}

// Failed records an earlier process left with a next attempt on its own clock: each one the retry
// rule may still send becomes due now, its attempts kept; the others stay as they are.
TEST_F(RealmDatabaseManagerTest, FailedRecordsTheRetryRuleMayStillSendAreMadeDueWithTheirAttemptsKept) {
    constexpr int64_t last = tools::Transmittable::lastAttempts;
    // Far enough ahead that no failed record is due until makeFailedEntitiesDue changes it.
    const std::string farAhead = "9999999999999.0";
    struct Case {
        const char* what;
        const char* status;
        int64_t attempts;
        bool madeDue;
    };
    // The limit itself still counts as sendable: a failed record with exactly last attempts is
    // made due, one with last + 1 is not. The other statuses keep their next attempt even when
    // their attempts are within the limit.
    const Case cases[] = {
        {"failed once", "failed", 1, true},
        {"failed, two attempts before its last", "failed", last - 2, true},
        {"failed, one attempt before its last", "failed", last - 1, true},
        {"failed, its last attempt", "failed", last, true},
        {"failed past its last attempt", "failed", last + 1, false},
        {"local", "local", 1, false},
        {"rejected", "rejected", last, false},
        {"sent", "sent", 1, false},
    };
    RealmDatabaseManager store;
    // Filled in the order of the cases, so ids[i] is the row of cases[i] in the loop below.
    std::vector<int32_t> ids;
    for (const auto& c : cases) {
        auto e = entity(c.status);
        e.attempts = c.attempts;
        e.nextAttempt = farAhead;
        store.commit(&e);
        ids.push_back(e.id);
    }
    store.makeFailedEntitiesDue();
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        const auto row = store.getEncryptedEntity(ids[i]);
        ASSERT_TRUE(row.has_value()) << c.what;
        // Being made due shows as a next attempt of "0", while attempts and status must come
        // through unchanged.
        EXPECT_EQ(row->nextAttempt, c.madeDue ? "0" : farAhead) << c.what;
        EXPECT_EQ(row->attempts, c.attempts) << c.what;
        EXPECT_EQ(row->status, c.status) << c.what;
        if (c.madeDue) {
            // Asks the retry rule itself with the stored values, so the test does not rest on "0"
            // alone meaning due.
            EXPECT_TRUE(tools::Transmittable::sharedInstance().isTransmittable(row->status, row->attempts, row->nextAttempt))
                << c.what << ": sent at the next turn";
        }
    }
}

// Another program holds the store past the busy wait when a store is made: the bookkeeping of an
// earlier process's records reads first and changes nothing that needs no change, so nothing is
// refused or counted; a change it needs is left for a later use, and the store is handed over.
TEST_F(RealmDatabaseManagerTest, BookkeepingMetWithTheStoreHeldIsLeftForALaterUse) {
    { RealmDatabaseManager made; }  // a store an earlier process made
    RealmDatabaseManager::resetForTests();
    // SQLite takes this in milliseconds, so a held store is reported as busy after 20 of them and
    // the test does not sit through a long wait.
    tools::Database::current().query("PRAGMA busy_timeout = 20");
    {
        tools::testing::HeldStore held(tools::Database::defaultPath());
        // The optional lets the constructor run inside the assertion while the store stays usable
        // after it.
        std::optional<RealmDatabaseManager> store;
        ASSERT_NO_THROW(store.emplace());
        EXPECT_NO_THROW(store->makeFailedEntitiesDue()) << "no failed record: nothing to change";
        EXPECT_TRUE(tools::Database::failedWrites().empty()) << "nothing needed changing, nothing was refused";
    }
    {
        // The holder of the block above is gone, so this commit goes through. The record is stored
        // after the store has opened and therefore stays waiting until the next recovery.
        RealmDatabaseManager store;
        auto e = entity("waiting");
        store.commit(&e);
    }
    RealmDatabaseManager::resetForTests();  // as if the process started again
    {
        tools::testing::HeldStore held(tools::Database::defaultPath());
        std::optional<RealmDatabaseManager> store;
        ASSERT_NO_THROW(store.emplace()) << "the store is handed over all the same";
        // Setting the row to failed needs the write lock, which the holder has. Reading does not,
        // so the row can be fetched and still shows its old status.
        EXPECT_EQ(store->getEncryptedEntity(0)->status, "waiting");
        // The listings over a connection of their own read all the same.
        std::optional<std::vector<RealmEncryptedEntity>> listed;
        ASSERT_NO_THROW(listed = RealmDatabaseManager::getAllNonTransmittedEntities());
        ASSERT_TRUE(listed.has_value());
        ASSERT_EQ(listed->size(), 1u);
        EXPECT_EQ(listed->front().status, "waiting");
        EXPECT_TRUE(tools::Database::failedWrites().empty()) << "a recovery refused loses nothing: the record stays";
    }
    // There is no reset before this store: the recovery that was refused above is still owed and
    // is made up for here, now that the file is free.
    RealmDatabaseManager later;
    EXPECT_EQ(later.getEncryptedEntity(0)->status, "failed") << "recovered at the next use";
    // Gives makeFailedEntitiesDue a row it has to change. Earlier in this test it had none and
    // passed with the store held, while the call below needs a write and therefore throws.
    auto failed = entity("failed");
    failed.attempts = 1;
    failed.nextAttempt = "9999999999999";
    later.commit(&failed);
    {
        tools::testing::HeldStore held(tools::Database::defaultPath());
        EXPECT_ANY_THROW(later.makeFailedEntitiesDue());
        EXPECT_TRUE(tools::Database::failedWrites().empty()) << "records not made due keep their next attempts";
    }
}

TEST_F(RealmDatabaseManagerTest, AFailedReopenKeepsTheEarlierHandle) {
    RealmDatabaseManager store;
    auto before = store.realm();
    // Drops the open connections, so the next use of the store has to open the file again.
    tools::Database::resetConnections();
    const auto path = tools::Database::defaultPath();
    // The store file goes together with SQLite's two side files, and a directory takes its name,
    // so opening it again is bound to fail.
    for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(path.string() + suffix);
    std::filesystem::create_directories(path);
    const std::string reason = reasonOf([&] { store.getNextEntityToTransmit(); });
    // Two layers are expected: the query's own prefix outside and the failed opening quoted
    // within.
    EXPECT_EQ(reason.rfind("Failed to get next records from Realm with error DatabaseManager(reason: \"Failed to load Realm", 0), 0u)
        << reason;
    // The failed opening has not replaced the handle the store had before; it is neither emptied
    // nor changed.
    EXPECT_EQ(store.realm(), before);
}

TEST_F(RealmDatabaseManagerTest, TheToolsSchemaHasItsOwnVersionRow) {
    RealmDatabaseManager first;
    RealmDatabaseManager second;
    EXPECT_EQ(tools::SchemaRegistry::version(*first.realm(), "Tools"), 2);
    // Two stores were opened, yet there is one row for the library: opening again must not
    // register the schema a second time.
    EXPECT_EQ(first.realm()->queryOne("SELECT COUNT(*) FROM schema_version WHERE library = 'Tools'")->integer(0), 1);
}

// A file written before diagnostics records had tokens opens as it is, not set aside as lacking a
// column: its rows gain an empty token, and a mark of that time still removes its own row.
TEST_F(RealmDatabaseManagerTest, AFileFromBeforeTokensOpensAndItsMarksStillRemoveTheirRows) {
    const auto path = tools::Database::defaultPath();
    // SQLite creates a missing file on opening but not a missing folder, and no store has been
    // constructed yet in this test.
    std::filesystem::create_directories(path.parent_path());
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &raw), SQLITE_OK);
    // Closes the file on an early return too, as a failed ASSERT in the loop below leaves the test
    // at once.
    std::unique_ptr<sqlite3, decltype(&sqlite3_close)> file(raw, &sqlite3_close);
    // Builds a file at schema version 1, whose RealmDebugInfo table has no token column. Rows 4
    // and 5 differ only in their id, so the one that goes shows what the mark matched.
    for (const char* sql : {
             "CREATE TABLE schema_version (library TEXT PRIMARY KEY NOT NULL, version INTEGER NOT NULL)",
             "INSERT INTO schema_version VALUES ('Tools', 1)",
             "CREATE TABLE RealmEncryptedEntity (id INTEGER PRIMARY KEY NOT NULL CHECK (id BETWEEN -2147483648 AND 2147483647), "
             "attempts INTEGER NOT NULL DEFAULT 0, data TEXT NOT NULL DEFAULT '', nextAttempt TEXT NOT NULL DEFAULT '', "
             "parentId INTEGER NOT NULL DEFAULT 0 CHECK (parentId BETWEEN -2147483648 AND 2147483647), "
             "timeStamp TEXT NOT NULL DEFAULT '', secret TEXT NOT NULL DEFAULT '', status TEXT NOT NULL DEFAULT '', "
             "userId TEXT NOT NULL DEFAULT '')",
             "CREATE INDEX RealmEncryptedEntity_status ON RealmEncryptedEntity (status)",
             "CREATE INDEX RealmEncryptedEntity_parentId ON RealmEncryptedEntity (parentId)",
             "CREATE TABLE RealmDebugInfo (id INTEGER PRIMARY KEY NOT NULL, attempts INTEGER NOT NULL DEFAULT 0, "
             "jsonData TEXT NOT NULL DEFAULT '', nextAttempt TEXT NOT NULL DEFAULT '', status TEXT NOT NULL DEFAULT '', "
             "timeStamp TEXT NOT NULL DEFAULT '', userId TEXT NOT NULL DEFAULT '')",
             "CREATE INDEX RealmDebugInfo_status ON RealmDebugInfo (status)",
             "INSERT INTO RealmDebugInfo (id, jsonData, status, timeStamp) VALUES (4, '{}', 'local', '1600000000'), "
             "(5, '{}', 'local', '1600000000')",
         })
        ASSERT_EQ(sqlite3_exec(file.get(), sql, nullptr, nullptr, nullptr), SQLITE_OK) << sql << ": " << sqlite3_errmsg(file.get());
    // The test's own handle is closed before the store opens the same file.
    file.reset();
    // A mark in the older form, an id and a time without a token. It names row 4 and leaves row 5
    // unmarked.
    ASSERT_TRUE(tools::AcceptedDebugInfos::marks().add("4@1600000000"));

    RealmDatabaseManager store;
    EXPECT_EQ(tools::SchemaRegistry::version(*store.realm(), "Tools"), 2);
    const auto kept = store.getDebugInfo(std::optional<int64_t>(5));
    ASSERT_TRUE(kept.has_value()) << "the file was kept";
    EXPECT_EQ(kept->token, "");
    // A row with an empty token still gets a mark of id and time alone, which is why the older
    // mark can match row 4.
    EXPECT_EQ(tools::AcceptedDebugInfos::markOf(*kept), "5@1600000000");
    EXPECT_EQ(tools::AcceptedDebugInfos::retryRemovals().removed, 1u);
    EXPECT_FALSE(store.getDebugInfo(std::optional<int64_t>(4)).has_value()) << "the old mark removed its row";
    EXPECT_TRUE(store.getDebugInfo(std::optional<int64_t>(5)).has_value());
}

TEST_F(RealmDatabaseManagerTest, BackgroundStatusUpdate) {
    // Capturing starts before any update is queued, so the lines the background worker prints are
    // caught.
    platform::Console::Capture console;
    RealmDatabaseManager store;
    auto sent = debugInfo("waiting");
    store.commit(&sent);
    auto failed = debugInfo("waiting");
    store.commit(&failed);

    // The call returns before the row changes: the worker waits for the write lock held here.
    store.realm()->write([&] {
        store.updateStatusAsync(sent.id, TransmissionStatus::sent);
        // Inside the write block the row must still be there, which shows that the call only
        // queued its work.
        EXPECT_TRUE(store.getDebugInfo(std::optional<int64_t>(sent.id)).has_value());
    });
    store.updateStatusAsync(failed.id, TransmissionStatus::failed);
    // No row has this key. The caller gets no exception, as the failure is met in the background
    // and only printed to the console.
    store.updateStatusAsync(99, TransmissionStatus::failed);
    // Waits for the queued updates, so the checks below see their results and not a state in
    // between.
    platform::DispatchQueue::global().drain();

    // For a diagnostics record the status "sent" is not stored: the row is deleted instead.
    EXPECT_FALSE(store.getDebugInfo(std::optional<int64_t>(sent.id)).has_value());
    EXPECT_TRUE(console.contains("-----> myBackgroundRealm.delete debug info id  " + std::to_string(sent.id)));
    auto row = store.getDebugInfo(std::optional<int64_t>(failed.id));
    ASSERT_TRUE(row);
    EXPECT_EQ(row->status, "failed");
    EXPECT_EQ(row->attempts, 1) << "a failure goes through the retry policy";
    EXPECT_EQ(row->nextAttempt, "1700000060000.0");
    EXPECT_TRUE(console.contains("-----> myBackgroundRealm.add updates debug info id  " + std::to_string(failed.id)));
    EXPECT_TRUE(console.contains("DebugInfo entity not found for id 99"));
}

// Closing any descriptor of the store file drops every lock this process holds on it, SQLite's
// own included: another program could then take the file and reset its log under the open
// connections.
TEST_F(RealmDatabaseManagerTest, TheOpenConnectionKeepsItsSharedLockThroughAnotherConnectionAndAStatusChange) {
    RealmDatabaseManager store;
    auto record = debugInfo("waiting");
    store.commit(&record);
    const auto file = tools::Database::defaultPath();
    ASSERT_TRUE(platform::testing::sqliteSharedLockHeld(file)) << "held by the open connection to begin with";

    // The new thread gets a connection of its own to the same file, and its work is over once join
    // returns. The lock is then checked for the connection that stayed open on this thread.
    std::thread([] { tools::Database::current().query("SELECT COUNT(*) FROM RealmDebugInfo"); }).join();
    EXPECT_TRUE(platform::testing::sqliteSharedLockHeld(file)) << "after a connection opened on another thread";

    auto& loop = platform::RunLoop::main();
    // Empty until the completion has run, which keeps "not called yet" apart from "called with
    // false".
    std::optional<bool> applied;
    store.updateStatusAsync(record.id, TransmissionStatus::sent, [&](bool done) { applied = done; });
    // The completion arrives while the main run loop is turning, so the test runs the loop until
    // it does, for at most ten seconds.
    ASSERT_TRUE(loop.runUntil([&] { return applied.has_value(); }, std::chrono::seconds(10)));
    EXPECT_TRUE(*applied);
    EXPECT_TRUE(platform::testing::sqliteSharedLockHeld(file)) << "after a status change";
}

// A mark names its record alone: not a later record that took its id and time (the newest id
// comes back once its row goes, and the records of a replayed run share one time), as the records
// of a new file made in place of a damaged one do too. A mark from before tokens names only a row
// without one. A mark that names no record is dropped.
TEST_F(RealmDatabaseManagerTest, TheLaunchPassRemovesOnlyTheRecordAMarkStandsFor) {
    struct Case {
        const char* what;
        std::string markedToken;                // of the record marked; none from before tokens
        std::optional<std::string> laterToken;  // a later record under its id and time, the marked one gone
        std::string mark;                       // else the marked record's own
        // Whether a row is still stored under the marked record's id after the pass, be it that
        // record or the later one.
        bool rowLeft;
    };
    // Two different tokens of equal length, so the marked record and the later one can be told
    // apart by nothing but the token.
    const std::string first(32, 'a'), second(32, 'b');
    const Case cases[] = {
        {"its own row", first, std::nullopt, "", false},
        {"its own row from before tokens", "", std::nullopt, "", false},
        {"a later record under the id and time of the removed one", first, second, "", true},
        {"a later record after a mark from before tokens", "", second, "", true},
        {"a mark that names no record", first, std::nullopt, "not a mark", true},
    };
    for (const auto& c : cases) {
        RealmDatabaseManager store;
        // Each case starts from an empty table, so the marked record is the only row and its key
        // is free again once it is deleted.
        store.clearAllDebugInfos();
        auto marked = debugInfo("local");
        marked.token = c.markedToken;
        store.commit(&marked);
        // Taken after the commit, since the mark contains the key that commit has just written
        // into the record.
        const auto mark = c.mark.empty() ? tools::AcceptedDebugInfos::markOf(marked) : c.mark;
        if (c.laterToken) {
            // The only row goes, so the next commit hands out the same key again, and the helper
            // gives the same time. What is left to tell the two records apart is the token.
            store.deleteDebugInfo(marked.id);
            auto later = debugInfo("local");
            later.token = *c.laterToken;
            store.commit(&later);
            // The case means nothing unless the key was really used again, so this is checked
            // before the pass runs.
            ASSERT_EQ(later.id, marked.id) << c.what;
        }
        ASSERT_TRUE(tools::AcceptedDebugInfos::marks().add(mark)) << c.what;
        const auto pass = tools::AcceptedDebugInfos::retryRemovals();
        // No mark may be left for a later pass, even where the pass removed no row.
        EXPECT_EQ(pass.left, 0u) << c.what;
        EXPECT_FALSE(platform::UserDefaults::standard().hasKey(tools::AcceptedDebugInfos::defaultsKey)) << c.what << ": the mark is dropped";
        EXPECT_EQ(store.getDebugInfo(std::optional<int64_t>(marked.id)).has_value(), c.rowLeft) << c.what;
    }
}

}  // namespace
