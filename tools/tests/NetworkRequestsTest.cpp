/*
 * Sends requests through the real client to a loopback server with scripted answers and checks the
 * code and message handed to the completion. The completion is delivered by way of the main run
 * loop, so a test has to run that loop before it can see an answer. The status picks the wording
 * of the message, and outside 200 and 201 the body supplies the detail. Without any HTTP answer
 * the code is 0. The remaining tests cover a null request and the copy taken of a request at the
 * call.
 */
#include <optional>

#include <gtest/gtest.h>

#include "platform/foundation/RunLoop.h"
#include "platform/testing/TestEnvironment.h"
#include "sim/LoopbackServer.h"
#include "tools/transmission/HttpClient.h"
#include "tools/transmission/NetworkRequests.h"
#include "tools/vocabulary/ToolsExceptions.h"
#include <nlohmann/json.hpp>

using namespace std::chrono_literals;
using sim::ScriptedResponse;
using tools::HttpRequest;
using tools::NetworkRequests;

namespace {

class NetworkRequestsTest : public ::testing::Test {
protected:
    platform::TestEnvironment env;
    sim::LoopbackServer server;

    // Posts a small body and waits up to five seconds for the completion, which fills the locals
    // captured by reference. Returns the code and message it was given.
    std::pair<int, std::string> send(const std::string& url) {
        auto request = HttpRequest::make("POST", url);
        request.body = "{}";
        std::optional<std::pair<int, std::string>> answer;
        int calls = 0;
        NetworkRequests::sendRequest(&request, [&](int code, const std::string& message) {
            ++calls;
            answer = std::make_pair(code, message);
        });
        EXPECT_TRUE(platform::RunLoop::main().runUntil([&] { return answer.has_value(); }, 5s));
        // Runs whatever is still queued after the first answer, so that a second call of the
        // completion would be counted.
        platform::RunLoop::main().runPending();
        EXPECT_EQ(calls, 1);
        // If no answer came, -1 and an empty text let the caller's comparison fail without reading
        // an empty optional.
        return answer.value_or(std::make_pair(-1, std::string()));
    }
};

TEST_F(NetworkRequestsTest, ClassifiesEveryAnswer) {
    const std::string noResponse =
        "The server's response to the URL request is nil (NSHTTPURLResponse is nil). Check your internet connexion.";
    const std::string noErrors = "Response JSON does not contain any errors.";
    struct Case {
        int status;
        std::optional<std::string> body;
        std::string message;
    };
    // The statuses sit on the edges of the ranges: 200 and 201 succeed whatever the body holds,
    // 202 to 399 and 600 get the general wording, 400 to 499 the client wording and 500 to 599 the
    // server wording. From an errors array the first message is taken, and an entry without one
    // gives an empty text. A missing body (nullopt) is told apart from an empty object. The body
    // for 599 is 31 characters long, hence 'JSON of 31 bytes'.
    const Case cases[] = {
        {200, R"({"errors":[{"message":"ignored"}]})", "Request successful with code 200."},
        {201, "not json at all", "Request successful with code 201."},
        {202, "{\"a\":1}", "Failed request, error with statusCode 202, response JSON '" + noErrors + "'."},
        {399, "{\"a\":1}", "Failed request, error with statusCode 399, response JSON '" + noErrors + "'."},
        {400, R"({"errors":[]})", "Failed request, client error with statusCode 400 and response JSON '" + noErrors + "'."},
        {400, "{}", "Failed request, client error with statusCode 400 and response JSON 'Response JSON is empty or nil.'."},
        {422, R"({"errors":[{"message":"Invalid Content"},{"message":"second"}]})",
         "Failed request, client error with statusCode 422 and response JSON 'Invalid Content'."},
        {499, R"({"errors":[{"code":7}]})", "Failed request, client error with statusCode 499 and response JSON ''."},
        {500, std::nullopt,
         "Failed request, server error with statusCode 500, response JSON 'Server response data was nil.', and "
         "debugDescription 'nil'."},
        {599, R"({"errors":[{"message":"down"}]})",
         "Failed request, server error with statusCode 599, response JSON 'down', and debugDescription 'JSON of 31 "
         "bytes'."},
        {600, "[1]", "Failed request, error with statusCode 600, response JSON '" + noErrors + "'."},
    };
    for (const auto& c : cases) {
        // The answer has to be queued before the request goes out, one for one.
        server.enqueue(ScriptedResponse::with(c.status, c.body));
        auto [code, message] = send(server.url("/upload"));
        EXPECT_EQ(code, c.status) << c.message;
        EXPECT_EQ(message, c.message);
    }

    // An empty body is no JSON: the reader's own error becomes part of the message.
    server.enqueue(ScriptedResponse::with(400, ""));
    auto [code, message] = send(server.url("/upload"));
    EXPECT_EQ(code, 400);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // The parser's own wording that follows is left open.
    EXPECT_EQ(message.rfind("Failed request, client error with statusCode 400 and response JSON 'responseJSON cannot be "
                            "converted by nlohmann::json with error ",
                            0),
              0u)
        << message;

    // Nothing listens on this port, so the connection fails and there is no status to report.
    auto closed = send("http://127.0.0.1:" + std::to_string(sim::LoopbackServer::closedPort()) + "/upload");
    EXPECT_EQ(closed, std::make_pair(0, noResponse));

    // Shortened just before the last exchange, so the earlier ones run under the previous limits.
    // The scripted answer waits 10 seconds, and the client must give up within the 5 seconds that
    // send allows.
    tools::HttpClient::setDefaultTimeouts(1.0, 0.3);
    server.enqueue(ScriptedResponse::with(200, "{}", 10s));
    EXPECT_EQ(send(server.url("/silent")), std::make_pair(0, noResponse)) << "a server that never answers in time";
}

TEST_F(NetworkRequestsTest, AnAbsentRequestIsRefusedAndTheCompletionNeverRuns) {
    bool called = false;
    try {
        NetworkRequests::sendRequest(nullptr, [&](int, const std::string&) { called = true; });
        // Reached only if the call returns normally; FAIL records the failure and leaves the test.
        FAIL() << "nothing was thrown";
    } catch (const tools::ToolsExceptions& e) {
        EXPECT_EQ(e.errorCase(), tools::ToolsExceptions::EntityTransmitter);
        EXPECT_EQ(e.reason(), "request cannot be nil.");
    }
    // A completion queued in spite of the exception would run here and set the flag.
    platform::RunLoop::main().runPending();
    EXPECT_FALSE(called);
}

TEST_F(NetworkRequestsTest, SendsTheRequestUnchanged) {
    auto request = HttpRequest::make("POST", server.url("/logs"));
    request.setHeader("Content-Type", "application/json");
    request.setHeader("App-Token", "token-7");
    request.body = R"({"event":"x","timestamp":1.0})";
    bool done = false;
    NetworkRequests::sendRequest(&request, [&](int, const std::string&) { done = true; });
    request.body = "changed after the call";  // the client took a copy
    ASSERT_TRUE(platform::RunLoop::main().runUntil([&] { return done; }, 5s));
    // Using at() turns an empty request list into an exception rather than undefined behaviour.
    auto got = server.requests().at(0);
    EXPECT_EQ(got.header("Content-Type"), "application/json");
    EXPECT_EQ(got.header("App-Token"), "token-7");
    EXPECT_EQ(got.body, R"({"event":"x","timestamp":1.0})");
}

}  // namespace
