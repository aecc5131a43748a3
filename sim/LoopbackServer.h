#pragma once
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sim/ReceivedRequest.h"
#include "sim/ScriptedResponse.h"

namespace httplib {
class Server;
}

namespace sim {

// A real HTTP server on 127.0.0.1 at a free port, for tests and the loopback back end.
// It records every request and answers from a script: a handler for the path when there is one,
// else the next queued answer, else the default answer (200 with "{}").
class LoopbackServer {
public:
    using Handler = std::function<ScriptedResponse(const ReceivedRequest&)>;

    LoopbackServer();
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    int port() const { return port_; }
    // "http://127.0.0.1:<port>" + path.
    std::string url(const std::string& path = "/") const;

    void enqueue(ScriptedResponse response);
    void setDefault(ScriptedResponse response);
    // Answers every request to `path` (exact, without query) through `handler`.
    void on(const std::string& path, Handler handler);
    // Answers every request that no path handler takes, in place of the queued and default answers.
    void onOther(Handler handler);

    // Stops listening: connections to the port are refused until resume(). The port stays bound
    // meanwhile, so no other server can take it and receive what was meant for this one. Answers
    // under way are finished first (a held answer is cut short).
    void suspend();
    // Listens on the same port again; throws when the port cannot be bound.
    void resume();
    bool suspended() const;
    // Answers every answer held by its delay now; later answers are held as scripted.
    void releaseHeld();

    std::vector<ReceivedRequest> requests() const;
    std::size_t requestCount() const;
    void clearRequests();

    // Client time-outs (seconds) for tests that expect this server to answer. Generous, so that a busy
    // machine never turns an answer into a time-out; a test of a time-out sets short ones of its own
    // against an answer held longer than they are.
    static constexpr double answerConnectTimeout = 10.0;
    static constexpr double answerTotalTimeout = 60.0;

    // A port on 127.0.0.1 where nothing listens. The port stays bound (never listening) for the
    // life of the process, so a server of a test running beside this one cannot take it.
    static int closedPort();

private:
    // A server with the routes, bound to `port` on 127.0.0.1 (0: any free port), and its accept loop.
    void listen(int port);
    void stopListening();
    ScriptedResponse answerFor(const ReceivedRequest& request);
    void waitFor(std::chrono::milliseconds delay);

    // Suspending and resuming, one at a time.
    mutable std::mutex listenMutex_;
    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
    int port_ = 0;
    // Bound to the port, never listening, while suspended.
    int holdingSocket_ = -1;

    mutable std::mutex mutex_;
    std::condition_variable stopping_;
    bool stopped_ = false;
    std::uint64_t releases_ = 0;  // bumped by releaseHeld()
    std::vector<ReceivedRequest> received_;
    std::deque<ScriptedResponse> queued_;
    ScriptedResponse default_;
    std::map<std::string, Handler> handlers_;
    Handler otherHandler_;
};

}  // namespace sim
