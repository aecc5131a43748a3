/*
 * Checks how EncryptedEntity behaves against the store: retry bookkeeping when its status changes,
 * conversion to and from RealmEncryptedEntity, required fields, key assignment, lookups and
 * deletes. Tests build an object with filled(), which touches no store, and then save it in one of
 * two ways: update() keeps the id it was given, while write() replaces it with the next free key.
 * Failures are compared as text through errorOf, and the rejection notifications are gathered by
 * an observer that lives as long as one test.
 */
#include <gtest/gtest.h>

#include "platform/foundation/Console.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/testing/TestEnvironment.h"
#include "tools/entities/EncryptedEntity.h"
#include "tools/extensions/NumberText.h"
#include "tools/realm/RealmDatabaseManager.h"
#include "tools/realm/RealmEncryptedEntity.h"
#include "tools/vocabulary/ToolsExceptions.h"
#include "tools/tests/RaisedFailure.h"
#include "platform/foundation/Notification.h"
#include <nlohmann/json.hpp>

using tools::EncryptedEntity;
using tools::RealmEncryptedEntity;
using tools::ToolsExceptions;
using tools::TransmissionStatus;

namespace {

using tools::testing::errorOf;

// Expected retry times are this instant plus a delay, so the test environment's clock must stand
// exactly here, in milliseconds, when a status is set.
const double entityNowMillis = 1700000000000.0;

class EncryptedEntityTest : public ::testing::Test {
protected:
    // Members are built in this order and destroyed in reverse, so the environment is up before
    // the console capture starts and outlives it.
    platform::TestEnvironment env;
    platform::Console::Capture console;
    // Filled by the observer in SetUp, in the order of posting. It lasts for a whole test, so a
    // test that loops over cases has to clear it itself.
    std::vector<std::string> rejections;

    void SetUp() override {
        platform::NotificationCenter::defaultCenter().addObserver(
            this, "com.halvorn.tools.transmitters.rejected",
            [this](const platform::Notification& n) { rejections.push_back(n.userInfo.value("data", "")); });
    }
    // The observer's callback holds this fixture's pointer. Left registered, it would be called on
    // a destroyed object when a later test posts the same notification.
    void TearDown() override { platform::NotificationCenter::defaultCenter().removeObserver(this); }

