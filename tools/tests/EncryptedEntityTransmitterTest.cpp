/*
 * Drives EncryptedEntityTransmitter against a loopback HTTP server and checks what each outcome
 * leaves in the store, the console and the notifications. A record is stored first; transmit()
 * writes it as "waiting", posts it, and the answer arrives while the main run loop turns, with the
 * final status written before the completion runs. Some tests hold the database through HeldStore
 * so that one chosen write is refused or delayed. Others run SingletonResets to play a later
 * launch, after which only the store and the marks of accepted records remain, and the first use
 * of the store starts the recovery.
 */
#include <gtest/gtest.h>

#include <optional>

#include <nlohmann/json.hpp>

#include "platform/foundation/Console.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RunLoop.h"
#include "platform/testing/TestEnvironment.h"
#include "sim/LoopbackServer.h"
#include "tools/database/FailedWrites.h"
#include "tools/entities/AcceptedEncryptedEntities.h"
#include "tools/entities/EncryptedEntity.h"
#include "tools/entities/EncryptedEntityTransmitter.h"
#include "tools/extensions/NumberText.h"
#include "tools/realm/RealmDatabaseManager.h"
#include "tools/transmission/HttpClient.h"
#include "tools/transmission/NetworkRequests.h"
#include "tools/tests/HeldStore.h"
#include "tools/vocabulary/ToolsExceptions.h"
#include "platform/foundation/Notification.h"

using namespace std::chrono_literals;
using sim::ScriptedResponse;
using tools::EncryptedEntity;
using tools::EncryptedEntityTransmitter;
using tools::ToolsExceptions;
using tools::TransmissionStatus;

namespace {

// The code stays -1 when no completion ran, which keeps a time-out in the test apart from 0, the
// code the transmitter gives when there was no HTTP answer.
struct TransmitterAnswer {
    int code = -1;
    std::string message;
    std::string storedStatusAtCompletion;
};

class EncryptedEntityTransmitterTest : public ::testing::Test {
protected:
    platform::TestEnvironment env;
    platform::Console::Capture console;
    sim::LoopbackServer server;
    // Completions of real sends run only while this loop is turned, so a test has to run it before
    // it looks for an answer.
    platform::RunLoop& loop = platform::RunLoop::main();
    std::vector<std::pair<std::string, std::string>> posted;  // name, "data"

    void SetUp() override {
        // These are process-wide defaults. A test that runs SingletonResets and then sends sets
        // them again first.
        tools::HttpClient::setDefaultTimeouts(sim::LoopbackServer::answerConnectTimeout, sim::LoopbackServer::answerTotalTimeout);
        // Both notifications go into one list together with their names, so an empty list proves
        // that neither was posted.
        for (const char* name : {"com.halvorn.tools.transmitters.rejected", "com.halvorn.tools.encryptedEntityTransmitter.ERROR"})
            platform::NotificationCenter::defaultCenter().addObserver(this, name, [this](const platform::Notification& n) {
                posted.emplace_back(n.name, n.userInfo.value("data", ""));
            });
    }
    // Removes this fixture from both names at once; the callbacks hold its pointer and must not
    // outlive it.
    void TearDown() override { platform::NotificationCenter::defaultCenter().removeObserver(this); }

