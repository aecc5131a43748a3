/*
 * Runs the uploader against a scripted local server and checks what the collector receives, which
 * notifications are posted, what is logged and what stays in the database. A test stores a trip,
 * scripts the answers, and then either calls upload() or splits the work into send() and settle()
 * so that it can step in while the job waits. An accepted trip is deleted and announced; one whose
 * attempts all fail is kept, marked failed and reported once. Requests, notifications and log
 * lines pile up across the cases of a table, so the loops clear what they count.
 */
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/foundation/Console.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/UserDefaults.h"
#include "telemetry/tests/UploadFixture.h"
#include "tools/extensions/NumberText.h"
#include "tools/transmission/HttpClient.h"
#include "platform/foundation/Notification.h"

namespace telemetry {
namespace {

using sim::ScriptedResponse;
using testing::UploadFixture;

class TripUpload : public UploadFixture {};

// Keeps the order of the form, so a comparison with the result checks the sequence of the fields
// as well as their names.
std::vector<std::string> fieldNames(const sim::ReceivedRequest& request) {
    std::vector<std::string> names;
    for (const auto& field : request.form) names.push_back(field.name);
    return names;
}

// A missing field fails the test but still returns an empty text, so the caller can go on. A fatal
// ASSERT is not possible here, since GoogleTest allows it only in functions that return void.
std::string field(const sim::ReceivedRequest& request, const std::string& name) {
    const auto* found = request.field(name);
    EXPECT_NE(found, nullptr) << name;
    return found ? found->content : "";
}

TEST_F(TripUpload, SendsTheTripAsOneFormTheCollectorCanDecode) {
    const auto id = finishedTrip(true);
    const auto stored = Trip::find(id);
    ASSERT_TRUE(stored);
    // The expected events and raw rows are read before the upload, because a successful upload
    // deletes the trip they are read from.
    nlohmann::json events = nlohmann::json::array();
    for (const auto& event : stored->events()) events.push_back(event.toDictionary());
    nlohmann::json rawRows = nlohmann::json::array();
    for (const auto& row : stored->rawLogs()) rawRows.push_back(row.toDictionary());
    ASSERT_EQ(events.size(), 2u);
    ASSERT_GE(rawRows.size(), 4u) << "start, two events and stop";
    platform::UserDefaults::standard().setDouble("lastLatitude", 45.25);
    platform::UserDefaults::standard().setDouble("lastLongitude", 7.5);
    server.enqueue(ScriptedResponse::with(201, R"({"trip_id": "SRV-1"})"));

    // Capturing begins before the upload, so that the leak check at the end sees the console lines
    // of the whole job.
    platform::Console::Capture console;
    ASSERT_TRUE(upload(id));

    ASSERT_EQ(server.requestCount(), 1u);
    const auto request = server.requests()[0];
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.path, "/collector");
    EXPECT_EQ(fieldNames(request),
              (std::vector<std::string>{"extra_data", "gz64events", "user_id", "device_trip_id", "start", "end",
                                        "last_trip_longitude", "last_trip_latitude", "trip_type_id"}));
    for (const auto& part : request.form) {
        EXPECT_TRUE(part.fileName.empty()) << part.name << " is a plain field";
        EXPECT_TRUE(part.contentType.empty()) << part.name << " has no content type of its own";
    }

    // Decoded back to JSON, the field can be compared by content and not by its encoded bytes. The
    // id, user and times are sent twice, here and as plain fields, and both copies are checked.
    const auto trip = decodeField(field(request, "gz64events"));
    EXPECT_EQ(trip["id"], id);
    EXPECT_EQ(trip["user_id"], "USER-7");
    EXPECT_EQ(trip["SDK"], ConfigurationProfile::SDK_VERSION());
    EXPECT_EQ(trip["start"].get<double>(), stored->startTime);
    EXPECT_EQ(trip["end"].get<double>(), stored->endTime);
    EXPECT_EQ(trip["events"], events);
    EXPECT_FALSE(trip.contains("incomplete_trip")) << "the trip has its stop event";
    EXPECT_EQ(decodeField(field(request, "extra_data")), rawRows);

