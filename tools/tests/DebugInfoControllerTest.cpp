/*
 * Follows a debug info record from the store to a loopback HTTP server and back to its new status.
 * A controller picks the next row and hands it to a transmitter, which posts its JSON and answers
 * with a code and message; the caller then reports the status, which can remove the row or
 * schedule another try. Answers arrive on the main loop, which waitFor runs, and background status
 * changes on the global queue, which settle drains, so a test must run the right one before it
 * checks. The clock stands at 1700000000 seconds, which makes next attempt times constants.
 */
#include <algorithm>
#include <functional>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "platform/foundation/Console.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/RunLoop.h"
#include "platform/testing/TestEnvironment.h"
#include "sim/LoopbackServer.h"
#include "tools/debuginfo/DebugInfo.h"
#include "tools/debuginfo/DebugInfoController.h"
#include "tools/database/Database.h"
#include "tools/debuginfo/DebugInfoTransmitter.h"
#include "tools/realm/RealmDatabaseManager.h"
#include "tools/transmission/HttpClient.h"
#include "tools/vocabulary/ToolsExceptions.h"
#include "tools/tests/RaisedFailure.h"
#include <nlohmann/json.hpp>

using namespace std::chrono_literals;
using sim::ScriptedResponse;
using tools::DebugInfo;
using tools::DebugInfoController;
using tools::DebugInfoTransmitter;
using tools::RealmDatabaseManager;
using tools::RealmDebugInfo;
using tools::ToolsExceptions;
using tools::TransmissionStatus;

namespace {

using tools::testing::reasonOf;

// Holds what one completion received. Code 0 is a real answer here, used when a record is declined
// or no response arrives, so the default is -1.
struct ControllerAnswer {
    int64_t code = -1;
    std::string message;
};

class DebugInfoControllerTest : public ::testing::Test {
protected:
    platform::TestEnvironment env{1700000000.0};
    platform::Console::Capture console;
    sim::LoopbackServer server;
    platform::RunLoop& loop = platform::RunLoop::main();

    void SetUp() override { tools::HttpClient::setDefaultTimeouts(sim::LoopbackServer::answerConnectTimeout, sim::LoopbackServer::answerTotalTimeout); }