    // A stored record under this id, as the controller saves it.
    static std::shared_ptr<EncryptedEntity> record(int32_t id, TransmissionStatus status = TransmissionStatus::local,
                                                   int64_t attempts = 0, const std::string& secret = "d3JhcHBlZA==",
                                                   const std::string& nextAttempt = "0") {
        // The status goes in as text through the constructor and not through setThisStatus(),
        // which would run the retry policy. A "failed" record thus keeps exactly the attempts and
        // next attempt given here.
        auto e = std::make_shared<EncryptedEntity>(id, 0, std::string("user-9"), std::string("1700000000.0"),
                                                   tools::rawValue(status), std::string("ZW5jcnlwdGVk"), secret);
        e->setThisAttempts(attempts);
        e->setThisNextAttempt(nextAttempt);
        e->update();
        return e;
    }
    // A stored record with data of its own, as records with their own IVs are.
    static std::shared_ptr<EncryptedEntity> withData(int32_t id, const std::string& data,
                                                     TransmissionStatus status = TransmissionStatus::local) {
        auto e = std::make_shared<EncryptedEntity>(id, 0, std::string("user-9"), std::string("1700000000.0"),
                                                   tools::rawValue(status), data, std::string("d3JhcHBlZA=="));
        // update() stores under exactly this id and overwrites a row already there, so calling
        // this twice with the same values leaves one record.
        e->update();
        return e;
    }
    static std::string storedStatus(int32_t id) {
        tools::RealmDatabaseManager store;
        auto row = store.getEncryptedEntity(id);
        return row ? row->status : "<none>";
    }
    // A missing row comes back as a default one, so two missing rows would compare equal. Callers
    // store the record before they compare.
    static tools::RealmEncryptedEntity storedRow(int32_t id) {
        tools::RealmDatabaseManager store;
        return store.getEncryptedEntity(id).value_or(tools::RealmEncryptedEntity{});
    }
    // Sends and waits for the answer; the stored status is read inside the completion.
    TransmitterAnswer send(EncryptedEntityTransmitter& transmitter, const std::shared_ptr<EncryptedEntity>& e,
                std::string* statusRightAfterTransmit = nullptr) {
        std::optional<TransmitterAnswer> answer;
        const int32_t id = e->thisId();
        transmitter.transmit(e, [&answer, id](int code, const std::string& message) {
            answer = TransmitterAnswer{code, message, storedStatus(id)};
        });
        // The loop has not turned since transmit() returned, so this sees only what transmit()
        // itself wrote, before an answer could be handled.
        if (statusRightAfterTransmit) *statusRightAfterTransmit = storedStatus(id);
        // Without an answer in five seconds the test fails here, and the default answer is
        // returned so that the caller's checks still run.
        EXPECT_TRUE(loop.runUntil([&] { return answer.has_value(); }, 5s));
        return answer.value_or(TransmitterAnswer{});
    }
};

// Only 200 and 201 count as sent; 202 and a redirect are failures. A 4xx answer rejects the
// record, except 401, 403, 408, 425 and 429, which are retried like a 5xx. A failure adds one
// attempt, while a rejection by the server leaves the count at 0.
TEST_F(EncryptedEntityTransmitterTest, EveryAnswerClassSetsItsStatus) {
    struct Case {
        const char* what;
        int answer;  // 0: nothing listens
        std::string status;
        int64_t attempts;
    };
    const Case cases[] = {
        {"200 is sent", 200, "sent", 0},       {"201 is sent", 201, "sent", 0},
        {"202 is failed", 202, "failed", 1},   {"302 is failed", 302, "failed", 1},
        {"400 is rejected", 400, "rejected", 0}, {"404 is rejected", 404, "rejected", 0},
        {"499 is rejected", 499, "rejected", 0}, {"500 is failed", 500, "failed", 1},
        {"599 is failed", 599, "failed", 1},   {"no answer is failed", 0, "failed", 1},
        // Refusals of the moment go again later under the retry rule.
        {"401, a token not taken for now, is failed", 401, "failed", 1},
        {"403, credentials of the moment, is failed", 403, "failed", 1},
        {"408, request time-out, is failed", 408, "failed", 1},
        {"425, too early, is failed", 425, "failed", 1},
        {"429, too many requests, is failed", 429, "failed", 1},
        {"402 is rejected", 402, "rejected", 0}, {"409 is rejected", 409, "rejected", 0},
        {"428 is rejected", 428, "rejected", 0}, {"430 is rejected", 430, "rejected", 0},
    };
    // refusedCount() adds up over all sends in the process, so it is compared with a running
    // total, which ends at 7 for this table.
    std::size_t rejected = 0;
    int32_t id = 0;
    for (const auto& c : cases) {
        // With answer 0 the record goes to a port nobody listens on, so the connection itself
        // fails and the completion gets code 0.
        const std::string url = c.answer == 0
                                    ? "http://127.0.0.1:" + std::to_string(sim::LoopbackServer::closedPort()) + "/devicelog"
                                    : server.url("/devicelog");
        // Scripted only when a request will reach the server, so that no unused response is left
        // queued for the next case.
        if (c.answer != 0) server.enqueue(ScriptedResponse::with(c.answer, R"({"errors":[{"message":"nope"}]})"));
        EncryptedEntityTransmitter transmitter(url, std::string("token-1"));
        auto e = record(id);
        std::string before;
        const TransmitterAnswer answer = send(transmitter, e, &before);
        EXPECT_EQ(before, "waiting") << c.what;
        EXPECT_EQ(answer.code, c.answer) << c.what;
        if (c.answer != 0) {
            EXPECT_NE(answer.message.find(std::to_string(c.answer)), std::string::npos) << c.what << ": " << answer.message;
        }
        // Read inside the completion: a caller that starts the next record from there can rely on
        // the store being up to date.
        EXPECT_EQ(answer.storedStatusAtCompletion, c.status) << c.what << ": written before the completion runs";
        EXPECT_EQ(storedRow(id).attempts, c.attempts) << c.what;
        if (c.status == "rejected") ++rejected;
        EXPECT_EQ(EncryptedEntityTransmitter::refusedCount(), rejected) << c.what << ": a record refused is counted";
        EXPECT_EQ(EncryptedEntityTransmitter::givenUpCount(), 0u) << c.what << ": no record reached its last attempt";
        ++id;
    }
    // The notification belongs to a record that has used up its attempts, not to one the server
    // refused.
    EXPECT_TRUE(posted.empty()) << "no rejection notification for a 4xx answer";
}

// A send that could not begin (its status change refused: another program holds the store) loses
// nothing: the record stays "local", no row is counted not stored, and the resend loop takes it in
// the same run once the store is free.
TEST_F(EncryptedEntityTransmitterTest, ARecordWhoseSendCouldNotBeginIsSentInTheSameRun) {
    // A short wait makes the refused write give up quickly instead of holding up the test.
    tools::Database::setBusyTimeoutForTests(20);
    auto e = record(5);
    EncryptedEntityTransmitter transmitter(server.url("/devicelog"), std::string("token-1"));
    {
        // The block limits the hold: the store is free again at its closing brace, before the
        // status is read below.
        tools::testing::HeldStore held(tools::Database::defaultPath());
        // When "waiting" cannot be written, transmit() throws and does not call the completion, so
        // the caller has to handle the exception as the outcome.
        EXPECT_THROW(transmitter.transmit(e, [](int, const std::string&) { ADD_FAILURE() << "no send began"; }),
                     ToolsExceptions);
    }
    EXPECT_EQ(storedStatus(5), "local");
    EXPECT_TRUE(tools::Database::failedWrites().empty()) << "the row stays stored";
    const auto kept = tools::FailedWrites::kept();
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].kind, "RealmEncryptedEntity");
    EXPECT_EQ(kept[0].said, "as being sent");
    // "waiting" is written before the request goes out, so a refused write means nothing has
    // reached the server.
    EXPECT_TRUE(server.requests().empty());

    loop.advance(5.0);  // the resend loop's round
    ASSERT_TRUE(loop.runUntil([&] { return storedStatus(5) == "sent"; }, 5s));
    // Exactly one request: the first try never got to the network and the resend loop sent the
    // record once. No response was scripted, so the server gave its default 200.
    EXPECT_EQ(server.requests().size(), 1u);
}

