// Debug-info records, tag data rows and enrolment, each from the client class that sends it.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/foundation/DispatchQueue.h"
#include "sim/tests/BackendFixture.h"
#include "tethering/api/ComunicationService.h"
#include "tethering/model/J6Data.h"
#include "tethering/model/SendStatus.h"
#include "tethering/service/TetheringService.h"
#include "tools/debuginfo/DebugInfo.h"
#include "tools/debuginfo/DebugInfoController.h"
#include "tools/debuginfo/DebugInfoTransmitter.h"

namespace sim {
namespace {

// Checks the debug-info, tag-data and enrolment endpoints and the answer to an unknown path. Debug
// info and a tag row are first sent by the application's own classes, to show that both sides
// agree on the format; hand-made requests then cover repeats and malformed bodies. The tests share
// the fixture's back end and main loop: a send is started, the loop runs until an answer or a
// count shows that it arrived, and then the kept data, counts and refusal lines are compared.
class BackendServices : public testing::BackendFixture {};

TEST_F(BackendServices, ADebugInfoRecordArrivesWhole) {
    tools::DebugInfoController controller(std::make_shared<tools::DebugInfoTransmitter>(backend.url(Backend::debugInfoPath)));
    auto record = std::make_shared<tools::DebugInfo>(std::string("user-1"), std::string("UID-9"), int64_t{3},
                                                     std::string("debugInfoManager"), std::string("onPlatformReady"),
                                                     tools::DebugInfo::Content{{"isGPSEnabled", "true"}, {"SCORE", "on"}});
    controller.save(record);
    // Stays empty until the callback runs, which tells "no answer yet" apart from any status code.
    std::optional<int64_t> code;
    ASSERT_TRUE(controller.transmitNextDebugInfo([&](int64_t answer, const std::string&) { code = answer; }));
    ASSERT_TRUE(waitUntil([&] { return code.has_value(); }));
    EXPECT_EQ(*code, 201);

    const auto received = backend.debugInfos();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0]["event"], "onPlatformReady");
    EXPECT_EQ(received[0]["userId"], "user-1");
    EXPECT_EQ(received[0]["type"], 3);
    // The values are texts, so "true" has to arrive as a string and not as a JSON boolean.
    EXPECT_EQ(received[0]["content"], (nlohmann::json{{"isGPSEnabled", "true"}, {"SCORE", "on"}}));
    // The global queue is drained while `controller` and the fixture's environment still exist.
    platform::DispatchQueue::global().drain();
}

TEST_F(BackendServices, AMalformedDebugInfoRecordIsRefusedWithItsReason) {
    const nlohmann::json whole = {{"event", "e"},   {"uid", "u"},  {"companyId", "c"}, {"type", 1},
                                  {"name", "n"},    {"phoneManufacturer", "m"},        {"gpsLevel", "g"},
                                  {"os", "o"},      {"appVersion", "a"},               {"userId", "user-1"},
                                  {"batteryLevel", "0.5"}, {"phoneModel", "p"},        {"content", {{"k", "v"}}}};
    auto with = [&](const char* member, nlohmann::json value) {
        auto body = whole;
        // A discarded value stands for "remove this member". Null would not do as the mark,
        // because it is a value that JSON can carry.
        if (value.is_discarded())
            body.erase(member);
        else
            body[member] = std::move(value);
        return body.dump();
    };
    const nlohmann::json removed = nlohmann::json::value_t::discarded;
    struct Case {
        const char* what;
        std::string body;
        std::string reason;
    };
    // Apart from the empty body, a case differs from `whole` in one member, so the reason found
    // must belong to that member.
    const Case cases[] = {
        {"no body", "", "the body is empty"},
        {"no event", with("event", removed), "no \"event\" member"},
        {"a type that is text", with("type", "1"), "\"type\" is not an integer"},
        {"content that is a list", with("content", nlohmann::json::array()), "\"content\" is not an object"},
        {"content with a number", with("content", {{"k", 1}}), "\"content\" entry \"k\" is not a text"},
    };
    for (const auto& c : cases) {
        const auto answer = request("POST", Backend::debugInfoPath, c.body);
        EXPECT_EQ(answer.statusCode, 400) << c.what;
        EXPECT_NE(lastRefusal().find("debugInfo 400 refused: " + c.reason), std::string::npos) << c.what << ": " << lastRefusal();
    }
    EXPECT_TRUE(backend.debugInfos().empty());
    // Posted after the check for emptiness, because this record is accepted and kept.
    EXPECT_EQ(request("POST", Backend::debugInfoPath, whole.dump()).statusCode, 201) << "the cases' base record is whole";
}

