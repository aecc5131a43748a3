#pragma once
#include <chrono>
#include <cstddef>

#include <gtest/gtest.h>

#include "platform/foundation/RunLoop.h"
#include "sim/LoopbackServer.h"
#include "tools/transmission/HttpClient.h"

namespace tools::testing {

// Every worker of the HTTP client busy with a transfer whose answer `server` holds at "/held", so
// that a send asked for meanwhile waits in the client's queue until release().
class BusyTransfers {
public:
    static constexpr std::size_t workers = 8;  // the client's transfers at a time

    explicit BusyTransfers(sim::LoopbackServer& server) : server_(server) {
        using namespace std::chrono_literals;
        server.on("/held", [](const sim::ReceivedRequest&) { return sim::ScriptedResponse::with(200, "{}", 60s); });
        const std::size_t before = server.requestCount();
        for (std::size_t i = 0; i < workers; ++i)
            HttpClient::send(HttpRequest::make("POST", server.url("/held")), [this](const HttpResponse& r) {
                ++answered_;
                if (r.statusCode == 200) ++ok_;
            });
        EXPECT_TRUE(platform::RunLoop::main().runUntil([&] { return server.requestCount() >= before + workers; }, 10s))
            << "every worker holds a transfer";
    }
    ~BusyTransfers() { release(); }
    BusyTransfers(const BusyTransfers&) = delete;
    BusyTransfers& operator=(const BusyTransfers&) = delete;

    // The held answers leave; returns once each has come back.
    void release() {
        using namespace std::chrono_literals;
        if (released_) return;
        released_ = true;
        server_.releaseHeld();
        EXPECT_TRUE(platform::RunLoop::main().runUntil([&] { return answered_ == workers; }, 10s));
        EXPECT_EQ(ok_, workers) << "begun before any stop: each keeps its answer";
    }

private:
    sim::LoopbackServer& server_;
    std::size_t answered_ = 0;
    std::size_t ok_ = 0;
    bool released_ = false;
};

}  // namespace tools::testing