// A record the back end accepted whose "sent" change the store refuses (another program holds it)
// stays "waiting": a mark outside the store stands for it, so that the next launch's recovery
// sets it "sent" instead of failing it for the resend loop to send again. The answer goes on as
// it came, so that the resend loop goes on to the next record.
TEST_F(EncryptedEntityTransmitterTest, AnAcceptedRecordWhoseSentChangeIsRefusedIsNeverSentAgain) {
    tools::Database::setBusyTimeoutForTests(20);
    // The two literals join into one string. The mark is made from the id and this whole data, so
    // the same value is needed again for markOf() below.
    const std::string data = "AAECAwQFBgcICQoLDA0ODxAR" "ZW5jcnlwdGVk";
    auto e = withData(5, data);
    EncryptedEntityTransmitter transmitter(server.url("/devicelog"), std::string("token-1"));
    server.enqueue(ScriptedResponse::with(201, "{}"));
    std::optional<int> answer;
    // Called while the store is still free, so that "waiting" is written. Only the later change to
    // "sent" meets the held store.
    transmitter.transmit(e, [&](int code, const std::string&) { answer = code; });
    {
        tools::testing::HeldStore held(tools::Database::defaultPath());
        // The answer has to arrive inside this block; after it the store is free and "sent" would
        // be written as usual.
        ASSERT_TRUE(loop.runUntil([&] { return answer.has_value(); }, 5s));
    }
    EXPECT_EQ(answer, 201) << "the back end's answer, not \"no answer\"";
    EXPECT_EQ(storedStatus(5), "waiting");
    // The mark is the only trace that the server took the record, since its row still says
    // "waiting", just like one whose answer never came.
    EXPECT_EQ(tools::AcceptedEncryptedEntities::marks().all(),
              std::vector<std::string>{tools::AcceptedEncryptedEntities::markOf(5, data)});
    EXPECT_TRUE(tools::Database::failedWrites().empty()) << "nothing lost";
    const auto kept = tools::FailedWrites::kept();
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].keeper, tools::FailedWrites::Keeper::receiver) << "not a row taken again";
    EXPECT_EQ(tools::AcceptedEncryptedEntities::unmarked().marked, 1u);

    // Drops the state kept in memory, so from here on the result can come only from the stored row
    // and the mark. The busy timeout is set again for the same reason.
    platform::SingletonResets::runAll();  // a later launch, the store held at first
    tools::Database::setBusyTimeoutForTests(20);
    {
        tools::testing::HeldStore held(tools::Database::defaultPath());
        // This read starts the recovery, which cannot write now. Row and mark both stay, so the
        // next use can try again with nothing lost.
        EXPECT_EQ(storedStatus(5), "waiting") << "the recovery refused changes nothing";
        EXPECT_EQ(tools::AcceptedEncryptedEntities::marks().all().size(), 1u) << "and drops no mark";
    }
    // The store is free now. The recovery finds the mark, sets the row to "sent" and then has no
    // more need of the mark.
    EXPECT_EQ(storedStatus(5), "sent") << "the next use recovers";
    EXPECT_FALSE(tools::RealmDatabaseManager::getAllEntitiesToResend()) << "the resend loop has nothing to take";
    EXPECT_TRUE(tools::AcceptedEncryptedEntities::marks().all().empty());
    // Still the one request from the first launch: the recovery worked from the mark, without
    // asking the server again.
    EXPECT_EQ(server.requestCount(), 1u);
}