    EXPECT_EQ(field(request, "user_id"), "USER-7");
    EXPECT_EQ(field(request, "device_trip_id"), id);
    EXPECT_EQ(field(request, "start"), tools::NumberText::format(stored->startTime));
    EXPECT_EQ(field(request, "end"), tools::NumberText::format(stored->endTime));
    EXPECT_EQ(field(request, "last_trip_latitude"), "45.25");
    EXPECT_EQ(field(request, "last_trip_longitude"), "7.5");
    EXPECT_EQ(field(request, "trip_type_id"), stored->tripType);

    // Neither the user id nor the encoded trip reaches a log line.
    const std::string encoded = field(request, "gz64events");
    // Looks for three things: the user id, the encoded trip and the encoded raw rows. The loops
    // below apply it to each of the three outputs, as a line kept out of one could still reach
    // another.
    auto leaks = [&](const std::string& line) {
        return line.find("USER-7") != std::string::npos || line.find(encoded) != std::string::npos ||
               line.find(field(request, "extra_data")) != std::string::npos;
    };
    for (const auto& line : service->lines) EXPECT_FALSE(leaks(line.message)) << line.message;
    for (const auto& line : service->fileLines) EXPECT_FALSE(leaks(line)) << line;
    for (const auto& line : console.lines()) EXPECT_FALSE(leaks(line)) << line;
}

TEST_F(TripUpload, ATripWithoutItsStopEventGetsOneAndIsMarkedIncomplete) {
    struct Case {
        const char* what;
        bool withEvents;
    };
    const Case cases[] = {{"events without a stop", true}, {"no events at all", false}};
    for (const auto& c : cases) {
        server.clearRequests();
        service->userId = "USER-7";
        std::string id;
        if (c.withEvents) {
            id = finishedTrip(false);
        } else {
            // Stopping the trip ends it without adding a stop event, so this one reaches the
            // uploader with an empty event list.
            id = storedTrip();
            Trip::stop(id);
        }
        // Counted before the upload, which deletes the trip. The form must then hold exactly one
        // event more, so the trip without events is sent with one.
        const auto before = Trip::find(id)->events().size();
        server.enqueue(ScriptedResponse::with(201, R"({"trip_id": "S"})"));
        ASSERT_TRUE(upload(id)) << c.what;
        ASSERT_EQ(server.requestCount(), 1u) << c.what;
        const auto request = server.requests()[0];
        const auto trip = decodeField(field(request, "gz64events"));
        ASSERT_EQ(trip["events"].size(), before + 1) << c.what;
        // The added stop event stands at the end of the list, and its code is sent as text, not as
        // a number.
        EXPECT_EQ(trip["events"].back()["EV"], "9004") << c.what;
        EXPECT_EQ(trip["incomplete_trip"], true) << c.what;
        if (!c.withEvents) {
            // A position that was never stored is sent as zero, and the fields are still part of
            // the form.
            EXPECT_EQ(field(request, "last_trip_latitude"), "0.0") << "no last position stored";
            EXPECT_EQ(field(request, "last_trip_longitude"), "0.0");
        }
    }
}

TEST_F(TripUpload, EitherSuccessAnswerDeletesTheTripAndAnnouncesBothIds) {
    struct Case {
        const char* what;
        ScriptedResponse answer;
        const char* serverId;
    };
    // The key that holds the collector's id depends on the status: trip_id with 201,
    // server_trip_id with 200. An empty text under the right key counts as an id and is passed on
    // unchanged.
    const Case cases[] = {
        {"201 with trip_id", ScriptedResponse::with(201, R"({"trip_id": "SRV-201"})"), "SRV-201"},
        {"200 with server_trip_id", ScriptedResponse::with(200, R"({"server_trip_id": "SRV-200"})"), "SRV-200"},
        {"an empty server id is still an id", ScriptedResponse::with(201, R"({"trip_id": ""})"), ""},
    };
    for (const auto& c : cases) {
        forgetEarlierCase();
        const auto id = finishedTrip(true);
        server.enqueue(c.answer);
        ASSERT_TRUE(upload(id)) << c.what;

        EXPECT_EQ(server.requestCount(), 1u) << c.what;
        EXPECT_FALSE(Trip::find(id)) << c.what << ": the trip row is deleted";
        const auto sent = postedNamed(RecordingService::ACTION_TRIP_TRANSMITTED);
        ASSERT_EQ(sent.size(), 1u) << c.what;
        // The names shift meaning here: in the notification trip_id is the local id, while the
        // collector's own id, which a 201 answer also calls trip_id, goes under server_trip_id.
        EXPECT_EQ(sent[0].userInfo, (nlohmann::json{{"trip_id", id}, {"server_trip_id", c.serverId}})) << c.what;
        EXPECT_TRUE(postedNamed(RecordingService::ACTION_TRIP_TRANSMISSION_FAILURE).empty()) << c.what;
        EXPECT_TRUE(service->linesContaining("retrying ").empty()) << c.what;
        EXPECT_EQ(uploader->getTripStatus_tripId, c.serverId) << c.what << ": polling follows the upload";
    }
}

TEST_F(TripUpload, FiveFailedAttemptsReportTheFailureOnceAndKeepTheTrip) {
    struct Case {
        const char* what;
        ScriptedResponse answer;
        const char* reason;
    };
    // The reason is the status followed by the error text, or by the message if there is no error.
    // With both present the error wins, so the second case ends in "bad trip" and not in
    // "rejected". With neither, the status stands alone.
    const Case cases[] = {
        {"503, a status with no meaning", ScriptedResponse::with(503, R"({})"), "Error : 503"},
        {"400 with error and message", ScriptedResponse::with(400, R"({"error": "bad trip", "message": "rejected"})"),
         "Error : 400 bad trip"},
        {"500 with a message", ScriptedResponse::with(500, R"({"message": "down"})"), "Error : 500 down"},
        {"400 with neither", ScriptedResponse::with(400, R"({"other": 1})"), "Error : 400"},
    };
    for (const auto& c : cases) {
        forgetEarlierCase();
        // Set as the default answer and not queued once, because each of the five attempts has to
        // get it.
        server.setDefault(c.answer);
        const auto id = finishedTrip(true);
        ASSERT_TRUE(upload(id)) << c.what;

        EXPECT_EQ(server.requestCount(), 5u) << c.what;
        // The line is written for the last attempt too, so five attempts give five lines although
        // only four of them are followed by another.
        EXPECT_EQ(service->linesContaining("retrying ").size(), 5u) << c.what;
        const auto failures = postedNamed(RecordingService::ACTION_TRIP_TRANSMISSION_FAILURE);
        ASSERT_EQ(failures.size(), 1u) << c.what;
        EXPECT_EQ(failures[0].userInfo, (nlohmann::json{{"id", id}, {"reason", c.reason}})) << c.what;
        EXPECT_TRUE(postedNamed(RecordingService::ACTION_TRIP_TRANSMITTED).empty()) << c.what;
        const auto kept = Trip::find(id);
        ASSERT_TRUE(kept) << c.what;
        EXPECT_EQ(kept->sendStatus, static_cast<int64_t>(SendStatus::failed)) << c.what;
    }
}

TEST_F(TripUpload, AnAcceptingAnswerWithoutTheTripIdStillEndsTheUpload) {
    // The collector has stored the trip: it is removed and never posted again.
    struct Case {
        const char* what;
        ScriptedResponse answer;
        const char* logged;
    };
    // The sizes are the lengths of the bodies: the HTML text has 15 characters, and so has the
    // object with the number 17, while the one with SECRET-ID has 24. The third case has a valid
    // id under the key that belongs to 201, so with status 200 it is not accepted as one.
    const Case cases[] = {
        {"200 whose body is not JSON", ScriptedResponse::with(200, "<html>ok</html>"), "status 200 and an answer of 15 bytes"},
        {"201 without a text trip_id", ScriptedResponse::with(201, R"({"trip_id": 17})"), "status 201 and an answer of 15 bytes"},
        {"200 with the other success key", ScriptedResponse::with(200, R"({"trip_id": "SECRET-ID"})"),
         "status 200 and an answer of 24 bytes"},
        {"202 with no body", ScriptedResponse::with(202, ""), "status 202 and an answer of 0 bytes"},
    };
    // A second post would get this good answer and raise the request count to two, so a repeated
    // upload cannot go unnoticed.
    server.setDefault(ScriptedResponse::with(201, R"({"trip_id": "AGAIN"})"));
    for (const auto& c : cases) {
        forgetEarlierCase();
        const auto id = finishedTrip(true);
        server.enqueue(c.answer);
        platform::Console::Capture console;
        ASSERT_TRUE(upload(id)) << c.what;
        // Gives the uploader a reason to look for stored trips again. If the accepted trip were
        // still there, this run would post it a second time.
        uploader->queueUnsentTrips();
        ASSERT_TRUE(settle()) << c.what;

        EXPECT_EQ(server.requestCount(), 1u) << c.what << ": sent once, not re-posted";
        EXPECT_FALSE(Trip::find(id)) << c.what;
        const auto sent = postedNamed(RecordingService::ACTION_TRIP_TRANSMITTED);
        ASSERT_EQ(sent.size(), 1u) << c.what;
        // The unread id is announced as an empty text. A listener therefore cannot tell this case
        // from a collector that really answered with an empty id.
        EXPECT_EQ(sent[0].userInfo, (nlohmann::json{{"trip_id", id}, {"server_trip_id", ""}})) << c.what;
        EXPECT_TRUE(postedNamed(RecordingService::ACTION_TRIP_TRANSMISSION_FAILURE).empty()) << c.what;
        EXPECT_TRUE(console.contains(c.logged)) << c.what << ": the anomaly is logged by status and size";
        EXPECT_FALSE(console.contains("SECRET-ID")) << c.what << ": never the answer itself";
    }
}

TEST_F(TripUpload, TheJobUsesTheSettingsOfItsSendCall) {
    // What the job needs is taken when the trip is queued: a logout on the main thread while the
    // job waits for its turn changes nothing for it.
    const auto id = finishedTrip(true);
    server.enqueue(ScriptedResponse::with(201, R"({"trip_id": "S"})"));
    platform::UserDefaults::standard().setDouble("lastLatitude", 45.5);
    uploader->wifi_state = false;
    ConfigurationProfile::sharedInstance().useWifiOnly = false;
    // Holds the transmit queue so that the job sent below cannot begin before the settings have
    // changed. The ten seconds only bound the wait, and the shared future can be copied into the
    // queued block.
    std::promise<void> gate;
    auto opened = gate.get_future().share();
    uploader->TransmitQueue().async([opened] { opened.wait_for(std::chrono::seconds(10)); });

    uploader->send(id);
    // Each of these changes would show if the job read it late: without a collector there is
    // nowhere to send, Wi-Fi only would refuse the trip while Wi-Fi is off, and the latitude would
    // arrive as zero instead of 45.5.
    ConfigurationProfile::sharedInstance().collector.reset();
    ConfigurationProfile::sharedInstance().useWifiOnly = true;
    platform::UserDefaults::standard().setDouble("lastLatitude", 0.0);
    gate.set_value();
    ASSERT_TRUE(settle());

    ASSERT_EQ(server.requestCount(), 1u);
    EXPECT_EQ(field(server.requests()[0], "last_trip_latitude"), "45.5");
    EXPECT_FALSE(Trip::find(id)) << "sent to the collector it had when queued";
    EXPECT_FALSE(service->calledOffMain()) << "the recording service's sinks are used on the main thread only";
}

// A recording service whose debug sink fails on one line.
class FailingSinkService : public testing::FakeRecordingService {
public:
    // Throws for a message that contains device_trip_id and hands the others to the normal fake,
    // so the failure comes from a log call and not from the network or the store.
    void print(const std::string& message, const std::string& functionName, const std::string& file, int line) override {
        if (message.find("device_trip_id") != std::string::npos) throw std::runtime_error("log sink failed");
        FakeRecordingService::print(message, functionName, file, line);
    }
};

TEST_F(TripUpload, AJobThatFailsUnexpectedlyLeavesTheQueue) {
    auto failing = std::make_shared<FailingSinkService>();
    RecordingService::install(failing);
    const auto id = finishedTrip(true);
    server.setDefault(ScriptedResponse::with(201, R"({"trip_id": "S"})"));
    uploader->send(id);
    // Waits for the index of queued trips to empty, which shows that a job ended by an exception
    // still takes its entry out.
    ASSERT_TRUE(loop.runUntil([&] { return uploader->TransmitIndex().empty(); }, std::chrono::seconds(5)))
        << "the trip is not stuck as queued";
    uploader->queueUnsentTrips();
    ASSERT_TRUE(settle());
    EXPECT_FALSE(Trip::find(id)) << "a later queue run can send it";
}

TEST_F(TripUpload, AFailedAttemptIsRetriedAtOnceWithoutAReport) {
    const auto id = finishedTrip(true);
    // Queued answers are used in order, so the first attempt meets the 500 and the second the 201.
    // One failure gives one retry line and no failure notification, since that comes only after
    // the last attempt.
    server.enqueue(ScriptedResponse::with(500, R"({"error": "busy"})"));
    server.enqueue(ScriptedResponse::with(201, R"({"trip_id": "SRV-2"})"));
    ASSERT_TRUE(upload(id));
    EXPECT_EQ(server.requestCount(), 2u);
    EXPECT_EQ(service->linesContaining("retrying ").size(), 1u);
    EXPECT_TRUE(postedNamed(RecordingService::ACTION_TRIP_TRANSMISSION_FAILURE).empty());
    EXPECT_EQ(postedNamed(RecordingService::ACTION_TRIP_TRANSMITTED).size(), 1u);
}

TEST_F(TripUpload, WithoutAnAnswerTheLastAttemptReportsTheTransportError) {
    struct Case {
        const char* what;
        std::optional<std::string> collector;
    };
    // Two ways to get no HTTP status at all: a port that refuses the connection, and no address to
    // connect to. Both must take the same path of five attempts and one report.
    const Case cases[] = {
        {"nothing listens", "http://127.0.0.1:" + std::to_string(sim::LoopbackServer::closedPort()) + "/collector"},
        {"no collector set", std::nullopt},
    };
    for (const auto& c : cases) {
        posted.clear();
        service->clearLines();
        ConfigurationProfile::sharedInstance().collector = c.collector;
        const auto id = finishedTrip(true);
        ASSERT_TRUE(upload(id)) << c.what;
        EXPECT_EQ(service->linesContaining("retrying ").size(), 5u) << c.what;
        const auto failures = postedNamed(RecordingService::ACTION_TRIP_TRANSMISSION_FAILURE);
        ASSERT_EQ(failures.size(), 1u) << c.what;
        // The wording comes from the transport and can differ, so the test asks only that there is
        // some reason.
        EXPECT_FALSE(failures[0].userInfo["reason"].get<std::string>().empty()) << c.what << ": the transport's reason";
        EXPECT_EQ(Trip::find(id)->sendStatus, static_cast<int64_t>(SendStatus::failed)) << c.what;
    }
}

TEST_F(TripUpload, ATripThatCannotBeEncodedIsNeverSentAndIsKept) {
    service->userId = "USER-7";
    const auto id = storedTrip();
    Trip::start(id);
    Event event;
    // The bytes FF FE can never occur in UTF-8, and the JSON library refuses to write such text.
    // The event can be stored, but the trip cannot be turned into a form.
    event.initialisation(id, static_cast<int64_t>(EventCode::movement_START), "UID", platform::Date::now(), 45.0,
                         7.0, 12.0, 50.0, 90.0, 7, 1.5, 0.8, "0", 3.25, 1, "\xff\xfe not text", 0.0, 0.0, "0", "0",
                         "in", "out");
    event.saveEventToDatabase(id);
    Trip::stop(id);

    ASSERT_TRUE(upload(id));
    EXPECT_EQ(server.requestCount(), 0u) << "no text stands in for the trip's data";
    // A trip that cannot be encoded uses up the same five attempts as a network error, although no
    // request leaves the device.
    EXPECT_EQ(service->linesContaining("retrying ").size(), 5u);
    const auto failures = postedNamed(RecordingService::ACTION_TRIP_TRANSMISSION_FAILURE);
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].userInfo["id"], id);
    const auto kept = Trip::find(id);
    ASSERT_TRUE(kept);
    // Still the single event saved above: the failed attempts neither removed it nor left another
    // one in the store.
    EXPECT_EQ(kept->events().size(), 1u);
    EXPECT_EQ(kept->sendStatus, static_cast<int64_t>(SendStatus::failed));
}