    std::shared_ptr<DebugInfoTransmitter> transmitter(const std::string& url) {
        return std::make_shared<DebugInfoTransmitter>(url);
    }
    DebugInfoController controller(const std::string& path = "/debug") {
        return DebugInfoController(transmitter(server.url(path)));
    }
    // The record is not written yet and therefore has no id; save or write has to come first
    // before it can be transmitted.
    static std::shared_ptr<DebugInfo> record(const std::string& event = "onPlatformReady") {
        return std::make_shared<DebugInfo>(std::string("user-1"), std::string("UID-9"), int64_t{3}, std::string("debugInfoManager"),
                                           event, DebugInfo::Content{{"k", "v"}});
    }
    // A stored record with the given bookkeeping.
    static std::shared_ptr<DebugInfo> stored(const std::string& status, int64_t attempts = 0,
                                             std::optional<std::string> nextAttempt = std::nullopt) {
        // The status goes into the event name so that a test can tell from the posted body which
        // record was sent.
        auto d = record(status + " record");
        d->write();
        RealmDatabaseManager store;
        auto row = *store.getDebugInfo(d->thisId());
        // Setting the row's fields directly reaches states such as 13 failed attempts without
        // playing through them.
        row.status = status;
        row.attempts = attempts;
        row.nextAttempt = nextAttempt.value_or("");
        store.update(&row);
        // Rebuilt from the changed row, because d still has the values from before the update.
        return RealmDebugInfo::createDebugInfo(&row);
    }
    // Reads the store again on each call, so a check sees what was stored and not a record object
    // held by the test.
    static std::optional<RealmDebugInfo> row(int64_t id) {
        RealmDatabaseManager store;
        return store.getDebugInfo(std::optional<int64_t>(id));
    }
    // The loop runs for at most five seconds; callers assert on the result because later checks
    // read what the completion filled in.
    bool waitFor(const std::function<bool()>& done) { return loop.runUntil(done, 5s); }
    // Runs the background status changes to their end.
    static void settle() { platform::DispatchQueue::global().drain(); }
};

TEST_F(DebugInfoControllerTest, SaveSendAnswer201MarkSentRemovesTheRow) {
    auto c = controller();
    ASSERT_TRUE(c.isReady());
    auto d = record();
    const int64_t id = c.save(d);
    EXPECT_EQ(c.getDebugInfo(id)->thisId(), id);
    server.enqueue(ScriptedResponse::with(201));

    std::optional<ControllerAnswer> answer;
    EXPECT_TRUE(c.transmitNextDebugInfo([&](int64_t code, const std::string& message) { answer = ControllerAnswer{code, message}; }));
    EXPECT_FALSE(answer) << "the answer comes later, on the main loop";
    ASSERT_TRUE(waitFor([&] { return answer.has_value(); }));
    EXPECT_EQ(answer->code, 201);
    // The message is the id with the status directly behind it, for example "7sent" for id 7.
    EXPECT_EQ(answer->message, std::to_string(id) + "sent");

    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].path, "/debug");
    EXPECT_EQ(requests[0].body, *d->thisJsonData()) << "the body is the record's JSON text";
    EXPECT_FALSE(requests[0].hasHeader("App-Token"));

    // The reporting side reads id and status back out of the message.
    const auto split = answer->message.find_first_not_of("0123456789");
    // For "7sent" the first non-digit is at 1, which splits it into id 7 and status "sent".
    c.setStatusAsync(std::stoll(answer->message.substr(0, split)), answer->message.substr(split));
    settle();
    EXPECT_FALSE(row(id)) << "a sent record is removed";
    EXPECT_TRUE(console.contains("-----> myBackgroundRealm.delete debug info id  " + std::to_string(id)));
    // With no row left the call returns false and the completion is never run.
    EXPECT_FALSE(c.transmitNextDebugInfo([](int64_t, const std::string&) { FAIL() << "nothing is left to send"; }));
}

TEST_F(DebugInfoControllerTest, AsyncFailedStatusBacksOffInsteadOfStayingDue) {
    auto c = controller();
    auto d = stored("local");
    const int64_t id = *d->thisId();
    c.setStatusAsync(id, std::string("failed"));
    settle();
    EXPECT_EQ(row(id)->status, "failed");
    EXPECT_EQ(row(id)->attempts, 1);
    // The first failure waits one minute: 1700000000 seconds plus 60, written in milliseconds.
    EXPECT_EQ(row(id)->nextAttempt, "1700000060000.0");

    // Not due for a minute: offered again, it is declined at once and nothing leaves.
    std::optional<ControllerAnswer> answer;
    // True means that a failed record was found and handed over, not that it was sent.
    EXPECT_TRUE(c.transmitNextFailedDebugInfo([&](int64_t code, const std::string& message) { answer = ControllerAnswer{code, message}; }));
    ASSERT_TRUE(answer) << "declined before the call returns";
    EXPECT_EQ(answer->code, 0);
    EXPECT_EQ(answer->message, "DebugInfo id " + std::to_string(id) +
                                   " is not ready to be sent with a status of failed. Now is 2023-11-14 22:13:20 +0000, "
                                   "nextAttempt is 1700000060000.0.");
    EXPECT_EQ(server.requestCount(), 0u);

    c.setStatusAsync(id, std::string("waiting"));
    settle();
    EXPECT_EQ(row(id)->status, "waiting");
    EXPECT_EQ(row(id)->attempts, 1) << "other statuses leave the attempts alone";
    // An unknown id raises nothing here; it shows as a console line once the queue has run.
    EXPECT_NO_THROW(c.setStatusAsync(999, std::string("sent")));
    settle();
    EXPECT_TRUE(console.contains("DebugInfo entity not found for id 999"));
}