// A mark names its record alone: ids come back once the top row goes, so a new record under a
// marked id is sent as any other, and a mark whose row is gone is dropped without a write (a store
// another program holds refuses none).
TEST_F(EncryptedEntityTransmitterTest, AMarkWhoseRecordIsGoneMarksNoOtherRecordSent) {
    struct Case {
        const char* what;
        bool newRecordUnderTheId;
        bool held;  // another program holds the store at the launch
    };
    // In the first case the id is in use again but with other data, so the mark must not match. In
    // the second the store is held to prove that dropping a mark needs no write, since a refused
    // one would show up in the kept failures.
    const Case cases[] = {
        {"a new record took the marked id", true, false},
        {"the marked row is gone", false, true},
    };
    int32_t id = 5;
    for (const auto& c : cases) {
        const std::string accepted = "AAECAwQFBgcICQoLDA0ODxAR" "YWNjZXB0ZWQ=";
        const std::string fresh = "EBESExQVFhcYGRobHB0eHyAh" "ZnJlc2g=";
        // Together with the mark on the next line this rebuilds what an accepted record leaves
        // behind when its change to "sent" was refused.
        withData(id, accepted, TransmissionStatus::waiting);
        tools::AcceptedEncryptedEntities::keep(id, accepted);
        // Removing the row frees its id while the mark stays, which is the situation under test.
        tools::RealmDatabaseManager().deleteEncryptedEntity(id);
        if (c.newRecordUnderTheId) withData(id, fresh);
        {
            platform::SingletonResets::runAll();  // a later launch
            tools::Database::setBusyTimeoutForTests(20);
            // An optional, so that the store is held only in the case that asks for it. It is
            // released at the end of the block, before the send below needs to write.
            std::optional<tools::testing::HeldStore> held;
            if (c.held) held.emplace(tools::Database::defaultPath());
            // This has to come before the marks are looked at, because reading the store is what
            // runs the recovery. "local" shows that the new record was not taken for the accepted
            // one.
            EXPECT_EQ(storedStatus(id), c.newRecordUnderTheId ? "local" : "<none>") << c.what;
            EXPECT_TRUE(tools::AcceptedEncryptedEntities::marks().all().empty()) << c.what;
        }
        EXPECT_TRUE(tools::FailedWrites::kept().empty()) << c.what << ": nothing was refused";
        if (c.newRecordUnderTheId) {
            tools::HttpClient::setDefaultTimeouts(sim::LoopbackServer::answerConnectTimeout, sim::LoopbackServer::answerTotalTimeout);
            EncryptedEntityTransmitter transmitter(server.url("/devicelog"), std::string("token-1"));
            server.enqueue(ScriptedResponse::with(201, "{}"));
            // Storing the same record again overwrites the row under this id and changes nothing
            // else; it is a short way to get an object to send.
            EXPECT_EQ(send(transmitter, withData(id, fresh)).storedStatusAtCompletion, "sent") << c.what;
            ASSERT_EQ(server.requestCount(), 1u) << c.what;
            // The body must carry the new record's data, which proves that this record was sent
            // and not the earlier one with the same id.
            EXPECT_EQ(nlohmann::json::parse(server.requests().back().body).value("event", ""), fresh) << c.what;
        }
        ++id;
    }
}

