#pragma once
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/RunLoop.h"
#include "platform/network/Reachability.h"
#include "tools/transmission/HttpRequest.h"

namespace platform {
struct Notification;
}
namespace tools {
class AcceptedMarks;
}

namespace tethering {

// Uploads the stored tag log rows (J6Data) to the collector: each row becomes one JSON POST, the
// requests gather until `interval` seconds after the last one was queued, then go out one after
// the other on a background worker, each retried at once up to `retryCountIfFailed` times. The
// stored sightings are only listed. The queue, the index and the timer are shared between the
// main thread and the workers, so they are guarded; the timer always lives on the main loop.
class ComunicationService : public std::enable_shared_from_this<ComunicationService> {
public:
    // Tag rows the collector accepted whose row could not be removed yet: never sent again, their
    // removal tried again by the first queueing of a later process.
    static constexpr const char* acceptedJ6DataKey = "J6DATA_ACCEPTED_NOT_REMOVED";

    static std::shared_ptr<ComunicationService> sharedInstance();
    static const tools::AcceptedMarks& acceptedJ6Data();
    static void resetForTests();
    virtual ~ComunicationService();
    ComunicationService(const ComunicationService&) = delete;
    ComunicationService& operator=(const ComunicationService&) = delete;

    // Stored properties, in declaration order.
    bool sendInProgress = false;
    int64_t seq = 0;
    std::unique_ptr<platform::Reachability> reachability;
    // The sighting collector; nothing sends there.
    std::string DEVICE_DETECTION_URL() const;
    platform::DispatchQueue J6_TransmitQueue{"com.halvorn.j6.data.transmit"};
    platform::DispatchQueue DeviceData_TransmitQueue{"com.halvorn.device.data.transmit"};
    // The facade's collector when this object was made.
    std::optional<std::string> collectorURL;
    double interval = 5.0;  // seconds from the last queued request to the flush
    int retryCountIfFailed = 10;

    // Copies of the guarded state, for inspection.
    std::map<std::string, std::string> J6_TransmitIndex() const;
    std::map<std::string, std::string> DeviceData_TransmitIndex() const;
    std::vector<tools::HttpRequest> serverData() const;
    std::vector<tools::HttpRequest> tempServerData() const;
    std::shared_ptr<platform::Timer> timer() const;

    // Builds the request of one J6Data row and queues it for the next flush. Any thread.
    virtual void sendJ6(const std::string& id);
    // Flush: the waiting requests become the batch and the send loop starts. Main thread.
    virtual void timerDidFire();
    // Runs the send loop over the current batch on a background worker.
    virtual void startWebserviceCalls();
    // Sends one request and waits for the answer; true when it was delivered (200 to 299).
    virtual bool callServerWithSync(const tools::HttpRequest& request);
    virtual void sendDeviceDetectionData(const std::string& id);
    virtual void onJ6TransmissionSuccess(const std::string& id, const std::string& uid);
    virtual void onDeviceDataTransmissionSuccess(const std::string& id, const std::string& uid);
    virtual void onTransmissionFailure(const std::string& id, const std::string& uid, const std::string& reason);
    virtual void onFailureChangeFlag(const std::string& id);
    virtual void queueUnsentJ6Data();
    virtual void queueUnsentDeviceData();
    virtual void deviceNetworkMonitoring();
    // The JSON object in the text, or nothing.
    virtual std::optional<nlohmann::json> toDictionnary(const std::string& json);
    virtual std::string toJson(const nlohmann::json& object);

protected:
    ComunicationService();

private:
    void reachabilityChanged(const platform::Notification& note);
    // Cancels the flush timer and arms a new one, on the main loop.
    void armTimer();
    // Posts on the main loop, where the observers live.
    void post(const std::string& name, nlohmann::json userInfo);
    // Runs one batch on the calling worker. A row stays in J6_TransmitIndex until its last
    // attempt has ended.
    void sendBatch(const std::vector<tools::HttpRequest>& batch);
    // The row id ("seq") and tag ("UID") a request carries; "0" for what it lacks.
    static std::pair<std::string, std::string> rowOf(const tools::HttpRequest& request);
    // Whether an accepted row is gone (removed now, or not there); a failure is reported once.
    bool removeAcceptedJ6Row(const std::string& id);

    mutable std::mutex mutex_;
    std::map<std::string, std::string> j6TransmitIndex_;
    std::map<std::string, std::string> deviceDataTransmitIndex_;
    std::vector<tools::HttpRequest> serverData_;
    std::vector<tools::HttpRequest> tempServerData_;
    std::shared_ptr<platform::Timer> timer_;
    bool acceptedRemovalsRetried_ = false;
    std::set<std::string> removalReported_;
};

}  // namespace tethering
