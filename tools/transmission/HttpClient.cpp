/*
 * Carries out HTTP requests with libcurl, either on the calling thread through perform or on a
 * worker queue through send, which posts the completion to the main loop. Failures come back as an
 * HttpResponse with its error set, not as a curl code. Timeouts, the size cap and the current
 * generation are gathered into Settings before a transfer starts, and the worker uses that copy.
 * Two switches end work: cancelAll raises the generation, which aborts earlier transfers, while
 * stopStartingTransfers keeps new ones from beginning and lets running ones finish. Timeouts and
 * the transfer count each have their own mutex.
 */
#include "tools/transmission/HttpClient.h"

#include <curl/curl.h>
#include <strings.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/foundation/Configuration.h"
#include "platform/foundation/Console.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/RunLoop.h"
#include "platform/testing/TestEnvironment.h"
#include <nlohmann/json.hpp>

namespace tools {

namespace {

// Guards the two overrides only. Readers release it before they turn to the configuration.
std::mutex timeoutsMutex;
std::optional<std::pair<double, double>> timeoutOverride;  // guarded by timeoutsMutex
std::optional<int64_t> maxAnswerOverride;                  // guarded by timeoutsMutex
// Once raised it stays so until the reset below; no other code here lowers it.
std::atomic<bool> startsStopped{false};

const bool httpClientResetRegistered = [] {
    platform::SingletonResets::add("tools.HttpClient", [] {
        // No transfer of a test may run on into the next one, or past the objects it reads.
        HttpClient::cancelAll();
        // Lowered after the wait above, so that a transfer still queued from a stopped test keeps
        // seeing the stop.
        startsStopped = false;
        std::lock_guard lock(timeoutsMutex);
        timeoutOverride.reset();
        maxAnswerOverride.reset();
    });
    return true;
}();

// curl_global_init must be done before easy handles are used and is not thread-safe in every
// build; call_once makes workers that start together wait for a single call.
void initialiseCurl() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Reads a number from the "http" section of the configuration. Only a finite value above zero is
// taken: a missing section, a text, 0 or -5 all give the fallback, so a mistyped setting cannot
// switch a limit off.
double configuredNumber(const char* key, double fallback) {
    try {
        const auto& raw = platform::Configuration::shared().raw();
        if (auto http = raw.find("http"); http != raw.end() && http->is_object()) {
            if (auto value = http->find(key); value != http->end() && value->is_number()) {
                double number = value->get<double>();
                if (std::isfinite(number) && number > 0) return number;
            }
        }
    } catch (const std::exception&) {
        // No configuration: the built-in defaults hold.
    }
    return fallback;
}

// Transfers queued and not yet handed back. A cancel raises the generation: a transfer of an
// earlier one stops at its next progress call, or before it starts.
std::mutex transfersMutex;
std::condition_variable transfersDone;
std::size_t transfersInFlight = 0;  // guarded by transfersMutex
// Each transfer carries the value it was sent with and compares it with this one. A transfer sent
// after a cancel takes the new value and is not affected.
std::atomic<uint64_t> transferGeneration{0};

// The override replaces both values together and wins over the configuration; otherwise each value
// is looked up by itself.
std::pair<double, double> defaultTimeouts() {
    {
        std::lock_guard lock(timeoutsMutex);
        if (timeoutOverride) return *timeoutOverride;
    }
    return {configuredNumber("connectTimeout", HttpClient::defaultConnectTimeout),
            configuredNumber("timeout", HttpClient::defaultTimeout)};
}

// Rounds to whole milliseconds with a floor of 1, because curl reads 0 as "use the default" or "no
// limit". So 0.0004 s gives 1 rather than 0, and 2.5 s gives 2500.
long millis(double seconds) { return std::max(1L, static_cast<long>(std::llround(seconds * 1000.0))); }

std::string tooLarge(int64_t cap) { return "the answer is larger than " + std::to_string(cap) + " bytes"; }

// Gathers the answer up to the cap. Nothing may be thrown from here: these run inside libcurl's
// C frames, so a failure is noted and the transfer stopped by answering a short count.
struct Answer {
    int64_t cap = 0;
    int64_t taken = 0;  // header and body bytes so far
    std::string body;
    HttpResponse* response = nullptr;  // takes the header lines
    enum class Failure { none, tooLarge, outOfMemory } failure = Failure::none;