TEST_F(DebugInfoControllerTest, AsyncStatusTellsTheMainLoopOnceTheChangeIsDone) {
    auto c = controller();
    const int64_t sent = *stored("local")->thisId();
    const int64_t failed = *stored("local")->thisId();
    std::vector<std::string> told;
    // The callback reads the store when it runs, so its text shows that the row was already gone
    // and not merely that the call was made.
    c.setStatusAsync(sent, std::string("sent"), [&](bool done) {
        told.push_back(std::string(row(sent) ? "sent, row still there" : "sent, row gone") + (done ? ", done" : ""));
    });
    c.setStatusAsync(failed, std::string("failed"),
                     [&](bool done) { told.push_back("failed, status " + row(failed)->status + (done ? ", done" : "")); });
    c.setStatusAsync(999, std::string("sent"), [&](bool done) { told.push_back(std::string("missing row") + (done ? ", done" : "")); });
    EXPECT_TRUE(told.empty()) << "never before the call returns";
    // The callbacks hold references to told and the ids, so all three have to run before the test
    // ends.
    ASSERT_TRUE(waitFor([&] { return told.size() == 3; }));
    // The test does not depend on the order in which the three changes finish.
    std::sort(told.begin(), told.end());
    EXPECT_EQ(told, (std::vector<std::string>{"failed, status failed, done", "missing row, done", "sent, row gone, done"}))
        << "a row already gone is what \"sent\" asks for";
    EXPECT_TRUE(platform::RunLoop::isMainThread());
}

TEST_F(DebugInfoControllerTest, SetStatusStoresTheRecordWithItsRetryRule) {
    auto c = controller();
    auto d = record();
    const int64_t id = c.save(d);
    c.setStatus(d, std::string("failed"));
    EXPECT_EQ(row(id)->status, "failed");
    EXPECT_EQ(row(id)->attempts, 1);
    EXPECT_EQ(row(id)->nextAttempt, "1700000060000.0");
    c.setStatus(d, std::string("sent"));
    ASSERT_TRUE(row(id)) << "the synchronous change keeps a sent row";
    EXPECT_EQ(row(id)->status, "sent");

    auto other = record("other");
    // The record was never saved; update stores it under the given id and writes that id into it.
    c.update(41, other);
    EXPECT_EQ(other->thisId(), 41);
    EXPECT_EQ(c.getDebugInfo(41)->thisEvent(), "other");
}

TEST_F(DebugInfoControllerTest, ArgumentsAndReadiness) {
    EXPECT_EQ(reasonOf([] { DebugInfoController c(nullptr); }), "debugInfoTransmitter cannot be nil.");

    auto c = controller();
    auto d = record();
    struct Case {
        std::string reason;
        std::function<void()> call;
    };
    // The order of the checks shows in these rows: d has no id, yet a bad status is reported
    // first, and only a valid status gets as far as the missing id. Status names are matched with
    // their case, so "Sent" is refused. Failures found after the argument checks come wrapped in
    // an outer message.
    const Case cases[] = {
        {"id cannot be nil.", [&] { c.getDebugInfo(std::nullopt); }},
        {"debugInfo cannot be nil.", [&] { c.save(nullptr); }},
        {"debugInfo cannot be nil.", [&] { c.setStatus(nullptr, std::string("sent")); }},
        {"status cannot be nil.", [&] { c.setStatus(d, std::nullopt); }},
        {"status must be one of the available valid statuses.", [&] { c.setStatus(d, std::string("Sent")); }},
        {"status must be one of the available valid statuses.", [&] { c.setStatus(d, std::string("done")); }},
        {"id cannot be nil.", [&] { c.update(std::nullopt, d); }},
        {"debugInfo cannot be nil.", [&] { c.update(1, nullptr); }},
        {"debugInfo cannot be nil.", [&] { c.setStatusAsync(std::nullopt, std::string("sent")); }},
        {"status cannot be nil.", [&] { c.setStatusAsync(1, std::nullopt); }},
        {"status must be one of the available valid statuses.", [&] { c.setStatusAsync(1, std::string("FAILED")); }},
        {"debugInfo cannot be nil.", [&] { c.transmit(nullptr, [](int64_t, const std::string&) {}); }},
        {R"(Failed to get record from Realm with error DebugInfoController(reason: "Failed to get record from Realm.").)",
         [&] { c.getDebugInfo(77); }},
        {R"(Failed to update status sent for debugInfo id nil with error DebugInfoController(reason: "id cannot be nil."))",
         [&] { c.setStatus(record(), std::string("sent")); }},
    };
    for (const auto& k : cases) EXPECT_EQ(reasonOf(k.call), k.reason);

    // A transmitter without a URL: nothing may be stored or marked, look-ups and sends still work.
    DebugInfoController idle(transmitter(""));
    EXPECT_FALSE(idle.isReady());
    // d still has no id, so the setStatus row also shows that the missing URL is reported ahead of
    // the missing id.
    const Case idleCases[] = {
        {"DebugInfoController's ransmitter must hold a url.", [&] { idle.save(d); }},
        {"DebugInfoController's ransmitter must hold a url.", [&] { idle.setStatus(d, std::string("failed")); }},
        {"DebugInfoController's transmitter must hold a url.", [&] { idle.update(1, d); }},
        {"DebugInfoController's transmitter must hold a url.", [&] { idle.setStatusAsync(1, std::string("sent")); }},
    };
    for (const auto& k : idleCases) EXPECT_EQ(reasonOf(k.call), k.reason);
    EXPECT_EQ(d->thisStatus(), TransmissionStatus::local) << "refused before the status was set";
    EXPECT_EQ(idle.getNextDebugInfoToTransmit(), nullptr);
    EXPECT_NO_THROW(idle.clearAllDebugInfos());
}