TEST_F(TripUpload, AnUploaderDestroyedMidUploadEndsItsJob) {
    const auto id = finishedTrip(true);
    // The delay keeps the answer pending, and the wait below makes sure that the request has
    // arrived, so the uploader is destroyed in the middle of a transfer and not before it.
    server.enqueue(ScriptedResponse::with(201, R"({"trip_id": "LATE"})", std::chrono::milliseconds(300)));
    uploader->send(id);
    ASSERT_TRUE(loop.runUntil([&] { return server.requestCount() == 1; }, std::chrono::seconds(5)));

    uploader.reset();  // returns although the job waits for an answer; the late answer is dropped
    // Neither success nor failure is announced, since nobody is left to act on the answer.
    EXPECT_TRUE(posted.empty());
    EXPECT_TRUE(Trip::find(id)) << "the trip is kept for a later upload";
}

// The last of a trip's attempts waits in the client's queue when the stop comes: it does not
// begin, and the trip is neither marked failed nor told as failed, for a later run.
TEST_F(TripUpload, ALastAttemptAStopKeptFromBeginningFailsNothing) {
    const auto id = finishedTrip(true);
    // Kept for the end of the test, where the status must be the same as before the upload.
    const auto before = Trip::find(id);
    ASSERT_TRUE(before);
    std::mutex answering;
    std::condition_variable answerFourth;
    bool fourthMayGo = false;
    int attempts = 0;
    server.on("/collector", [&](const sim::ReceivedRequest&) {
        // Guards the counter and the flag, which the handler and the test thread share. The wait
        // below gives the lock up while it sleeps, so attemptsMade() can still read the counter in
        // the meantime.
        std::unique_lock lock(answering);
        // The bound only ends a wait that went wrong.
        if (++attempts == ComunicationService::transmitAttempts - 1)
            answerFourth.wait_for(lock, std::chrono::seconds(30), [&] { return fourthMayGo; });
        return ScriptedResponse::with(500, "{}");
    });
    auto attemptsMade = [&] {
        std::lock_guard lock(answering);
        return attempts;
    };
    auto heldRequests = [&] {
        std::size_t held = 0;
        for (const auto& request : server.requests()) held += request.path == "/held";
        return held;
    };
    // The minute is longer than any single wait in this test, so in practice these answers come
    // when releaseHeld() lets them go.
    server.on("/held", [](const sim::ReceivedRequest&) { return ScriptedResponse::with(200, "{}", std::chrono::seconds(60)); });
    constexpr std::size_t workers = 8;  // the client's transfers at a time

    uploader->send(id);
    ASSERT_TRUE(loop.runUntil([&] { return attemptsMade() == ComunicationService::transmitAttempts - 1; }, std::chrono::seconds(30)));
    // Held transfers on every other worker and one more queued: it takes the worker the fourth
    // attempt frees, so that the last one waits in the client's queue.
    std::size_t heldAnswers = 0;
    for (std::size_t i = 0; i < workers; ++i)
        tools::HttpClient::send(tools::HttpRequest::make("POST", server.url("/held")), [&](const tools::HttpResponse&) { ++heldAnswers; });
    // The fourth attempt has one of the eight workers, so seven of the eight held requests can
    // reach the server and the last one queues. Seeing seven proves that the other workers are
    // busy before the fourth attempt is let go.
    ASSERT_TRUE(loop.runUntil([&] { return heldRequests() == workers - 1; }, std::chrono::seconds(10)));
    {
        // The flag changes under the lock, so the handler cannot miss it between testing the
        // condition and going to sleep.
        std::lock_guard lock(answering);
        fourthMayGo = true;
    }
    answerFourth.notify_all();
    // All eight workers now carry held requests, and the count of nine includes the upload's last
    // attempt, which is queued and has not begun.
    ASSERT_TRUE(loop.runUntil([&] { return heldRequests() == workers && tools::HttpClient::transfersUnderWay() == workers + 1; },
                              std::chrono::seconds(10)))
        << "the last attempt waits behind the busy workers";
    // The order matters: releasing first would free a worker, which could take up the last attempt
    // and post it before the stop.
    tools::HttpClient::stopStartingTransfers();
    server.releaseHeld();
    ASSERT_TRUE(settle());
    // The callbacks refer to a local counter of this test, so all eight have to run before the
    // function returns.
    ASSERT_TRUE(loop.runUntil([&] { return heldAnswers == workers; }, std::chrono::seconds(10)));
    EXPECT_EQ(attemptsMade(), ComunicationService::transmitAttempts - 1) << "the last attempt never reached the collector";
    // The four attempts that got an answer each wrote a line. The fifth wrote none, as a transfer
    // that never began does not count as a failed one.
    EXPECT_EQ(service->linesContaining("retrying ").size(), static_cast<std::size_t>(ComunicationService::transmitAttempts - 1))
        << "the attempt a stop kept from beginning is followed by no other";
    EXPECT_TRUE(postedNamed(RecordingService::ACTION_TRIP_TRANSMISSION_FAILURE).empty());
    const auto after = Trip::find(id);
    ASSERT_TRUE(after) << "still stored, for a later run";
    EXPECT_EQ(after->sendStatus, before->sendStatus);
}

