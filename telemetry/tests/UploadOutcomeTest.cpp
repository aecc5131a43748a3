/*
 * Checks what follows an upload: the polling for the analysis of an accepted trip, and the sending
 * of the trips still in the store. Both groups drive the real uploader against the loopback server
 * and move the main loop's clock themselves, so a wait between two polls costs no real time. A
 * polling test scripts the status answers, uploads a trip, which arms the timer, then advances the
 * clock and waits until the answer is handled. A queue test fills the store, lets the uploader
 * drain its index, and compares the requests with the rows, marks and notifications left. Stopping
 * transfers, failed-write counts, preferences and the database are reached through statics, so
 * their order within a test matters.
 */
#include <chrono>
#include <deque>
#include <optional>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/application/Application.h"
#include "platform/foundation/Console.h"
#include "platform/foundation/DataDirectory.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/security/SecureStore.h"
#include "platform/testing/LinkedFolder.h"
#include "telemetry/api/AcceptedTrips.h"
#include "telemetry/tests/UploadFixture.h"
#include "tools/database/Database.h"
#include "tools/defaults/AcceptedMarks.h"
#include "tools/tests/BusyTransfers.h"
#include "tools/transmission/HttpClient.h"
#include "platform/foundation/Notification.h"

namespace telemetry {
namespace {

using sim::ScriptedResponse;
using testing::UploadFixture;

// An uploaded trip followed by trip-status polling against the same loopback server.
class TripStatusPolling : public UploadFixture {
protected:
    // Held by the server's handler and by answerStatus around each use of the script, so a test
    // can replace the answers while the server is there to serve requests.
    std::mutex scriptMutex;
    std::deque<ScriptedResponse> script;  // status answers in turn; "UNKNOWN" once used up

    // The token and the base address are stored before any trip is uploaded, so the first poll
    // finds both. Status requests have a handler of their own, which keeps them from using up the
    // answers queued for the collector.
    TripStatusPolling() {
        platform::SecureStore::sharedInstance().setString("USER_TOKEN", "token-42");
        platform::UserDefaults::standard().setString("BASE_URL", server.url(""));
        server.on("/getTripStatus", [this](const sim::ReceivedRequest&) {
            std::lock_guard lock(scriptMutex);
            if (script.empty()) return ScriptedResponse::with(200, R"({"status": "UNKNOWN"})");
            // A copy, because pop_front destroys the element that front refers to.
            auto next = script.front();
            script.pop_front();
            return next;
        });
    }

    // Replaces the whole script, so answers that an earlier case left unused cannot reach the next
    // one. An empty list means "UNKNOWN" to each poll.
    void answerStatus(std::vector<ScriptedResponse> answers) {
        std::lock_guard lock(scriptMutex);
        script.assign(answers.begin(), answers.end());
    }

    // Uploads a new trip that the collector accepts under `serverId`.
    void uploaded(const std::string& serverId) {
        // Queued for one request only: the upload that follows takes it, and its trip id is the
        // one the polls then ask about.
        server.enqueue(ScriptedResponse::with(201, nlohmann::json{{"trip_id", serverId}}.dump()));
        ASSERT_TRUE(upload(finishedTrip(true)));
    }

    // The server records uploads and polls in one list; the path tells them apart.
    std::vector<sim::ReceivedRequest> statusRequests() const {
        std::vector<sim::ReceivedRequest> found;
        for (const auto& request : server.requests())
            if (request.path == "/getTripStatus") found.push_back(request);
        return found;
    }

    // Counted from the service's log lines, not from the server's requests: a poll that a stop
    // kept from beginning is still handled once although the server received nothing.
    size_t handledAnswers() const { return service->linesContaining("GET TRIP STATUS REQUEST POST").size(); }

