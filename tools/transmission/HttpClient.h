#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "tools/transmission/HttpRequest.h"
#include "tools/transmission/HttpResponse.h"

namespace tools {

// The system's one HTTP client (libcurl). It only speaks https, or plain http to a loopback
// host; certificate and host verification are always on; every transfer has a connect and a
// total time-out; redirects are not followed. Nothing of a header value or body is ever logged.
class HttpClient {
public:
    using Completion = std::function<void(const HttpResponse&)>;

    static constexpr double defaultConnectTimeout = 10.0;
    static constexpr double defaultTimeout = 60.0;
    // Largest answer (headers and body) taken in; a larger one fails the request.
    static constexpr int64_t defaultMaxAnswerBytes = 1 << 20;

    // Starts the transfer on a worker thread and returns at once; the completion runs on the
    // main run loop, exactly once.
    static void send(HttpRequest request, Completion completion);
    // Performs the transfer on the calling thread.
    static HttpResponse perform(const HttpRequest& request);

    // Ends every transfer under way or queued (it answers "cancelled") and waits, at most `bound`,
    // until each has handed its completion to the main run loop; false when some had not by then.
    // Before anything a transfer reads goes away: the end of a test or of the process.
    static bool cancelAll(std::chrono::milliseconds bound = std::chrono::seconds(10));
    // Transfers queued or running whose completion has not yet been handed over.
    static std::size_t transfersUnderWay();
    // A stop of the run: from now on no transfer starts, a queued one included (send and perform
    // answer `notStarted` without reaching the network), while those under way keep their answers.
    // The gate is asked where a transfer begins, on the worker: a send queued before the stop
    // behind busy workers does not begin after it. Senders ask transfersStopped() before their own
    // preparations too, so that what they did not start keeps its state for a later run.
    static void stopStartingTransfers();
    static bool transfersStopped();

    // Time-outs (seconds) for requests that set none. The product reads them from the
    // configuration ("http.connectTimeout", "http.timeout"); tests set short ones.
    static void setDefaultTimeouts(double connectSeconds, double totalSeconds);
    // The answer size cap in bytes. The product reads it from the configuration
    // ("http.maxAnswerBytes"); tests set their own.
    static void setMaxAnswerBytes(int64_t bytes);
    static int64_t maxAnswerBytes();

    // Whether the text parses as an absolute URL with a scheme and a host.
    static bool isValidUrl(const std::string& url);
    // Whether the client will use this URL: https to anyone, plain http only to loopback.
    static bool isPermitted(const std::string& url, std::string* why = nullptr);
    // The URL as log lines may show it: without user info, query or fragment.
    static std::string loggableUrl(const std::string& url);

private:
    // What a transfer reads besides its request, taken on the caller's thread.
    struct Settings {
        double connectTimeout;
        double timeout;
        int64_t maxAnswerBytes;
        uint64_t generation;
    };
    static HttpResponse perform(const HttpRequest& request, const Settings& settings);
};

}  // namespace tools