// No response is scripted, so the server gives its default 200. The body is compared as parsed
// JSON, so key order is free, but the time stamp has to be a number although the entity holds it
// as text.
TEST_F(EncryptedEntityTransmitterTest, PostsTheRecordAsJsonWithTheToken) {
    EncryptedEntityTransmitter transmitter(server.url("/devicelog"), std::string("token-1"));
    auto answer = send(transmitter, record(3));
    EXPECT_EQ(answer.code, 200);
    EXPECT_EQ(answer.message, "Request successful with code 200.");
    ASSERT_EQ(server.requestCount(), 1u);
    const auto request = server.requests().front();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.path, "/devicelog");
    EXPECT_EQ(request.header("Content-Type"), "application/json");
    EXPECT_EQ(request.header("App-Token"), "token-1");
    const auto body = nlohmann::json::parse(request.body);
    EXPECT_EQ(body, nlohmann::json::parse(
                        R"({"event":"ZW5jcnlwdGVk","name":"test","secret":"d3JhcHBlZA==","user_id":"user-9","timestamp":1700000000.0})"));
    EXPECT_TRUE(console.contains("---->Entity id 3 updated as 'sent'."));
    EXPECT_FALSE(console.contains("ZW5jcnlwdGVk")) << "the encrypted payload stays out of the console";
}