    // Lets each armed timer fire and its answer be handled until polling ends.
    void pollToTheEnd() {
        // The bound lies well above the longest polling expected here, 20 requests, so polling
        // that does not end fails at the last check instead of looping for ever.
        for (int round = 0; round < 60 && uploader->getTripStatusTimer; ++round) {
            // Read before the clock moves, since the answer may be handled as soon as the timer
            // fires. Waiting for a higher count makes one round one poll, and the timer is looked
            // at again only after the answer has armed or cleared it.
            const size_t before = handledAnswers();
            loop.advance(ComunicationService::tripStatusDelay);
            ASSERT_TRUE(loop.runUntil([&] { return handledAnswers() > before; }, std::chrono::seconds(5)));
        }
        ASSERT_FALSE(uploader->getTripStatusTimer) << "polling ended";
    }
};

// The code can be set apart from the body, to show that a readable status counts even when the
// HTTP status is an error.
ScriptedResponse status(const std::string& value, int code = 200) {
    return ScriptedResponse::with(code, nlohmann::json{{"status", value}}.dump());
}

// The failed request of these tests: an error code with a body that does not parse. The same kind
// of code with a JSON status in the body is taken as an answer.
ScriptedResponse notJson() { return ScriptedResponse::with(502, "<html>bad gateway</html>", std::chrono::milliseconds(0)); }

TEST_F(TripStatusPolling, AsksFiveSecondsAfterTheUploadWithTheUsersTokenAndTheServerTripId) {
    // The token as the settings store of an older installation left it: moved into the secure store.
    platform::SecureStore::sharedInstance().remove("USER_TOKEN");
    platform::UserDefaults::standard().setString("USER_TOKEN", "plain-token");
    answerStatus({status("VALID")});
    uploaded("SRV-9");

    // Stops just short of the delay, and the 0.1 below completes it, so a poll that comes too
    // early and one that comes too late both fail.
    loop.advance(ComunicationService::tripStatusDelay - 0.1);
    EXPECT_TRUE(statusRequests().empty());
    loop.advance(0.1);
    ASSERT_TRUE(loop.runUntil([&] { return handledAnswers() == 1; }, std::chrono::seconds(5)));

    const auto requests = statusRequests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].header("User-Token"), "plain-token");
    // Compared as parsed JSON: spacing does not matter, but a field besides trip_id would fail.
    EXPECT_EQ(nlohmann::json::parse(requests[0].body), (nlohmann::json{{"trip_id", "SRV-9"}}));
    EXPECT_EQ(platform::SecureStore::sharedInstance().string("USER_TOKEN"), "plain-token");
    EXPECT_FALSE(platform::UserDefaults::standard().hasKey("USER_TOKEN")) << "no plain copy is left";
}

TEST_F(TripStatusPolling, EndsOnTheAnswerOrTheLimits) {
    const nlohmann::json valid = {{"status", "VALID"}, {"score_average", 87.5}, {"distance", 12.4}};
    struct Case {
        const char* what;
        std::vector<ScriptedResponse> answers;
        size_t requests;
        bool received;
    };
    // One failure short of the five in a row that end polling.
    std::vector<ScriptedResponse> fourFailures(4, notJson());
    std::vector<ScriptedResponse> failuresAroundUnknown = fourFailures;
    failuresAroundUnknown.push_back(status("UNKNOWN"));
    // Four failures, one unknown answer and five more failures make 10 requests. Without the
    // reset, the first failure after the unknown answer would be the fifth, and polling would end
    // at request 6.
    failuresAroundUnknown.insert(failuresAroundUnknown.end(), 5, notJson());
    // The first case has no answers of its own, so the handler's "UNKNOWN" runs it to the limit of
    // 20. A status other than the exact "UNKNOWN" or "VALID", or none at all, ends polling after
    // one request without a notification.
    const Case cases[] = {
        {"twenty unknown answers and no twenty-first request", {}, 20, false},
        {"valid after two unknown", {status("UNKNOWN"), status("UNKNOWN"), ScriptedResponse::with(200, valid.dump())},
         3, true},
        {"invalid", {status("INVALID")}, 1, false},
        {"valid in other letter case", {status("valid")}, 1, false},
        {"unknown with a 500 status counts as unknown", {status("UNKNOWN", 500), ScriptedResponse::with(200, valid.dump())},
         2, true},
        {"an answer without a status", {ScriptedResponse::with(200, R"({"score_average": 1})")}, 1, false},
        {"an answer that is no object", {ScriptedResponse::with(200, R"(["VALID"])")}, 1, false},
        {"five failed requests in a row", std::vector<ScriptedResponse>(5, notJson()), 5, false},
        {"an unknown answer resets the failure count", failuresAroundUnknown, 10, false},
    };
    for (const auto& c : cases) {
        // Set before the upload, because the upload is what starts the polling.
        answerStatus(c.answers);
        uploaded("SRV-1");
        // Drops the upload's own request, notification and log lines together with those of the
        // case before, so the counts below belong to this polling alone. The armed timer is not
        // touched.
        forgetEarlierCase();

        pollToTheEnd();
        // A failed ASSERT inside pollToTheEnd leaves only that helper; without this check the
        // table would go on with a broken case.
        if (HasFatalFailure()) return;

        EXPECT_EQ(statusRequests().size(), c.requests) << c.what;
        const auto received = postedNamed(RecordingService::GET_TRIP_STATUS_RECEIVED);
        // An ASSERT, because received[0] is read next and must exist.
        ASSERT_EQ(received.size(), c.received ? 1u : 0u) << c.what;
        if (c.received) {
            EXPECT_EQ(received[0].userInfo, valid) << c.what << ": the whole answer";
        }
    }
}