    bool admit(size_t bytes) noexcept {
        // Compares with the room left instead of adding first, so the sum cannot overflow. With a
        // cap of 10 and 8 taken, 3 more bytes are refused since 3 > 2, and taken stays at 8.
        if (static_cast<int64_t>(bytes) > cap - taken) {
            failure = Failure::tooLarge;
            return false;
        }
        taken += static_cast<int64_t>(bytes);
        return true;
    }
};

// Hands each new count of sent body bytes to the request's progress handler on the main loop,
// and stops a transfer that was cancelled.
struct UploadProgress {
    std::function<void(double, int64_t)> handler;
    uint64_t generation = 0;
    // Starts below any real count, so that a first report of 0 bytes sent is still passed on.
    curl_off_t lastSent = -1;

    static int onTransfer(void* self, curl_off_t, curl_off_t, curl_off_t total, curl_off_t sent) {
        auto* progress = static_cast<UploadProgress*>(self);
        if (transferGeneration.load() != progress->generation) return 1;  // aborts the transfer
        // A total of zero means no known upload, and dividing by it must be avoided. curl also
        // calls this repeatedly without news, and an unchanged count is dropped.
        if (!progress->handler || total <= 0 || sent == progress->lastSent) return 0;
        progress->lastSent = sent;
        const double fraction = static_cast<double>(sent) / static_cast<double>(total);
        try {
            // The handler is copied into the posted task, since this object lives on the stack of
            // perform and may be gone when the main loop gets to it. 50 of 200 bytes arrive there
            // as 0.25 and 200.
            platform::RunLoop::main().post([handler = progress->handler, fraction, total] {
                handler(fraction, static_cast<int64_t>(total));
            });
        } catch (...) {
            // A progress report lost is no reason to stop the transfer.
        }
        return 0;
    }
};

platform::DispatchQueue& transfers() {
    // Never destroyed: a transfer still running at exit must not hold the process up.
    static auto* queue = new platform::DispatchQueue("tools.http", 8);
    return *queue;
}

struct UrlParts {
    std::string scheme;
    std::string host;
};

// Splits a URL with curl's own parser, so that the check and the transfer read it alike. With no
// flags set, a URL without a scheme, or with one curl does not support, gives nullopt. The parts
// returned by curl are its own allocations and must go back through curl_free.
std::optional<UrlParts> parse(const std::string& url) {
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> handle(curl_url(), curl_url_cleanup);
    if (!handle || curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return std::nullopt;
    UrlParts parts;
    char* part = nullptr;
    if (curl_url_get(handle.get(), CURLUPART_SCHEME, &part, 0) != CURLUE_OK) return std::nullopt;
    parts.scheme = part;
    curl_free(part);
    if (curl_url_get(handle.get(), CURLUPART_HOST, &part, 0) != CURLUE_OK) return std::nullopt;
    parts.host = part;
    curl_free(part);
    return parts;
}

// Compares whole texts, so other addresses in the loopback range do not count. IPv6 is listed with
// and without the brackets that a URL puts around it.
bool isLoopbackHost(const std::string& host) {
    return host == "127.0.0.1" || host == "localhost" || host == "[::1]" || host == "::1";
}

bool hasLineBreak(const std::string& text) { return text.find_first_of("\r\n") != std::string::npos; }

// curl takes a return value other than the number of bytes offered as an error and ends the
// transfer. The noted failure then tells perform which message to give.
size_t collectBody(char* data, size_t size, size_t count, void* user) {
    auto* answer = static_cast<Answer*>(user);
    const size_t bytes = size * count;
    if (!answer->admit(bytes)) return 0;
    try {
        answer->body.append(data, bytes);
    } catch (...) {
        answer->failure = Answer::Failure::outOfMemory;
        return 0;
    }
    return bytes;
}

size_t collectHeader(char* data, size_t size, size_t count, void* user) {
    auto* answer = static_cast<Answer*>(user);
    const size_t bytes = size * count;
    // Header lines draw on the same allowance as the body, so an endless run of headers hits the
    // cap too.
    if (!answer->admit(bytes)) return 0;
    try {
        answer->response->takeHeaderLine(std::string_view(data, bytes));
    } catch (...) {
        answer->failure = Answer::Failure::outOfMemory;
        return 0;
    }
    return bytes;
}

HttpResponse refused(std::string why) {
    HttpResponse response;
    response.error = std::move(why);
    return response;
}

// The extra flag lets a caller tell a request that never went out from one that failed on the way.
HttpResponse notStarted() {
    HttpResponse response = refused("not started: the run is stopping");
    response.notStarted = true;
    return response;
}

}  // namespace

// Both values are replaced in one step, under the lock, so a reader cannot see one new and one
// old. They yield to timeouts set on the request itself.
void HttpClient::setDefaultTimeouts(double connectSeconds, double totalSeconds) {
    std::lock_guard lock(timeoutsMutex);
    timeoutOverride = std::make_pair(connectSeconds, totalSeconds);
}

void HttpClient::setMaxAnswerBytes(int64_t bytes) {
    std::lock_guard lock(timeoutsMutex);
    // At least one byte, as curl takes a maximum file size of 0 to mean no limit. Unlike the
    // configured value, an override has no upper bound.
    maxAnswerOverride = std::max<int64_t>(1, bytes);
}

int64_t HttpClient::maxAnswerBytes() {
    {
        std::lock_guard lock(timeoutsMutex);
        if (maxAnswerOverride) return *maxAnswerOverride;
    }
    const double configured = configuredNumber("maxAnswerBytes", static_cast<double>(defaultMaxAnswerBytes));
    // A setting may raise the cap, within reason; it never goes below one byte.
    return static_cast<int64_t>(std::clamp(configured, 1.0, 1024.0 * 1024.0 * 1024.0));
}

bool HttpClient::isValidUrl(const std::string& url) { return parse(url).has_value(); }

// Allows https to any host and plain http to a loopback host only. The reason is written only on
// refusal and only if the caller passed a place for it.
bool HttpClient::isPermitted(const std::string& url, std::string* why) {
    auto parts = parse(url);
    auto refuse = [&](const std::string& reason) {
        if (why) *why = reason;
        return false;
    };
    if (!parts) return refuse("not a valid URL");
    if (strcasecmp(parts->scheme.c_str(), "https") == 0) return true;
    if (strcasecmp(parts->scheme.c_str(), "http") == 0) {
        if (isLoopbackHost(parts->host)) return true;
        return refuse("plain http is only used to a loopback host");
    }
    return refuse("only https is used");
}

// Reduces a URL to scheme, host, port and path for the log: credentials, query and fragment are
// dropped, so "user:pw@host/path?x=1#top" leaves "host/path". Setting a part to null is how curl's
// URL interface removes it.
std::string HttpClient::loggableUrl(const std::string& url) {
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> handle(curl_url(), curl_url_cleanup);
    if (!handle || curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return "<invalid URL>";
    curl_url_set(handle.get(), CURLUPART_USER, nullptr, 0);
    curl_url_set(handle.get(), CURLUPART_PASSWORD, nullptr, 0);
    curl_url_set(handle.get(), CURLUPART_OPTIONS, nullptr, 0);
    curl_url_set(handle.get(), CURLUPART_QUERY, nullptr, 0);
    curl_url_set(handle.get(), CURLUPART_FRAGMENT, nullptr, 0);
    char* text = nullptr;
    if (curl_url_get(handle.get(), CURLUPART_URL, &text, 0) != CURLUE_OK) return "<invalid URL>";
    std::string result = text;
    curl_free(text);
    return result;
}

HttpResponse HttpClient::perform(const HttpRequest& request) {
    // The stop flag is read in this overload only; the one that takes Settings relies on its
    // caller to have asked.
    if (startsStopped) return notStarted();
    const auto [connectDefault, totalDefault] = defaultTimeouts();
    return perform(request, Settings{connectDefault, totalDefault, maxAnswerBytes(), transferGeneration.load()});
}

// Checks the request, sets up one curl handle, runs it and sorts the outcome. It blocks until the
// transfer ends. curl keeps pointers to the body, the header list, the form and the two callback
// objects, so all of them must stay alive until curl_easy_perform has returned.
HttpResponse HttpClient::perform(const HttpRequest& request, const Settings& settings) {
    initialiseCurl();
    std::string why;
    if (!isPermitted(request.url, &why)) return refused(why);
    // A line break would end the header early and begin another, and a colon in the name would
    // shift where the value starts, so the request is refused before a handle exists.
    for (const auto& [name, value] : request.headers)
        if (name.empty() || hasLineBreak(name) || hasLineBreak(value) || name.find(':') != std::string::npos)
            return refused("a header name or value is malformed");
    if (hasLineBreak(request.method) || request.method.empty()) return refused("the method is malformed");

    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
    if (!curl) return refused("the HTTP client could not start a transfer");
    CURL* h = curl.get();

    const double connectDefault = settings.connectTimeout;
    const double totalDefault = settings.timeout;
    curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    // A redirect is handed back as the answer itself. Following it would lead to a URL that
    // isPermitted has not seen.
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    // Checks the certificate chain, and the next option checks that the certificate belongs to the
    // host; each is needed, since neither covers the other.
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    // Transfers run on several threads, and curl must not use signals for its timeouts there.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    // A proxy named in the environment would otherwise be asked for loopback addresses, which from
    // there mean another machine.
    curl_easy_setopt(h, CURLOPT_NOPROXY, "127.0.0.1,localhost,::1");
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, millis(request.connectTimeout.value_or(connectDefault)));
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, millis(request.timeout.value_or(totalDefault)));

    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(nullptr, curl_slist_free_all);
    auto addHeader = [&](const std::string& line) {
        curl_slist* grown = curl_slist_append(headers.get(), line.c_str());
        if (grown) {
            // The grown list contains the old one, so ownership is let go first; reset alone would
            // free nodes that are still in use.
            headers.release();
            headers.reset(grown);
        }
    };
    for (const auto& [name, value] : request.headers)
        addHeader(value.empty() ? name + ";" : name + ": " + value);  // "Name;" is how curl sends an empty value
    // A name with a bare colon tells curl to leave out a header it would add by itself, which is
    // the opposite of the "Name;" form above. A caller's own Expect header is kept.
    if (!request.header("Expect")) addHeader("Expect:");  // no 100-continue round trip