// A record is sent only when its status allows it and its next attempt has come. Otherwise the
// completion runs inside transmit() with code 0, and the message alone tells this apart from a
// send without an answer.
TEST_F(EncryptedEntityTransmitterTest, RecordsThatMayNotGoNowCompleteAtOnce) {
    EncryptedEntityTransmitter transmitter(server.url("/devicelog"), std::string("token-1"));
    // 1700000060000 is 60000 ms past the test clock's 1700000000000, so this failed record is not
    // due yet.
    auto waitingLater = record(7, TransmissionStatus::failed, 1, "d3JhcHBlZA==", "1700000060000.0");  // a minute from now
    struct Case {
        std::shared_ptr<EncryptedEntity> entity;
        std::string message;
    };
    auto sent = record(8, TransmissionStatus::sent);
    auto rejected = record(9, TransmissionStatus::rejected);
    auto waiting = record(10, TransmissionStatus::waiting);
    const Case cases[] = {
        {waitingLater, "Entity id 7 is not ready to be sent with a status of failed"},
        {sent, "Entity id 8 is not ready to be sent with a status of sent"},
        {rejected, "Entity id 9 is not ready to be sent with a status of rejected"},
        {waiting, "Entity id 10 is not ready to be sent with a status of waiting"},
    };
    for (const auto& c : cases) {
        const auto before = storedRow(c.entity->thisId());
        std::optional<std::pair<int, std::string>> answer;
        transmitter.transmit(c.entity, [&](int code, const std::string& message) { answer = std::make_pair(code, message); });
        // The loop has not run, so an answer here proves that the completion was called directly,
        // before transmit() returned.
        ASSERT_TRUE(answer) << c.message;
        EXPECT_EQ(*answer, std::make_pair(0, c.message));
        EXPECT_EQ(storedRow(c.entity->thisId()), before) << "nothing written";
    }
    // Gives work queued by mistake a chance to run; without this, a count of 0 could only mean
    // that the loop had not turned.
    loop.runPending();
    EXPECT_EQ(server.requestCount(), 0u);
}

// From a stop on a record that could go is answered at once too: its send never begins and it keeps
// its status, for a later run.
TEST_F(EncryptedEntityTransmitterTest, FromAStopOnARecordIsAnsweredAtOnceAndKeepsItsStatus) {
    EncryptedEntityTransmitter transmitter(server.url("/devicelog"), std::string("token-1"));
    auto ready = record(11);
    const auto before = storedRow(11);
    // Applies to the whole process, not to one transmitter. The record itself is ready, so the
    // stop is the only reason it does not go.
    tools::HttpClient::stopStartingTransfers();
    std::optional<std::pair<int, std::string>> answer;
    transmitter.transmit(ready, [&](int code, const std::string& message) { answer = std::make_pair(code, message); });
    // The stop is noticed before "waiting" is written, so there is nothing to put back and the row
    // compares equal as a whole.
    ASSERT_TRUE(answer) << "answered before transmit returned";
    EXPECT_EQ(*answer, std::make_pair(tools::NetworkRequests::notStartedCode, std::string("Entity id 11 not sent: the run is stopping")));
    loop.runPending();
    EXPECT_EQ(storedRow(11), before) << "nothing written";
    EXPECT_EQ(server.requestCount(), 0u);
}

// The stop lands while "waiting" is written (another program holds the store): the send then does
// not begin, and the record gets back what it had, never a failed attempt.
class StopWhileWaitingIsWritten : public EncryptedEntityTransmitterTest {
protected:
    // Makes the stop arrive in the middle of transmit(). The write of "waiting" meets the held
    // store, and the busy hook then stops transfers and releases the hold, so the write succeeds
    // after the stop. The transmitter must now notice the stop, not begin the send and give the
    // row back its former status, attempts and next attempt.
    void expectLeftAsItWas(const std::shared_ptr<EncryptedEntity>& e) {
        EncryptedEntityTransmitter transmitter(server.url("/devicelog"), std::string("token-1"));
        // Taken before the store is held, so that the comparison starts from the undisturbed row.
        const auto before = storedRow(e->thisId());
        tools::testing::HeldStore held(tools::Database::defaultPath());
        bool stopped = false;
        tools::Database::onBusyWaitForTests([&] {
            tools::HttpClient::stopStartingTransfers();
            stopped = true;
            // Without the release the write would go on waiting and be refused, which is the other
            // path, where transmit() throws.
            held.release();
        });
        const auto answer = send(transmitter, e);
        // The hook refers to local variables of this method, so it is taken out before they go out
        // of scope.
        tools::Database::onBusyWaitForTests({});
        // If the write never had to wait, the stop never came and the checks below would say
        // nothing about this case.
        EXPECT_TRUE(stopped) << "the write of \"waiting\" met the held store";
        EXPECT_EQ(answer.code, tools::NetworkRequests::notStartedCode);
        const auto after = storedRow(e->thisId());
        EXPECT_EQ(after.status, before.status);
        EXPECT_EQ(after.attempts, before.attempts);
        EXPECT_EQ(after.nextAttempt, before.nextAttempt);
        EXPECT_EQ(server.requestCount(), 0u);
        EXPECT_TRUE(posted.empty()) << "no failure told";
        EXPECT_FALSE(console.contains("---->ERROR")) << "nor logged";
        EXPECT_EQ(EncryptedEntityTransmitter::givenUpCount(), 0u);
    }
};

