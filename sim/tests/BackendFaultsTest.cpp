// Failing for a while, through the C++ interface and the control paths a run script uses.
#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "sim/tests/BackendFixture.h"

namespace sim {
namespace {

// Checks how the back end fails and recovers, seen from outside over HTTP and from inside through
// its counts, its current fault and the uploads it kept. The uploads send this one body, which is
// answered with 201 while no fault meets it, so another status points to the fault under test. The
// usual course is to set a fault, post, let the fault end by its limit or by a recovery, and
// compare the counts. These add up over a test, so a post put in between changes the numbers
// expected further down.
const nlohmann::json wholeDebugInfo = {{"event", "e"},   {"uid", "u"},  {"companyId", "c"}, {"type", 1},
                                       {"name", "n"},    {"phoneManufacturer", "m"},        {"gpsLevel", "g"},
                                       {"os", "o"},      {"appVersion", "a"},               {"userId", "user-1"},
                                       {"batteryLevel", "0.5"}, {"phoneModel", "p"},        {"content", nlohmann::json::object()}};

class BackendFaults : public testing::BackendFixture {
protected:
    long postDebugInfo() {
        const auto answer = request("POST", Backend::debugInfoPath, wholeDebugInfo.dump());
        // 0 is no HTTP status, so a refused connection cannot pass for an answer.
        return answer.received ? answer.statusCode : 0;
    }
    long control(const std::string& path, const std::string& body = "{}") {
        return request("POST", path, body, {{"Content-Type", "application/json"}}).statusCode;
    }
    bool refusing() { return !request("GET", "/").received; }
};

TEST_F(BackendFaults, AnErrorMeetsOnlyItsEndpointAndEndsAfterItsRequests) {
    Fault fault = Fault::error(503);
    fault.endpoint = Endpoint::debugInfo;
    fault.requests = 2;
    backend.failWith(fault);
    // This request does not use up one of the fault's two: both uploads after it still get 503.
    EXPECT_EQ(request("POST", "/elsewhere").statusCode, 404) << "another endpoint is served";
    EXPECT_EQ(postDebugInfo(), 503);
    EXPECT_EQ(postDebugInfo(), 503);
    EXPECT_EQ(postDebugInfo(), 201);
    EXPECT_EQ(backend.fault().kind, Fault::Kind::none);
    const auto counts = backend.counts(Endpoint::debugInfo);
    // The three uploads, answered 503, 503 and 201, make 2 faulted and 1 accepted.
    EXPECT_EQ(counts.received, 3);
    EXPECT_EQ(counts.faulted, 2);
    EXPECT_EQ(counts.accepted, 1);
    EXPECT_EQ(backend.debugInfos().size(), 1u) << "a request that met the fault is not kept";
}

TEST_F(BackendFaults, AnErrorPeriodLastsUntilRecovery) {
    // Neither an endpoint nor a number of requests is set, so the fault lasts until recover;
    // without an argument the status is 500.
    backend.failWith(Fault::error());
    for (int i = 0; i < 3; ++i) EXPECT_EQ(postDebugInfo(), 500) << i;
    EXPECT_EQ(request("POST", "/elsewhere").statusCode, 500) << "every endpoint fails";
    backend.recover();
    EXPECT_EQ(postDebugInfo(), 201);
    // The failed request to /elsewhere is not among these, as the counts are kept per endpoint.
    EXPECT_EQ(backend.counts(Endpoint::debugInfo).faulted, 3);
}

TEST_F(BackendFaults, ARefusalClosesThePortUntilRecoveryOrItsTimeIsUp) {
    // Read before the refusal, to show that recovery returns to the same port and not to a new
    // one.
    const int port = backend.port();
    backend.failWith(Fault::refuse());
    const auto refused = request("POST", Backend::debugInfoPath, wholeDebugInfo.dump());
    EXPECT_FALSE(refused.received);
    EXPECT_FALSE(refused.error.empty());
    backend.recover();
    EXPECT_EQ(backend.port(), port);
    EXPECT_EQ(postDebugInfo(), 201) << "the same port serves again";
    EXPECT_EQ(backend.counts(Endpoint::debugInfo).received, 1) << "a refused connection reaches nothing";

    Fault brief = Fault::refuse();
    // The refusal itself is not asserted this time, since 50 ms can be over before a request gets
    // there; only the reopening is sure to be seen.
    brief.duration = std::chrono::milliseconds(50);
    backend.failWith(brief);
    ASSERT_TRUE(waitUntil([&] { return !refusing(); })) << "listening again once the time is up";
    EXPECT_EQ(backend.fault().kind, Fault::Kind::none);
    EXPECT_EQ(postDebugInfo(), 201);
}

TEST_F(BackendFaults, TheControlPathsSetAndEndFaultsAndAreNeverCounted) {
    EXPECT_EQ(control(Backend::controlFaultPath, R"({"kind": "error", "status": 502, "endpoint": "debugInfo", "requests": 1})"), 200);
    EXPECT_EQ(postDebugInfo(), 502);
    EXPECT_EQ(postDebugInfo(), 201);

    EXPECT_EQ(control(Backend::controlFaultPath, R"({"kind": "error"})"), 200);
    EXPECT_EQ(postDebugInfo(), 500);
    EXPECT_EQ(control(Backend::controlRecoverPath), 200) << "control is never failed";
    EXPECT_EQ(postDebugInfo(), 201);

    struct Case {
        const char* what;
        std::string body;
        std::string reason;
    };
    const Case cases[] = {
        {"no kind", "{}", "\"kind\" is none of none, error, slow, refuse"},
        {"a refusal without its time", R"({"kind": "refuse"})", "a refusal needs \"seconds\""},
        {"a status that is none", R"({"kind": "error", "status": 42})", "\"status\" is not an HTTP status"},
        {"an endpoint that is none", R"({"kind": "error", "endpoint": "everything"})", "\"endpoint\" names no endpoint"},
        {"no count", R"({"kind": "slow", "requests": 0})", "\"requests\" is not a positive count"},
        {"not JSON", "kind=error", "the body is not a JSON object"},
    };
    // The callback may run on another thread than the test body, so both take this lock around
    // lines.
    std::mutex linesMutex;
    std::vector<std::string> lines;
    backend.onLine([&](const std::string& line) {
        std::lock_guard lock(linesMutex);
        lines.push_back(line);
    });
    for (const auto& c : cases) {
        EXPECT_EQ(control(Backend::controlFaultPath, c.body), 400) << c.what;
        // Taken only after the answer is in: held during the request, it would block the callback.
        // The line is looked for at once, so the back end has to report it before it answers.
        std::lock_guard lock(linesMutex);
        ASSERT_FALSE(lines.empty()) << c.what;
        EXPECT_EQ(lines.back(), "control 400 refused: " + c.reason) << c.what;
    }
    // The callback refers to lines and linesMutex, which end with this test body, while backend
    // belongs to the fixture.
    backend.onLine(nullptr);
    EXPECT_EQ(backend.fault().kind, Fault::Kind::none);

    const auto summary = bodyOf(request("GET", Backend::controlSummaryPath));
    // Four uploads so far, answered 502, 201, 500 and 201. The two that met a fault are not kept,
    // which leaves 2 debug infos.
    EXPECT_EQ(summary["counts"]["debugInfo"]["received"], 4);
    EXPECT_EQ(summary["counts"]["debugInfo"]["faulted"], 2);
    EXPECT_EQ(summary["counts"]["unknown"]["received"], 0) << "control requests are not counted";
    EXPECT_EQ(summary["debugInfos"].size(), 2u);

    // A refusal ordered from outside: the port closes soon after the answer, and stays closed.
    EXPECT_EQ(control(Backend::controlFaultPath, R"({"kind": "refuse", "seconds": 3600})"), 200);
    ASSERT_TRUE(waitUntil([&] { return refusing(); }));
    // Done through the C++ interface, because with the port closed the control path cannot be
    // reached either, and the refusal would last an hour.
    backend.recover();
    EXPECT_EQ(postDebugInfo(), 201);
}

// A far network: every answer leaves late, yet the request is taken and counted as accepted, not as
// a fault. It stays through faults and recoveries until set again.
TEST_F(BackendFaults, ALatencyHoldsEveryAnswerAndIsNoFault) {
    using namespace std::chrono;
    EXPECT_EQ(control(Backend::controlFaultPath, R"({"latencyMs": 300})"), 200);
    EXPECT_EQ(backend.latency(), milliseconds(300));
    EXPECT_EQ(control(Backend::controlRecoverPath), 200);
    // Started after the recovery, so the time measured is that of the upload alone. Only a lower
    // bound is checked, as a busy machine may add delay of its own.
    const auto began = steady_clock::now();
    EXPECT_EQ(postDebugInfo(), 201);
    EXPECT_GE(steady_clock::now() - began, milliseconds(300)) << "the answer left late";
    const auto counts = backend.counts(Endpoint::debugInfo);
    EXPECT_EQ(counts.accepted, 1);
    EXPECT_EQ(counts.faulted, 0);
    EXPECT_EQ(bodyOf(request("GET", Backend::controlSummaryPath))["latencyMs"], 300);
    // A refused request changes nothing, also when only another of its fields is wrong.
    for (const char* body : {R"({"latencyMs": -1})", R"({"latencyMs": "300"})", R"({"latencyMs": 600001})",
                             R"({"latencyMs": 100, "kind": "x"})", R"({"latencyMs": 100, "kind": "error", "status": 42})",
                             R"({"latencyMs": 100, "kind": "refuse"})"}) {
        // In three of the bodies the latency of 100 is itself valid, so the back end has to check
        // the whole body before it applies any of it.
        EXPECT_EQ(control(Backend::controlFaultPath, body), 400) << body;
        EXPECT_EQ(backend.latency(), milliseconds(300)) << body;
    }
    EXPECT_EQ(backend.fault().kind, Fault::Kind::none);
    backend.setLatency(milliseconds(0));
}

TEST_F(BackendFaults, TheControlPathsAnswerWhileMoreAnswersAreHeldThanTheServerHasWorkers) {
    // More uploads than the HTTP library's worker pool has threads on this machine.
    const int held = static_cast<int>(std::max(8u, std::thread::hardware_concurrency())) + 4;
    // Sized once and never grown, so each upload can write its own element without a lock.
    std::vector<long> statuses(held, 0);
    std::atomic<int> answered = 0;
    std::vector<std::jthread> uploads;
    // Declared after the uploads: it stops first, which cuts any held answer short, so a failure
    // below never leaves an upload waiting out the delay.
    Backend slowBackend{backendOptions()};
    slowBackend.failWith(Fault::slow(std::chrono::minutes(10)));
    for (int i = 0; i < held; ++i) {
        uploads.emplace_back([&, i] {
            auto upload = tools::HttpRequest::make("POST", slowBackend.url(Backend::debugInfoPath));
            upload.body = wholeDebugInfo.dump();
            upload.timeout = 600.0;  // outlasts every wait below: only the back end ends an upload
            const auto answer = tools::HttpClient::perform(upload);
            statuses[i] = answer.received ? answer.statusCode : 0;
            // Counted after the status is written, so once answered equals held, every status is
            // there to read.
            ++answered;
        });
    }
    EXPECT_TRUE(waitUntil([&] { return slowBackend.counts(Endpoint::debugInfo).received == held; }))
        << "every upload reached the back end and is held";
    EXPECT_EQ(answered, 0);

    // The bound is far below the fault's delay: an answer at all shows nothing waited behind the held ones.
    auto recover = tools::HttpRequest::make("POST", slowBackend.url(Backend::controlRecoverPath));
    recover.body = "{}";
    recover.timeout = 60.0;
    const auto recovered = tools::HttpClient::perform(recover);
    ASSERT_TRUE(recovered.received) << recovered.error;
    EXPECT_EQ(recovered.statusCode, 200);
    EXPECT_EQ(slowBackend.fault().kind, Fault::Kind::none);

    ASSERT_TRUE(waitUntil([&] { return answered == held; })) << "a recovery releases the held answers";
    for (int i = 0; i < held; ++i) EXPECT_EQ(statuses[i], 201) << "upload " << i;
    // A slowed upload is kept once it is released, unlike one answered with an error.
    EXPECT_EQ(slowBackend.debugInfos().size(), static_cast<std::size_t>(held));
}

}  // namespace
}  // namespace sim