TEST_F(DebugInfoControllerTest, EmptyStoreAndSelectionByStatus) {
    auto c = controller();
    // Fails the test if it is ever run, since an empty store gives no record to answer for.
    auto never = [](int64_t, const std::string&) { FAIL() << "no completion without a record"; };
    EXPECT_EQ(c.getNextDebugInfoToTransmit(), nullptr);
    EXPECT_EQ(c.getNextFailedDebugInfoTransmission(), nullptr);
    EXPECT_EQ(c.getNumberOfFailedDebugInfosToResend(), 0);
    EXPECT_FALSE(c.transmitNextDebugInfo(never));
    EXPECT_FALSE(c.transmitNextFailedDebugInfo(never));
    EXPECT_NO_THROW(c.clearAllDebugInfos());

    auto local = stored("local");
    // 1699999999000 is one second before the clock, so this record is due again.
    auto failed = stored("failed", 1, "1699999999000.0");
    EXPECT_EQ(c.getNextDebugInfoToTransmit()->thisId(), local->thisId());
    EXPECT_EQ(c.getNextFailedDebugInfoTransmission()->thisId(), failed->thisId());
    EXPECT_EQ(c.getNumberOfFailedDebugInfosToResend(), 1);

    int answers = 0;
    auto count = [&](int64_t, const std::string&) { ++answers; };
    EXPECT_TRUE(c.transmitNextDebugInfo(count));
    // The first answer is awaited before the second hand-over, so that the last request on the
    // server is known to be the one just made.
    ASSERT_TRUE(waitFor([&] { return answers == 1; }));
    EXPECT_EQ(nlohmann::json::parse(server.requests().back().body)["event"], "local record");
    EXPECT_TRUE(c.transmitNextFailedDebugInfo(count));
    ASSERT_TRUE(waitFor([&] { return answers == 2; }));
    EXPECT_EQ(nlohmann::json::parse(server.requests().back().body)["event"], "failed record");
    loop.runPending();
    EXPECT_EQ(answers, 2) << "one completion per hand-over";

    c.clearAllDebugInfos();
    EXPECT_EQ(c.getNextDebugInfoToTransmit(), nullptr);
}