TEST_F(StopWhileWaitingIsWritten, ARecordNotSentYetStaysLocal) { expectLeftAsItWas(record(12)); }

TEST_F(StopWhileWaitingIsWritten, ARecordOnItsLastAttemptIsNotGivenUp) {
    // Eleven attempts are used and the next one was due a second ago, so the record may go.
    // Counting the stop as a failure would make it twelve and reject it for good.
    expectLeftAsItWas(record(13, TransmissionStatus::failed, 11, "d3JhcHBlZA==", tools::NumberText::format(1700000000000.0 - 1000)));
}

// A missing secret is found before the row is touched: the record stays "local", no request goes
// out, and the completion gets code 0 at once. The ERROR notification carries the same text, so
// the problem is also seen by listeners other than the caller.
TEST_F(EncryptedEntityTransmitterTest, ARecordWithoutSecretIsReportedAndKept) {
    EncryptedEntityTransmitter transmitter(server.url("/devicelog"), std::string("token-1"));
    auto e = record(7, TransmissionStatus::local, 0, "");
    std::optional<std::pair<int, std::string>> answer;
    transmitter.transmit(e, [&](int code, const std::string& message) { answer = std::make_pair(code, message); });
    ASSERT_TRUE(answer);
    EXPECT_EQ(*answer, std::make_pair(0, std::string("Missing secret for encryptedEntity id 7")));
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0], std::make_pair(std::string("com.halvorn.tools.encryptedEntityTransmitter.ERROR"),
                                        std::string("Missing secret for encryptedEntity id 7")));
    EXPECT_EQ(storedStatus(7), "local");
    EXPECT_EQ(server.requestCount(), 0u);
}

// With eleven failures behind it, the next one is the twelfth and turns "failed" into "rejected".
// The 429 takes the same path as the 503, because it counts as a failure to retry and not as a
// refusal.
TEST_F(EncryptedEntityTransmitterTest, TheLastRetryRejectsWithANotification) {
    EncryptedEntityTransmitter transmitter(server.url("/devicelog"), std::string("token-1"));
    // A 429 on the last attempt gives the record up as a 503 does.
    for (const int answerCode : {503, 429}) {
        const int32_t id = answerCode == 503 ? 7 : 8;
        // Due one second ago by the test clock; a later time would have the record answered as not
        // ready, and no attempt would be made.
        auto e = record(id, TransmissionStatus::failed, 11, "d3JhcHBlZA==", tools::NumberText::format(1700000000000.0 - 1000));
        server.enqueue(ScriptedResponse::with(answerCode));
        auto answer = send(transmitter, e);
        EXPECT_EQ(answer.code, answerCode);
        EXPECT_EQ(answer.storedStatusAtCompletion, "rejected") << answerCode;
        EXPECT_EQ(storedRow(id).attempts, 12) << answerCode;
    }
    ASSERT_EQ(posted.size(), 2u);
    // The text names the 11 attempts from before this failure, while the stored row already says
    // 12.
    EXPECT_EQ(posted[0], std::make_pair(std::string("com.halvorn.tools.transmitters.rejected"),
                                        std::string("Rejected Transmission EncryptedEntity id 7, 11 attempt, 11")));
    EXPECT_EQ(EncryptedEntityTransmitter::givenUpCount(), 2u);
    // The two counters do not overlap: one counts records turned down by a 4xx answer, the other
    // those that ran out of attempts, though both end as "rejected".
    EXPECT_EQ(EncryptedEntityTransmitter::refusedCount(), 0u) << "given up, not refused";
}

