#pragma once
#include <chrono>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/foundation/Console.h"
#include "platform/foundation/RunLoop.h"
#include "platform/testing/TestEnvironment.h"
#include "sim/LoopbackServer.h"
#include "sim/backend/Backend.h"
#include "tools/transmission/HttpClient.h"

namespace sim::testing {

// A fresh data directory, the manual clock and the loopback back end, with requests of a
// hand-made client for what the application's classes would never send.
class BackendFixture : public ::testing::Test {
protected:
    platform::TestEnvironment env;
    platform::Console::Capture console;
    platform::RunLoop& loop = platform::RunLoop::main();
    Backend backend{backendOptions()};

    BackendFixture() {
        tools::HttpClient::setDefaultTimeouts(LoopbackServer::answerConnectTimeout, LoopbackServer::answerTotalTimeout);
    }

    static Backend::Options backendOptions() {
        Backend::Options options;
        options.appToken = "app-token-7";
        options.enrolmentCodes = {"CODE-1"};
        return options;
    }

    // Runs the main loop until `done` holds; the real-time bound only ends a wait that went wrong.
    bool waitUntil(const std::function<bool()>& done) { return loop.runUntil(done, std::chrono::seconds(60)); }

    tools::HttpResponse request(const std::string& method, const std::string& path, std::string body = {},
                                std::vector<std::pair<std::string, std::string>> headers = {}) {
        auto request = tools::HttpRequest::make(method, backend.url(path));
        request.body = std::move(body);
        for (const auto& [name, value] : headers) request.setHeader(name, value);
        return tools::HttpClient::perform(request);
    }
    tools::HttpResponse postForm(const std::string& path, const std::vector<std::pair<std::string, std::string>>& fields) {
        auto request = tools::HttpRequest::make("POST", backend.url(path));
        for (const auto& [name, content] : fields) {
            tools::HttpRequest::FormField field;
            field.name = name;
            field.content = content;
            request.form.push_back(field);
        }
        return tools::HttpClient::perform(request);
    }
    static nlohmann::json bodyOf(const tools::HttpResponse& response) {
        return nlohmann::json::parse(response.body.value_or(""), nullptr, false);
    }
    // The line of the last refused request; empty when none was refused.
    std::string lastRefusal() const {
        auto lines = backend.refusals();
        return lines.empty() ? std::string() : lines.back();
    }
};

}  // namespace sim::testing