TEST_F(DebugInfoControllerTest, TransmitterDeclinesRecordsThatAreNotDue) {
    DebugInfoTransmitter t(server.url("/debug"));
    struct Case {
        std::string status;
        int64_t attempts;
        std::optional<std::string> nextAttempt;
        bool sent;
    };
    // Status decides first: a local record goes out even with a next attempt far ahead, while
    // sent, rejected and waiting ones do not. A failed one must have reached its next attempt
    // time, and 1700000000500.0 is half a second too early. Thirteen attempts bar it although the
    // time "1" is long past.
    const Case cases[] = {
        {"sent", 0, std::nullopt, false},
        {"rejected", 0, std::nullopt, false},
        {"waiting", 0, std::nullopt, false},
        {"failed", 13, std::string("1"), false},
        {"failed", 2, std::string("1700000000500.0"), false},
        {"local", 0, std::string("9999999999999"), true},
        {"failed", 2, std::string("1699999999000.0"), true},
    };
    for (const auto& c : cases) {
        auto d = stored(c.status, c.attempts, c.nextAttempt);
        std::vector<ControllerAnswer> answers;
        // The server counts across all cases, so each is measured against the count before it.
        const auto before = server.requestCount();
        t.transmit(d, [&](int code, const std::string& message) { answers.push_back(ControllerAnswer{code, message}); });
        if (!c.sent) {
            ASSERT_EQ(answers.size(), 1u) << c.status;
            EXPECT_EQ(answers[0].code, 0);
            EXPECT_EQ(answers[0].message, "DebugInfo id " + std::to_string(*d->thisId()) +
                                              " is not ready to be sent with a status of " + c.status +
                                              ". Now is 2023-11-14 22:13:20 +0000, nextAttempt is " +
                                              c.nextAttempt.value_or("") + ".");
            EXPECT_EQ(server.requestCount(), before);
        } else {
            EXPECT_TRUE(answers.empty()) << c.status;
            // Waits inside the loop body because the completion refers to answers, which ends with
            // it.
            ASSERT_TRUE(waitFor([&] { return answers.size() == 1; })) << c.status;
            EXPECT_EQ(answers[0].code, 200);
            EXPECT_EQ(server.requestCount(), before + 1);
        }
    }
}

TEST_F(DebugInfoControllerTest, FailedAnswersReachTheCompletionAndLeaveTheRecordAlone) {
    const std::string noResponse =
        "The server's response to the URL request is nil (NSHTTPURLResponse is nil). Check your internet connexion.";
    struct Case {
        std::string url;
        std::optional<int> status;
        int code;
        std::string messageStart;
    };
    // The first two reach the server and get its status code; the others end without a response
    // and report 0 with one shared message.
    const Case cases[] = {
        {server.url("/debug"), 404, 404, "Failed request, client error with statusCode 404"},
        {server.url("/debug"), 500, 500, "Failed request, server error with statusCode 500"},
        {"http://127.0.0.1:" + std::to_string(sim::LoopbackServer::closedPort()) + "/debug", std::nullopt, 0, noResponse},
        // Plain http leaves the device only for loopback.
        {"http://192.0.2.1/debug", std::nullopt, 0, noResponse},
    };
    for (const auto& c : cases) {
        if (c.status) server.enqueue(ScriptedResponse::with(*c.status, R"({"errors":[{"message":"no"}]})"));
        DebugInfoTransmitter t(c.url);
        // A failed record past its next attempt time passes the transmitter's own check, so the
        // request is really tried.
        auto d = stored("failed", 2, "1699999999000.0");
        std::optional<ControllerAnswer> answer;
        t.transmit(d, [&](int code, const std::string& message) { answer = ControllerAnswer{code, message}; });
        ASSERT_TRUE(waitFor([&] { return answer.has_value(); })) << c.url;
        EXPECT_EQ(answer->code, c.code);
        // rfind with position 0 tests for a prefix, leaving the rest of the message open.
        EXPECT_EQ(answer->message.rfind(c.messageStart, 0), 0u) << answer->message;
        EXPECT_TRUE(console.contains("---->ERROR DebugInfoTransmitter transmit(debugInfo) with result '" +
                                     std::to_string(c.code) + "' and message '" + answer->message + "'"));
        // The transmitter only reports. Counting the attempt and setting the next time is left to
        // whoever calls setStatus or setStatusAsync, so object and row are unchanged here.
        EXPECT_EQ(d->thisStatus(), TransmissionStatus::failed);
        EXPECT_EQ(d->thisAttempts(), 2);
        EXPECT_EQ(row(*d->thisId())->attempts, 2);
    }
    EXPECT_EQ(server.requestCount(), 2u);
}