TEST_F(TripUpload, TheGatesBeforeAnyRequest) {
    using Status = RecordingService::ControllerStatus;
    struct Case {
        const char* what;
        Status status;
        bool known;
        bool wifi;
        // Has three states, of which only true blocks an upload without Wi-Fi. An unset value lets
        // the trip go, just as false does.
        std::optional<bool> wifiOnly;
        std::vector<std::string> dayLog;
        size_t requests;
        // Checked only when no request is made; after a successful upload there is no trip left
        // whose status could be read.
        SendStatus after;
    };
    // The refusals differ in what they leave behind. A trip being recorded or started stops the
    // upload without a log line and the stored trip stays waiting. The Wi-Fi refusal is logged and
    // marks the trip failed, yet posts no failure notification.
    const Case cases[] = {
        {"while a trip is being recorded", Status::started, true, true, std::nullopt, {}, 0, SendStatus::waiting},
        {"while a trip is starting", Status::starting, true, true, std::nullopt, {}, 0, SendStatus::waiting},
        {"an unknown trip", Status::stopped, false, true, std::nullopt, {"Sending the trip - ", "if  trip == nil"}, 0,
         SendStatus::waiting},
        {"off Wi-Fi with Wi-Fi only", Status::stopped, true, false, true,
         {"Sending the trip - ", "Not In Wifi", "ConfigurationProfile.sharedInstance.useWifiOnly == true"}, 0,
         SendStatus::failed},
        {"off Wi-Fi with Wi-Fi only off", Status::stopped, true, false, false, {"Sending the trip - ", "Not In Wifi"},
         1, SendStatus::waiting},
        {"off Wi-Fi with no Wi-Fi setting", Status::stopped, true, false, std::nullopt,
         {"Sending the trip - ", "Not In Wifi"}, 1, SendStatus::waiting},
    };
    server.setDefault(ScriptedResponse::with(201, R"({"trip_id": "S"})"));
    for (const auto& c : cases) {
        server.clearRequests();
        posted.clear();
        const auto id = finishedTrip(true);
        service->clearLines();
        service->status = c.status;
        uploader->wifi_state = c.wifi;
        ConfigurationProfile::sharedInstance().useWifiOnly = c.wifiOnly;
        // For the unknown id a real trip is stored all the same, and it must still be waiting
        // afterwards.
        const std::string sent = c.known ? id : "NO-SUCH-TRIP";

        ASSERT_TRUE(upload(sent)) << c.what;

        EXPECT_EQ(server.requestCount(), c.requests) << c.what;
        const auto lines = service->fileLinesCopy();
        ASSERT_GE(lines.size(), c.dayLog.size()) << c.what;
        // Each expected text has to open the line at the same position; what follows it may vary,
        // and further lines are allowed.
        for (size_t i = 0; i < c.dayLog.size(); ++i)
            EXPECT_EQ(lines[i].rfind(c.dayLog[i], 0), 0u) << c.what << ": " << lines[i];
        if (c.dayLog.empty()) {
            EXPECT_TRUE(lines.empty()) << c.what << ": nothing at all happens";
        }
        if (c.requests == 0) {
            EXPECT_TRUE(posted.empty()) << c.what << ": nothing is posted";
            ASSERT_TRUE(Trip::find(id)) << c.what;
            EXPECT_EQ(Trip::find(id)->sendStatus, static_cast<int64_t>(c.after)) << c.what;
        }
        service->status = Status::stopped;
        Record::remove(id, Trip::recordClass());  // a later success must not re-send it
    }
}

}  // namespace
}  // namespace telemetry