TEST_F(BackendServices, TheTetheringCollectorTakesAStoredTagRow) {
    tethering::TetheringService::sharedInstance().collector = backend.url(Backend::tagDataPath);
    // Made before the row is stored: a new uploader queues every stored row by itself.
    auto uploader = tethering::ComunicationService::sharedInstance();
    tethering::J6Data row;
    row.initialisation("user-1", "54:4A:12:34:56:78", 1700000000123.0, "47", R"({"dataPacket":"J6LogData","id":14})",
                       static_cast<int64_t>(tethering::SendStatus::LOCAL), 1700000001123.0, std::string("10 55 01 "));
    ASSERT_TRUE(row.saveInDatabase());
    uploader->sendJ6(row.id());
    // The clock is manual, so the uploader's interval passes because the test moves it on. The
    // request itself takes real time, hence the wait for the count that follows.
    loop.advance(uploader->interval);
    ASSERT_TRUE(waitUntil([&] { return backend.counts(Endpoint::tagData).accepted == 1; }));
    platform::DispatchQueue::global().drain();

    const auto rows = backend.tagData();
    ASSERT_EQ(rows.size(), 1u);
    // The row's own database id travels as "seq".
    EXPECT_EQ(rows[0]["metadata"]["seq"], row.id());
    EXPECT_EQ(rows[0]["metadata"]["UID"], "54:4A:12:34:56:78");
    EXPECT_EQ(rows[0]["data_packet"], (nlohmann::json{{"dataPacket", "J6LogData"}, {"id", 14}}));
    // A count of 0 here shows that the uploader sent the row once, so the duplicate counted below
    // comes from the hand-made repeat.
    EXPECT_EQ(backend.counts(Endpoint::tagData).duplicates, 0);

    // A row sent again is answered and not kept twice.
    const std::vector<std::pair<std::string, std::string>> json = {{"Content-Type", "application/json"}};
    // The kept row is posted back as it is, with the same "seq" and tag address.
    EXPECT_EQ(request("POST", Backend::tagDataPath, rows[0].dump(), json).statusCode, 201);
    EXPECT_EQ(backend.tagData().size(), 1u);
    EXPECT_EQ(backend.counts(Endpoint::tagData).duplicates, 1);

    // The three outer members are present here, so the check gets as far as the inside of
    // "metadata", and the reason names both levels.
    EXPECT_EQ(request("POST", Backend::tagDataPath, R"({"metadata":{},"data_packet":{},"raw_frame":""})", json).statusCode, 400);
    EXPECT_NE(lastRefusal().find("tagData 400 refused: \"metadata\": no \"seq\" member"), std::string::npos) << lastRefusal();
}

TEST_F(BackendServices, EnrolmentAnswersTheAddressSetOfThisBackEndForAKnownCodeOnly) {
    const auto taken = request("GET", std::string(Backend::enrolmentPath) + "CODE-1");
    ASSERT_EQ(taken.statusCode, 200);
    const auto answer = bodyOf(taken);
    // The expected addresses are built with url(), so they hold for whatever port this back end
    // listens on.
    EXPECT_EQ(answer["cc_api_url"], backend.url("/gamify/api"));
    EXPECT_EQ(answer["pellicor_collector_url"], backend.url("/1.0/pellicor"));
    EXPECT_EQ(answer["j6_collector_url"], backend.url("/2.0/j6"));
    EXPECT_EQ(answer["pas_api_url"], backend.url("/api"));
    EXPECT_EQ(answer["app_token"], "app-token-7");

    // An unknown code, no code at all, and a known code with more behind it: "%2F" is an encoded
    // slash, so "CODE-1%2Fx" must not pass as "CODE-1".
    for (const std::string code : {"CODE-2", "", "CODE-1%2Fx"}) {
        const auto refused = request("GET", std::string(Backend::enrolmentPath) + code);
        EXPECT_EQ(refused.statusCode, 404) << code;
        EXPECT_EQ(bodyOf(refused), (nlohmann::json{{"api_error_code", 404}})) << code;
    }
    // The common start "CODE-" is searched for, so a code cut short in the line would be found
    // too.
    for (const auto& line : backend.refusals()) EXPECT_EQ(line.find("CODE-"), std::string::npos) << "no code is written";
    const auto counts = backend.counts(Endpoint::enrolment);
    EXPECT_EQ(counts.accepted, 1);
    // The three refused requests include the one with the empty code, so it still counts as
    // enrolment and not as an unknown path.
    EXPECT_EQ(counts.refused, 3);
}

TEST_F(BackendServices, AnyOtherPathIsRefusedAndCounted) {
    EXPECT_EQ(request("POST", "/1.0/elsewhere", "{}").statusCode, 404);
    // Such a request is counted under an endpoint value of its own and leaves the other counts
    // alone.
    EXPECT_EQ(backend.counts(Endpoint::unknown).refused, 1);
    EXPECT_NE(lastRefusal().find("unknown 404 POST /1.0/elsewhere: no such endpoint"), std::string::npos) << lastRefusal();
}

}  // namespace
}  // namespace sim
