#include <chrono>
#include <optional>

#include <gtest/gtest.h>

#include "platform/foundation/DataDirectory.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/RunLoop.h"
#include "platform/testing/TestEnvironment.h"
#include "sim/LoopbackServer.h"
#include "tools/tests/BusyTransfers.h"
#include "tools/transmission/HttpClient.h"
#include <nlohmann/json.hpp>

using namespace std::chrono_literals;
using tools::HttpClient;
using tools::HttpRequest;
using tools::HttpResponse;

namespace {

class HttpClientTest : public ::testing::Test {
protected:
    platform::TestEnvironment env;
    sim::LoopbackServer server;

    HttpResponse sendAndWait(HttpRequest request) {
        std::optional<HttpResponse> answer;
        bool onMain = false;
        HttpClient::send(std::move(request), [&](const HttpResponse& r) {
            onMain = platform::RunLoop::isMainThread();
            answer = r;
        });
        EXPECT_TRUE(platform::RunLoop::main().runUntil([&] { return answer.has_value(); }, 5s));
        EXPECT_TRUE(onMain) << "completions run on the main run loop";
        return answer.value_or(HttpResponse{});
    }
};

TEST_F(HttpClientTest, PostsHeadersAndBodyExactlyAsGiven) {
    server.enqueue(sim::ScriptedResponse::with(201, R"({"ok":true})"));
    auto request = HttpRequest::make("POST", server.url("/upload?x=1"));
    request.setHeader("Content-Type", "application/json");
    request.setHeader("App-Token", "token-1");
    request.body = R"({"a":"b"})";
    auto response = sendAndWait(request);

    EXPECT_TRUE(response.received);
    EXPECT_EQ(response.statusCode, 201);
    EXPECT_EQ(response.body.value_or("<none>"), R"({"ok":true})");
    ASSERT_EQ(server.requestCount(), 1u);
    auto got = server.requests()[0];
    EXPECT_EQ(got.method, "POST");
    EXPECT_EQ(got.path, "/upload");
    EXPECT_EQ(got.header("Content-Type"), "application/json");
    EXPECT_EQ(got.header("App-Token"), "token-1");
    EXPECT_EQ(got.body, R"({"a":"b"})");
}

TEST_F(HttpClientTest, SendsMultipartFields) {
    auto request = HttpRequest::make("POST", server.url("/trip"));
    request.form = {{"tripId", "42", std::nullopt, std::nullopt},
                    {"file", std::string("zip\0bytes", 9), std::string("logs.zip"), std::string("application/zip")}};
    auto response = sendAndWait(request);
    EXPECT_EQ(response.statusCode, 200);
    auto got = server.requests().at(0);
    ASSERT_NE(got.field("tripId"), nullptr);
    EXPECT_EQ(got.field("tripId")->content, "42");
    ASSERT_NE(got.field("file"), nullptr);
    EXPECT_EQ(got.field("file")->content, std::string("zip\0bytes", 9));
    EXPECT_EQ(got.field("file")->fileName, "logs.zip");
    EXPECT_EQ(got.field("file")->contentType, "application/zip");
}

TEST_F(HttpClientTest, RefusesWhatItMustNotUseWithoutConnecting) {
    struct Case {
        const char* what;
        std::string url;
    };
    const Case cases[] = {
        {"plain http to a remote host", "http://example.invalid/upload"},
        {"another scheme", "ftp://127.0.0.1/upload"},
        {"file access", "file:///etc/passwd"},
        {"not a URL", "::not a url::"},
    };
    for (const auto& c : cases) {
        std::string why;
        EXPECT_FALSE(HttpClient::isPermitted(c.url, &why)) << c.what;
        EXPECT_FALSE(why.empty()) << c.what;
        auto response = sendAndWait(HttpRequest::make("POST", c.url));
        EXPECT_FALSE(response.received) << c.what;
        EXPECT_FALSE(response.error.empty()) << c.what;
    }
    EXPECT_TRUE(HttpClient::isPermitted("https://collector.example.com/x"));
    EXPECT_TRUE(HttpClient::isPermitted("http://localhost:1/x"));
    EXPECT_TRUE(HttpClient::isPermitted("http://[::1]:1/x"));

    auto injected = HttpRequest::make("POST", server.url("/"));
    injected.setHeader("App-Token", "abc\r\nX-Evil: 1");
    EXPECT_FALSE(sendAndWait(injected).received) << "a header value with a line break is never sent";
    EXPECT_EQ(server.requestCount(), 0u);
}

// From a stop on nothing reaches the network, whichever way a sender asks; the answer says why.
TEST_F(HttpClientTest, FromAStopOnNoTransferStarts) {
    // Held answers: a transfer that started anyway would still be under way below.
    server.setDefault(sim::ScriptedResponse::with(200, "{}", 60s));
    HttpClient::stopStartingTransfers();
    EXPECT_TRUE(HttpClient::transfersStopped());
    const auto sent = sendAndWait(HttpRequest::make("POST", server.url("/")));
    const auto performed = HttpClient::perform(HttpRequest::make("POST", server.url("/")));
    for (const auto& response : {sent, performed}) {
        EXPECT_FALSE(response.received);
        EXPECT_TRUE(response.notStarted);
        EXPECT_EQ(response.error, "not started: the run is stopping");
    }
    EXPECT_EQ(HttpClient::transfersUnderWay(), 0u);
    EXPECT_EQ(server.requestCount(), 0u);
}

// A transfer queued behind busy workers when the stop comes does not begin once one is free: it
// answers "not started", while those under way keep their answers.
TEST_F(HttpClientTest, AfterAStopATransferStillQueuedDoesNotBegin) {
    tools::testing::BusyTransfers busy(server);
    std::optional<HttpResponse> queued;
    HttpClient::send(HttpRequest::make("POST", server.url("/queued")), [&](const HttpResponse& r) { queued = r; });
    HttpClient::stopStartingTransfers();
    busy.release();
    ASSERT_TRUE(platform::RunLoop::main().runUntil([&] { return queued.has_value(); }, 10s));
    EXPECT_TRUE(queued->notStarted);
    EXPECT_FALSE(queued->received);
    EXPECT_EQ(queued->error, "not started: the run is stopping");
    EXPECT_EQ(server.requestCount(), tools::testing::BusyTransfers::workers) << "the queued one never reached the server";
}

TEST_F(HttpClientTest, NoAnswerFromAClosedPortOrASilentServer) {
    auto closed = sendAndWait(HttpRequest::make("POST", "http://127.0.0.1:" + std::to_string(sim::LoopbackServer::closedPort()) + "/"));
    EXPECT_FALSE(closed.received);
    EXPECT_EQ(closed.statusCode, 0);

    HttpClient::setDefaultTimeouts(1.0, 0.3);
    server.enqueue(sim::ScriptedResponse::with(200, "{}", 10s));
    auto silent = sendAndWait(HttpRequest::make("POST", server.url("/slow")));
    // Held for 10 s, the answer would have been received: the total time-out ended the transfer.
    EXPECT_FALSE(silent.received);
    EXPECT_EQ(silent.error, "Timeout was reached");
}

TEST_F(HttpClientTest, TellsAnAbsentBodyFromAnEmptyOne) {
    server.enqueue(sim::ScriptedResponse::with(500, std::nullopt));
    server.enqueue(sim::ScriptedResponse::with(400, ""));
    auto none = sendAndWait(HttpRequest::make("POST", server.url("/")));
    auto empty = sendAndWait(HttpRequest::make("POST", server.url("/")));
    EXPECT_EQ(none.statusCode, 500);
    EXPECT_FALSE(none.body.has_value());
    EXPECT_EQ(empty.statusCode, 400);
    EXPECT_EQ(empty.body.value_or("<none>"), "");
}

TEST(HttpClientUrls, LoggableUrlDropsUserInfoAndQuery) {
    EXPECT_EQ(HttpClient::loggableUrl("https://user:secret@host.example/path/x?token=abc#frag"),
              "https://host.example/path/x");
}

TEST_F(HttpClientTest, AnAnswerPastTheSizeCapFailsTheRequest) {
    const std::string large(64u << 20, 'x');
    struct Case {
        const char* what;
        int64_t cap;  // 0: the default
        sim::ScriptedResponse answer;
        bool accepted;
    };
    sim::ScriptedResponse longHeaders = sim::ScriptedResponse::with(200, "{}");
    longHeaders.headers.emplace_back("X-Padding", std::string(400, 'p'));
    const Case cases[] = {
        {"half a MiB is under the default cap", 0, sim::ScriptedResponse::with(200, std::string(512u << 10, 'y')), true},
        {"64 MiB is refused by the default cap", 0, sim::ScriptedResponse::with(200, large), false},
        {"a body past a set cap", 4096, sim::ScriptedResponse::with(500, std::string(5000, 'z')), false},
        {"headers count towards the cap", 256, longHeaders, false},
    };
    for (const auto& c : cases) {
        HttpClient::setMaxAnswerBytes(c.cap > 0 ? c.cap : HttpClient::defaultMaxAnswerBytes);
        server.enqueue(c.answer);
        auto response = sendAndWait(HttpRequest::make("GET", server.url("/big")));
        EXPECT_EQ(response.received, c.accepted) << c.what;
        if (c.accepted) {
            EXPECT_EQ(response.body.value_or("").size(), c.answer.body->size()) << c.what;
        } else {
            EXPECT_FALSE(response.body) << c.what << ": nothing of it is kept";
            EXPECT_NE(response.error.find("the answer is larger than"), std::string::npos) << c.what << ": " << response.error;
        }
    }
}

}  // namespace