    std::unique_ptr<curl_mime, decltype(&curl_mime_free)> mime(nullptr, curl_mime_free);
    const bool isGet = strcasecmp(request.method.c_str(), "GET") == 0;
    // A form takes precedence: when there are fields, request.body is not sent.
    if (!request.form.empty()) {
        mime.reset(curl_mime_init(h));
        for (const auto& field : request.form) {
            curl_mimepart* part = curl_mime_addpart(mime.get());
            curl_mime_name(part, field.name.c_str());
            // The size is given explicitly, so content with zero bytes in it goes out whole.
            curl_mime_data(part, field.content.data(), field.content.size());
            if (field.fileName) curl_mime_filename(part, field.fileName->c_str());
            if (field.contentType) curl_mime_type(part, field.contentType->c_str());
        }
        curl_easy_setopt(h, CURLOPT_MIMEPOST, mime.get());
        // MIMEPOST makes the request a POST; for PUT and the like only the method word is replaced
        // and the form stays.
        if (strcasecmp(request.method.c_str(), "POST") != 0)
            curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    } else if (isGet && request.body.empty()) {
        curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    } else {
        // Also the way for a POST without a body, which goes out with length 0. The size is stated
        // because curl would otherwise measure the body up to its first zero byte. POSTFIELDS does
        // not copy, so the text must outlive the transfer.
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data());
        if (strcasecmp(request.method.c_str(), "POST") != 0)
            curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());

