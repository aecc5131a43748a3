// The trip collector and the trip-status service, fed by the application's own trip uploader.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <zlib.h>

#include "platform/foundation/Date.h"
#include "platform/foundation/Notification.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/security/SecureStore.h"
#include "sim/tests/BackendFixture.h"
#include "telemetry/api/ComunicationService.h"
#include "telemetry/core/ConfigurationProfile.h"
#include "telemetry/model/Event.h"
#include "telemetry/model/EventCode.h"
#include "telemetry/model/Trip.h"
#include "telemetry/tests/FakeRecordingService.h"
#include "tools/extensions/Base64.h"

namespace sim {
namespace {

using telemetry::EventCode;

// gzip, then base64: how the uploader writes "gz64events" and "extra_data".
std::string gzipped(const std::string& text) {
    // The braces set all members to zero; zlib reads the null allocator members as a request for
    // its default ones.
    z_stream stream{};
    // Adding 16 to the window bits makes zlib write a gzip header and trailer in place of its own:
    // 16 + 15 = 31.
    EXPECT_EQ(deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
    // deflateBound() gives the largest size that a single finishing call can need, so one
    // deflate() below is enough to reach Z_STREAM_END.
    std::string out(deflateBound(&stream, text.size()) + 32, '\0');
    // zlib's input pointer is not const by default, though the input is only read, so the const is
    // cast away.
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    stream.avail_in = static_cast<uInt>(text.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
    // The buffer was sized for the worst case; what lies behind the bytes written would otherwise
    // be encoded as part of the stream.
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

std::string gz64Of(const std::string& text) {
    const std::string zipped = gzipped(text);
    return tools::Base64::encode(std::vector<uint8_t>(zipped.begin(), zipped.end()), false);
}

// With both overloads a bare string literal is ambiguous, since it converts to a string and to
// JSON alike. Callers with plain text therefore write std::string(...) around it.
std::string gz64Of(const nlohmann::json& value) { return gz64Of(value.dump()); }

using Fields = std::vector<std::pair<std::string, std::string>>;

// A trip form as the uploader sends it, with a trip of two events.
Fields tripFormFields(const std::string& tripId = "TRIP-1") {
    // The trip's id is also the form's "device_trip_id" below. The two have to agree, or the
    // collector refuses the trip as another one.
    const nlohmann::json trip = {{"id", tripId},
                                 {"start", 1700000000000.0},
                                 {"end", 1700000600000.0},
                                 {"user_id", "USER-7"},
                                 {"SDK", "2.4.1(37)"},
                                 {"events", {{{"EV", "6030"}, {"LT", "45.07"}}, {{"EV", "9004"}, {"LT", "45.08"}}}}};
    const nlohmann::json rows = {{{"event", "start"}}, {{"event", "stop"}}};
    return {{"extra_data", gz64Of(rows)},       {"gz64events", gz64Of(trip)},    {"user_id", "USER-7"},
            {"device_trip_id", tripId},          {"start", "1700000000000.0"},    {"end", "1700000600000.0"},
            {"last_trip_longitude", "7.5"},      {"last_trip_latitude", "45.25"}, {"trip_type_id", "1"}};
}

// Works on its own copy of the fields. The first field of that name gets the new content, or is
// removed when `content` is empty; a name that does not occur leaves the form as it was.
Fields withField(Fields fields, const std::string& name, std::optional<std::string> content) {
    for (auto it = fields.begin(); it != fields.end(); ++it) {
        if (it->first != name) continue;
        if (content)
            it->second = *content;
        else
            fields.erase(it);
        // Returning at once matters after the erase, which makes `it` unusable for another round
        // of the loop.
        return fields;
    }
    return fields;
}

// Joins the application's trip uploader to the fixture's back end and collects the notifications
// it posts. Tests either record a trip and let the uploader send it, or post a hand-made form.
class BackendTrips : public testing::BackendFixture {
protected:
    std::shared_ptr<telemetry::testing::FakeRecordingService> service = telemetry::testing::FakeRecordingService::installed();
    // Held by pointer so that the destructor can end the uploader at a chosen moment, ahead of the
    // other members.
    std::unique_ptr<telemetry::ComunicationService> uploader = std::make_unique<telemetry::ComunicationService>();
    std::vector<platform::Notification> posted;

    BackendTrips() {
        // The uploader's destination is a setting of the shared profile, so it has to name this
        // back end before a trip is sent.
        telemetry::ConfigurationProfile::sharedInstance().collector = backend.url(Backend::tripCollectorPath);
        uploader->wifi_state = true;
        // Both observers are registered under `this`, so one removeObserver() call in the
        // destructor drops them together.
        for (const char* name : {telemetry::RecordingService::ACTION_TRIP_TRANSMITTED,
                                 telemetry::RecordingService::GET_TRIP_STATUS_RECEIVED})
            platform::NotificationCenter::defaultCenter().addObserver(
                this, name, [this](const platform::Notification& note) { posted.push_back(note); });
    }
    ~BackendTrips() override {
        // The observers write to `posted` through `this`, so they go first; a notification posted
        // while the uploader is being destroyed then no longer reaches this object.
        platform::NotificationCenter::defaultCenter().removeObserver(this);
        uploader.reset();
    }

    // Finds the first notification of that name. The pointer leads into `posted` and may become
    // invalid when another one is added, so look it up again after running the loop.
    const platform::Notification* postedNamed(const std::string& name) const {
        for (const auto& note : posted)
            if (note.name == name) return &note;
        return nullptr;
    }

    // A stopped trip of "USER-7" with these events, stored as the recording service leaves it.
    std::string recordedTrip(const std::vector<EventCode>& codes) {
        service->userId = "USER-7";
        telemetry::Trip trip;
        trip.saveInDatabase();
        // The id is read after saving, and then ties the start, the events and the stop to the
        // same stored trip.
        const std::string id = trip.id();
        telemetry::Trip::start(id);
        // Latitude and time move on with each event, so that no two are alike: three events lie at
        // 45.0703, 45.0713 and 45.0723, one second apart.
        double latitude = 45.0703;
        for (EventCode code : codes) {
            telemetry::Event event;
            event.initialisation(id, static_cast<int64_t>(code), "UID", platform::Date::now(), latitude, 7.6869, 12.0,
                                 50.0, 90.0, 7, 1.5, 0.8, "0", 3.25, 1, "GT", 0.0, 0.0, "0", "0", "in", "out");
            event.saveEventToDatabase(id);
            latitude += 0.001;
            loop.advance(1.0);
        }
        telemetry::Trip::stop(id);
        return id;
    }

    // True means that the uploader's list has run empty, not that the trip arrived: after its last
    // failed attempt the list is empty too and the trip is still stored.
    bool upload(const std::string& tripId) {
        uploader->send(tripId);
        return waitUntil([&] { return uploader->TransmitIndex().empty(); });
    }
};

TEST_F(BackendTrips, TheCollectorKeepsTheUploadersTripWithItsEventsInOrder) {
    const auto id = recordedTrip({EventCode::movement_START, EventCode::acceleration, EventCode::heading_CHANGE,
                                  EventCode::deceleration, EventCode::trip_STOPPED});
    // The expected events and raw rows have to be read before the upload, because the uploader
    // deletes the trip once the collector has taken it.
    const auto stored = telemetry::Trip::find(id);
    ASSERT_TRUE(stored);
    nlohmann::json events = nlohmann::json::array();
    for (const auto& event : stored->events()) events.push_back(event.toDictionary());
    nlohmann::json rawRows = nlohmann::json::array();
    for (const auto& row : stored->rawLogs()) rawRows.push_back(row.toDictionary());

    ASSERT_TRUE(upload(id));

    const auto trips = backend.trips();
    ASSERT_EQ(trips.size(), 1u);
    EXPECT_EQ(trips[0].deviceTripId, id);
    EXPECT_EQ(trips[0].userId, "USER-7");
    EXPECT_EQ(trips[0].serverTripId, "srv-1");
    EXPECT_EQ(trips[0].trip["id"], id);
    // JSON arrays compare element by element, so a changed order fails as surely as a missing
    // event.
    EXPECT_EQ(trips[0].trip["events"], events) << "every event, in the order recorded";
    EXPECT_EQ(trips[0].extraData, rawRows);
    // The form carries the start as text; it has to give back exactly the stored number, with no
    // digits lost on the way.
    EXPECT_EQ(trips[0].form["start"].get<double>(), stored->startTime);
    EXPECT_EQ(backend.counts(Endpoint::trips).accepted, 1);
    EXPECT_TRUE(backend.refusals().empty());

    const auto* transmitted = postedNamed(telemetry::RecordingService::ACTION_TRIP_TRANSMITTED);
    ASSERT_NE(transmitted, nullptr);
    EXPECT_EQ(transmitted->userInfo["server_trip_id"], "srv-1");
    EXPECT_FALSE(telemetry::Trip::find(id)) << "the uploader deleted the trip the collector took";
}

TEST_F(BackendTrips, TheStatusServiceAnswersTheUploadersPollForATripItTook) {
    // Both settings are in place before the upload, because the status poll follows from it
    // without another call by the test. The service refuses a request that has no "User-Token"
    // header.
    platform::SecureStore::sharedInstance().setString("USER_TOKEN", "user-token-3");
    platform::UserDefaults::standard().setString("BASE_URL", backend.url(Backend::baseApiPath));
    ASSERT_TRUE(upload(recordedTrip({EventCode::movement_START, EventCode::trip_STOPPED})));

    // The poll waits on the manual clock, so the delay is stepped over and not sat through.
    loop.advance(telemetry::ComunicationService::tripStatusDelay);
    // Waiting for the notification and not for the back end's count makes sure that the uploader
    // has also handled the answer.
    ASSERT_TRUE(waitUntil([&] { return postedNamed(telemetry::RecordingService::GET_TRIP_STATUS_RECEIVED) != nullptr; }));
    const auto* status = postedNamed(telemetry::RecordingService::GET_TRIP_STATUS_RECEIVED);
    ASSERT_NE(status, nullptr);
    EXPECT_EQ(status->userInfo["status"], "VALID");
    // The status belongs to the id the collector gave out, not to the id the trip had on the
    // device.
    EXPECT_EQ(status->userInfo["trip_id"], "srv-1");
    EXPECT_FALSE(uploader->getTripStatusTimer) << "polling ended on the answer";
    // Checked before the cases below, which send further requests to the same endpoint.
    EXPECT_EQ(backend.counts(Endpoint::tripStatus).accepted, 1);

    // `answerOrReason` has two uses: with status 200 it is the "status" member of the answer,
    // otherwise a part of the refusal line.
    struct Case {
        const char* what;
        std::string body;
        std::vector<std::pair<std::string, std::string>> headers;
        int status;
        std::string answerOrReason;
    };
    // Asking about an unknown trip is no error: it is answered with 200 and "INVALID", while a
    // missing token or a malformed body is refused.
    const Case cases[] = {
        {"a trip it never took", R"({"trip_id": "srv-9"})", {{"User-Token", "t"}}, 200, "INVALID"},
        {"no user token", R"({"trip_id": "srv-1"})", {}, 401, "no \"User-Token\" header"},
        {"a body that is not JSON", "trip_id=srv-1", {{"User-Token", "t"}}, 400, "the body is not JSON"},
        {"a trip id that is a number", R"({"trip_id": 1})", {{"User-Token", "t"}}, 400, "\"trip_id\" is not a trip id text"},
    };
    for (const auto& c : cases) {
        const auto answer = request("POST", Backend::tripStatusPath, c.body, c.headers);
        ASSERT_TRUE(answer.received) << c.what;
        EXPECT_EQ(answer.statusCode, c.status) << c.what;
        if (c.status == 200)
            EXPECT_EQ(bodyOf(answer)["status"], c.answerOrReason) << c.what;
        else
            EXPECT_NE(lastRefusal().find(c.answerOrReason), std::string::npos) << c.what << ": " << lastRefusal();
    }
}

TEST_F(BackendTrips, AMalformedTripIsRefusedWithItsReasonAndNothingIsKept) {
    // Its id differs from the form's "TRIP-1", and it is otherwise complete, with a list of events
    // that is merely empty.
    const nlohmann::json otherTrip = {{"id", "TRIP-2"}, {"user_id", "USER-7"}, {"events", nlohmann::json::array()}};
    const nlohmann::json noEventList = {{"id", "TRIP-1"}, {"user_id", "USER-7"}};
    // Event 0 has its "EV" member and event 1 has not. The reason counts from zero, so it names
    // event 1.
    const nlohmann::json eventWithoutCode = {
        {"id", "TRIP-1"}, {"user_id", "USER-7"}, {"events", {{{"EV", "6030"}}, {{"LT", "45.0"}}}}};
    // 20 base64 characters are 15 bytes: the 10-byte gzip header and the start of the data,
    // without the trailer. 20 is a multiple of 4, so the base64 itself stays valid and the fault
    // lies in the gzip stream.
    const std::string truncated = gz64Of(std::string(200, 'x')).substr(0, 20);
    struct Case {
        const char* what;
        Fields fields;
        std::string reason;
    };
    // The cases on "gz64events" fail at successive depths: the field is missing, its bytes are no
    // whole gzip stream, the inflated text is no JSON, or the JSON does not hold this trip's coded
    // events. The 40 letters "a" are valid base64 but lack the gzip header.
    const Case cases[] = {
        {"no events field", withField(tripFormFields(), "gz64events", std::nullopt), "no \"gz64events\" field"},
        {"events that are not gzip", withField(tripFormFields(), "gz64events", tools::Base64::encode(std::vector<uint8_t>(40, 'a'), false)),
         "\"gz64events\" is not one whole gzip stream"},
        {"events cut short", withField(tripFormFields(), "gz64events", truncated), "\"gz64events\" is not one whole gzip stream"},
        {"events that are not JSON", withField(tripFormFields(), "gz64events", gz64Of(std::string("{\"id\":"))),
         "\"gz64events\" is not JSON"},
        {"events of another trip", withField(tripFormFields(), "gz64events", gz64Of(otherTrip)),
         "\"gz64events\" holds another trip"},
        {"no event list", withField(tripFormFields(), "gz64events", gz64Of(noEventList)),
         "\"gz64events\" has no \"events\" list"},
        {"an event without its code", withField(tripFormFields(), "gz64events", gz64Of(eventWithoutCode)),
         "\"gz64events\" event 1 has no event code"},
        {"raw rows that are no list", withField(tripFormFields(), "extra_data", gz64Of(nlohmann::json::object())),
         "\"extra_data\" is not a JSON list"},
        {"a start that is no number", withField(tripFormFields(), "start", "yesterday"), "\"start\" is not a number"},
        {"no trip id", withField(tripFormFields(), "device_trip_id", ""), "\"device_trip_id\" is empty"},
    };
    for (const auto& c : cases) {
        const auto answer = postForm(Backend::tripCollectorPath, c.fields);
        ASSERT_TRUE(answer.received) << c.what;
        EXPECT_EQ(answer.statusCode, 400) << c.what;
        // The collector reports its reason in a single "error" member, unlike the record endpoint
        // with its "errors" list.
        EXPECT_NE(bodyOf(answer)["error"].get<std::string>().find(c.reason), std::string::npos) << c.what;
        EXPECT_NE(lastRefusal().find("trips 400 refused: " + c.reason), std::string::npos) << c.what << ": " << lastRefusal();
    }
    // The right path with a JSON body: the collector reads a trip from a multipart form alone.
    const auto notAForm = request("POST", Backend::tripCollectorPath, R"({"id": "TRIP-1"})", {{"Content-Type", "application/json"}});
    EXPECT_EQ(notAForm.statusCode, 400);
    EXPECT_NE(lastRefusal().find("the trip is not a multipart form"), std::string::npos);
    EXPECT_EQ(request("GET", Backend::tripCollectorPath).statusCode, 405);
    EXPECT_TRUE(backend.trips().empty());
    // The ten cases, the JSON body and the GET make 12, so a wrong method counts among this
    // endpoint's refusals too.
    EXPECT_EQ(backend.counts(Endpoint::trips).refused, static_cast<int>(std::size(cases)) + 2);

    // The form all the cases were made from is whole.
    EXPECT_EQ(postForm(Backend::tripCollectorPath, tripFormFields()).statusCode, 201);
}

TEST_F(BackendTrips, TheReportCountsTheTripsEventsByCodeAndWhatCameAgain) {
    const Fields trip = tripFormFields();
    // The same form goes in twice and is answered with 201 both times; the report tells the first
    // from the repeat.
    EXPECT_EQ(postForm(Backend::tripCollectorPath, trip).statusCode, 201);
    EXPECT_EQ(postForm(Backend::tripCollectorPath, trip).statusCode, 201);
    const std::string report = backend.report();
    EXPECT_NE(report.find("  trips: 1 taken, 1 sent again or refused\n"), std::string::npos) << report;
    // The codes are the "EV" members of the two events in tripFormFields(). The repeat adds
    // nothing here: the trip still has two events, not four.
    EXPECT_NE(report.find("    trip TRIP-1: 2 events; by code: 6030 x1, 9004 x1\n"), std::string::npos) << report;
    // The records line is written with zeros even though no record was sent.
    EXPECT_NE(report.find("  encrypted records: 0 decrypted (0 of them tag log chunks), 0 sent again or refused\n"),
              std::string::npos)
        << report;
}

TEST_F(BackendTrips, AFieldThatInflatesPastTheCapIsRefused) {
    // This test needs a back end of its own, because the limit is an option given when the back
    // end is made.
    Backend::Options options;
    options.maxInflatedBytes = 1000;
    Backend small(options);
    // postForm() sends to the fixture's `backend`, so the request to `small` is put together by
    // hand.
    auto request = tools::HttpRequest::make("POST", small.url(Backend::tripCollectorPath));
    // The field inflates to 100000 spaces and "[]", 100002 bytes in all. That is a valid JSON list
    // and compresses to very little, so the limit of 1000 is the one thing left to refuse it;
    // "gz64events" stays below the limit.
    for (const auto& [name, content] : withField(tripFormFields(), "extra_data", gz64Of(std::string(100000, ' ') + "[]")))
        request.form.push_back({name, content, std::nullopt, std::nullopt});
    const auto answer = tools::HttpClient::perform(request);
    EXPECT_EQ(answer.statusCode, 400);
    // The refusal is read from `small`; lastRefusal() would look at the fixture's back end.
    ASSERT_EQ(small.refusals().size(), 1u);
    EXPECT_NE(small.refusals()[0].find("\"extra_data\" inflates past 1000 bytes"), std::string::npos) << small.refusals()[0];
}

TEST_F(BackendTrips, ATripSentAgainGetsTheSameIdAndIsKeptOnce) {
    const auto first = postForm(Backend::tripCollectorPath, tripFormFields());
    // The uploader's built-in collector address reaches the same collector.
    const auto again = postForm(Backend::defaultTripCollectorPath, tripFormFields());
    ASSERT_EQ(first.statusCode, 201);
    ASSERT_EQ(again.statusCode, 201);
    EXPECT_EQ(bodyOf(first)["trip_id"], "srv-1");
    EXPECT_EQ(bodyOf(again)["trip_id"], "srv-1");
    // The new trip shows that the repeat used up no number: it becomes "srv-2" and not "srv-3".
    EXPECT_EQ(postForm(Backend::tripCollectorPath, tripFormFields("TRIP-2")).statusCode, 201);

    const auto trips = backend.trips();
    ASSERT_EQ(trips.size(), 2u);
    EXPECT_EQ(trips[0].deviceTripId, "TRIP-1");
    EXPECT_EQ(trips[1].serverTripId, "srv-2");
    const auto counts = backend.counts(Endpoint::trips);
    EXPECT_EQ(counts.received, 3);
    // A repeat counts as accepted too: three received, three accepted, one of them a duplicate,
    // which leaves two trips kept.
    EXPECT_EQ(counts.accepted, 3);
    EXPECT_EQ(counts.duplicates, 1);
}

// The uploader's five attempts against a collector failing for a while: the trip is never lost,
// arrives once the collector serves again, and is kept once.
TEST_F(BackendTrips, ACollectorFailingForAWhileLosesNoTripAndKeepsItOnce) {
    struct Case {
        const char* what;
        Fault fault;
        bool recoverAfterTheFailedUpload;
        int faulted;  // requests that met the fault
    };
    // This fault ends by itself after two requests to the trip endpoint. The other faults in the
    // table have no such limit and last until recover().
    Fault firstTwo = Fault::error(500);
    firstTwo.requests = 2;
    firstTwo.endpoint = Endpoint::trips;
    // With two faulted attempts the third one delivers the trip within the same upload. With a
    // lasting fault all five attempts meet it. A refused connection never becomes a request, so
    // the back end counts 0.
    const Case cases[] = {
        {"500 to the first two attempts", firstTwo, false, 2},
        {"500 until told to recover", Fault::error(500), true, 5},
        {"503 until told to recover", Fault::error(503), true, 5},
        {"connections refused until told to recover", Fault::refuse(), true, 0},
    };
    // The cases run against one back end and its trips add up, so `kept` carries over, and the
    // counts are compared with those taken before the case.
    std::size_t kept = 0;
    for (const auto& c : cases) {
        const auto before = backend.counts(Endpoint::trips);
        backend.failWith(c.fault);
        const auto id = recordedTrip({EventCode::movement_START, EventCode::trip_STOPPED});
        // With a lasting fault this returns once the uploader has given up, so the trip is not
        // delivered yet.
        ASSERT_TRUE(upload(id)) << c.what;
        if (c.recoverAfterTheFailedUpload) {
            EXPECT_EQ(backend.trips().size(), kept) << c.what << ": nothing taken while failing";
            ASSERT_TRUE(telemetry::Trip::find(id)) << c.what << ": the failed trip stays stored";
            // The back end has to serve again before the trip is queued, or the new attempts would
            // meet the same fault.
            backend.recover();
            uploader->queueUnsentTrips();
            ASSERT_TRUE(waitUntil([&] { return uploader->TransmitIndex().empty(); })) << c.what;
        }
        ++kept;
        const auto trips = backend.trips();
        ASSERT_EQ(trips.size(), kept) << c.what;
        EXPECT_EQ(trips.back().deviceTripId, id) << c.what;
        EXPECT_FALSE(telemetry::Trip::find(id)) << c.what << ": deleted once taken";
        const auto after = backend.counts(Endpoint::trips);
        EXPECT_EQ(after.faulted - before.faulted, c.faulted) << c.what;
        EXPECT_EQ(after.accepted - before.accepted, 1) << c.what;
        // Compared with 0 and not with `before`: no case so far may have brought a trip in twice.
        EXPECT_EQ(after.duplicates, 0) << c.what;
        // The first case's fault has run out by its own count; the others were lifted by
        // recover().
        EXPECT_EQ(backend.fault().kind, Fault::Kind::none) << c.what;
    }
}

// An answer held past the uploader's time-out: the collector took the trip, the uploader sends it
// again, and the second copy is answered with the first one's id instead of being kept.
TEST_F(BackendTrips, AnAnswerHeldPastTheTimeOutLeadsToOneTripKept) {
    // Two seconds of total time keep the wait short. The fixture's constructor sets the usual
    // limits again for each test, so this change does not reach the next one.
    tools::HttpClient::setDefaultTimeouts(LoopbackServer::answerConnectTimeout, 2.0);
    // Ten minutes are far beyond the two-second limit, so the uploader is sure to give up on this
    // answer.
    Fault held = Fault::slow(std::chrono::minutes(10));
    // The fault holds the first request alone, so a later attempt is answered in time.
    held.requests = 1;
    backend.failWith(held);
    const auto id = recordedTrip({EventCode::movement_START, EventCode::trip_STOPPED});
    ASSERT_TRUE(upload(id));

    ASSERT_EQ(backend.trips().size(), 1u);
    const auto counts = backend.counts(Endpoint::trips);
    EXPECT_EQ(counts.faulted, 1);
    // At least one repeat is certain, as the first answer never came in time. A slow machine may
    // cause more, so the number is not fixed.
    EXPECT_GE(counts.duplicates, 1);
    const auto* transmitted = postedNamed(telemetry::RecordingService::ACTION_TRIP_TRANSMITTED);
    ASSERT_NE(transmitted, nullptr);
    // The uploader learnt this id from the answer to a repeat; it is the one given at the first
    // arrival, so both sides name the trip alike.
    EXPECT_EQ(transmitted->userInfo["server_trip_id"], "srv-1");
}

}  // namespace
}  // namespace sim