TEST_F(EncryptedEntityTransmitterTest, RefusesAbsentValues) {
    // Turns the outcome into text so that one comparison covers both the throw and its wording.
    // Other exception types are not caught and fail the test.
    auto reason = [](const std::function<void()>& f) -> std::string {
        try {
            f();
        } catch (const ToolsExceptions& e) {
            return e.description();
        }
        return "no error";
    };
    EXPECT_EQ(reason([] { EncryptedEntityTransmitter(std::nullopt, std::string("t")); }),
              R"(EntityTransmitter(reason: "url cannot be nil."))");
    EXPECT_EQ(reason([] { EncryptedEntityTransmitter(std::string("u"), std::nullopt); }),
              R"(EntityTransmitter(reason: "appToken cannot be nil."))");
    EncryptedEntityTransmitter transmitter(server.url("/devicelog"), std::string("t"));
    // Shared by the two transmit() calls below: when transmit() throws, the completion must not
    // run as well, or the caller would handle the outcome twice.
    bool called = false;
    EXPECT_EQ(reason([&] { transmitter.transmit(nullptr, [&](int, const std::string&) { called = true; }); }),
              R"(EntityTransmitter(reason: "encryptedEntity cannot be nil."))");
    EXPECT_FALSE(called);

    // Without endpoint the request cannot be built: the record keeps "waiting", no completion.
    EncryptedEntityTransmitter empty;
    // The default constructor accepts the missing endpoint, so the fault shows only in transmit(),
    // once "waiting" is already stored. That order explains why the row is left as "waiting"
    // although nothing was sent.
    auto e = record(4);
    const std::string error = reason([&] { empty.transmit(e, [&](int, const std::string&) { called = true; }); });
    // The inner reason is wrapped in a second EntityTransmitter error, and only the beginning of
    // the text is fixed here.
    EXPECT_EQ(error.rfind("EntityTransmitter(reason: \"Failed to create an encrypted entity with error EntityTransmitter", 0), 0u)
        << error;
    EXPECT_FALSE(called);
    EXPECT_EQ(storedStatus(4), "waiting");
}

// A body beyond the limits is treated as a failed send whatever its status code, so the record
// keeps its place in the retry scheme and is not lost.
TEST_F(EncryptedEntityTransmitterTest, AnAnswerTooLargeOrTooDeepFailsTheSendAndTheRecordGoesAgainLater) {
    struct Case {
        const char* what;
        ScriptedResponse answer;
    };
    // The first body is 67108864 spaces followed by "{}": valid JSON with status 200, so only its
    // size can make the send fail. The second hides a marker under 100000 brackets, to show
    // whether the body finds its way into the console.
    const Case cases[] = {
        {"a 64 MiB answer", ScriptedResponse::with(200, std::string(64u << 20, ' ') + "{}")},
        {"an array 100,000 levels deep",
         ScriptedResponse::with(500, std::string(100000, '[') + R"("MARK-DEEP")" + std::string(100000, ']'))},
    };
    int32_t id = 20;
    for (const auto& c : cases) {
        EncryptedEntityTransmitter transmitter(server.url("/devicelog"), std::string("token-1"));
        auto e = record(id);
        server.enqueue(c.answer);
        const TransmitterAnswer failed = send(transmitter, e);
        EXPECT_EQ(failed.storedStatusAtCompletion, "failed") << c.what << ": " << failed.message;
        EXPECT_EQ(storedRow(id).attempts, 1) << c.what;
        EXPECT_FALSE(console.contains("MARK-DEEP")) << c.what;

        // Once its retry delay has passed, the stored record goes again.
        env.clock().advance(61.0);
        // The first failure sets a delay of 60000 ms, and the clock has moved on by 61 seconds, so
        // the record is due again. A shorter step would have it answered as not ready.
        server.enqueue(ScriptedResponse::with(200, "{}"));
        const TransmitterAnswer sent = send(transmitter, e);
        EXPECT_EQ(sent.code, 200) << c.what << ": " << sent.message;
        EXPECT_EQ(sent.storedStatusAtCompletion, "sent") << c.what;
        // A new id gives the next case a record with no attempts behind it, so the count of 1
        // holds there too.
        ++id;
    }
}

}  // namespace