    // Filled in by the header callback while the transfer runs. The failure returns below build a
    // fresh response instead, so headers of a broken answer are not passed on.
    HttpResponse response;
    Answer answer;
    answer.cap = settings.maxAnswerBytes;
    answer.response = &response;
    // Refused before any byte of the body when the answer announces its length.
    curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(answer.cap));
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, collectBody);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &answer);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, collectHeader);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &answer);
    UploadProgress progress{request.onUploadProgress, settings.generation};
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &UploadProgress::onTransfer);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &progress);
    // curl calls the progress function only with this switched off. Without it a running transfer
    // could not be cancelled.
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);

    // Catches a cancel that came while the request waited in the queue, before a connection is
    // opened.
    if (transferGeneration.load() != settings.generation) return refused("the transfer was cancelled");
    CURLcode result = curl_easy_perform(h);
    if (result == CURLE_ABORTED_BY_CALLBACK) return refused("the transfer was cancelled");
    // Asked before the general result: a short count from a callback reaches us as a plain write
    // error, which would hide the real cause. The second condition covers an answer that announced
    // its length.
    if (answer.failure == Answer::Failure::tooLarge || result == CURLE_FILESIZE_EXCEEDED)
        return refused(tooLarge(answer.cap));
    if (answer.failure == Answer::Failure::outOfMemory) return refused("the answer could not be kept in memory");
    if (result != CURLE_OK) return refused(curl_easy_strerror(result));
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    // curl reports status 0 when no HTTP status line was seen. A status such as 404 counts as
    // received, so judging it is left to the caller.
    response.received = status > 0;
    response.statusCode = status;
    if (!response.received) return refused("no HTTP answer");
    // No bytes and no content type: the answer describes no body at all.
    if (!answer.body.empty() || response.header("Content-Type")) response.body = std::move(answer.body);
    return response;
}

