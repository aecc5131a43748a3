/*
 * Uploads stored trips to the collector, polls for the analysis of an uploaded trip, and watches
 * network, radio, location and Bluetooth state. send() hands a trip to the transmit queue, where a
 * job encodes it once and makes its attempts one after another, waiting on a semaphore until the
 * main loop has handled each answer. A success removes or marks the trip, starts the polling and
 * queues the trips that remain; a regained connection queues them too. Posted blocks and handlers
 * share the alive_ flag and test it before touching the object. indexMutex_ guards transmitIndex_,
 * and jobMutex_ guards runningJob_.
 */
#include "telemetry/api/ComunicationService.h"

#include <exception>
#include <semaphore>
#include <utility>
#include <vector>

#include "platform/application/Application.h"
#include "platform/foundation/Console.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/location/LocationManager.h"
#include "platform/network/Reachability.h"
#include "platform/security/SecureStore.h"
#include "platform/telephony/TelephonyNetworkInfo.h"
#include "platform/testing/TestEnvironment.h"
#include "telemetry/api/AcceptedTrips.h"
#include "tools/database/Database.h"
#include "telemetry/core/ConfigurationProfile.h"
#include "telemetry/model/Event.h"
#include "telemetry/model/EventCode.h"
#include "telemetry/model/RawLog.h"
#include "telemetry/model/Record.h"
#include "telemetry/model/Trip.h"
#include "telemetry/service/RecordingService.h"
#include "tools/database/DatabaseError.h"
#include "tools/extensions/NumberText.h"
#include "tools/transmission/HttpClient.h"
#include "tools/transmission/HttpRequest.h"
#include "tools/transmission/HttpResponse.h"
#include "tools/transmission/JsonAnswer.h"
#include "platform/foundation/Notification.h"
#include <nlohmann/json.hpp>

