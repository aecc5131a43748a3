/*
 * Turns stored rows into JSON POST requests, sends them in timed batches and settles each row by
 * the answer. queueUnsentJ6Data picks the rows, sendJ6 claims an id and builds its request,
 * armTimer restarts the flush delay, and timerDidFire passes the gathered requests through
 * startWebserviceCalls to sendBatch on a worker. callServerWithSync removes a delivered row or
 * flags a failed one, and a success starts another queueing pass, as does the network becoming
 * reachable. The index, the request lists and the timer are guarded by mutex_, which is not
 * recursive, so methods that lock it themselves are called with it released.
 */
#include "tethering/api/ComunicationService.h"

#include "platform/foundation/Configuration.h"
#include "platform/foundation/Console.h"
#include "platform/foundation/JsonReader.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/testing/TestEnvironment.h"
#include "tethering/api/Intents.h"
#include "tethering/model/DeviceDetectionData.h"
#include "tethering/model/J6Data.h"
#include "tethering/service/LogHandOff.h"
#include "tethering/service/TetheringService.h"
#include "tools/database/Database.h"
#include "tools/defaults/AcceptedMarks.h"
#include "tools/transmission/HttpClient.h"

namespace tethering {

namespace {

void comunicationServiceConsole(const std::string& line) { platform::Console::logger("Tethering")->info("{}", line); }

// A reason is shown to observers: printable ASCII only, and not the whole of a long answer.
constexpr std::size_t maxReasonChars = 512;

std::string reasonText(const std::optional<std::string>& body) {
    std::string text;
    for (char c : body.value_or("")) {
        if (text.size() == maxReasonChars) break;
        const auto u = static_cast<unsigned char>(c);
        text += (u >= 0x20 && u < 0x7F) || c == '\n' || c == '\t' ? c : '?';
    }
    return text;
}

// Guards only the instance pointer below; the state inside the object has its own mutex_.
std::mutex comunicationServiceMutex;
std::shared_ptr<ComunicationService> comunicationServiceInstance;
// Registered during static initialisation; the bool exists only so that there is something to
// initialise.
const bool comunicationServiceResetRegistered = [] {
    platform::SingletonResets::add("tethering.ComunicationService", [] { ComunicationService::resetForTests(); });
    return true;
}();

}  // namespace

std::shared_ptr<ComunicationService> ComunicationService::sharedInstance() {
    (void)comunicationServiceResetRegistered;
    std::shared_ptr<ComunicationService> made;
    {
        std::lock_guard lock(comunicationServiceMutex);
        if (comunicationServiceInstance) return comunicationServiceInstance;
        // The constructor runs with the instance lock held, so nothing it reaches may call
        // sharedInstance(). Ownership goes to a shared_ptr at once because armTimer and the other
        // asynchronous paths depend on weak_from_this().
        made.reset(new ComunicationService());
        comunicationServiceInstance = made;
    }
    // Whatever waits is queued at once; outside the lock, since queueing reaches the instance.
    made->queueUnsentJ6Data();
    made->queueUnsentDeviceData();
    return made;
}

// Detaches the instance under the lock and quiets it outside. A worker may still hold a reference,
// so the observer and the timer are removed here and not left to the destructor. `gone` is
// declared outside the block so that it outlives the guard on its own mutex_.
void ComunicationService::resetForTests() {
    std::shared_ptr<ComunicationService> gone;
    {
        std::lock_guard lock(comunicationServiceMutex);
        gone = std::move(comunicationServiceInstance);
    }
    if (gone) {
        platform::NotificationCenter::defaultCenter().removeObserver(gone.get());
        std::lock_guard lock(gone->mutex_);
        if (gone->timer_) gone->timer_->invalidate();
    }
}

ComunicationService::ComunicationService() : collectorURL(TetheringService::sharedInstance().collector) {}

// The notification center knows this object by its bare address, so the registration must end with
// it. No lock is needed for timer_: the last owner is gone, and the callbacks hold weak pointers
// that no longer resolve.
ComunicationService::~ComunicationService() {
    platform::NotificationCenter::defaultCenter().removeObserver(this);
    if (timer_) timer_->invalidate();
}

// Reads the configuration at each call, unlike collectorURL, which is fixed at construction. With
// no host configured, only the path is returned.
std::string ComunicationService::DEVICE_DETECTION_URL() const {
    return platform::Configuration::shared().optionalString("hosts.integrationCollector").value_or("") +
           "/1.0/vehicle_detection";
}

std::map<std::string, std::string> ComunicationService::J6_TransmitIndex() const {
    std::lock_guard lock(mutex_);
    return j6TransmitIndex_;
}

std::map<std::string, std::string> ComunicationService::DeviceData_TransmitIndex() const {
    std::lock_guard lock(mutex_);
    return deviceDataTransmitIndex_;
}

std::vector<tools::HttpRequest> ComunicationService::serverData() const {
    std::lock_guard lock(mutex_);
    return serverData_;
}

std::vector<tools::HttpRequest> ComunicationService::tempServerData() const {
    std::lock_guard lock(mutex_);
    return tempServerData_;
}

std::shared_ptr<platform::Timer> ComunicationService::timer() const {
    std::lock_guard lock(mutex_);
    return timer_;
}

const tools::AcceptedMarks& ComunicationService::acceptedJ6Data() {
    // A function-local static: built once, on first use, and shared by later instances too, so it
    // outlives resetForTests().
    static const tools::AcceptedMarks accepted{acceptedJ6DataKey, "tethering_j6_data"};
    return accepted;
}

// A failed remove still counts as gone when the row can no longer be found, so only a row that is
// really left in the store gives false.
bool ComunicationService::removeAcceptedJ6Row(const std::string& id) {
    // A row id is a random id, never given twice: it is the mark itself.
    if (DeviceRecord::remove(id, J6Data::recordClass()) || !J6Data::find<J6Data>(id)) return true;
    bool first = false;
    {
        std::lock_guard lock(mutex_);
        // insert() reports true only for an id not seen before, which limits the message to one
        // per id and object however often the removal is retried.
        first = removalReported_.insert(id).second;
    }
    if (first) comunicationServiceConsole("J6 Data " + id + " was accepted by the collector but could not be removed from the store");
    return false;
}

void ComunicationService::queueUnsentJ6Data() {
    bool retry = false;
    {
        std::lock_guard lock(mutex_);
        // The flag is read and set in one locked step before the work starts, so two passes
        // running at once do not both retry the removals.
        retry = !acceptedRemovalsRetried_;
        acceptedRemovalsRetried_ = true;
    }
    if (retry) {
        // Once per process, before the first pass: rows an earlier run could not remove. A pass a
        // stop cut short is taken up again by the next one.
        const bool finished =
            acceptedJ6Data().retryRemovals([this](const std::string& id) { return removeAcceptedJ6Row(id); }).finished;
        if (!finished) {
            std::lock_guard lock(mutex_);
            acceptedRemovalsRetried_ = false;
        }
    }
    const auto rows = J6Data::nextToTransmit();
    if (!rows || rows->empty()) return;
    // Read once for the whole pass; sendJ6 checks the marks again, since a worker can have a row
    // accepted while this loop runs.
    const auto accepted = acceptedJ6Data().set();
    for (const auto& row : *rows) {
        if (accepted.count(row.id()) != 0) continue;
        bool queued;
        {
            // The lock covers just the lookup, because sendJ6 takes the same mutex. The answer may
            // be out of date by then, but sendJ6 decides for good with its own emplace.
            std::lock_guard lock(mutex_);
            queued = j6TransmitIndex_.count(row.id()) != 0;
        }
        if (queued) {
            comunicationServiceConsole(row.id() + " is already in queue.");
            continue;
        }
        sendJ6(row.id());
        comunicationServiceConsole("[COM] J6 Data " + row.id() + " queued for delivery...\n");
    }
}

void ComunicationService::sendJ6(const std::string& id) {
    // The collector has it already; only its row is left.
    if (acceptedJ6Data().contains(id)) return;
    {
        std::lock_guard lock(mutex_);
        // Queued or in flight already (the first use of the uploader queues every stored row):
        // a second request would deliver the row twice.
        if (!j6TransmitIndex_.emplace(id, "Q").second) {
            comunicationServiceConsole(id + " is already in queue.");
            return;
        }
    }
    comunicationServiceConsole("About to enter async");
    const auto row = J6Data::find<J6Data>(id);
    if (!row) {
        comunicationServiceConsole("Data nil in SendJ6");
        return;
    }
    comunicationServiceConsole("About to enter while");
    // rowOf reads "seq" and "UID" back from the request body to learn which row an answer belongs
    // to, so these two keys must stay in step with it. The timestamp travels as a string holding
    // its JSON text.
    const nlohmann::json metadata = {{"seq", row->id()},
                                     {"UID", row->UID},
                                     {"fetch_user_id", row->fetch_user_id},
                                     {"version", row->version},
                                     {"fetch_timestamp", nlohmann::json(row->fetch_timestamp).dump()}};
    comunicationServiceConsole("[COM] Going to send J6 data " + id);
    comunicationServiceConsole("J6 COLLECTOR URL " + (collectorURL ? tools::HttpClient::loggableUrl(*collectorURL) : std::string("nil")));
    // Only https leaves the device (plain http to loopback); the row stays as it is, to be offered
    // again by the next trigger.
    std::string why;
    // With no URL the check stops before isPermitted, so `why` is filled only for a URL that was
    // refused.
    if (!collectorURL || !tools::HttpClient::isPermitted(*collectorURL, &why)) {
        comunicationServiceConsole("J6 collector URL refused: " + (collectorURL ? why : std::string("none set")));
        std::lock_guard lock(mutex_);
        j6TransmitIndex_.erase(id);
        return;
    }
    // An absent packet text reads as no JSON: the row is held back like one with broken text.
    const auto dataPacket = toDictionnary(row->raw.value_or(""));
    if (!dataPacket) {
        // The id stays in j6TransmitIndex_, and that is what holds the row back: later passes of
        // this object take it as queued. The refused URL above releases its id instead.
        comunicationServiceConsole("About to return");
        return;
    }
    const nlohmann::json body = {
        {"metadata", metadata}, {"data_packet", *dataPacket}, {"raw_frame", row->frame.value_or("")}};
    auto request = tools::HttpRequest::make("POST", *collectorURL);
    request.headers.emplace_back("Content-Type", "application/json");
    request.headers.emplace_back("Accept", "application/json");
    // Stored text may hold bytes that are not valid UTF-8. By default dump() would throw on them;
    // this handler writes the replacement character instead.
    request.body = body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    comunicationServiceConsole("Calls made from outside to server ");
    {
        std::lock_guard lock(mutex_);
        serverData_.push_back(std::move(request));
    }
    // Called after the request is in the list, so that the flush finds it, and after the lock is
    // released, since arming on the main thread locks mutex_ at once.
    armTimer();
}

// Each request restarts the delay: with an interval of 5, rows queued at 0, 2 and 4 seconds go out
// together at about 9.
void ComunicationService::armTimer() {
    // The flush timer lives on the main loop whoever queues, so it fires `interval` seconds after
    // the last request even when a worker queued it.
    std::weak_ptr<ComunicationService> weak = weak_from_this();
    const auto arm = [weak] {
        const auto self = weak.lock();
        if (!self) return;
        // The callback holds a weak pointer, so a pending timer neither keeps the object alive nor
        // touches it after its end.
        auto fresh = platform::RunLoop::main().scheduleTimer(self->interval, false, [weak](platform::Timer&) {
            if (const auto me = weak.lock()) me->timerDidFire();
        });
        std::shared_ptr<platform::Timer> old;
        {
            std::lock_guard lock(self->mutex_);
            // Only the swap needs the lock. Arming and firing both happen on the main thread, so
            // the old timer cannot fire between the scheduling of the new one and its own
            // cancelling.
            old = std::exchange(self->timer_, fresh);
        }
        if (old) old->invalidate();
    };
    if (platform::RunLoop::isMainThread())
        arm();
    else
        platform::RunLoop::main().post(arm);
}

void ComunicationService::timerDidFire() {
    comunicationServiceConsole("This is a simple function beeing called without a parameter passed");
    {
        std::lock_guard lock(mutex_);
        if (timer_) timer_->invalidate();
        if (serverData_.empty()) return;
        // Replaces the list of the previous batch; a loop still working on that one has its own
        // copy.
        tempServerData_ = std::move(serverData_);
        // A moved-from vector is valid but its content is unspecified, so it is emptied explicitly
        // before new requests are added.
        serverData_.clear();
    }
    startWebserviceCalls();
}

void ComunicationService::startWebserviceCalls() {
    std::vector<tools::HttpRequest> batch = tempServerData();  // the loop keeps its own batch
    std::weak_ptr<ComunicationService> weak = weak_from_this();
    platform::DispatchQueue::global().async([weak, batch = std::move(batch)] {
        // The strong pointer keeps the object alive for the whole batch. If the object is gone
        // before the worker starts, nothing is sent and the rows remain stored.
        if (const auto self = weak.lock()) self->sendBatch(batch);
    });
}

void ComunicationService::sendBatch(const std::vector<tools::HttpRequest>& batch) {
    comunicationServiceConsole("This is run on the background queue");
    for (const auto& request : batch) {
        // From a stop on no row is sent: those left stay stored, for a later run.
        if (tools::HttpClient::transfersStopped()) break;
        if (callServerWithSync(request)) {
            comunicationServiceConsole("responseCount sent to server");
        } else {
            comunicationServiceConsole("responseCount Not to server");
            // With retryCountIfFailed at 10 a request gets up to 11 attempts, the first one and n
            // = 0 to 9, with no pause added between them. The stop is checked before each retry.
            for (int n = 0; n < retryCountIfFailed && !tools::HttpClient::transfersStopped(); ++n) {
                comunicationServiceConsole("Trying to send if failed to server:" + std::to_string(n));
                if (callServerWithSync(request)) {
                    comunicationServiceConsole("Sent to server on after :" + std::to_string(n) + " times");
                    break;
                }
            }
        }
        // The row was in flight through every attempt: a trigger meanwhile (the network coming
        // back, another row's success) must not queue it a second time.
        const std::string id = rowOf(request).first;
        std::lock_guard lock(mutex_);
        // Releases the claim made in sendJ6, after success and failure alike. From here a later
        // pass may queue a failed row again if the store still offers it; an accepted row that
        // could not be removed is kept out by its mark.
        j6TransmitIndex_.erase(id);
    }
    platform::RunLoop::main().post([] { comunicationServiceConsole("This is run on the main queue, after the previous code in outer block"); });
}

// Unreadable JSON becomes a discarded value, which is not an object, so both parts stay "0". The
// parts are judged separately: metadata of {"seq": "a1", "UID": 7} gives "a1" and "0", because the
// tag is not a string.
std::pair<std::string, std::string> ComunicationService::rowOf(const tools::HttpRequest& request) {
    std::pair<std::string, std::string> row{"0", "0"};
    const auto body = platform::JsonReader::read(request.body).value.value_or(nlohmann::json::value_t::discarded);
    if (!body.is_object() || !body.contains("metadata") || !body["metadata"].is_object()) return row;
    const auto& metadata = body["metadata"];
    if (metadata.contains("seq") && metadata["seq"].is_string()) row.first = metadata["seq"].get<std::string>();
    if (metadata.contains("UID") && metadata["UID"].is_string()) row.second = metadata["UID"].get<std::string>();
    return row;
}

bool ComunicationService::callServerWithSync(const tools::HttpRequest& request) {
    const auto body = platform::JsonReader::read(request.body).value.value_or(nlohmann::json::value_t::discarded);
    const bool parsed = body.is_object() && body.contains("metadata") && body["metadata"].is_object();
    const auto [id, uid] = rowOf(request);
    std::optional<tools::HttpResponse> response;
    // A body without a metadata object is not sent; the empty response then takes the failure path
    // below.
    if (parsed) response = tools::HttpClient::perform(request);
    // A stop kept it from beginning: the row stays as it was, no failure and no retry.
    if (response && response->notStarted) {
        comunicationServiceConsole(response->error);
        return false;
    }
    // No answer arrived, so the row is flagged but observers are not notified; that happens only
    // when the collector answered with a status outside 200 to 299.
    if (!response || !response->received) {
        comunicationServiceConsole(response ? response->error : std::string("request body is not JSON"));
        comunicationServiceConsole("error on operation");
        onFailureChangeFlag(id);
        return false;
    }
    const std::string reason = reasonText(response->body);
    if (response->statusCode >= 200 && response->statusCode <= 299) {
        onJ6TransmissionSuccess(id, uid);
        return true;
    }
    if (response->statusCode == 503) {
        // A 503 with the body "busy" is announced twice, first as "503_busy" and then as plain
        // "busy". Every other failing status gives just the plain reason.
        onTransmissionFailure(id, uid, "503_" + reason);
        onTransmissionFailure(id, uid, reason);
    } else {
        onTransmissionFailure(id, uid, reason);
    }
    return false;
}

void ComunicationService::onJ6TransmissionSuccess(const std::string& id, const std::string& uid) {
    // Left stored and unmarked, the row would go again with every later batch.
    const auto lossesBefore = tools::Database::lossesOnThisThread();
    // The loss count is taken before the removal and compared after it, so add() learns whether it
    // changed during this very removal.
    if (!removeAcceptedJ6Row(id)) acceptedJ6Data().add(id, tools::Database::lossesOnThisThread() != lossesBefore);
    post(Intents::ACTION_DEVICE_DATA_TX, {{"uuid", uid}, {"id", id}});
    comunicationServiceConsole("Sent J6Data" + id + "\n");
    // Must follow the removal or the mark, so that this pass does not offer the delivered row
    // again. Its id is also still in the index, as sendBatch releases it only later. Rows found
    // now wait for the next flush and do not join the running batch.
    queueUnsentJ6Data();
}

void ComunicationService::onDeviceDataTransmissionSuccess(const std::string& id, const std::string& uid) {
    (void)uid;
    (void)DeviceRecord::remove(id, DeviceDetectionData::recordClass());
    // Runs after the removal so that the pass reads the store without the row that was just
    // delivered.
    queueUnsentDeviceData();
}

void ComunicationService::onTransmissionFailure(const std::string& id, const std::string& uid, const std::string& reason) {
    // Flagged before the notification is posted, so observers that read the store find the failure
    // already recorded. Their "uuid" is the tag's UID, not the row id.
    onFailureChangeFlag(id);
    post(Intents::ACTION_DEVICE_DATA_TX_FAILED, {{"uuid", uid}, {"reason", reason}});
}

void ComunicationService::onFailureChangeFlag(const std::string& id) { J6Data::markAsFailed(id); }

// Nothing is added to deviceDataTransmitIndex_ here, and sendDeviceDetectionData only writes to
// the console, so the same sightings are listed again at each call while they stay stored.
void ComunicationService::queueUnsentDeviceData() {
    const auto rows = DeviceDetectionData::nextToTransmit();
    if (!rows || rows->empty()) return;
    for (const auto& row : *rows) {
        {
            std::lock_guard lock(mutex_);
            if (deviceDataTransmitIndex_.count(row.id()) != 0) continue;
        }
        sendDeviceDetectionData(row.id());
        comunicationServiceConsole("[COM] Device Data " + row.id() + " queued for delivery...\n");
    }
}

void ComunicationService::sendDeviceDetectionData(const std::string& id) { comunicationServiceConsole("DEVICE DATA ID " + id); }

void ComunicationService::deviceNetworkMonitoring() {
    reachability = platform::Reachability::forInternetConnection();
    if (!reachability->startNotifier()) comunicationServiceConsole("Reachability notifier could not be started");
    // Drops the registration of an earlier call, which was tied to the monitor just replaced.
    // Calling this method again therefore leaves one observer, not two.
    platform::NotificationCenter::defaultCenter().removeObserver(this, platform::Reachability::changedNotification);
    std::weak_ptr<ComunicationService> weak = weak_from_this();
    platform::NotificationCenter::defaultCenter().addObserver(
        this, platform::Reachability::changedNotification,
        [weak](const platform::Notification& note) {
            if (const auto self = weak.lock()) self->reachabilityChanged(note);
        },
        static_cast<const void*>(reachability.get()));
}

void ComunicationService::reachabilityChanged(const platform::Notification& note) {
    (void)note;  // registered for this monitor only
    comunicationServiceConsole("Reachability change");
    // Losing the connection also arrives here and starts nothing; only a reachable network sets
    // off the two passes.
    if (!reachability || !reachability->isReachable()) return;
    queueUnsentJ6Data();
    queueUnsentDeviceData();
}

std::optional<nlohmann::json> ComunicationService::toDictionnary(const std::string& json) {
    return LogHandOff::toDictionnary(json);
}

std::string ComunicationService::toJson(const nlohmann::json& object) {
    return object.dump(4, ' ', true, nlohmann::json::error_handler_t::replace);
}

void ComunicationService::post(const std::string& name, nlohmann::json userInfo) {
    // Captured as a plain address that only identifies the sender: the object may have ended by
    // the time the main loop runs the block, so the block must not use it as an object.
    const void* sender = this;
    platform::RunLoop::main().post([name, userInfo = std::move(userInfo), sender] {
        platform::NotificationCenter::defaultCenter().post(name, sender, userInfo);
    });
}

}  // namespace tethering