// Queues the request and returns at once. The completion runs on the main loop in each case, also
// when the request is refused, so callers need not expect it inside this call.
void HttpClient::send(HttpRequest request, Completion completion) {
    // Sent after a stop: answered at once, rather than behind the transfers still under way.
    if (startsStopped) {
        platform::RunLoop::main().post([completion = std::move(completion)] {
            try {
                completion(notStarted());
            } catch (...) {
                platform::Console::logger("Tools")->error("{}", "HTTP completion failed");
            }
        });
        return;
    }
    // Read here, on the caller's thread: the worker reads no configuration, which a test or the
    // process's end may take away while the transfer runs.
    const auto [connectDefault, totalDefault] = defaultTimeouts();
    // The generation is taken now, not when a worker begins, so a cancelAll after this point also
    // reaches a request that is still queued.
    const Settings settings{connectDefault, totalDefault, maxAnswerBytes(), transferGeneration.load()};
    {
        std::lock_guard lock(transfersMutex);
        // Counted before it is queued; otherwise cancelAll could find zero while this transfer is
        // about to begin.
        ++transfersInFlight;
    }
    transfers().async([request = std::move(request), completion = std::move(completion), settings] {
        HttpResponse response;
        try {
            // Asked here, as the worker begins: a transfer queued behind busy workers when a stop
            // came must not begin after it.
            response = startsStopped ? notStarted() : perform(request, settings);
        } catch (const std::exception& e) {
            response = refused(e.what());
        } catch (...) {
            response = refused("the transfer failed");
        }
        // Posted before the count goes down. When cancelAll reports that all is done, the
        // completions are therefore in the main loop's queue, though they may not have run.
        platform::RunLoop::main().post([completion, response = std::move(response)] {
            try {
                completion(response);
            } catch (const std::exception& e) {
                platform::Console::logger("Tools")->error("HTTP completion failed: {}", e.what());
            } catch (...) {
                platform::Console::logger("Tools")->error("{}", "HTTP completion failed");
            }
        });
        // The count changes under the mutex that the waiter holds while testing it, so the wake-up
        // cannot be missed.
        std::lock_guard lock(transfersMutex);
        --transfersInFlight;
        transfersDone.notify_all();
    });
}

// Aborts the transfers sent so far and waits up to the bound for the count to reach zero; false
// means some were still under way. Aborted transfers still get their completion, with an error.
// The main loop need not run during the wait, since workers only post to it.
bool HttpClient::cancelAll(std::chrono::milliseconds bound) {
    ++transferGeneration;
    std::unique_lock lock(transfersMutex);
    return transfersDone.wait_for(lock, bound, [] { return transfersInFlight == 0; });
}

// Running transfers are left alone. To end those too, cancelAll has to be called as well.
void HttpClient::stopStartingTransfers() { startsStopped = true; }

bool HttpClient::transfersStopped() { return startsStopped; }

// Counts requests passed to send, queued or running. A direct call of perform is not included, and
// cancelAll does not wait for one either.
std::size_t HttpClient::transfersUnderWay() {
    std::lock_guard lock(transfersMutex);
    return transfersInFlight;
}

}  // namespace tools