namespace telemetry {

// One send job's state, shared by the job and the answer handlers of its attempts. The handlers
// write it on the main loop and then release `done`; the job reads it only after acquiring.
struct ComunicationService::SendJob {
    // Starts at 0, so the job's first acquire blocks until an answer has been handled or the
    // destructor wakes it.
    std::counting_semaphore<> done{0};
    // Counts down. The job lowers it only after an answer has been handled, so a handler that sees
    // 1 is dealing with the last attempt.
    int attempts = transmitAttempts;
    // Set once the collector has taken the trip. While it stays false, the job goes on until its
    // attempts are used up.
    bool finished = false;
    std::string unreadable;  // why the trip's rows could not be read, when they could not
};

// What a send job reads of the settings, copied on the caller's thread when the trip is queued:
// the main thread may change or clear them (a logout) while the job runs.
struct ComunicationService::Upload {
    std::string tripId;
    std::optional<std::string> collector;
    // An unset value counts as false, so sending over cellular is then allowed.
    std::optional<bool> useWifiOnly;
    double lastLatitude = 0.0;
    double lastLongitude = 0.0;
};

namespace {

const std::string className = "LocationDebugging - Telemetry.CommunicationService - ";

// For the main thread only; without a shared recording service the line is dropped. Code on the
// transmit queue uses debugLogFromQueue instead.
void debugLog(const std::string& functionName, const std::string& message) {
    if (auto service = RecordingService::shared())
        service->print(className + functionName + " - " + message, functionName);
}

void dayLog(const std::string& text) {
    if (auto service = RecordingService::shared()) service->writeInFile(text);
}

// The line is passed as an argument, not as the format, because texts such as "{ status code: 500
// }" contain braces that the formatter would try to read.
void comunicationServiceConsole(const std::string& line) { platform::Console::logger("Telemetry")->info("{}", line); }

// The recording service's sinks belong to the main thread: lines of the send job go there.
void debugLogFromQueue(std::string functionName, std::string message) {
    // The texts are taken by value and moved into the block, since it runs after the caller has
    // returned.
    platform::RunLoop::main().post(
        [functionName = std::move(functionName), message = std::move(message)] { debugLog(functionName, message); });
}

void dayLogFromQueue(std::string text) {
    platform::RunLoop::main().post([text = std::move(text)] { dayLog(text); });
}

tools::HttpRequest::FormField formField(std::string name, std::string content) {
    tools::HttpRequest::FormField field;
    field.name = std::move(name);
    field.content = std::move(content);
    return field;
}

// A JSON member as text: a string as it is, anything else in its JSON form.
std::string memberText(const nlohmann::json& value) {
    // Dumping a string would put quotes around it, so strings are taken out directly. For the
    // rest, the replace handler swaps invalid UTF-8 for a substitute character where dump() would
    // otherwise throw.
    if (value.is_string()) return value.get<std::string>();
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Depth-checked: an answer nested past the limit is no JSON to us (it could not even be printed).
std::optional<nlohmann::json> parsedBody(const tools::HttpResponse& response) {
    // A missing body and a body that is not JSON both come back empty, so callers treat them
    // alike.
    if (!response.body) return std::nullopt;
    return tools::JsonAnswer::parse(*response.body);
}

// What a log line or notification says of an answer: its size, never its text.
std::string answerSize(const tools::HttpResponse& response) { return tools::JsonAnswer::sizeText(response.body); }

// The status code is used only when an answer was received; otherwise the error text takes its
// place.
std::string describeResponse(const tools::HttpResponse& response) {
    if (!response.received) return "no response (" + response.error + ")";
    return "{ status code: " + std::to_string(response.statusCode) + " }";
}

// Runs `block` unless it throws; nothing thrown may leave a run-loop turn or a queue block.
template <class Block>
void guarded(const char* what, Block&& block) {
    // The answer handlers release the job's semaphore after this returns. If an exception got past
    // here, that release would be skipped and the job would wait for ever.
    try {
        block();
    } catch (const std::exception& e) {
        comunicationServiceConsole(std::string("------> CommunicationService ") + what + " failed: " + e.what());
    } catch (...) {
        comunicationServiceConsole(std::string("------> CommunicationService ") + what + " failed");
    }
}

// Guards the shared slot: its creation, its lookup and its emptying at a reset.
std::mutex sharedMutex;
// Kept inside a function so that the slot is built at first use, whatever the order in which
// static objects of other sources are set up.
std::unique_ptr<ComunicationService>& sharedSlot() {
    static std::unique_ptr<ComunicationService> slot;
    return slot;
}

}  // namespace

// Creates the service on first use and again after a reset has emptied the slot. The reference is
// good only until the next reset, which destroys the object behind it, so it should not be stored
// beyond that.
ComunicationService& ComunicationService::sharedInstance() {
    static std::once_flag registered;
    // The reset is registered once per process, not once per instance, because the same callback
    // serves whichever instance is in the slot.
    std::call_once(registered, [] {
        platform::SingletonResets::add("telemetry.ComunicationService", [] {
            // Declared outside the locked block, so the old instance is destroyed after the mutex
            // is released. Its destructor waits for the transmit queue, and waiting with
            // sharedMutex held would block anyone who calls sharedInstance() meanwhile.
            std::unique_ptr<ComunicationService> old;
            {
                std::lock_guard lock(sharedMutex);
                old = std::move(sharedSlot());
            }
        });
    });
    std::lock_guard lock(sharedMutex);
    auto& slot = sharedSlot();
    if (!slot) slot = std::make_unique<ComunicationService>();
    return *slot;
}

ComunicationService::ComunicationService()
    : transmitQueue_(std::make_unique<platform::DispatchQueue>(transmitQueueLabel)) {}

// Shuts down in a fixed order: mark the object as gone, stop the sources of new callbacks, wake a
// waiting job, then join the queue. Joining before the wake-up could wait for ever on a job that
// is itself waiting for an answer.
ComunicationService::~ComunicationService() {
    // Comes first: from here on, handlers still pending on the main loop return without using the
    // object, and the job starts no further attempt.
    alive_->store(false);
    stopMonitoring();
    {
        std::lock_guard lock(jobMutex_);
        // A handler that finds the flag cleared returns without releasing, so the job is woken
        // from here. The lock pairs with the one in runSendJob, where the flag is tested and
        // runningJob_ set in one step: either the job is seen here and woken, or it sees the
        // cleared flag and leaves.
        if (runningJob_) runningJob_->done.release();
    }
    if (getTripStatusTimer) getTripStatusTimer->invalidate();
    endTripStatusTask();
    // Joined here, while the members the job still touches exist.
    transmitQueue_.reset();
}

// Returns a copy made under the lock, so the caller can walk it while trips are added and removed.
std::map<std::string, std::string> ComunicationService::TransmitIndex() const {
    std::lock_guard lock(indexMutex_);
    return transmitIndex_;
}

void ComunicationService::setTransmitIndex(std::map<std::string, std::string> index) {
    std::lock_guard lock(indexMutex_);
    transmitIndex_ = std::move(index);
}

// Erasing an id that is not there does nothing, so this may run after the index has been replaced.
void ComunicationService::removeFromIndex(const std::string& tripId) {
    std::lock_guard lock(indexMutex_);
    transmitIndex_.erase(tripId);
}

// ---- Upload ---------------------------------------------------------------------------------

void ComunicationService::send(const std::string& tripId) {
    // The collector has it already; only its row is left.
    if (AcceptedTrips::contains(tripId)) return;
    // Nothing is sent while a trip is being recorded or about to be. The trip is not entered in
    // the index either, so a later queue run can pick it up.
    if (auto service = RecordingService::shared()) {
        const auto status = service->trip_status();
        if (status == RecordingService::ControllerStatus::started ||
            status == RecordingService::ControllerStatus::starting)
            return;
    }
    dayLog("Sending the trip - " + tripId);
    {
        // The lock covers the index entry alone and is released before the settings are read and
        // the job is queued.
        std::lock_guard lock(indexMutex_);
        // Entered before the job is queued, so that a queue run in the meantime sees the trip and
        // skips it. Those runs test only whether the id is present, not the text stored with it.
        transmitIndex_[tripId] = "Q";
    }
    const auto& profile = ConfigurationProfile::sharedInstance();
    auto& defaults = platform::UserDefaults::standard();
    Upload upload{tripId, profile.collector, profile.useWifiOnly, defaults.doubleForKey("lastLatitude"),
                  defaults.doubleForKey("lastLongitude")};
    // A copy of the shared pointer, so the flag can still be read after the service itself is
    // gone.
    auto alive = alive_;
    transmitQueue_->async([this, alive, upload = std::move(upload)] {
        // A job that first gets its turn during destruction leaves at once. `this` is still valid
        // here, because the destructor joins the queue before the members go.
        if (!*alive) return;
        guarded("send job", [&] { runSendJob(upload); });
        // Whichever way the job ended, a throw included, the trip is free for a later queue run;
        // posted after the job's own lines, so they are all written when it leaves the index.
        platform::RunLoop::main().post([this, alive, tripId = upload.tripId] {
            if (*alive) removeFromIndex(tripId);
        });
    });
}

// Each row is written from the statement as it is read.
std::optional<ComunicationService::UploadForm> ComunicationService::uploadForm(const Trip& trip,
                                                                              const std::string& lastLatitude,
                                                                              const std::string& lastLongitude,
                                                                              std::string* unreadable) {
    const std::string tripId = trip.id();
    // The store's failure is told apart from a text that cannot be compressed.
    auto readRows = [&](auto&& forEach) {
        // Keeps the store's error text for the log and throws on, so that writing stops at the row
        // that could not be read.
        try {
            forEach();
        } catch (const tools::DatabaseError& e) {
            if (unreadable != nullptr) *unreadable = e.what();
            throw;
        }
    };
    // Members in the order a JSON object gives them, as the collector has always had them.
    auto eventsText = trip.encodeWith([&](Record::JsonWriter& writer) {
        // The names go in by byte value, which puts "SDK" before "end" because capitals sort ahead
        // of small letters. The writer is fed in sequence, so a new member has to be inserted at
        // its sorted place to keep this order.
        writer.beginObject();
        writer.key("SDK");
        writer.string(ConfigurationProfile::SDK_VERSION());
        writer.key("end");
        writer.number(trip.endTime);
        writer.key("events");
        writer.beginArray();
        // Learned while the rows stream past, so it is settled only after the last of them. Both
        // uses come later: the closing event at the end of the array, and "incomplete_trip", which
        // sorts after "events".
        bool stopEvent = false;
        readRows([&] {
            trip.forEachEventRow([&](const tools::SqlRow& row) {
                Event::writeDictionary(writer, row);
                if (Event::codeOf(row) == static_cast<int64_t>(EventCode::trip_STOPPED)) stopEvent = true;
                return true;
            });
        });
        if (!stopEvent) {
            // The trip ended without its stop event: the collector gets one made now.
            Event closing;
            closing.setEventCode(static_cast<int64_t>(EventCode::trip_STOPPED));
            writer.object(closing.toDictionary());
        }
        writer.endArray();
        writer.key("id");
        writer.string(tripId);
        // The member is written only for a trip without a stop event; a complete trip has no such
        // member, rather than one set to false.
        if (!stopEvent) {
            writer.key("incomplete_trip");
            writer.boolean(true);
        }
        writer.key("start");
        writer.number(trip.startTime);
        writer.key("user_id");
        writer.string(trip.user_id);
        writer.endObject();
    });
    if (!eventsText) return std::nullopt;
    // The raw logs form a bare array, with no object around them, and are streamed row by row like
    // the events.
    auto rawText = trip.encodeWith([&](Record::JsonWriter& writer) {
        writer.beginArray();
        readRows([&] {
            trip.forEachRawLogRow([&](const tools::SqlRow& row) {
                RawLog::writeDictionary(writer, row);
                return true;
            });
        });
        writer.endArray();
    });
    if (!rawText) return std::nullopt;
    UploadForm form;
    form.reserve(9);
    // attempt() logs the sizes of the first two fields by position, 0 for the raw logs and 1 for
    // the events, so these two must stay in front and in this order.
    form.push_back(formField("extra_data", std::move(*rawText)));
    form.push_back(formField("gz64events", std::move(*eventsText)));
    form.push_back(formField("user_id", trip.user_id));
    form.push_back(formField("device_trip_id", tripId));
    // The same start and end times are also inside the events text; both are taken from the one
    // Trip object and so agree.
    form.push_back(formField("start", tools::NumberText::format(trip.startTime)));
    form.push_back(formField("end", tools::NumberText::format(trip.endTime)));
    form.push_back(formField("last_trip_longitude", lastLongitude));
    form.push_back(formField("last_trip_latitude", lastLatitude));
    form.push_back(formField("trip_type_id", trip.tripType));
    return form;
}

// Runs on the transmit queue and holds it until the trip is settled: each attempt is started here,
// then the thread sleeps until the main loop has dealt with the answer. It ends when the collector
// has the trip, the attempts are used up, transfers are stopped or the service is being destroyed.
void ComunicationService::runSendJob(const Upload& upload) {
    const std::string& tripId = upload.tripId;
    auto trip = Trip::find(tripId);
    // The row may have gone between queueing and this turn; there is then nothing to send and no
    // failure to report.
    if (!trip) {
        dayLogFromQueue("if  trip == nil");
        return;
    }
    // Being off Wi-Fi is only logged unless the setting copied at queueing asks for Wi-Fi. In that
    // case the trip is marked as failed without the failure notification that
    // onTransmissionFailure posts.
    if (!wifi_state) {
        dayLogFromQueue("Not In Wifi");
        if (upload.useWifiOnly.value_or(false)) {
            dayLogFromQueue("ConfigurationProfile.sharedInstance.useWifiOnly == true");
            Trip::markAsFailed(tripId);
            return;
        }
    }

    // Built once, at the start of the job: a trip cut short gets its closing event dated now.
    auto job = std::make_shared<SendJob>();
    // Shared by all attempts. The job object is made first because it receives the reason when the
    // rows cannot be read, and an empty form is still passed on so that attempt() can report it.
    const auto form = uploadForm(*trip, tools::NumberText::format(upload.lastLatitude),
                                 tools::NumberText::format(upload.lastLongitude), &job->unreadable);
    // With two attempts left, a first failure lowers the count to 1; the next failure is handled
    // as the last one and reported, the count reaches 0 and the loop ends.
    while (!job->finished && job->attempts > 0) {
        // From a stop on no attempt starts: the trip stays stored as it is, for a later run.
        if (tools::HttpClient::transfersStopped()) break;
        {
            std::lock_guard lock(jobMutex_);
            // Tested under the same lock that publishes the job, otherwise the destructor could
            // look for a running job just before it is set and never wake it.
            if (!*alive_) break;
            runningJob_ = job;
        }
        try {
            // Starts the attempt only. Its outcome arrives on the main loop, which the acquire
            // below waits for.
            attempt(*trip, upload, form, job);
        } catch (...) {
            // The job ends here; the caller frees the trip.
            std::lock_guard lock(jobMutex_);
            // Cleared before the throw travels on to the guard in send(), so that no finished job
            // stays published.
            runningJob_.reset();
            throw;
        }
        // Needs exactly one release for each attempt. A handler gives it after its work; if the
        // service is going away, the destructor gives it instead.
        job->done.acquire();
        // From a stop on no attempt follows, and one the stop kept from beginning used up none.
        if (!*alive_ || tools::HttpClient::transfersStopped()) break;
        if (!job->finished) {
            debugLogFromQueue("send", "retrying " + std::to_string(job->attempts));
            --job->attempts;
        }
    }
    // Reached by every break as well, and harmless if no attempt was ever started.
    std::lock_guard lock(jobMutex_);
    runningJob_.reset();
}

// Makes one attempt in one of two ways: a trip that could not be encoded posts its failure to the
// main loop, any other is sent as a POST. Both ways end with one release of `done` on a live
// service, which is what the caller's acquire relies on.
void ComunicationService::attempt(const Trip& trip, const Upload& upload, const std::optional<UploadForm>& form,
                                  const std::shared_ptr<SendJob>& job) {
    // A copy for the handlers to capture, since they may run after the job's own frame, where
    // `trip` lives, has ended.
    const std::string tripId = trip.id();
    auto alive = alive_;
    debugLogFromQueue("send", "device_trip_id: " + tripId);
    debugLogFromQueue("send", "start: " + tools::NumberText::format(trip.startTime));
    debugLogFromQueue("send", "end: " + tools::NumberText::format(trip.endTime));

    if (!form) {
        // Never sent in place of the trip: the attempt fails and the trip stays stored.
        debugLogFromQueue("send", "the trip " + tripId + " could not be encoded");
        // Posted rather than handled here, so that the set of reported trips and the failure
        // notification are touched on the main loop, as they are for a real answer.
        platform::RunLoop::main().post([this, alive, job, tripId] {
            if (!*alive) return;
            guarded("encoding failure", [&] {
                // Every attempt and every later pass meets the same unreadable rows: told once.
                if (!job->unreadable.empty() && unreadableReported_.insert(tripId).second)
                    comunicationServiceConsole("------> CommunicationService the trip " + tripId +
                                               " cannot be sent: its stored rows cannot be read (" + job->unreadable + ")");
                // Earlier attempts pass silently. An unencoded trip still goes through all its
                // attempts, and only the last one raises the failure.
                if (job->attempts == 1)
                    reportLastFailure(tripId,
                                      "------> CommunicationService send() onTransmissionFailure "
                                      "encodingResult.failure, retried 5 times",
                                      "The trip data could not be encoded");
            });
            // Outside the guarded block, so the job is woken even if the report threw.
            job->done.release();
        });
        return;
    }
    // Sizes only: the texts carry the positions and the user id.
    debugLogFromQueue("send", "gz64events: " + std::to_string((*form)[1].content.size()) +
                                  " characters, extra_data: " + std::to_string((*form)[0].content.size()) + " characters");

    const std::string collector = upload.collector.value_or("");
    debugLogFromQueue("send", "Collector URL: " + tools::HttpClient::loggableUrl(collector));

    auto request = tools::HttpRequest::make("POST", collector);
    // Copied, not moved, because the next attempt sends the same form again.
    request.form = *form;

    tools::HttpClient::send(std::move(request), [this, alive, job, tripId](const tools::HttpResponse& response) {
        // No release here: the destructor, which cleared the flag, also wakes the job.
        if (!*alive) return;
        guarded("send answer", [&] { handleAnswer(tripId, *job, response); });
        job->done.release();
    });
}

void ComunicationService::reportLastFailure(const std::string& tripId, const std::string& consoleLine,
                                            const std::string& reason) {
    comunicationServiceConsole(consoleLine);
    onTransmissionFailure(tripId, reason);
}

// Decides what an answer means for the job. It sets job.finished when the trip must not be sent
// again; returning without it makes the job retry, or give up if this was the last attempt.
// Failures before the last attempt are logged at most, never reported.
void ComunicationService::handleAnswer(const std::string& tripId, SendJob& job, const tools::HttpResponse& response) {
    const bool last = job.attempts == 1;
    // Not begun at a stop: the trip stays stored as it was, and a later run sends it.
    if (response.notStarted) {
        dayLog("Trip " + tripId + " not sent: " + response.error);
        return;
    }
    // No answer arrived, so there is no status or body to look at. The job retries quietly, and
    // the last attempt reports the client's error text.
    if (!response.received) {
        if (last)
            reportLastFailure(tripId,
                              "------> CommunicationService send() onTransmissionFailure httpResponse == nil, "
                              "retried 5 times",
                              response.error);
        return;
    }
    const auto result = parsedBody(response);
    const std::string status = std::to_string(response.statusCode);
    const std::string responseLine = "Server httpresponse " + describeResponse(response);
    debugLog("send", responseLine);
    dayLog(responseLine);
    debugLog("send", "Server response status code " + status);
    // SUCCESS here says only that the body is JSON. An answer with status 500 and a JSON body is
    // logged as SUCCESS too.
    const std::string resultLine =
        "Server response result " + (result ? "SUCCESS: " + answerSize(response) : std::string("FAILURE: not JSON"));
    debugLog("send", resultLine);
    if (auto service = RecordingService::shared()) service->postUINotification(resultLine);
    dayLog(resultLine);

    const bool isObject = result && result->is_object();
    // Gives a member only if the answer is an object and the member is a string. A 201 with
    // {"trip_id": 12} therefore counts as having no id and falls through to the branch for
    // accepted trips without one.
    auto textMember = [&](const char* key) -> std::optional<std::string> {
        if (!isObject) return std::nullopt;
        auto found = result->find(key);
        if (found == result->end() || !found->is_string()) return std::nullopt;
        return found->get<std::string>();
    };
    // The name of the id depends on the status: "trip_id" with 201, "server_trip_id" with 200.
    if (response.statusCode == 201) {
        if (auto serverId = textMember("trip_id")) {
            // Set before the success is processed: if anything in there throws, the guard swallows
            // it and the job still ends instead of sending the trip a second time.
            job.finished = true;
            debugLog("send", "Trip onTransmissionSuccess " + *serverId);
            onTransmissionSuccess(tripId, *serverId);
            return;
        }
    } else if (response.statusCode == 200) {
        if (auto serverId = textMember("server_trip_id")) {
            job.finished = true;
            debugLog("send", "TRIP TRANSMISSION SUCCES " + *serverId);
            onTransmissionSuccess(tripId, *serverId);
            return;
        }
    }
    // Takes in a 200 or 201 without a usable id and every other 2xx status, such as a 204 with no
    // body at all.
    if (response.statusCode >= 200 && response.statusCode < 300) {
        // The collector took the trip although its answer lacks the trip id: sending it again
        // would only store another copy there.
        const std::string anomaly = "------> CommunicationService send() collector accepted the trip with status " +
                                    status + " and an answer of " +
                                    std::to_string(response.body ? response.body->size() : 0) +
                                    " bytes without its trip id";
        comunicationServiceConsole(anomaly);
        dayLog(anomaly);
        job.finished = true;
        onTransmissionSuccess(tripId, "");
        return;
    }
    // Stays empty unless the answer explains itself. A last answer of 500 with {"error": "full",
    // "message": "later"} gives the reason "Error : 500 full"; with only the message it would be
    // "Error : 500 later".
    std::optional<std::pair<std::string, std::string>> report;  // console line, reason
    // Other statuses, such as 404, are not searched for a text and end with the general report
    // below.
    if ((response.statusCode == 400 || response.statusCode == 500) && isObject) {
        debugLog("send", "result " + answerSize(response));
        // Both texts are logged; the failure is reported once, by the first of them.
        if (auto error = result->find("error"); error != result->end()) {
            debugLog("send", "COLLECTOR TRANSMISSION FAILURE " + memberText(*error));
            report.emplace("------> CommunicationService send() onTransmissionFailure result['error'] != nil, "
                           "retried 5 times",
                           "Error : " + status + " " + memberText(*error));
        }
        if (auto message = result->find("message"); message != result->end()) {
            debugLog("send", "SENTRIP TRANSMISSION FAILURE " + memberText(*message));
            if (!report)
                report.emplace("------> CommunicationService send() onTransmissionFailure httpStatus code: " + status +
                                   ", result['message'] != nil, retried 5 times",
                               "Error : " + status + " " + memberText(*message));
        }
    }
    // Attempts remain, so the texts above were only logged and the job tries again.
    if (!last) return;
    // Whatever the answer, a trip whose last attempt failed is reported as failed.
    if (!report)
        report.emplace("------> CommunicationService send() onTransmissionFailure httpStatus code: " + status +
                           ", retried 5 times",
                       "Error : " + status);
    reportLastFailure(tripId, report->first, report->second);
}

// ---- Outcome --------------------------------------------------------------------------------

void ComunicationService::onTransmissionSuccess(const std::string& tripId, const std::string& server_trip_id) {
    dayLog("Trip Sent - trip_id " + tripId + " server_trip_id :" + server_trip_id);
    // Comes before the notification and the queue run, so that both find the trip either removed
    // or marked as accepted.
    removeAcceptedTrip(tripId);
    platform::NotificationCenter::defaultCenter().post(
        RecordingService::ACTION_TRIP_TRANSMITTED, static_cast<const void*>(this),
        nlohmann::json{{"trip_id", tripId}, {"server_trip_id", server_trip_id}});
    dayLog("ACTION_TRIP_TRANSMITTED");
    // Polling follows one trip at a time, so this replaces any polling still going on for an
    // earlier one.
    initiateGetTripAnalysisWebApiCall(server_trip_id);
    // Each success starts a new run over the store, which picks up trips that were stored or left
    // behind since the last one.
    queueUnsentTrips();
}

void ComunicationService::onTransmissionFailure(const std::string& tripId, const std::string& reason) {
    // Done before the notification, so its observers come after the trip has been marked.
    Trip::markAsFailed(tripId);
    const std::string line = "------> CommunicationService onTransmissionFailure() id: " + tripId + ", reason: " + reason;
    comunicationServiceConsole(line);
    dayLog(line);
    platform::NotificationCenter::defaultCenter().post(RecordingService::ACTION_TRIP_TRANSMISSION_FAILURE,
                                                       static_cast<const void*>(this),
                                                       nlohmann::json{{"id", tripId}, {"reason", reason}});
    dayLog("ACTION_TRIP_TRANSMISSION_FAILURE");
}

// Tells whether the row is gone. A failed removal still counts as gone if the row turns out not to
// exist, but only on a definite false from exists().
bool ComunicationService::removeAcceptedRow(const std::string& tripId) {
    if (Record::remove(tripId, Trip::recordClass()) || Record::exists(tripId, Trip::recordClass()) == false) return true;
    // insert() reports true only for a new id, so repeated failures for one trip give a single
    // console line.
    if (removalReported_.insert(tripId).second)
        comunicationServiceConsole("------> CommunicationService the trip " + tripId +
                                   " was accepted by the collector but could not be removed from the store");
    return false;
}

void ComunicationService::removeAcceptedTrip(const std::string& tripId) {
    // The counter is read before and after the removal; a difference means that this removal was
    // already counted as a loss, and the mark is told so.
    const auto lossesBefore = tools::Database::lossesOnThisThread();
    if (removeAcceptedRow(tripId)) {
        // The row is gone, so a mark left by an earlier failure has no more use.
        AcceptedTrips::drop(tripId);
        return;
    }
    // Left stored, the trip would be sent again at the next queue run, and again after that.
    AcceptedTrips::add(tripId, tools::Database::lossesOnThisThread() != lossesBefore);
}

// Sends the stored trips that wait for transmission, skipping those the collector has and those
// already queued. It runs after each success and when the network becomes reachable, so it has to
// cope with overlapping runs; the index entries keep a trip from being queued twice.
void ComunicationService::queueUnsentTrips() {
    if (!acceptedRemovalsRetried_) {
        // Once per process, before the first pass: rows an earlier run could not remove. A pass a
        // stop cut short is taken up again by the next queue run.
        acceptedRemovalsRetried_ =
            AcceptedTrips::marks().retryRemovals([this](const std::string& id) { return removeAcceptedRow(id); }).finished;
    }
    // Having no list and having an empty one both end the run.
    auto trips = Trip::nextToTransmit();
    if (!trips || trips->empty()) return;
    // Fetched once for the whole run instead of once per trip.
    const auto accepted = AcceptedTrips::marks().set();
    for (const auto& trip : *trips) {
        const std::string id = trip.id();
        // send() would refuse the trip as well, but only after this loop had gone on to log it as
        // queued.
        if (accepted.count(id) != 0) continue;
        bool queued = false;
        {
            std::lock_guard lock(indexMutex_);
            // Looked up in a block of its own, because send() takes the same mutex and must not be
            // called with it held.
            queued = transmitIndex_.count(id) > 0;
        }
        if (queued) {
            comunicationServiceConsole(id + " is already in queue.");
            continue;
        }
        send(id);
        dayLog("queued for delivery");
        comunicationServiceConsole("[TRIP] Data " + id + " queued for delivery...\n");
    }
}

// ---- Trip-status polling --------------------------------------------------------------------

void ComunicationService::initiateGetTripAnalysisWebApiCall(const std::string& server_trip_id) {
    // A polling in progress has its trip id overwritten. Its timer and background task are
    // replaced by the next call, and both counts start again from 0.
    getTripStatus_tripId = server_trip_id;
    startGetTripStatusTimer();
    getTripStatusCount_ = 0;
    getTripStatusErrorCount_ = 0;
}

// May be called at any time: the identifier is set to the invalid value after the task has ended,
// so a second call does nothing.
void ComunicationService::endTripStatusTask() {
    if (!bgTaskTripStatus_ || *bgTaskTripStatus_ == platform::Application::invalidBackgroundTask) return;
    platform::Application::sharedApplication().endBackgroundTask(*bgTaskTripStatus_);
    bgTaskTripStatus_ = platform::Application::invalidBackgroundTask;
}

// Arms one status request for later, under a background task of its own. The timer does not
// repeat; the handling of each answer decides whether to arm another, which is how the polling
// goes on or stops.
void ComunicationService::startGetTripStatusTimer() {
    auto& application = platform::Application::sharedApplication();
    // The task of the previous arming is done with: one task per polling, never one left behind.
    endTripStatusTask();
    // The expiry handler needs the identifier, but it is handed over before beginBackgroundTask
    // has returned one. The shared cell is filled by the assignment below and read when the
    // handler runs.
    auto task = std::make_shared<platform::Application::BackgroundTaskIdentifier>(
        platform::Application::invalidBackgroundTask);
    auto alive = alive_;
    *task = application.beginBackgroundTask([this, alive, task] {
        // The task is ended even if the service is gone, since nobody else would end it then.
        if (!*alive) {
            platform::Application::sharedApplication().endBackgroundTask(*task);
            return;
        }
        guarded("background task expiry", [&] {
            // Time is up, so the pending request is cancelled before its task is given back.
            stopGetTripStatusTimer();
            debugLog("startGetTripStatusTimer",
                     "Debug - AppDelegateTranmitWorker background task " + std::to_string(*task));
            platform::Application::sharedApplication().endBackgroundTask(*task);
            debugLog("startGetTripStatusTimer",
                     "Debug -  AppDelegateTranmitWorker Background task " + std::to_string(*task) + " ended");
            bgTaskTripStatus_ = platform::Application::invalidBackgroundTask;
        });
    });
    bgTaskTripStatus_ = *task;

    // One polling chain at a time: a timer still armed from an earlier arming is replaced.
    stopGetTripStatusTimer();
    // Scheduled on the loop of the calling thread, so this has to be called from a thread whose
    // loop runs.
    getTripStatusTimer = platform::RunLoop::current().scheduleTimer(tripStatusDelay, false, [this, alive](platform::Timer&) {
        if (!*alive) return;
        guarded("trip status timer", [&] { startGetTripStatusCall(); });
    });
}

// Clears the pointer as well as stopping the timer: callSuccess takes an empty pointer to mean
// that polling has ended.
void ComunicationService::stopGetTripStatusTimer() {
    if (!getTripStatusTimer) return;
    getTripStatusTimer->invalidate();
    getTripStatusTimer.reset();
}

void ComunicationService::startGetTripStatusCall() {
    // The timer that led here has fired; dropping it leaves the pointer set only while a further
    // request is armed.
    stopGetTripStatusTimer();
    if (tools::HttpClient::transfersStopped()) return;
    auto& defaults = platform::UserDefaults::standard();
    const auto token = platform::SecureStore::sharedInstance().stringMigrating("USER_TOKEN", defaults);
    const auto base = defaults.stringForKey("BASE_URL");
    if (!token || !base) {
        // Nothing to ask with: counted like a failed request, so polling still ends.
        debugLog("startGetTripStatusCall", std::string("GET TRIP STATUS REQUEST not sent: no ") +
                                               (!token ? "user token" : "base URL"));
        statusRequestFailed();
        return;
    }
    auto request = tools::HttpRequest::make("POST", *base + "/getTripStatus");
    request.setHeader("User-Token", *token);
    request.setHeader("Content-Type", "application/json");
    // An unset trip id is sent as an empty text, and invalid UTF-8 in it is replaced instead of
    // making dump() throw.
    request.body = nlohmann::json{{"trip_id", getTripStatus_tripId.value_or("")}}.dump(
        -1, ' ', false, nlohmann::json::error_handler_t::replace);
    // Built now because the request is moved into the client below and cannot be read afterwards.
    const std::string requestLine = "GET TRIP STATUS REQUEST POST " + tools::HttpClient::loggableUrl(request.url);
    auto alive = alive_;
    tools::HttpClient::send(std::move(request), [this, alive, requestLine](const tools::HttpResponse& response) {
        if (!*alive) return;
        guarded("trip status answer", [&] {
            debugLog("startGetTripStatusCall", requestLine);
            handleStatusAnswer(response);
        });
    });
}

// Sorts the answer into one of three outcomes: not begun, readable JSON, or a failed request. The
// status code plays no part, so an error status with a JSON body still goes to callSuccess.
void ComunicationService::handleStatusAnswer(const tools::HttpResponse& response) {
    // Not begun at a stop: no failed request is counted, and polling ends with the run.
    if (response.notStarted) {
        endTripStatusTask();
        return;
    }
    const auto result = parsedBody(response);
    debugLog("startGetTripStatusCall", "GET TRIP STATUS REQUEST " + describeResponse(response));
    debugLog("startGetTripStatusCall",
             "GET TRIP STATUS REQUEST " + std::to_string(response.body ? response.body->size() : 0) + " bytes");
    debugLog("startGetTripStatusCall",
             "GET TRIP STATUS REQUEST " + (result ? "SUCCESS: " + answerSize(response) : std::string("FAILURE")));
    if (result) {
        debugLog("startGetTripStatusCall", "JSON: " + answerSize(response));
        // JSON that is no object is passed on as an empty one. For [1] the status is then empty,
        // no new timer is armed, and the polling ends.
        callSuccess(result->is_object() ? *result : nlohmann::json::object());
        return;
    }
    comunicationServiceConsole(describeResponse(response));
    statusRequestFailed();
}

// Counts a failure and arms the next request. The timer is armed before the limit is checked, and
// at the limit it is cancelled again together with its background task.
void ComunicationService::statusRequestFailed() {
    getTripStatusErrorCount_ = getTripStatusErrorCount_.value_or(0) + 1;
    debugLog("startGetTripStatusCall", "Count:" + std::to_string(*getTripStatusErrorCount_));
    startGetTripStatusTimer();
    if (*getTripStatusErrorCount_ >= tripStatusMaxErrors) {
        stopGetTripStatusTimer();
        endTripStatusTask();
    }
}

// Acts on the "status" text of the answer. UNKNOWN asks again later, VALID and INVALID end the
// polling, and a missing or different status ends it too, because no timer is armed for it.
void ComunicationService::callSuccess(const nlohmann::json& answer) {
    comunicationServiceConsole("trip status answer of " + std::to_string(answer.size()) + " members");
    std::string status;
    if (answer.is_object())
        if (auto found = answer.find("status"); found != answer.end() && found->is_string())
            status = found->get<std::string>();
    if (status == "UNKNOWN") {
        startGetTripStatusTimer();
        // Adds up over the whole polling of a trip, whereas the error count is cleared by each
        // UNKNOWN answer and so measures failures in a row.
        getTripStatusCount_ = getTripStatusCount_.value_or(0) + 1;
        debugLog("callSuccess", "Count:" + std::to_string(*getTripStatusCount_));
        getTripStatusErrorCount_ = 0;
        // At the limit the timer armed a few lines above is cancelled, which lets the last step of
        // this method end the background task.
        if (*getTripStatusCount_ >= tripStatusMaxUnknown) stopGetTripStatusTimer();
    } else if (status == "VALID" || status == "INVALID") {
        stopGetTripStatusTimer();
        // INVALID ends the polling without a notification.
        if (status == "VALID")
            platform::NotificationCenter::defaultCenter().post(RecordingService::GET_TRIP_STATUS_RECEIVED,
                                                               static_cast<const void*>(this), answer);
    }
    // Polling that ended (any status but an unknown one under the limit) holds no task.
    if (!getTripStatusTimer) endTripStatusTask();
}

// ---- Connectivity and phone-settings monitoring --------------------------------------------

void ComunicationService::postConfigurationIssue(const char* reason) {
    // Carries only the reason, not the new value, so callers have to update the state member
    // before they post.
    platform::NotificationCenter::defaultCenter().post(RecordingService::ACTION_DEVICE_CONFIGURATION_ISSUE_DETECTED,
                                                       static_cast<const void*>(this),
                                                       nlohmann::json{{RecordingService::EXTRA_REASON, reason}});
}

// Returns a shared pointer copied under the lock, so the object stays alive for the caller even if
// monitoring is started again meanwhile. It is empty before the first start.
std::shared_ptr<platform::TelephonyNetworkInfo> ComunicationService::telephony() const {
    std::lock_guard lock(monitorMutex_);
    return networkInfo_;
}

// Safe to repeat, as each part is skipped or already empty. The registrations go first, because
// one of them is tied to the address of the monitor destroyed further down.
void ComunicationService::stopMonitoring() {
    auto& center = platform::NotificationCenter::defaultCenter();
    if (reachabilityObservation_) center.removeRegistration(*reachabilityObservation_);
    if (radioObservation_) center.removeRegistration(*radioObservation_);
    reachabilityObservation_.reset();
    radioObservation_.reset();
    centralManager_.reset();
    reachability_.reset();
}

void ComunicationService::deviceNetworkMonitoring() {
    // A second start replaces the monitors; each observation stays registered once.
    stopMonitoring();
    {
        std::lock_guard lock(monitorMutex_);
        networkInfo_ = std::make_shared<platform::TelephonyNetworkInfo>();
    }
    reachability_ = platform::Reachability::forInternetConnection();
    // A notifier that does not start is only logged; the other monitors are set up all the same.
    if (!reachability_->startNotifier()) comunicationServiceConsole("------> CommunicationService unable to start the reachability notifier");

    auto alive = alive_;
    auto& center = platform::NotificationCenter::defaultCenter();
    // Bound to this monitor's address as the sender, so changes told by any other Reachability
    // object do not reach the handler.
    reachabilityObservation_ = center.addObserver(
        this, platform::Reachability::changedNotification,
        [this, alive](const platform::Notification& notification) {
            if (!*alive) return;
            guarded("reachability change", [&] { reachabilityChanged(notification); });
        },
        static_cast<const void*>(reachability_.get()));
    radioObservation_ = center.addObserver(
        this, platform::TelephonyNetworkInfo::radioAccessTechnologyDidChangeNotification,
        [this, alive](const platform::Notification&) {
            if (!*alive) return;
            guarded("radio change", [&] { radioAccessChanged(); });
        });

    platform::CentralManager::Options options;
    options.showPowerAlert = false;
    // The manager is given this service as its delegate, so stopMonitoring, which the destructor
    // calls too, has to drop it before the service goes.
    centralManager_ = std::make_unique<platform::CentralManager>(this, nullptr, options);
}

// Brings the network state up to date and, where the settings permit, queues unsent trips. The
// states are set before anything is posted or queued, because the send jobs read wifi_state.
void ComunicationService::reachabilityChanged(const platform::Notification& notification) {
    const auto* sender = std::get_if<const void*>(&notification.sender);
    const platform::Reachability* monitor = reachability_.get();
    // A change posted by a monitor that has since been replaced, or with no such sender, is
    // ignored.
    if (!monitor || !sender || *sender != static_cast<const void*>(monitor)) return;

    if (monitor->isReachable()) {
        airplane_state = false;
        postConfigurationIssue(RecordingService::REASON_AIRPLANE_MODE_STATE);
        wifi_state = monitor->isReachableViaWiFi();
        cellular_data_state = monitor->isReachableViaWWAN();
        networkEventChange();
        if (monitor->isReachableViaWiFi()) {
            queueUnsentTrips();
            wifi_state = true;
        } else {
            // With Wi-Fi only set, a job without Wi-Fi would mark its trip as failed, so no run is
            // started on a cellular connection. An unset value allows it.
            if (!ConfigurationProfile::sharedInstance().useWifiOnly.value_or(false)) queueUnsentTrips();
            wifi_state = false;
        }
    } else {
        // Both must be false before radioAccessChanged runs, since it assumes airplane mode only
        // when neither connection is up.
        wifi_state = false;
        cellular_data_state = false;
        radioAccessChanged();
    }
    // Location access is checked again at each change, reachable or not.
    gpsValueChanged();
}

// Infers airplane mode, from the radio first and the carrier second. With no radio technology, no
// Wi-Fi, no cellular data and a carrier code present the state becomes true; with the same
// readings but no carrier code it ends as false.
void ComunicationService::radioAccessChanged() {
    const auto info = telephony();
    const auto technology = info ? info->currentRadioAccessTechnology() : std::nullopt;
    if (technology) {
        airplane_state = false;
    } else {
        // If a connection is still up, the earlier value is left as it is, to be corrected only by
        // the carrier check below.
        if (!wifi_state && !cellular_data_state) airplane_state = true;
        // Without a carrier that has a network code there is no radio to have switched off.
        const auto carrier = info ? info->subscriberCellularProvider() : std::nullopt;
        if (!carrier || !carrier->mobileNetworkCode || carrier->mobileNetworkCode->empty()) airplane_state = false;
    }
    networkEventChange();
    postConfigurationIssue(RecordingService::REASON_AIRPLANE_MODE_STATE);
}

void ComunicationService::networkEventChange() {
    postConfigurationIssue(RecordingService::REASON_WIFI_STATE);
    postConfigurationIssue(RecordingService::REASON_CELLULAR_STATE);
}

// Works out whether location can be used: the service must be on and access granted, either always
// or while in use. The reason is posted every time, even if the state did not change.
void ComunicationService::gpsValueChanged() {
    using Status = platform::LocationManager::AuthorizationStatus;
    if (platform::LocationManager::locationServicesEnabled()) {
        const auto status = platform::LocationManager::authorizationStatus();
        if (status == Status::authorizedAlways || status == Status::authorizedWhenInUse) {
            comunicationServiceConsole("Access");
            gps_state = true;
        } else {
            comunicationServiceConsole("Not Accessible");
            gps_state = false;
        }
    } else {
        comunicationServiceConsole("Location services are not enabled");
        gps_state = false;
    }
    postConfigurationIssue(RecordingService::REASON_GPS_STATE);
}

namespace {
std::string yesNo(bool value) { return value ? "true" : "false"; }

std::pair<bool, bool> refreshDeniedRestricted() {
    using Refresh = platform::DeviceState::BackgroundRefreshStatus;
    auto& application = platform::Application::sharedApplication();
    const bool denied = application.backgroundRefreshStatus() == Refresh::denied;
    const bool restricted = application.backgroundRefreshStatus() == Refresh::restricted;
    return {denied, restricted};
}
}  // namespace

void ComunicationService::deviceSettingsMonitoring() {
    const auto [denied, restricted] = refreshDeniedRestricted();
    // True stands for a problem here: background refresh is denied or restricted.
    settings_state = denied || restricted;
    debugLog("deviceSettingsMonitoring", "UIBackgroundRefreshStatus.denied = " + yesNo(denied) +
                                             ", UIBackgroundRefreshStatus.restricted = " + yesNo(restricted));
}

// Asks the application afresh and leaves settings_state as it is.
bool ComunicationService::isBackgroungRefreshSettingNotFound() {
    const auto [denied, restricted] = refreshDeniedRestricted();
    debugLog("isBackgroungRefreshSettingNotFound", "UIBackgroundRefreshStatus.denied = " + yesNo(denied) +
                                                       ", UIBackgroundRefreshStatus.restricted = " + yesNo(restricted));
    return denied || restricted;
}

// Called by the central manager with its new state. Both on and off are posted under the same
// reason, so an observer has to read the state to tell them apart.
void ComunicationService::centralManagerDidUpdateState(platform::CentralManager& central) {
    switch (central.state()) {
        case platform::ManagerState::poweredOff:
            blutooth_state = false;
            postConfigurationIssue(RecordingService::REASON_BLUETOOTH_STATE);
            break;
        case platform::ManagerState::poweredOn:
            blutooth_state = true;
            postConfigurationIssue(RecordingService::REASON_BLUETOOTH_STATE);
            break;
        // States other than on and off leave the last known value in place and post nothing.
        default:
            debugLog("centralManagerDidUpdateState", "unable to check bluetooth state");
            break;
    }
}

}  // namespace telemetry
