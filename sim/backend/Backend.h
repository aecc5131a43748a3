#pragma once
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "sim/LoopbackServer.h"
#include "sim/backend/Endpoint.h"
#include "sim/backend/Fault.h"
#include "sim/backend/KeyPair.h"

namespace tools {
class SecurityManager;
}

namespace sim {

// The programme's back end on 127.0.0.1, for tests and whole-road runs: trip collector,
// trip-status service, encrypted-record endpoint (decrypted with a key pair made at start),
// debug-info endpoint, tethering collector and enrolment, each at the path the application's
// configuration gives it on one host. It keeps what it took, counts every request per endpoint,
// refuses malformed uploads with a 4xx and a line saying why, and fails on request for a while.
// Requests are answered on the server's threads; every member may be called from any thread.
class Backend {
public:
    // Paths, after the host every configured back-end host points at.
    static constexpr const char* tripCollectorPath = "/1.0/pellicor";
    static constexpr const char* defaultTripCollectorPath = "/gamify/strandelApi/sendTrip";
    static constexpr const char* baseApiPath = "/gamify/api";
    static constexpr const char* tripStatusPath = "/gamify/api/getTripStatus";
    static constexpr const char* recordPath = "/2.0/j6";
    static constexpr const char* tagDataPath = "/1.0/j6";
    static constexpr const char* debugInfoPath = "/1.0/debug";
    static constexpr const char* pasApiPath = "/api";
    static constexpr const char* enrolmentPath = "/activation/corvane-beta/";  // then the code
    // Control of a running back end, for scripts: never counted, never failed.
    static constexpr const char* controlFaultPath = "/sim/fault";
    static constexpr const char* controlRecoverPath = "/sim/recover";
    static constexpr const char* controlSummaryPath = "/sim/summary";

    struct Options {
        // The "App-Token" record uploads must carry, also answered by the enrolment; empty: any
        // token is taken and the enrolment answers none.
        std::string appToken;
        // Enrolment codes taken; every code when empty.
        std::set<std::string> enrolmentCodes;
        // Cap of a trip field's inflated text.
        std::size_t maxInflatedBytes = 64u << 20;
        // How late every answer leaves, as over a phone's network: the request is taken and
        // counted as it comes (accepted, not a fault), its answer is held this long.
        std::chrono::milliseconds latency{0};
    };

    struct Counts {
        int received = 0;    // requests that reached the endpoint
        int accepted = 0;    // answered 2xx
        int refused = 0;     // answered 4xx
        int faulted = 0;     // met a fault (error or slow)
        int duplicates = 0;  // accepted again: a trip or record already taken
    };
    struct ReceivedTrip {
        std::string serverTripId;
        std::string deviceTripId;
        std::string userId;
        nlohmann::json trip;       // the decoded "gz64events": the trip and its events in order
        nlohmann::json extraData;  // the decoded "extra_data": the raw rows
        nlohmann::json form;       // every field read, decoded ones included (UploadChecks::trip)
    };
    struct ReceivedRecord {
        std::string userId;
        double timestamp = 0;
        std::string payload;        // the decrypted text
        nlohmann::json document;    // the same, parsed
    };

    Backend();
    explicit Backend(Options options);
    ~Backend();
    Backend(const Backend&) = delete;
    Backend& operator=(const Backend&) = delete;

    int port() const { return server_.port(); }
    // "http://127.0.0.1:<port>": the host of every back-end role in the application's configuration.
    std::string host() const;
    std::string url(const std::string& path) const { return host() + path; }
    const std::string& publicKeyPem() const { return keys_.publicPem(); }

    // Fails as `fault` says from now on, replacing a fault under way. A refusal has stopped
    // listening when this returns.
    void failWith(const Fault& fault);
    // Serves again (listening again after a refusal, held answers answered) when this returns.
    void recover();
    Fault fault() const;
    // Every answer from now on leaves this late; a fault's hold comes on top of it.
    void setLatency(std::chrono::milliseconds latency);
    std::chrono::milliseconds latency() const;

    Counts counts(Endpoint endpoint) const;
    std::vector<ReceivedTrip> trips() const;
    std::vector<ReceivedRecord> records() const;
    std::vector<nlohmann::json> debugInfos() const;
    std::vector<nlohmann::json> tagData() const;
    // The line of every refused request, in order.
    std::vector<std::string> refusals() const;
    // Everything above as one JSON object, for the executable's summary file.
    nlohmann::json summary() const;
    // What was received, for a person: trips with their events counted by code, records with the
    // number sent more than once, and the other endpoints' counts. Several lines.
    std::string report() const;

    // Called with one line per request as it is answered ("trips 201 ..."), on a server thread,
    // one call at a time.
    void onLine(std::function<void(const std::string&)> sink);

private:
    struct Answer;
    ScriptedResponse handle(Endpoint endpoint, const ReceivedRequest& request);
    ScriptedResponse handleOther(const ReceivedRequest& request);
    Answer serve(Endpoint endpoint, const ReceivedRequest& request);
    Answer takeTrip(const ReceivedRequest& request);
    Answer answerTripStatus(const ReceivedRequest& request);
    Answer takeRecord(const ReceivedRequest& request);
    Answer takeDebugInfo(const ReceivedRequest& request);
    Answer takeTagData(const ReceivedRequest& request);
    Answer answerEnrolment(const ReceivedRequest& request);
    ScriptedResponse control(const ReceivedRequest& request);
    static Answer refusal(int status, const std::string& reason);
    static Answer accepted(int status, const nlohmann::json& body, std::string text);
    // The fault this request meets, counted; none when it meets none.
    std::optional<Fault> meetFault(Endpoint endpoint);
    void say(const std::string& line);
    void startRefusing(std::optional<std::chrono::steady_clock::time_point> until);
    void stopRefusing();
    void runTimer();

    Options options_;
    KeyPair keys_;
    std::unique_ptr<tools::SecurityManager> reader_;  // holds the private key; one decryption at a time
    std::mutex readerMutex_;

    mutable std::mutex mutex_;
    Fault fault_;
    std::chrono::milliseconds latency_{0};
    std::optional<std::chrono::steady_clock::time_point> faultUntil_;
    std::optional<int> faultLeft_;
    std::map<Endpoint, Counts> counts_;
    std::vector<ReceivedTrip> trips_;
    std::map<std::string, std::string> serverIds_;  // device trip id -> server trip id
    std::vector<ReceivedRecord> records_;
    std::set<std::string> recordData_;  // the encrypted texts taken, to know a record sent again
    std::vector<nlohmann::json> debugInfos_;
    std::vector<nlohmann::json> tagData_;
    std::set<std::string> tagRowIds_;  // "seq" of the rows taken
    std::vector<std::string> refusals_;

    std::mutex sinkMutex_;
    std::function<void(const std::string&)> sink_;

    // A refusal ordered through the control endpoint, or one that ends by time, is carried out
    // by this thread: a server thread cannot stop its own server.
    std::mutex timerMutex_;
    std::condition_variable timerWake_;
    bool timerStop_ = false;
    bool refuseRequested_ = false;
    std::optional<std::chrono::steady_clock::time_point> resumeAt_;
    std::thread timer_;

    // Declared last: it stops, and its threads end, before the state above goes away.
    LoopbackServer server_;
};

}  // namespace sim