TEST_F(DebugInfoControllerTest, TransmitterRefusals) {
    // An absent URL is refused at once, while an empty one is accepted and fails only when
    // something is sent.
    EXPECT_EQ(reasonOf([] { DebugInfoTransmitter t(std::nullopt); }), "url cannot be nil.");
    EXPECT_EQ(DebugInfoTransmitter(std::string()).thisUrl(), "");
    EXPECT_EQ(DebugInfoTransmitter().thisUrl(), "");

    auto d = stored("local");
    bool called = false;
    auto completion = [&](int, const std::string&) { called = true; };
    DebugInfoTransmitter none;
    // The refusal is raised from the call itself and the completion stays unused, so callers have
    // to handle both ways of failing.
    EXPECT_EQ(reasonOf([&] { none.transmit(d, completion); }),
              R"(Failed to transmit with error HttpRequestBuilder(reason: "url cannot be nil."))");
    EXPECT_TRUE(console.contains(R"(---->ERROR DebugInfoTransmitter transmit(debugInfo) HttpRequestBuilder(reason: "url cannot be nil."))"));
    EXPECT_EQ(reasonOf([&] { none.transmit(nullptr, completion); }), "debugInfo cannot be nil.");
    auto unsaved = record();
    // The same transmitter has no URL either, so the id is checked before the request is built.
    EXPECT_EQ(reasonOf([&] { none.transmit(unsaved, completion); }), "debugInfo must hold an id.");
    EXPECT_FALSE(called);

    // Through the controller the refusal is wrapped once more.
    DebugInfoController c(std::make_shared<DebugInfoTransmitter>(std::string("not a url")));
    // Only the start is compared: controller text, then the transmitter's, then the request
    // builder's.
    EXPECT_EQ(reasonOf([&] { c.transmit(d, completion); }).rfind(
                  R"(Failed to transmit with error DebugInfoTransmitter(reason: "Failed to transmit with error HttpRequestBuilder()", 0),
              0u);
    // transmitNextDebugInfo finds d in the store and adds its own wording around the transmitter's
    // error, without the extra layer that transmit adds above.
    EXPECT_EQ(reasonOf([&] { c.transmitNextDebugInfo(completion); }).rfind(
                  R"(Failed to transmit next debug info with error DebugInfoTransmitter(reason: "Failed to transmit with error )", 0),
              0u);
    EXPECT_FALSE(called);
    EXPECT_EQ(server.requestCount(), 0u);
}

TEST_F(DebugInfoControllerTest, StoreFailuresAreWrappedByEachLayer) {
    auto c = controller();
    auto d = record();
    c.save(d);
    // With the table gone the store calls below fail, while the controller and the record
    // themselves stay usable.
    tools::Database::current().execute("DROP TABLE RealmDebugInfo");

    const std::string cleared = "Failed to clear the Realm database with error ";
    // The reason nests: the controller's words, then the exception type of the layer below with
    // its reason in quotes.
    auto reason = reasonOf([&] { c.clearAllDebugInfos(); });
    EXPECT_EQ(reason.rfind("Failed to clearDb with DatabaseManager(reason: \"" + cleared, 0), 0u) << reason;
    reason = reasonOf([&] { d->deleteAll(); });
    EXPECT_EQ(reason.rfind("Failed to clear database with error DatabaseManager(reason: \"" + cleared, 0), 0u) << reason;
    reason = reasonOf([&] { c.getNumberOfFailedDebugInfosToResend(); });
    EXPECT_EQ(reason.rfind("Failed to count the failed debug infos with error DatabaseManager(", 0), 0u) << reason;
    // The look-up for the next record fails first, so the error names the store and not the
    // transmitter.
    reason = reasonOf([&] { c.transmitNextDebugInfo([](int64_t, const std::string&) {}); });
    EXPECT_EQ(reason.rfind("Failed to transmit next debug info with error DatabaseManager(reason: \"Failed to get next records", 0), 0u)
        << reason;
}

}  // namespace
