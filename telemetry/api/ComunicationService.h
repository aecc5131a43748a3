#pragma once
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "platform/bluetooth/CentralManager.h"
#include "platform/foundation/NotificationCenter.h"
#include "tools/transmission/HttpRequest.h"

namespace platform {
class DispatchQueue;
class Reachability;
class TelephonyNetworkInfo;
class Timer;
}  // namespace platform

namespace tools {
struct HttpResponse;
}  // namespace tools

namespace telemetry {

class Trip;

// The phone-sensor side's link to the programme's back end: uploads each stopped trip to the
// collector as one multipart form on its own serial queue, deletes it after success, polls the
// trip-status service for the uploaded trip, re-sends stored trips and keeps the connectivity and
// phone-settings flags. The recording service owns the instance that uploads; the shared
// instance only keeps the GPS and background-refresh flags.
class ComunicationService : public platform::CentralManagerDelegate {
public:
    static constexpr const char* transmitQueueLabel = "com.halvorn.trip.data.transmit";
    static constexpr int transmitAttempts = 5;
    static constexpr double tripStatusDelay = 5.0;  // seconds between status requests
    static constexpr int tripStatusMaxUnknown = 20;
    static constexpr int tripStatusMaxErrors = 5;

    // The shared instance, made on first use.
    static ComunicationService& sharedInstance();

    // The form a send job posts for `trip`, built once for all its attempts: every row of the trip
    // read, encoded and compressed once. None when the trip cannot be encoded or a row cannot be
    // read: never a form that leaves out rows. A trip without its stop event gets one dated now.
    using UploadForm = std::vector<tools::HttpRequest::FormField>;
    // `unreadable`, when given, gets the store's error when a row could not be read.
    static std::optional<UploadForm> uploadForm(const Trip& trip, const std::string& lastLatitude,
                                                const std::string& lastLongitude, std::string* unreadable = nullptr);

    ComunicationService();
    // Ends the send job in flight (its answer is then dropped), disarms the polling timer and stops
    // monitoring. Destroy it on the main thread.
    ~ComunicationService() override;
    ComunicationService(const ComunicationService&) = delete;
    ComunicationService& operator=(const ComunicationService&) = delete;

    // Flags: each a single Boolean written whole; any thread reads the value written last.
    std::atomic<bool> sendInProgress{false};
    std::atomic<bool> wifi_state{false};
    std::atomic<bool> airplane_state{false};
    std::atomic<bool> blutooth_state{false};
    std::atomic<bool> settings_state{false};
    std::atomic<bool> cellular_data_state{false};

    // Trip-status polling, main thread only.
    std::shared_ptr<platform::Timer> getTripStatusTimer;
    std::optional<std::string> getTripStatus_tripId;

    std::atomic<bool> gps_state{true};

    platform::DispatchQueue& TransmitQueue() { return *transmitQueue_; }
    // Trip ids queued or under way on this instance; every value is "Q".
    std::map<std::string, std::string> TransmitIndex() const;
    void setTransmitIndex(std::map<std::string, std::string> index);

    // Queues the upload of the stored trip `tripId` and returns at once; declined while a trip is
    // being recorded.
    virtual void send(const std::string& tripId);

    // Outcome of an upload, on the main thread.
    virtual void onTransmissionSuccess(const std::string& tripId, const std::string& server_trip_id);
    virtual void onTransmissionFailure(const std::string& tripId, const std::string& reason);
    // Hands every stored trip that is not already queued to send().
    virtual void queueUnsentTrips();

    // Trip-status polling, on the main thread.
    virtual void initiateGetTripAnalysisWebApiCall(const std::string& server_trip_id);
    virtual void startGetTripStatusTimer();
    virtual void stopGetTripStatusTimer();
    virtual void startGetTripStatusCall();
    virtual void callSuccess(const nlohmann::json& answer);

    // Connectivity and phone-settings monitoring. Each evaluation of a network, radio, Bluetooth
    // or GPS condition posts the configuration-issue notification naming it.
    virtual void deviceNetworkMonitoring();
    virtual void reachabilityChanged(const platform::Notification& notification);
    // Runs on the thread that reports the radio change.
    virtual void radioAccessChanged();
    virtual void networkEventChange();
    virtual void gpsValueChanged();
    virtual void deviceSettingsMonitoring();
    virtual bool isBackgroungRefreshSettingNotFound();
    void centralManagerDidUpdateState(platform::CentralManager& central) override;

private:
    struct SendJob;
    struct Upload;

    void runSendJob(const Upload& upload);
    // Posts one attempt with the job's form (none: the trip could not be encoded, the attempt
    // fails); a handler on the main loop releases the job afterwards.
    void attempt(const Trip& trip, const Upload& upload, const std::optional<UploadForm>& form,
                 const std::shared_ptr<SendJob>& job);
    void handleAnswer(const std::string& tripId, SendJob& job, const tools::HttpResponse& response);
    // The last attempt failed: the failure is reported once, with this console line and reason.
    void reportLastFailure(const std::string& tripId, const std::string& consoleLine, const std::string& reason);
    void removeFromIndex(const std::string& tripId);
    // Removes a trip the collector accepted; a row that stays is marked so that it is never sent
    // again, and the failure is reported once.
    void removeAcceptedTrip(const std::string& tripId);
    // Whether the accepted trip's row is gone (removed now, or not there); a failure is reported
    // once per trip.
    bool removeAcceptedRow(const std::string& tripId);
    void handleStatusAnswer(const tools::HttpResponse& response);
    void statusRequestFailed();
    // Ends the background task of the latest arming, if it is still open.
    void endTripStatusTask();
    void postConfigurationIssue(const char* reason);
    void stopMonitoring();
    std::shared_ptr<platform::TelephonyNetworkInfo> telephony() const;

    std::unique_ptr<platform::DispatchQueue> transmitQueue_;
    mutable std::mutex indexMutex_;
    std::map<std::string, std::string> transmitIndex_;

    // Main thread: the removals left by an earlier process were tried; trips whose failed removal
    // was reported.
    bool acceptedRemovalsRetried_ = false;
    std::set<std::string> removalReported_;
    // Trips whose rows could not be read, told once each.
    std::set<std::string> unreadableReported_;

    std::optional<int64_t> bgTaskTripStatus_;
    std::optional<int> getTripStatusCount_;
    std::optional<int> getTripStatusErrorCount_;

    // Monitors, made by deviceNetworkMonitoring() on the main thread; the radio handler reads the
    // telephony object from its own thread.
    std::unique_ptr<platform::Reachability> reachability_;
    std::unique_ptr<platform::CentralManager> centralManager_;
    mutable std::mutex monitorMutex_;
    std::shared_ptr<platform::TelephonyNetworkInfo> networkInfo_;
    std::optional<platform::NotificationCenter::Registration> reachabilityObservation_;
    std::optional<platform::NotificationCenter::Registration> radioObservation_;

    // False once destruction began: answers and timers that arrive later touch nothing.
    std::shared_ptr<std::atomic<bool>> alive_ = std::make_shared<std::atomic<bool>>(true);
    std::mutex jobMutex_;
    std::shared_ptr<SendJob> runningJob_;
};

}  // namespace telemetry
