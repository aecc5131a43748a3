/*
 * Acts as a back end on the loopback interface that takes trips, records, debug info and tag data
 * and can be told to fail. Uploads go through handle(), which applies the fault in force and calls
 * serve(); the Answer that comes back is counted, logged and delayed there. Control requests
 * bypass that path to set faults or read the summary. Received data, counts and the fault share
 * mutex_, while a timer thread with its own mutex closes and reopens the port. That work must stay
 * off the threads that answer requests, because suspending waits for them to end.
 */
#include "sim/backend/Backend.h"

#include <cmath>
#include <stdexcept>
#include <utility>

#include "sim/backend/UploadChecks.h"
#include "tools/entities/SecurityManager.h"
#include "tools/transmission/JsonAnswer.h"

namespace sim {

namespace {

using Clock = std::chrono::steady_clock;

// Compact JSON on one line. Bytes that are not valid UTF-8 become the replacement character; the
// default handler would throw instead, and answers are also built inside catch blocks, where a
// second exception would leave the request handler.
std::string bodyText(const nlohmann::json& body) {
    return body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

ScriptedResponse jsonAnswer(int status, const nlohmann::json& body) { return ScriptedResponse::with(status, bodyText(body)); }

// A refusal's body: the reason where each client looks for one ("error" for the trip collector,
// "errors"[0]."message" for the record and debug-info clients).
nlohmann::json refusalBody(const std::string& reason) {
    // The array is spelled out so that "errors" is a list holding one object: the reason "x" gives
    // {"error": "x", "errors": [{"message": "x"}]}.
    return {{"error", reason}, {"errors", nlohmann::json::array({{{"message", reason}}})}};
}

// The unknown endpoint would get "POST" here too, which is why serve() answers it before it asks
// for the method.
const char* expectedMethod(Endpoint endpoint) { return endpoint == Endpoint::enrolment ? "GET" : "POST"; }

nlohmann::json countsJson(const Backend::Counts& counts) {
    return {{"received", counts.received},
            {"accepted", counts.accepted},
            {"refused", counts.refused},
            {"faulted", counts.faulted},
            {"duplicates", counts.duplicates}};
}

}  // namespace

// What serve() hands back to handle(). The methods that take an upload fill in the response and
// the text, and mark a repeat; counting, logging and delaying are left to handle(), so they follow
// one rule for all endpoints.
struct Backend::Answer {
    ScriptedResponse response;
    std::string text;  // what the line says after the endpoint and status
    bool duplicate = false;
};

Backend::Backend() : Backend(Options{}) {}

Backend::Backend(Options options) : options_(std::move(options)), reader_(std::make_unique<tools::SecurityManager>()) {
    // takeRecord() decrypts through this reader, so the private key has to be loaded before the
    // routes below can bring in a record.
    reader_->loadPrivateKey(keys_.privatePem());
    latency_ = options_.latency;
    // Both trip collector paths lead to the same endpoint, so they share counts, and a trip sent
    // to one and then to the other is recognised as a repeat.
    const std::pair<const char*, Endpoint> routes[] = {
        {tripCollectorPath, Endpoint::trips},  {defaultTripCollectorPath, Endpoint::trips},
        {tripStatusPath, Endpoint::tripStatus}, {recordPath, Endpoint::records},
        {debugInfoPath, Endpoint::debugInfo},  {tagDataPath, Endpoint::tagData},
    };
    // The handlers outlive this local array, so each one holds its own copy of the endpoint. The
    // copy is an init-capture because C++17 does not let a lambda capture a structured binding by
    // name.
    for (const auto& [path, endpoint] : routes)
        server_.on(path, [this, endpoint = endpoint](const ReceivedRequest& request) { return handle(endpoint, request); });
    server_.onOther([this](const ReceivedRequest& request) { return handleOther(request); });
    timer_ = std::thread([this] { runTimer(); });
}

Backend::~Backend() {
    {
        // Setting the flag under the timer's mutex keeps the timer from checking it, missing the
        // wake-up and then sleeping on. The thread is joined before the members go, as it uses the
        // server and the locks.
        std::lock_guard lock(timerMutex_);
        timerStop_ = true;
    }
    timerWake_.notify_all();
    if (timer_.joinable()) timer_.join();
}

std::string Backend::host() const { return "http://127.0.0.1:" + std::to_string(port()); }

void Backend::onLine(std::function<void(const std::string&)> sink) {
    std::lock_guard lock(sinkMutex_);
    sink_ = std::move(sink);
}

void Backend::say(const std::string& line) {
    // The sink runs with sinkMutex_ held, so lines from several connections arrive one at a time.
    // A sink must not call onLine() or cause another line on its own thread, as that would lock
    // the mutex twice. Callers hold no mutex_ here, so a sink may read counts() or trips().
    std::lock_guard lock(sinkMutex_);
    if (sink_) sink_(line);
}

// ---- faults ---------------------------------------------------------------------------------

void Backend::failWith(const Fault& fault) {
    std::optional<Clock::time_point> until;
    // The end is fixed before the port is closed, so the time spent waiting for answers under way
    // counts towards the duration.
    if (fault.duration) until = Clock::now() + *fault.duration;
    {
        std::lock_guard lock(mutex_);
        fault_ = fault;
        faultUntil_ = until;
        // A refusal has no request count, since no request arrives to count it down.
        faultLeft_ = fault.kind == Fault::Kind::refuse ? std::nullopt : fault.requests;
    }
    if (fault.kind == Fault::Kind::refuse) {
        // Called directly, so the port already refuses connections when failWith() returns. The
        // timer's mutex is not held meanwhile: suspending waits for the connection threads, and
        // one of them may need that mutex in startRefusing(). For the same reason failWith() must
        // not be called from a request handler.
        server_.suspend();
        std::lock_guard lock(timerMutex_);
        // Drops a refusal still waiting for the timer, as the port is closed already, and sets
        // when it reopens; without a duration it stays closed until recover() or another kind of
        // fault.
        refuseRequested_ = false;
        resumeAt_ = until;
    } else {
        stopRefusing();
    }
    // The timer may be asleep until an older deadline or with none at all; waking it makes it read
    // the new one.
    timerWake_.notify_all();
}

void Backend::recover() {
    {
        // The fault goes before the held answers are released. In the other order, a request
        // arriving in between could still meet a slow fault and be held for its full delay.
        std::lock_guard lock(mutex_);
        fault_ = Fault{};
        faultUntil_.reset();
        faultLeft_.reset();
    }
    // Releases answers held by the latency as well as those held by a slow fault; the latency
    // itself stays set for later requests.
    server_.releaseHeld();
    stopRefusing();
}

Fault Backend::fault() const {
    std::lock_guard lock(mutex_);
    return fault_;
}

void Backend::setLatency(std::chrono::milliseconds latency) {
    std::lock_guard lock(mutex_);
    latency_ = latency;
}

std::chrono::milliseconds Backend::latency() const {
    std::lock_guard lock(mutex_);
    return latency_;
}

// Leaves the closing to the timer thread, because the caller is a request handler: suspending
// waits for connection threads to end, so a handler doing it itself would wait for itself.
void Backend::startRefusing(std::optional<Clock::time_point> until) {
    {
        std::lock_guard lock(timerMutex_);
        refuseRequested_ = true;
        resumeAt_ = until;
    }
    timerWake_.notify_all();
}

void Backend::stopRefusing() {
    {
        // Clearing the deadline keeps the timer from reopening the port later and reporting the
        // end of a fault that is over. Resuming does nothing when the server is already listening.
        std::lock_guard lock(timerMutex_);
        refuseRequested_ = false;
        resumeAt_.reset();
    }
    server_.resume();
}

void Backend::runTimer() {
    std::unique_lock lock(timerMutex_);
    // Each pass reads the state afresh, so a spurious wake-up does no harm. The passes that
    // release the lock start over afterwards, because a new order or the stop flag may have come
    // in meanwhile.
    for (;;) {
        if (timerStop_) return;
        if (refuseRequested_) {
            refuseRequested_ = false;
            // Released while the server closes, since a control request still being answered may
            // need this mutex before its thread can end.
            lock.unlock();
            server_.suspend();
            lock.lock();
            continue;
        }
        if (resumeAt_ && Clock::now() >= *resumeAt_) {
            resumeAt_.reset();
            lock.unlock();
            {
                std::lock_guard state(mutex_);
                // A different fault may have been set since the deadline was found to have passed;
                // it must survive, so the fault is cleared only if it is still a refusal.
                if (fault_.kind == Fault::Kind::refuse) fault_ = Fault{};
            }
            server_.resume();
            say("fault ended: listening again");
            lock.lock();
            continue;
        }
        if (resumeAt_)
            timerWake_.wait_until(lock, *resumeAt_);
        else
            timerWake_.wait(lock);
    }
}

std::optional<Fault> Backend::meetFault(Endpoint endpoint) {
    // Called with mutex_ held.
    if (fault_.kind != Fault::Kind::error && fault_.kind != Fault::Kind::slow) return std::nullopt;
    // Time is checked when a request comes in, not by the timer, so an expired fault stays visible
    // through fault() until the next request for an endpoint clears it.
    if (faultUntil_ && Clock::now() >= *faultUntil_) {
        fault_ = Fault{};
        return std::nullopt;
    }
    // A request for another endpoint passes untouched and does not use up the count.
    if (fault_.endpoint && *fault_.endpoint != endpoint) return std::nullopt;
    // Copied before the count runs out, so the last request still meets the fault. With a count of
    // 2, the first request leaves 1 and the second leaves 0, which clears the fault, yet both
    // return it.
    Fault met = fault_;
    if (faultLeft_ && --*faultLeft_ <= 0) fault_ = Fault{};
    return met;
}

// ---- requests -------------------------------------------------------------------------------

ScriptedResponse Backend::handle(Endpoint endpoint, const ReceivedRequest& request) {
    std::optional<Fault> met;
    {
        std::lock_guard lock(mutex_);
        // Counted before anything can fail, so requests answered by an injected error are
        // included.
        ++counts_[endpoint].received;
        met = meetFault(endpoint);
        if (met) ++counts_[endpoint].faulted;
    }
    const std::string lead = std::string(endpointName(endpoint)) + " ";
    // Read outside the block above because latency() locks mutex_ itself. It applies to injected
    // errors as well as to served answers.
    const auto late = latency();
    // An injected error skips serve(): nothing is checked or stored, and the request counts as
    // received and faulted but neither accepted nor refused. A slow fault goes on to be served and
    // held.
    if (met && met->kind == Fault::Kind::error) {
        say(lead + std::to_string(met->status) + " fault: " + met->describe());
        auto response = jsonAnswer(met->status, refusalBody("fault injected"));
        response.delay = late;
        return response;
    }
    Answer answer;
    try {
        answer = serve(endpoint, request);
    } catch (const std::exception& e) {
        // Nothing thrown may end the server's thread: the answer is a plain 500.
        answer.response = jsonAnswer(500, refusalBody("the back end failed"));
        answer.text = std::string("the back end failed: ") + e.what();
    }
    const int status = answer.response.status;
    std::string line = lead + std::to_string(status) + " " + answer.text;
    answer.response.delay = late;
    if (met && met->kind == Fault::Kind::slow) {
        // The two delays add up: a latency of 200 ms and a slow fault of 3000 ms hold the answer
        // for 3200 ms, while the line names the 3000 ms alone.
        answer.response.delay += met->delay;
        line += " (answer held " + std::to_string(met->delay.count()) + " ms)";
    }
    {
        std::lock_guard lock(mutex_);
        auto& counts = counts_[endpoint];
        // A repeat is answered with 201 and so counts as accepted and as a duplicate. A 500 from a
        // caught exception counts as neither accepted nor refused.
        if (status >= 200 && status < 300) ++counts.accepted;
        if (status >= 400 && status < 500) {
            ++counts.refused;
            refusals_.push_back(line);
        }
        if (answer.duplicate) ++counts.duplicates;
    }
    say(line);
    return answer.response;
}

ScriptedResponse Backend::handleOther(const ReceivedRequest& request) {
    const std::string& path = request.path;
    // Matched by prefix, since the enrolment code is part of the path and an exact route could not
    // take it.
    if (path.rfind(enrolmentPath, 0) == 0) return handle(Endpoint::enrolment, request);
    if (path == controlFaultPath || path == controlRecoverPath || path == controlSummaryPath) {
        // Control requests do not pass through handle(), so they need their own catch; they are
        // also left out of the counts, the faults and the latency.
        try {
            return control(request);
        } catch (const std::exception& e) {
            say(std::string("control 500 the back end failed: ") + e.what());
            return jsonAnswer(500, refusalBody("the back end failed"));
        }
    }
    return handle(Endpoint::unknown, request);
}

Backend::Answer Backend::serve(Endpoint endpoint, const ReceivedRequest& request) {
    if (endpoint == Endpoint::unknown) {
        Answer answer;
        answer.response = jsonAnswer(404, refusalBody("no such endpoint"));
        answer.text = request.method + " " + request.path + ": no such endpoint";
        return answer;
    }
    if (request.method != expectedMethod(endpoint)) return refusal(405, request.method + " is not taken here");
    switch (endpoint) {
        case Endpoint::trips: return takeTrip(request);
        case Endpoint::tripStatus: return answerTripStatus(request);
        case Endpoint::records: return takeRecord(request);
        case Endpoint::debugInfo: return takeDebugInfo(request);
        case Endpoint::tagData: return takeTagData(request);
        case Endpoint::enrolment: return answerEnrolment(request);
        case Endpoint::unknown: break;
    }
    return {};
}

Backend::Answer Backend::refusal(int status, const std::string& reason) {
    Answer answer;
    answer.response = jsonAnswer(status, refusalBody(reason));
    answer.text = "refused: " + reason;
    return answer;
}

Backend::Answer Backend::accepted(int status, const nlohmann::json& body, std::string text) {
    Answer answer;
    answer.response = jsonAnswer(status, body);
    answer.text = std::move(text);
    return answer;
}

Backend::Answer Backend::takeTrip(const ReceivedRequest& request) {
    auto checked = UploadChecks::trip(request, options_.maxInflatedBytes);
    if (!checked.value) return refusal(checked.status, checked.reason);
    nlohmann::json& form = *checked.value;
    const std::string deviceTripId = form["deviceTripId"].get<std::string>();
    // Built now because the form is moved away further down.
    const std::string counted = std::to_string(form["trip"]["events"].size()) + " events, " +
                                std::to_string(form["extraData"].size()) + " raw rows";
    // Held from the lookup to the insert, so two copies of one trip arriving together cannot both
    // be stored.
    std::lock_guard lock(mutex_);
    if (auto known = serverIds_.find(deviceTripId); known != serverIds_.end()) {
        // Sent again (an answer that never arrived): the same id, and nothing stored twice.
        auto answer = accepted(201, {{"trip_id", known->second}},
                               "trip " + deviceTripId + " again, answered as " + known->second + ": " + counted);
        answer.duplicate = true;
        return answer;
    }
    ReceivedTrip trip;
    // Numbered from the trips stored so far: the first becomes "srv-1", the next "srv-2". Trips
    // are never removed here, so an id does not come up twice.
    trip.serverTripId = "srv-" + std::to_string(trips_.size() + 1);
    trip.deviceTripId = deviceTripId;
    trip.userId = form["userId"].get<std::string>();
    trip.trip = form["trip"];
    trip.extraData = form["extraData"];
    // Moved last, after the parts above have been copied out of it.
    trip.form = std::move(form);
    serverIds_[deviceTripId] = trip.serverTripId;
    trips_.push_back(trip);
    return accepted(201, {{"trip_id", trip.serverTripId}}, "trip " + deviceTripId + " as " + trip.serverTripId + ": " + counted);
}

Backend::Answer Backend::answerTripStatus(const ReceivedRequest& request) {
    auto checked = UploadChecks::tripStatus(request);
    if (!checked.value) return refusal(checked.status, checked.reason);
    const std::string tripId = checked.value->get<std::string>();
    bool known = false;
    {
        std::lock_guard lock(mutex_);
        // The map is keyed by the device's trip id and the question names the server's, so the
        // values are searched.
        for (const auto& [device, server] : serverIds_) known = known || server == tripId;
    }
    // Every trip taken is analysed at once; an id this back end never gave is invalid.
    const char* status = known ? "VALID" : "INVALID";
    return accepted(200, {{"status", status}, {"trip_id", tripId}}, "status of " + tripId + ": " + status);
}

Backend::Answer Backend::takeRecord(const ReceivedRequest& request) {
    auto checked = UploadChecks::recordEnvelope(request, options_.appToken);
    if (!checked.value) return refusal(checked.status, checked.reason);
    const nlohmann::json& envelope = *checked.value;
    const std::string data = envelope["event"].get<std::string>();
    {
        // A first look that spares a known record the decryption. The lock is then dropped, so
        // other requests need not wait while this one decrypts.
        std::lock_guard lock(mutex_);
        if (recordData_.count(data)) {
            auto answer = accepted(201, nlohmann::json::object(), "record sent again, taken before");
            answer.duplicate = true;
            return answer;
        }
    }
    std::optional<std::string> payload;
    {
        // The connection threads share one reader, so decryptions take turns under a mutex of
        // their own.
        std::lock_guard lock(readerMutex_);
        payload = reader_->decryptAES(data, envelope["secret"].get<std::string>());
    }
    if (!payload) return refusal(422, "the record does not decrypt with this back end's key");
    auto document = UploadChecks::recordPayload(*payload);
    if (!document.value) return refusal(document.status, document.reason);

    std::lock_guard lock(mutex_);
    // The same record may have been stored by another thread during the decryption, so the insert
    // decides. Text is remembered only after it decrypted and passed its checks: a refused record
    // is examined anew when it returns. The comparison is on the encrypted text, so equal contents
    // under different encrypted text are two records.
    if (!recordData_.insert(data).second) {
        auto answer = accepted(201, nlohmann::json::object(), "record sent again, taken before");
        answer.duplicate = true;
        return answer;
    }
    ReceivedRecord record;
    record.userId = envelope["user_id"].get<std::string>();
    record.timestamp = envelope["timestamp"].get<double>();
    record.payload = *payload;
    record.document = std::move(*document.value);
    records_.push_back(std::move(record));
    return accepted(201, nlohmann::json::object(),
                    "record " + std::to_string(records_.size()) + ": " + std::to_string(payload->size()) + " bytes of JSON");
}

Backend::Answer Backend::takeDebugInfo(const ReceivedRequest& request) {
    auto checked = UploadChecks::debugInfo(request);
    if (!checked.value) return refusal(checked.status, checked.reason);
    // Copied out before the document is moved into the list. Debug info has no check for repeats:
    // the same document sent twice is stored twice.
    const std::string event = (*checked.value)["event"].get<std::string>();
    std::lock_guard lock(mutex_);
    debugInfos_.push_back(std::move(*checked.value));
    return accepted(201, nlohmann::json::object(), "debug info " + std::to_string(debugInfos_.size()) + ": " + event);
}

Backend::Answer Backend::takeTagData(const ReceivedRequest& request) {
    auto checked = UploadChecks::tagData(request);
    if (!checked.value) return refusal(checked.status, checked.reason);
    const std::string seq = (*checked.value)["metadata"]["seq"].get<std::string>();
    std::lock_guard lock(mutex_);
    // The row's "seq" alone decides: a later row with the same one is answered as taken, and its
    // contents are dropped even if they differ.
    if (!tagRowIds_.insert(seq).second) {
        auto answer = accepted(201, nlohmann::json::object(), "tag data row " + seq + " again, taken before");
        answer.duplicate = true;
        return answer;
    }
    tagData_.push_back(std::move(*checked.value));
    return accepted(201, nlohmann::json::object(), "tag data row " + seq);
}

Backend::Answer Backend::answerEnrolment(const ReceivedRequest& request) {
    // The code is never written anywhere: lines say only whether it was taken.
    const std::string code = request.path.substr(std::char_traits<char>::length(enrolmentPath));
    // With no codes configured, any code is taken except an empty one, which is what a path ending
    // right after the prefix gives. With codes configured, the code must be among them.
    const bool taken = !code.empty() && (options_.enrolmentCodes.empty() || options_.enrolmentCodes.count(code));
    if (!taken) {
        Answer answer;
        answer.response = jsonAnswer(404, {{"api_error_code", 404}});
        answer.text = "refused: the enrolment code is not valid";
        return answer;
    }
    // The two collector addresses use paths routed in the constructor, so an enrolled client sends
    // its trips and records back to handlers here.
    nlohmann::json body = {{"cc_api_url", url(baseApiPath)},
                           {"pellicor_collector_url", url(tripCollectorPath)},
                           {"j6_collector_url", url(recordPath)},
                           {"pas_api_url", url(pasApiPath)}};
    // The same token that takeRecord() passes to the envelope check; it is left out when none is
    // configured.
    if (!options_.appToken.empty()) body["app_token"] = options_.appToken;
    return accepted(200, body, "enrolment code taken");
}

ScriptedResponse Backend::control(const ReceivedRequest& request) {
    // Logs and answers a bad control request without adding to refusals(), which holds refused
    // endpoint requests.
    auto refuse = [&](const std::string& reason) {
        say("control 400 refused: " + reason);
        return jsonAnswer(400, refusalBody(reason));
    };
    if (request.path == controlSummaryPath) {
        if (request.method != "GET") return refuse(request.method + " is not taken here");
        return jsonAnswer(200, summary());
    }
    if (request.method != "POST") return refuse(request.method + " is not taken here");
    if (request.path == controlRecoverPath) {
        {
            // Clears the fault and releases held answers without touching the port. Resuming takes
            // a lock that a suspend holds while it waits for connection threads, so this handler
            // must not call it.
            std::lock_guard lock(mutex_);
            fault_ = Fault{};
            faultUntil_.reset();
            faultLeft_.reset();
        }
        server_.releaseHeld();
        say("control 200 recovered");
        return jsonAnswer(200, {{"fault", "none"}});
    }
    auto read = tools::JsonAnswer::read(request.body);
    if (!read.value || !read.value->is_object()) return refuse("the body is not a JSON object");
    const nlohmann::json& body = *read.value;
    // The network's latency is no fault: it stays through faults and recoveries until set again.
    // Taken only with the rest of the request: a refused request changes nothing.
    std::optional<std::chrono::milliseconds> latencyAsked;
    if (body.contains("latencyMs")) {
        // The type is tested as well as the range, or 1.5 would pass and be cut to 1. Zero is
        // allowed and turns the latency off.
        if (!body["latencyMs"].is_number_integer() || body["latencyMs"] < 0 || body["latencyMs"] > 600000)
            return refuse("\"latencyMs\" is not a count of milliseconds up to 600000");
        latencyAsked = std::chrono::milliseconds(body["latencyMs"].get<int64_t>());
        // Without "kind" this is a request about latency alone: the fault in force stays, and the
        // other fields are not read.
        if (!body.contains("kind")) {
            setLatency(*latencyAsked);
            say("control 200 latency " + std::to_string(latency().count()) + " ms");
            return jsonAnswer(200, {{"latencyMs", latency().count()}});
        }
    }
    Fault fault;
    const auto kindText = body.value("kind", nlohmann::json()).is_string() ? body["kind"].get<std::string>() : "";
    auto kind = faultKindNamed(kindText);
    if (!kind) return refuse("\"kind\" is none of none, error, slow, refuse");
    fault.kind = *kind;
    // The optional fields are checked whatever the kind, so a bad "status" refuses even a slow
    // fault. Those left out keep the defaults of Fault.
    if (body.contains("status")) {
        if (!body["status"].is_number_integer() || body["status"] < 100 || body["status"] > 599)
            return refuse("\"status\" is not an HTTP status");
        fault.status = body["status"].get<int>();
    }
    if (body.contains("delayMs")) {
        if (!body["delayMs"].is_number_integer() || body["delayMs"] < 0) return refuse("\"delayMs\" is not a count of milliseconds");
        fault.delay = std::chrono::milliseconds(body["delayMs"].get<int64_t>());
    }
    if (body.contains("endpoint")) {
        auto endpoint = body["endpoint"].is_string() ? endpointNamed(body["endpoint"].get<std::string>()) : std::nullopt;
        if (!endpoint) return refuse("\"endpoint\" names no endpoint");
        fault.endpoint = endpoint;
    }
    if (body.contains("requests")) {
        if (!body["requests"].is_number_integer() || body["requests"] < 1) return refuse("\"requests\" is not a positive count");
        fault.requests = body["requests"].get<int>();
    }
    if (body.contains("seconds")) {
        if (!body["seconds"].is_number() || !(body["seconds"].get<double>() > 0) || !std::isfinite(body["seconds"].get<double>()))
            return refuse("\"seconds\" is not a positive number");
        // Rounded to whole milliseconds: 1.5 seconds become 1500 ms.
        fault.duration = std::chrono::milliseconds(std::llround(body["seconds"].get<double>() * 1000.0));
    }
    // Nothing reaches a refusing port: only time can end a refusal ordered from outside.
    if (fault.kind == Fault::Kind::refuse && !fault.duration) return refuse("a refusal needs \"seconds\"");

    // Everything has been checked by now, so changes start here. The new fault replaces the old
    // one whole, including its deadline and count.
    if (latencyAsked) setLatency(*latencyAsked);
    std::optional<Clock::time_point> until;
    if (fault.duration) until = Clock::now() + *fault.duration;
    {
        std::lock_guard lock(mutex_);
        fault_ = fault;
        faultUntil_ = until;
        faultLeft_ = fault.kind == Fault::Kind::refuse ? std::nullopt : fault.requests;
    }
    if (fault.kind == Fault::Kind::refuse) startRefusing(until);
    say("control 200 fault " + fault.describe());
    return jsonAnswer(200, {{"fault", fault.describe()}});
}

// ---- what was received ----------------------------------------------------------------------

Backend::Counts Backend::counts(Endpoint endpoint) const {
    std::lock_guard lock(mutex_);
    // Looked up without inserting, as the method is const; an endpoint not yet requested reads as
    // all zeros.
    auto found = counts_.find(endpoint);
    return found == counts_.end() ? Counts{} : found->second;
}

std::vector<Backend::ReceivedTrip> Backend::trips() const {
    std::lock_guard lock(mutex_);
    return trips_;
}

std::vector<Backend::ReceivedRecord> Backend::records() const {
    std::lock_guard lock(mutex_);
    return records_;
}

std::vector<nlohmann::json> Backend::debugInfos() const {
    std::lock_guard lock(mutex_);
    return debugInfos_;
}

std::vector<nlohmann::json> Backend::tagData() const {
    std::lock_guard lock(mutex_);
    return tagData_;
}

std::vector<std::string> Backend::refusals() const {
    std::lock_guard lock(mutex_);
    return refusals_;
}

nlohmann::json Backend::summary() const {
    // One lock for the whole summary, so the counts and the lists belong to the same moment. The
    // fault and latency are read from the members because their getters would lock mutex_ again.
    std::lock_guard lock(mutex_);
    nlohmann::json counts = nlohmann::json::object();
    // Goes through the fixed list of endpoints rather than the map, so those without requests
    // appear with zeros.
    for (Endpoint endpoint : allEndpoints) {
        auto found = counts_.find(endpoint);
        counts[endpointName(endpoint)] = countsJson(found == counts_.end() ? Counts{} : found->second);
    }
    nlohmann::json trips = nlohmann::json::array();
    for (const auto& trip : trips_) {
        nlohmann::json entry = trip.form;
        entry["serverTripId"] = trip.serverTripId;
        trips.push_back(std::move(entry));
    }
    nlohmann::json records = nlohmann::json::array();
    for (const auto& record : records_)
        records.push_back({{"userId", record.userId}, {"timestamp", record.timestamp}, {"document", record.document}});
    return {{"port", server_.port()},
            {"fault", fault_.describe()},
            {"latencyMs", latency_.count()},
            {"counts", std::move(counts)},
            {"trips", std::move(trips)},
            {"records", std::move(records)},
            {"debugInfos", debugInfos_},
            {"tagData", tagData_},
            {"refusals", refusals_}};
}

std::string Backend::report() const {
    std::lock_guard lock(mutex_);
    // Reads the map directly, since counts() would lock mutex_ a second time.
    auto counted = [&](Endpoint endpoint) {
        auto found = counts_.find(endpoint);
        return found == counts_.end() ? Counts{} : found->second;
    };
    // Requests received beyond those stored: 7 received and 5 stored give 2.
    auto again = [](const Counts& counts, std::size_t distinct) {
        return counts.received - static_cast<int>(distinct);
    };
    std::string text = "The back end received:\n";
    const Counts trips = counted(Endpoint::trips);
    text += "  trips: " + std::to_string(trips_.size()) + " taken, " + std::to_string(again(trips, trips_.size())) +
            " sent again or refused\n";
    for (const auto& trip : trips_) {
        // A sorted map, so the codes come out in text order: events with the codes "B", "A" and
        // "B" read "A x1, B x2".
        std::map<std::string, int> byCode;
        const auto events = trip.trip.find("events");
        std::size_t eventCount = 0;
        if (events != trip.trip.end() && events->is_array()) {
            eventCount = events->size();
            for (const auto& event : *events) {
                const auto code = event.find("EV");
                // A text code is used as it is and another type as its JSON text, so the number 12
                // and the text "12" are counted together; an event without a code counts under
                // "?".
                byCode[code == event.end() ? std::string("?") : code->is_string() ? code->get<std::string>() : code->dump()]++;
            }
        }
        std::string codes;
        for (const auto& [code, count] : byCode) codes += (codes.empty() ? "" : ", ") + code + " x" + std::to_string(count);
        text += "    trip " + trip.deviceTripId + ": " + std::to_string(eventCount) + " events; by code: " + codes + "\n";
    }
    const Counts records = counted(Endpoint::records);
    std::size_t chunks = 0;
    for (const auto& record : records_) {
        // A record counts as a log chunk when its "data_packet" is an object with a "log" entry;
        // other records are still in the total.
        const auto packet = record.document.find("data_packet");
        if (packet != record.document.end() && packet->is_object() && packet->contains("log")) ++chunks;
    }
    text += "  encrypted records: " + std::to_string(records_.size()) + " decrypted (" + std::to_string(chunks) +
            " of them tag log chunks), " + std::to_string(again(records, records_.size())) + " sent again or refused\n";
    text += "  tag data rows: " + std::to_string(tagData_.size()) + "; debug-info records: " + std::to_string(debugInfos_.size()) +
            "; trip-status polls: " + std::to_string(counted(Endpoint::tripStatus).received) +
            "; enrolments: " + std::to_string(counted(Endpoint::enrolment).accepted) + "\n";
    // Summed over all endpoints. A request held by a slow fault and then refused appears in both
    // numbers of this line.
    int faulted = 0;
    for (const auto& [endpoint, counts] : counts_) faulted += counts.faulted;
    text += "  requests refused: " + std::to_string(refusals_.size()) + "; requests that met a fault: " + std::to_string(faulted) +
            "\n";
    return text;
}

}  // namespace sim