    // Builds the object in memory only, with status "local" and a fixed user, time stamp, data and
    // secret. Two calls with one id give separate objects that stand for the same stored row.
    static std::shared_ptr<EncryptedEntity> filled(int32_t id, int32_t parentId = 0) {
        auto e = std::make_shared<EncryptedEntity>(id, parentId, std::string("user"), std::string("1700000000.0"),
                                                   std::string("local"), std::string("ZGF0YQ=="), std::string("c2VjcmV0"));
        return e;
    }
    // Stores a record under exactly this id.
    static void store(int32_t id, int32_t parentId = 0) { filled(id, parentId)->update(); }
    // Searching backwards from position 0 can match only at the start, so this tests the prefix
    // without scanning the rest of a long error text.
    static bool startsWith(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }
};

// Setting "failed" is more than a change of text: it counts the attempt, moves the next attempt
// and, at the twelfth failure, turns the record to "rejected" and posts a notification. Other
// statuses leave the bookkeeping alone.
TEST_F(EncryptedEntityTest, FailedStatusRunsTheRetryPolicy) {
    struct Case {
        const char* what;
        int64_t attempts;
        TransmissionStatus set;
        std::string status;
        int64_t attemptsAfter;
        std::optional<double> nextAttemptAfterNow;  // absent: left as it was
        std::vector<std::string> posted;
    };
    // The number in the text is the count before the failure is added: a record with 11 attempts
    // posts "11" and ends at 12. One already at 12 stays there and posts "12".
    const std::string rejected11 = "Rejected Transmission EncryptedEntity id 7, 11 attempt, 11";
    const std::string rejected12 = "Rejected Transmission EncryptedEntity id 7, 12 attempt, 12";
    // The waits fit a delay that doubles with the attempts already made: none gives 60000 ms, and
    // ten give 60000 * 1024 = 61440000 ms. From eleven on the record is rejected and its next
    // attempt is simply now.
    const Case cases[] = {
        {"first failure waits a minute", 0, TransmissionStatus::failed, "failed", 1, 60000.0, {}},
        {"eleventh failure waits the longest", 10, TransmissionStatus::failed, "failed", 11, 61440000.0, {}},
        {"twelfth failure rejects and tells", 11, TransmissionStatus::failed, "rejected", 12, 0.0, {rejected11}},
        {"failing a rejected record tells again", 12, TransmissionStatus::failed, "rejected", 12, 0.0, {rejected12}},
        {"rejected set directly keeps the bookkeeping", 3, TransmissionStatus::rejected, "rejected", 3, std::nullopt, {}},
        {"sent changes the status alone", 3, TransmissionStatus::sent, "sent", 3, std::nullopt, {}},
    };
    for (const auto& c : cases) {
        rejections.clear();
        auto e = filled(7);
        e->setThisAttempts(c.attempts);
        // A value the retry policy would not produce, so that "left as it was" can be told from
        // "written again".
        e->setThisNextAttempt("123");
        e->setThisStatus(c.set);
        EXPECT_EQ(*e->status(), c.status) << c.what;
        EXPECT_EQ(e->thisAttempts(), c.attemptsAfter) << c.what;
        if (c.nextAttemptAfterNow) {
            // Compared as numbers, so the check does not depend on how the time is formatted as
            // text.
            EXPECT_EQ(tools::NumberText::parse(e->thisNextAttempt()), entityNowMillis + *c.nextAttemptAfterNow) << c.what;
        } else {
            EXPECT_EQ(e->thisNextAttempt(), "123") << c.what;
        }
        // Comparing the whole list also proves that the other cases post nothing and that a
        // rejection posts exactly once.
        EXPECT_EQ(rejections, c.posted) << c.what;
    }
}

// Converts entity to row, back to entity and to a row again. The largest 32-bit id and a negative
// parent id show that neither is narrowed or clamped on the way.
TEST_F(EncryptedEntityTest, StoredFormCarriesEveryValueBothWays) {
    auto e = filled(2147483647, -5);
    e->setThisAttempts(4);
    e->setThisNextAttempt("1700000060000.0");
    auto row = RealmEncryptedEntity::createRealmEncryptedEntity(e.get());
    // The values go by position: id, attempts, data, next attempt, parent id, time stamp, secret,
    // status, user. Several neighbours are strings, so a swapped pair would still compile and only
    // the comparison would show it.
    const RealmEncryptedEntity expected{2147483647, 4, "ZGF0YQ==", "1700000060000.0", -5, "1700000000.0", "c2VjcmV0", "local", "user"};
    EXPECT_EQ(row, expected);
    auto back = RealmEncryptedEntity::createEncryptedEntity(&row);
    EXPECT_EQ(RealmEncryptedEntity::createRealmEncryptedEntity(back.get()), expected);

    EncryptedEntity fresh;
    EXPECT_EQ(fresh.thisNextAttempt(), "0");
    auto stored = filled(1);
    stored->write();
    tools::RealmDatabaseManager db;
    // Looked up by thisId() and not by 1, because write() gives the object a new key.
    auto row1 = db.getEncryptedEntity(stored->thisId());
    ASSERT_TRUE(row1);
    EXPECT_EQ(row1->nextAttempt, "0");
    EXPECT_EQ(row1->attempts, 0);

    // Both conversions refuse a null pointer with an exception, each with its own wording, so the
    // two texts cannot be exchanged.
    EXPECT_EQ(errorOf([] { RealmEncryptedEntity::createEncryptedEntity(nullptr); }),
              R"(RealmEncryptedEntity(reason: "realmEncryptedEntity cannot be nil."))");
    EXPECT_EQ(errorOf([] { RealmEncryptedEntity::createRealmEncryptedEntity(nullptr); }),
              R"(RealmEncryptedEntity(reason: "encryptedEntity must not be nil."))");
}

// An unknown status text is not an error at construction; it only leaves status() without a value.
// The match is case-sensitive, so "Local" is not "local".
TEST_F(EncryptedEntityTest, StatusTextsOutsideTheFiveLeaveNoStatus) {
    EncryptedEntity otherCase(1, 0, std::string("u"), std::string("1.0"), std::string("Local"), std::string("d"), std::string("s"));
    EXPECT_FALSE(otherCase.status());
    RealmEncryptedEntity row;
    row.id = 3;
    EncryptedEntity fromEmpty(row);
    EXPECT_FALSE(fromEmpty.status());
    EXPECT_EQ(errorOf([] {
                  // Data and secret are both absent and the error names data, so data is checked
                  // first.
                  EncryptedEntity(1, 0, std::string("u"), std::string("1.0"), std::string("local"), std::nullopt, std::nullopt);
              }),
              R"(EncryptedEntityException(reason: "Property data cannot be nil."))");
}

// Presence is what counts, not the value: id 0 and parent id 0 are valid. Where several fields are
// missing, the error names the first one checked, and the parent id comes before data.
TEST_F(EncryptedEntityTest, WriteNeedsEveryRequiredField) {
    struct Case {
        const char* what;
        std::function<void(EncryptedEntity&)> fill;
        std::string embedded;  // empty: the write succeeds
    };
    auto all = [](EncryptedEntity& e) {
        e.setThisId(0);
        e.setThisParentId(0);
        e.setThisUserId("u");
        e.setThisTimeStamp("1.0");
        e.setThisStatus(TransmissionStatus::local);
        e.setThisData("d");
        e.setThisSecret("s");
    };
    const Case cases[] = {
        {"no id", [](EncryptedEntity& e) { e.setThisParentId(0); }, "This EncryptedEntity instance's Id property cannot be nil."},
        {"parent id and data missing names the parent id first",
         [](EncryptedEntity& e) {
             e.setThisId(0);
             e.setThisUserId("u");
             e.setThisTimeStamp("1.0");
             e.setThisStatus(TransmissionStatus::local);
             e.setThisSecret("s");
         },
         "This EncryptedEntity instance's parentId property cannot be nil."},
        {"no secret",
         [](EncryptedEntity& e) {
             e.setThisId(0);
             e.setThisParentId(0);
             e.setThisUserId("u");
             e.setThisTimeStamp("1.0");
             e.setThisStatus(TransmissionStatus::local);
             e.setThisData("d");
         },
         "This EncryptedEntity instance's secret property cannot be nil."},
        {"an empty secret is present", [&](EncryptedEntity& e) {
             all(e);
             e.setThisSecret("");
         }, ""},
    };
    for (const auto& c : cases) {
        EncryptedEntity e;
        // Starts the case with an empty store, so that the count of 0 below speaks of this write
        // alone.
        e.deleteAll();
        c.fill(e);
        const std::string error = errorOf([&] { e.write(); });
        if (c.embedded.empty()) {
            EXPECT_EQ(error, "no error") << c.what;
            EXPECT_TRUE(e.isCommited()) << c.what;
        } else {
            // write() wraps the inner exception in one of its own. The outer text is checked as a
            // prefix and the inner reason by search, which leaves the nesting between them open.
            EXPECT_TRUE(startsWith(error, "EncryptedEntityException(reason: \"Failed to write record with error EncryptedEntityException"))
                << c.what << ": " << error;
            EXPECT_NE(error.find(c.embedded), std::string::npos) << c.what << ": " << error;
            tools::RealmDatabaseManager db;
            EXPECT_EQ(db.getNumberOfEntitiesToSend(), 0) << c.what;
        }
    }
}

// The next key is the largest stored id plus one, or 0 for an empty store. Gaps are not filled:
// with 3 and 9 stored it is 10, not 4.
TEST_F(EncryptedEntityTest, NextKeyFollowsTheLargestStoredId) {
    EXPECT_EQ(EncryptedEntity::getNextKeyOfType(), 0);
    for (int32_t id = 0; id < 5; ++id) store(id);
    EXPECT_EQ(EncryptedEntity::getNextKeyOfType(), 5);
    EncryptedEntity probe;
    probe.deleteAll();
    store(3);
    store(9);
    EXPECT_EQ(probe.getNextKey(), 10);
    // A write takes its key inside its own transaction: a stale key cannot collide.
    auto stale = filled(3);
    stale->write();
    // Id 3 is already taken by another row. write() stores under 10 and puts that key back into
    // the object, so callers must read the id after writing.
    EXPECT_EQ(stale->thisId(), 10);
}

// update() inserts the row when its id is not stored and overwrites it when it is, so the second
// call changes the status of the same record.
TEST_F(EncryptedEntityTest, UpdateStoresANewRecordAndSaysSo) {
    auto e = filled(42);
    e->update();
    EXPECT_TRUE(e->isCommited());
    EXPECT_TRUE(console.contains("theEncryptedEntity id 42 status local did update"));
    e->setThisStatus(TransmissionStatus::sent);
    e->update();
    EXPECT_EQ(e->loadCopyFromDb()->thisStatus(), TransmissionStatus::sent);
}

// The steps build on each other: the lookups of an unstored record come first, while the store is
// empty, and the rows added later are then changed and removed.
TEST_F(EncryptedEntityTest, DeletesAndLookUps) {
    auto unstored = filled(5);
    EXPECT_TRUE(startsWith(errorOf([&] { unstored->delete_(); }),
                           "EncryptedEntityException(reason: \"Failed to delete record with error "));
    EncryptedEntity noId;
    const std::string noIdError = errorOf([&] { noId.delete_(); });
    EXPECT_NE(noIdError.find("Failed to check if record exists with error DatabaseManager"), std::string::npos) << noIdError;
    // This object has no id either, yet the error names the status, so that check runs before the
    // id is needed.
    EXPECT_EQ(errorOf([&] { noId.updateChildrenStatus(std::nullopt); }),
              R"(EncryptedEntityException(reason: "status cannot be nil."))");

    // For a record that is not stored, these lookups report absence instead of throwing, and
    // deleting its children does nothing.
    EXPECT_FALSE(unstored->isCommitedForUserId());
    EXPECT_FALSE(unstored->isCommitedForStatus());
    EXPECT_EQ(unstored->loadCopyFromDb(), nullptr);
    EXPECT_NO_THROW(unstored->deleteChildren());
    EXPECT_FALSE(unstored->getChildrenEncryptedEntities());

    store(0);
    store(1);
    auto sent = filled(2);
    sent->setThisStatus(TransmissionStatus::sent);
    sent->update();
    auto local2 = filled(2);
    EXPECT_TRUE(local2->isCommitedForUserId());
    EXPECT_FALSE(local2->isCommitedForStatus()) << "stored sent, object local";

    auto parent = filled(0);
    auto children = parent->getChildrenEncryptedEntities();
    ASSERT_TRUE(children);
    EXPECT_EQ(children->size(), 3u) << "record 0 is the parent of every saved record, itself included";

    auto failed = filled(1);
    failed->setThisAttempts(3);
    failed->setThisNextAttempt("99");
    failed->update();
    // Writes the text straight to the child rows, past the retry policy of setThisStatus(). The
    // attempts therefore stay 3, where setThisStatus(failed) would make them 4, and "99" survives.
    parent->updateChildrenStatus(std::string("failed"));
    auto reread = failed->loadCopyFromDb();
    EXPECT_EQ(*reread->status(), "failed");
    EXPECT_EQ(reread->thisAttempts(), 3);
    EXPECT_EQ(reread->thisNextAttempt(), "99");

    // Record 0 has parent id 0, so it is its own child and goes with the others.
    parent->deleteChildren();
    EXPECT_FALSE(parent->isCommited());
    store(4);
    parent->deleteAll();
    EXPECT_FALSE(filled(4)->isCommited());
    EXPECT_EQ(parent->getNextKey(), 0);
}

}  // namespace