// From a stop on the poll asks nothing: the armed timer's turn makes no request and meets no failure.
TEST_F(TripStatusPolling, FromAStopOnNothingIsAsked) {
    // The upload needs a transfer itself, so it has to finish before the stop. It leaves the
    // poll's timer armed.
    uploaded("SRV-9");
    tools::HttpClient::stopStartingTransfers();
    loop.advance(ComunicationService::tripStatusDelay);
    // Nothing is expected to happen, so there is no condition to wait for: the loop just runs what
    // is due.
    loop.runPending();
    EXPECT_TRUE(statusRequests().empty());
    EXPECT_EQ(handledAnswers(), 0u) << "no answer, not even a refusal, to handle";
}

// A poll that waits in the client's queue when the stop comes does not begin: it counts as no
// failed request, arms no next poll and holds no background task.
TEST_F(TripStatusPolling, APollAStopKeptFromBeginningCountsAsNoFailure) {
    uploaded("SRV-9");
    tools::testing::BusyTransfers busy(server);
    loop.advance(ComunicationService::tripStatusDelay);
    // The poll counts as under way while it still waits: with 4 workers held busy, the count to
    // wait for is 5.
    ASSERT_TRUE(loop.runUntil([&] { return tools::HttpClient::transfersUnderWay() == busy.workers + 1; }, std::chrono::seconds(5)))
        << "the poll waits behind the busy workers";
    // Stop first, then release: in the other order a freed worker could begin the poll before the
    // stop.
    tools::HttpClient::stopStartingTransfers();
    busy.release();
    // The poll is still handed back and handled once, unlike one whose timer fires after the stop,
    // which leaves no line at all. The checks below show that this handling ends polling without
    // counting a failure.
    ASSERT_TRUE(loop.runUntil([&] { return handledAnswers() == 1; }, std::chrono::seconds(5)));
    EXPECT_TRUE(statusRequests().empty());
    EXPECT_TRUE(service->linesContaining("Count:").empty()) << "no failed request counted";
    EXPECT_FALSE(uploader->getTripStatusTimer) << "no next poll armed";
    EXPECT_TRUE(platform::Application::sharedApplication().backgroundTasks().empty());
}

TEST_F(TripStatusPolling, ANewUploadRestartsPollingForItsOwnTrip) {
    uploaded("SRV-A");
    loop.advance(ComunicationService::tripStatusDelay);
    ASSERT_TRUE(loop.runUntil([&] { return handledAnswers() == 1; }, std::chrono::seconds(5)));
    // Lets part of the wait for the next SRV-A poll pass, so the new upload comes while that timer
    // is armed. If it survived, a request for SRV-A would show up below.
    loop.advance(2.0);
    uploaded("SRV-B");
    server.clearRequests();

    pollToTheEnd();
    const auto requests = statusRequests();
    // SRV-A has already used one poll; had the count carried over, only 19 would be left for
    // SRV-B.
    EXPECT_EQ(requests.size(), 20u) << "the count starts again from zero";
    for (const auto& request : requests)
        EXPECT_EQ(nlohmann::json::parse(request.body)["trip_id"], "SRV-B");
}

TEST_F(TripStatusPolling, WithoutATokenNothingIsAskedAndPollingStillEnds) {
    platform::SecureStore::sharedInstance().remove("USER_TOKEN");
    uploaded("SRV-1");
    // No request goes out, so the rounds are counted by the timer and not by handled answers. It
    // must be armed at the start of each round and gone after the last, which fails polling that
    // ends too early as well as too late.
    for (int round = 1; round <= ComunicationService::tripStatusMaxErrors; ++round) {
        ASSERT_TRUE(uploader->getTripStatusTimer) << round;
        loop.advance(ComunicationService::tripStatusDelay);
    }
    EXPECT_FALSE(uploader->getTripStatusTimer);
    EXPECT_TRUE(statusRequests().empty());
}