namespace {

// Transfers still under way when a test's environment goes away end with it: none is left to read
// the configuration, the data directory or the run loop after them. A late one would resolve the
// default data directory and take it.
TEST(HttpClientShutdown, NoTransferOutlivesTheEnvironmentItWasStartedIn) {
    sim::LoopbackServer server;
    // Answers held past the client's time-out, which is past the bound of the wait for transfers
    // to end: a transfer ended in time was cancelled, not waited out.
    server.setDefault(sim::ScriptedResponse::with(200, "{}", 120s));
    constexpr int transfers = 24;
    for (int round = 0; round < 3; ++round) {
        const std::size_t before = server.requestCount();
        {
            platform::TestEnvironment env;
            HttpClient::setDefaultTimeouts(5.0, 60.0);
            // More than the transfer threads: some are still queued when the environment goes.
            for (int i = 0; i < transfers; ++i)
                HttpClient::send(HttpRequest::make("POST", server.url("/held")), [](const HttpResponse&) {});
        }
        ASSERT_EQ(HttpClient::transfersUnderWay(), 0u) << "round " << round << ": every transfer ended as cancelled";
        EXPECT_LT(server.requestCount() - before, static_cast<std::size_t>(transfers))
            << "round " << round << ": the transfers still queued were cancelled before they started";
        // What a transfer would still do shows once the workers are idle.
        EXPECT_TRUE(platform::RunLoop::main().runUntil([] { return platform::DispatchQueue::blocksInFlight() == 0; }, 60s));
        EXPECT_FALSE(platform::DataDirectory::installed().has_value()) << "round " << round << ": a transfer reached the data directory";
    }
}

}  // namespace
