/*
 * Uploads finished trips to a scripted collector whose answers are too large, too deeply nested or
 * marked with a known text, and checks what becomes of the trip. After a failure it stays stored
 * and the next queueUnsentTrips pass sends it again; after a 200 nested too deep to read it is
 * deleted. The marker texts let anyLineHolds show that no part of an answer is repeated in the
 * logs, notifications or console.
 */
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/foundation/Console.h"
#include "platform/testing/DeepJson.h"
#include "telemetry/tests/UploadFixture.h"
#include "platform/foundation/Notification.h"

namespace telemetry {
namespace {

using sim::ScriptedResponse;
using testing::UploadFixture;

// A collector that answers with something no client should take in whole.
class HostileAnswer : public UploadFixture {
protected:
    platform::Console::Capture console;

    bool anyLineHolds(const std::string& text) {
        for (const auto& line : service->fileLinesCopy())
            if (line.find(text) != std::string::npos) return true;
        for (const auto& note : service->uiNotifications)
            if (note.find(text) != std::string::npos) return true;
        return service->logged(text) || console.contains(text);
    }
};

// Opening and closing brackets balance, so deepArray(2, "1") gives [[1]]: well-formed JSON that is
// hard to take only because of its depth.
std::string deepArray(std::size_t depth, const std::string& inside) {
    return std::string(depth, '[') + inside + std::string(depth, ']');
}

TEST_F(HostileAnswer, TheTripSurvivesAnAnswerItCannotTakeAndIsSentAgainLater) {
    struct Case {
        const char* what;
        ScriptedResponse answer;
        const char* reasonHolds;
    };
    // The first answer is a 200 with a sound object behind 64 MiB of spaces, so its size alone
    // makes it a failure. The others must report their status code, whatever happens to the body.
    const Case cases[] = {
        {"a 64 MiB answer", ScriptedResponse::with(200, std::string(64u << 20, ' ') + R"({"server_trip_id":"S"})"),
         "the answer is larger than"},
        {"a 500 whose body is an array 100,000 levels deep",
         ScriptedResponse::with(500, deepArray(100000, R"("MARK-DEEP")")), "Error : 500"},
        {"a 400 whose error is 100,000 levels deep",
         ScriptedResponse::with(400, R"({"error":)" + deepArray(100000, "1") + "}"), "Error : 400"},
        {"a 500 whose body is 100,000 levels deep, its brackets hidden in texts",
         ScriptedResponse::with(500, platform::testing::deepJsonHidingBrackets(100000)), "Error : 500"},
    };
    for (const auto& c : cases) {
        // Exactly one failure is expected per case, so notifications from the case before must not
        // be counted.
        forgetEarlierCase();
        server.setDefault(c.answer);
        const auto id = finishedTrip(true);
        ASSERT_TRUE(upload(id)) << c.what;

        const auto failures = postedNamed(RecordingService::ACTION_TRIP_TRANSMISSION_FAILURE);
        ASSERT_EQ(failures.size(), 1u) << c.what;
        // A missing reason reads as an empty text, which fails the check instead of throwing.
        EXPECT_NE(failures[0].userInfo.value("reason", "").find(c.reasonHolds), std::string::npos)
            << c.what << ": " << failures[0].userInfo.dump();
        ASSERT_TRUE(Trip::find(id)) << c.what << ": the trip stays stored";
        EXPECT_FALSE(anyLineHolds("MARK-DEEP")) << c.what;

        // The next pass sends it again, and a sound answer ends it.
        server.setDefault(ScriptedResponse::with(201, R"({"trip_id":"SRV-9"})"));
        // Drops the requests of the failed upload, so the count below covers the second pass
        // alone.
        server.clearRequests();
        uploader->queueUnsentTrips();
        ASSERT_TRUE(settle()) << c.what;
        EXPECT_GE(server.requestCount(), 1u) << c.what;
        EXPECT_FALSE(Trip::find(id)) << c.what << ": sent and deleted";
    }
}

// A 2xx means the collector has the trip, however unreadable its answer: it is not sent again.
TEST_F(HostileAnswer, AnAcceptedTripWithAnAnswerTooDeepToReadIsNotSentAgain) {
    // The same body as the first 500 case above. Only the status differs, and it decides whether
    // the trip is deleted or kept.
    server.setDefault(ScriptedResponse::with(200, deepArray(100000, R"("MARK-DEEP")")));
    const auto id = finishedTrip(true);
    ASSERT_TRUE(upload(id));
    EXPECT_EQ(postedNamed(RecordingService::ACTION_TRIP_TRANSMITTED).size(), 1u);
    EXPECT_TRUE(postedNamed(RecordingService::ACTION_TRIP_TRANSMISSION_FAILURE).empty());
    EXPECT_FALSE(Trip::find(id));
    EXPECT_FALSE(anyLineHolds("MARK-DEEP"));

    server.clearRequests();
    uploader->queueUnsentTrips();
    // Waits for the work to end first, so an upload queued by mistake would show in the count.
    ASSERT_TRUE(settle());
    EXPECT_EQ(server.requestCount(), 0u);
}

TEST_F(HostileAnswer, NoLineOrNotificationCarriesTheAnswerText) {
    server.setDefault(ScriptedResponse::with(201, R"({"trip_id":"SRV-1","note":"MARK-ANSWER"})"));
    const auto id = finishedTrip(true);
    ASSERT_TRUE(upload(id));
    EXPECT_EQ(postedNamed(RecordingService::ACTION_TRIP_TRANSMITTED).size(), 1u);
    EXPECT_FALSE(anyLineHolds("MARK-ANSWER"));
    // The body is 40 bytes long, and its length is what the log line gives in place of its text.
    EXPECT_TRUE(service->logged("Server response result SUCCESS: 40 bytes"));
}

}  // namespace
}  // namespace telemetry