TEST_F(TripStatusPolling, PollingHoldsOneBackgroundTaskAndEndsItWhenPollingEnds) {
    auto& application = platform::Application::sharedApplication();
    struct Case {
        const char* what;
        std::vector<ScriptedResponse> answers;
    };
    // One case for each way polling can end by an answer or by failures. In the first, the task
    // count is 1 after "UNKNOWN", with the timer armed again, and 0 after "VALID".
    const Case cases[] = {
        {"a valid analysis", {status("UNKNOWN"), status("VALID")}},
        {"an invalid trip", {status("INVALID")}},
        {"a status nobody knows", {status("unknown")}},
        {"five failed requests", {notJson(), notJson(), notJson(), notJson(), notJson()}},
    };
    for (const auto& c : cases) {
        answerStatus(c.answers);
        uploaded("SRV-1");
        ASSERT_TRUE(uploader->getTripStatusTimer) << c.what;
        EXPECT_EQ(application.backgroundTasks().size(), 1u) << c.what;
        while (uploader->getTripStatusTimer) {
            const size_t before = handledAnswers();
            loop.advance(ComunicationService::tripStatusDelay);
            ASSERT_TRUE(loop.runUntil([&] { return handledAnswers() > before; }, std::chrono::seconds(5))) << c.what;
            EXPECT_EQ(application.backgroundTasks().size(), uploader->getTripStatusTimer ? 1u : 0u)
                << c.what << ": each arming ends the task of the one before, the end of polling the last";
        }
    }
}

TEST_F(TripStatusPolling, BackgroundExpiryEndsPolling) {
    auto& application = platform::Application::sharedApplication();
    uploaded("SRV-1");
    loop.advance(ComunicationService::tripStatusDelay);
    ASSERT_TRUE(loop.runUntil([&] { return handledAnswers() == 1; }, std::chrono::seconds(5)));
    ASSERT_TRUE(uploader->getTripStatusTimer) << "armed again after an unknown answer";

    application.expireBackgroundTasks();
    EXPECT_FALSE(uploader->getTripStatusTimer);
    EXPECT_TRUE(application.backgroundTasks().empty()) << "each expiry ends its own task";
    // Twice the delay, so that a timer left armed by mistake would have fired. The single request
    // counted below is the one made before the expiry.
    loop.advance(ComunicationService::tripStatusDelay * 2);
    loop.runPending();
    EXPECT_EQ(statusRequests().size(), 1u) << "polling stays ended";
}

// Adds nothing to the upload fixture: it sets no user token and scripts no status answers.
class UnsentTripQueue : public UploadFixture {};

TEST_F(UnsentTripQueue, HandsEveryStoredTripNotAlreadyQueuedToTheUpload) {
    uploader->queueUnsentTrips();
    EXPECT_TRUE(service->fileLinesCopy().empty()) << "an empty store queues nothing";

    const auto waiting = finishedTrip(true);
    const auto failed = finishedTrip(true);
    Trip::markAsFailed(failed);
    const auto busy = finishedTrip(true);
    // Puts the trip in the index without a real upload behind it. Nothing will take the entry out,
    // so the wait below is for one entry left, where settle would wait in vain for none.
    uploader->setTransmitIndex({{busy, "Q"}});
    server.setDefault(ScriptedResponse::with(201, R"({"trip_id": "S"})"));

    platform::Console::Capture console;
    uploader->queueUnsentTrips();
    ASSERT_TRUE(loop.runUntil([&] { return uploader->TransmitIndex().size() == 1; }, std::chrono::seconds(10)));

    std::vector<std::string> sent;
    for (const auto& request : server.requests()) sent.push_back(request.field("device_trip_id")->content);
    EXPECT_EQ(sent, (std::vector<std::string>{waiting, failed})) << "store order, the failed trip included";
    EXPECT_TRUE(console.contains(busy + " is already in queue."));
    EXPECT_TRUE(Trip::find(busy)) << "the queued trip is left to its own upload";
}

TEST_F(UnsentTripQueue, ASuccessfulUploadSendsTheOtherStoredTrips) {
    const auto older = finishedTrip(true);
    Trip::markAsFailed(older);
    const auto latest = finishedTrip(true);
    server.setDefault(ScriptedResponse::with(201, R"({"trip_id": "S"})"));

    // Returns only once the index is empty, so the older trip, queued by the success of this one,
    // has been dealt with too.
    ASSERT_TRUE(upload(latest));

    std::vector<std::string> sent;
    for (const auto& request : server.requests()) sent.push_back(request.field("device_trip_id")->content);
    EXPECT_EQ(sent, (std::vector<std::string>{latest, older})) << "the stored trip follows the uploaded one";
    EXPECT_FALSE(Trip::find(older));
    EXPECT_EQ(postedNamed(RecordingService::ACTION_TRIP_TRANSMITTED).size(), 2u);
}

// From a stop on no trip is sent: each stays stored as it was, none is marked failed, for a later run.
TEST_F(UnsentTripQueue, FromAStopOnNoTripIsSentAndEachStaysAsItWas) {
    const auto older = finishedTrip(true);
    Trip::markAsFailed(older);
    const auto latest = finishedTrip(true);
    server.setDefault(ScriptedResponse::with(201, R"({"trip_id": "S"})"));
    tools::HttpClient::stopStartingTransfers();

    uploader->queueUnsentTrips();
    // The index must drain although nothing is sent; trips stuck in it would make this fail.
    ASSERT_TRUE(settle());
    EXPECT_EQ(server.requestCount(), 0u);
    EXPECT_TRUE(Trip::find(older));
    EXPECT_TRUE(Trip::find(latest));
    EXPECT_TRUE(postedNamed(RecordingService::ACTION_TRIP_TRANSMISSION_FAILURE).empty()) << "no attempt was made to fail";
}

TEST_F(UnsentTripQueue, AnAcceptedTripWhoseRowCannotBeRemovedIsSentOnceAndRemovedAtALaterLaunch) {
    const auto first = finishedTrip(true);
    const auto second = finishedTrip(true);
    // The trigger aborts deletes on the trip table and leaves its other writes alone, so trips can
    // be uploaded as usual while their rows cannot go.
    auto refuseDeletes = [](bool refuse) {
        tools::Database::current().execute(refuse ? "CREATE TRIGGER refuse_delete BEFORE DELETE ON telemetry_trip "
                                                    "BEGIN SELECT RAISE(ABORT, 'disk I/O error'); END"
                                                  : "DROP TRIGGER refuse_delete");
    };
    refuseDeletes(true);
    server.setDefault(ScriptedResponse::with(201, R"({"trip_id": "S"})"));
    auto collectorRequests = [&] {
        std::vector<std::string> sent;
        for (const auto& request : server.requests())
            if (request.path == "/collector") sent.push_back(request.field("device_trip_id")->content);
        return sent;
    };
    // Stands in for a new process: the old uploader goes first, then the preferences are dropped
    // from memory, so the marks must come from the file. The new uploader needs its wifi_state set
    // again. Server and database carry on, which is why the request total keeps growing across
    // launches.
    auto relaunch = [&] {
        uploader.reset();
        platform::UserDefaults::resetStandardForTests();  // read back from its file
        uploader = std::make_unique<ComunicationService>();
        uploader->wifi_state = true;
        uploader->queueUnsentTrips();
        loop.runPending();
    };
    platform::Console::Capture console;
    // A line counts only if it holds both the id and the message; the condition adds 0 or 1.
    auto reported = [&](const std::string& id) {
        int lines = 0;
        for (const auto& line : console.lines())
            lines += line.find(id) != std::string::npos && line.find("could not be removed") != std::string::npos;
        return lines;
    };

    uploader->queueUnsentTrips();
    // Bounded by the requests too: a resend would keep the queue busy for ever.
    ASSERT_TRUE(loop.runUntil([&] { return uploader->TransmitIndex().empty() || collectorRequests().size() > 4; },
                              std::chrono::seconds(30)));
    EXPECT_EQ(collectorRequests(), (std::vector<std::string>{first, second})) << "each accepted trip once";
    EXPECT_TRUE(Trip::find(first) && Trip::find(second)) << "the store kept both rows";
    EXPECT_EQ(reported(first), 1);
    EXPECT_EQ(reported(second), 1);
    // Acceptance by the collector is what is announced, even though both rows are still in the
    // store.
    EXPECT_EQ(postedNamed(RecordingService::ACTION_TRIP_TRANSMITTED).size(), 2u);

    // Leaves only the relaunch's lines to count, so the 1 expected below is a second attempt at
    // removal and not the first one's report.
    console.clear();
    relaunch();
    EXPECT_EQ(collectorRequests().size(), 2u) << "not sent again by a later process";
    EXPECT_TRUE(uploader->TransmitIndex().empty());
    EXPECT_EQ(reported(first), 1) << "the removal was tried again";
    EXPECT_TRUE(Trip::find(first));

    refuseDeletes(false);
    relaunch();
    EXPECT_EQ(collectorRequests().size(), 2u);
    EXPECT_FALSE(Trip::find(first));
    EXPECT_FALSE(Trip::find(second));
    EXPECT_TRUE(AcceptedTrips::all().empty()) << "the marks go with the rows";
}

// A 201 whose trip the store cannot remove and whose mark cannot be written either: the next
// process sends the trip again, so the refusal is a record not stored, counted once for the trip
// whichever of the two writes were refused.
TEST_F(UnsentTripQueue, AnAcceptedTripTheStoreCannotRemoveOrMarkIsOneTripNotStored) {
    struct Case {
        const char* what;
        bool removalRefusedByTheFile;  // else by a rule of the store, which is no lost write
        bool markRefused;
        int64_t tripsNotStored;
    };
    const Case cases[] = {
        {"the file refuses the removal, the mark is kept", true, false, 1},
        {"a rule refuses the removal, the mark cannot be written", false, true, 1},
        {"the file refuses the removal and the mark cannot be written", true, true, 1},
    };
    server.setDefault(ScriptedResponse::with(201, R"({"trip_id": "S"})"));
    for (const auto& c : cases) {
        const auto trip = finishedTrip(true);
        // The counts are shared by the whole process, so they are cleared after the trip is stored
        // and before anything is refused.
        tools::Database::resetFailedWrites();
        auto& store = tools::Database::current();
        // With query_only SQLite refuses every change made through this connection; the trigger
        // lets the file be written and turns down only the delete.
        if (c.removalRefusedByTheFile)
            store.execute("PRAGMA query_only = ON");
        else
            store.execute("CREATE TRIGGER refuse_delete BEFORE DELETE ON telemetry_trip BEGIN SELECT RAISE(ABORT, 'refused'); END");
        // The result is kept and asserted only after the refusals are lifted, so a timeout does
        // not leave the store read-only or the trigger in place.
        bool answered = false;
        {
            // Optional, so that a case can go without it. The end of the block destroys it, which
            // must come before the mark is counted and dropped below.
            std::optional<platform::testing::LinkedFolder> refusing;
            if (c.markRefused) refusing.emplace(platform::DataDirectory::preferences());
            const auto sentBefore = server.requests().size();
            uploader->queueUnsentTrips();
            // Needs both: the request alone shows up before its answer is handled, and an empty
            // index alone could be seen before anything was sent. Requests pile up across the
            // cases, hence the comparison with sentBefore.
            answered = loop.runUntil([&] { return server.requests().size() > sentBefore && uploader->TransmitIndex().empty(); },
                                     std::chrono::seconds(10));
        }
        if (c.removalRefusedByTheFile)
            store.execute("PRAGMA query_only = OFF");
        else
            store.execute("DROP TRIGGER refuse_delete");
        ASSERT_TRUE(answered) << c.what;
        EXPECT_TRUE(Trip::find(trip)) << c.what << ": the row stayed";
        tools::AcceptedMarks::countUnwritten();  // as the run's end does
        const auto lost = tools::Database::failedWrites();
        // A table without a refused write has no entry, which counts as 0. When both writes were
        // refused the count must still be 1, not 2.
        EXPECT_EQ(lost.count("telemetry_trip") ? lost.at("telemetry_trip") : 0, c.tripsNotStored) << c.what;
        // Gone for the next case: it counts its own trip alone.
        tools::Database::current().execute("DELETE FROM telemetry_trip WHERE id = ?", {trip});
        AcceptedTrips::drop(trip);
    }
}

// The queue passes over marked trips too, so only a send asked for by id shows whether send itself
// holds an accepted trip back.
TEST_F(UnsentTripQueue, ASendAskedForByIdOfAnAcceptedTripSendsNothing) {
    const auto accepted = finishedTrip(true);
    AcceptedTrips::add(accepted);
    server.setDefault(ScriptedResponse::with(201, R"({"trip_id": "S"})"));

    // Calls send directly and not through upload, which would run the loop until the index is
    // empty and so hide a job that had been queued.
    uploader->send(accepted);
    EXPECT_TRUE(uploader->TransmitIndex().empty()) << "no upload job was queued";
    loop.runPending();
    EXPECT_TRUE(server.requests().empty());
    EXPECT_TRUE(Trip::find(accepted)) << "its row waits for the next launch's removal";
}

}  // namespace
}  // namespace telemetry
