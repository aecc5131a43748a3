#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "app/debuginfo/DebugInfoManagerInterface.h"
#include "tools/debuginfo/DebugInfo.h"
#include "tools/debuginfo/DebugInfoController.h"
#include "tools/debuginfo/DebugInfoTransmitter.h"
#include "tools/vocabulary/TrueFalseNa.h"

namespace platform {
struct Notification;
class Timer;
}

namespace app {

// The one coordinator of debug-info records. It observes a fixed list of notifications of the
// libraries and the shell, builds a record for each, takes the shell's named events, stores every
// record it completes and sends the stored ones one at a time to the debug-info endpoint. It also
// keeps a snapshot of the settings and the device state.
//
// Everything it stores or sends happens on the main run loop: a notification is copied where it
// is posted and handled at the loop's next turn, and a call from another thread hops there too.
// That keeps the record store on one thread and the bursts of per-chunk notifications of a log
// download out of the tag session's own path.
class DebugInfoManager : public DebugInfoManagerInterface, public std::enable_shared_from_this<DebugInfoManager> {
public:
    using Content = tools::DebugInfo::Content;
    using TrueFalseNa = tools::TrueFalseNa;
    // A status code and a message, as the transmitter answers.
    using Completion = std::function<void(int64_t statusCode, const std::string& message)>;

    // What a record of an observed name is labelled with.
    struct Source {
        std::string type;  // the type code as text, a raw value of DebugInfoTypes
        std::string name;  // the source word
    };

    // The process's coordinator, made (and installed as the shell's coordinator) on first use.
    static std::shared_ptr<DebugInfoManager> sharedInstance();
    static void resetForTests();
    ~DebugInfoManager() override;
    DebugInfoManager(const DebugInfoManager&) = delete;
    DebugInfoManager& operator=(const DebugInfoManager&) = delete;

    // Every name it observes, in the order of subscription.
    static const std::vector<std::string>& observedNotifications();

    std::shared_ptr<tools::DebugInfoController> controller() const;
    void setController(std::shared_ptr<tools::DebugInfoController> value);
    std::shared_ptr<tools::DebugInfoTransmitter> transmitter() const;
    void setTransmitter(std::shared_ptr<tools::DebugInfoTransmitter> value);
    // Observed name to its labels; the names without an entry fall back to "UNDEFINED".
    const std::map<std::string, Source>& debugInfoNotifications() const { return debugInfoNotifications_; }
    Content globalDebugInfoContent() const;
    // The debug-info endpoint; nothing when the configuration has none.
    const std::optional<std::string>& url() const { return url_; }

    void notificationsSubsriptions();
    void addNotificationToObserve(const std::string& notificationRawValue);

    // Whether the controller can send records; throws PellicorExceptions when it cannot tell.
    bool isReady() const;
    // Writes the 47 entries of the settings and device snapshot into the global content.
    void captureGlobalContent();

    // Stores the record through the controller and answers its id; the controller's failures
    // pass unchanged, and without a controller it fails as the controller would.
    int64_t save(const std::shared_ptr<tools::DebugInfo>& thisDebugInfo);
    // Throws PellicorExceptions DebugInfoManager.
    std::shared_ptr<tools::DebugInfo> getDebugInfo(std::optional<int64_t> withId);
    // Throws ToolsExceptions DebugInfoController, or the readiness check's error.
    void update(std::optional<int64_t> thisRecordId, const std::shared_ptr<tools::DebugInfo>& withThisDebugInfo);
    std::shared_ptr<tools::DebugInfo> getNextDebugInfoToTransmit();
    void clearDb();
    // False, and the completion never called, without a controller or a "local" record.
    bool transmitNextDebugInfo(Completion completion);

    // Completes the record of an event (built here unless given) with the caller's content,
    // stores it and starts a send run. The stored id, or nothing when it was not stored (or the
    // call came from another thread and was handed to the main loop). Never throws.
    std::optional<int64_t> saveAndSend(const std::string& forEvent, std::shared_ptr<tools::DebugInfo> thisDebugInfo,
                                       const std::optional<Content>& thisContent) override;
    // One run: the oldest "local" record to the transmitter, its answer back into its status. An
    // accepted record is removed (marked accepted and passed over from then on, in this process
    // and later ones, when the store refuses); a refused or unanswered one is marked failed through its retry
    // rule, which leaves it to the resend loop. Either way the run then takes the next "local"
    // record, one at a time, until none is left; a run asked for meanwhile is that same run. A
    // record that is not due, or a mark that cannot be stored, ends the run. Never throws.
    void sendNextDebugInfo();
    // The launch pass: the records an earlier process left "local" or failed, oldest first, one at
    // a time. Its first call in a process hands the failed ones back to "local" and removes the
    // rows of records accepted earlier that the store kept.
    void sendStoredDebugInfos() override;
    // The send run's status handler: the record id is every digit of the message joined, the
    // status what is left once that id is taken out; the status code plays no part. The change
    // goes to the controller; a message that gives no id or no status changes nothing.
    void onTransmissionAnswer(int64_t statusCode, const std::string& message);
    // How that handler reads an answer's message: nothing when its digits give no id.
    struct Answer {
        int64_t id;
        std::string status;
    };
    static std::optional<Answer> readAnswer(const std::string& message);

    std::optional<std::string> getUId() const;
    std::string getUserId() const;
    static std::string getEvent(const std::string& forNotification);
    // The observers' callback: copies the name and the user info for the main loop.
    void observeNotification(const platform::Notification& notification);
    std::shared_ptr<tools::DebugInfo> createDebugInfo(const std::string& forNotification);

private:
    DebugInfoManager();

    // The controller, made again when an earlier attempt met the store unusable; nothing without
    // an address.
    std::shared_ptr<tools::DebugInfoController> usableController();
    void handleNotification(const std::string& name, const nlohmann::json& userInfo);
    // The run's own answer for `record`: it knows which record a failure belongs to.
    void onSendRunAnswer(const std::shared_ptr<tools::DebugInfo>& record, int64_t statusCode);
    // The endpoint accepted the run's record: its row goes, or, when the store refuses, the record
    // is marked accepted so that no send takes it again.
    void onRecordAccepted(const std::shared_ptr<tools::DebugInfo>& record);
    // The oldest "local" record no endpoint has accepted yet.
    std::shared_ptr<tools::DebugInfo> nextRecordOfRun(tools::DebugInfoController& current);
    void giveEarlierFailuresTheirNextChance();
    // `advanced`: the answered record is no longer "local" or is marked accepted, so the next run
    // cannot meet it again.
    void endSendRun(bool advanced);
    // A record whose failure could not be marked stays "local": a run starts again after one
    // period of the resend loop to take it.
    void retakeLater();
    // A run ended on a send without an HTTP answer: the next one waits (see heldBy_).
    void holdSendRuns(const tools::DebugInfo& failed);
    // Whether the record that holds the runs still waits for its next attempt; when it does, the
    // hold is looked at again once that attempt has had time to be made.
    bool stillHeld();

    std::optional<std::string> url_;
    // Why the controller could not be made last (the store could not be used); main loop only.
    std::string storeError_;
    // The controller could not be made for want of its store: the next use makes it again.
    std::atomic<bool> remakeController_{false};
    std::map<std::string, Source> debugInfoNotifications_;

    mutable std::mutex mutex_;  // guards the three below
    std::shared_ptr<tools::DebugInfoController> controller_;
    std::shared_ptr<tools::DebugInfoTransmitter> transmitter_;
    Content globalDebugInfoContent_;

    // A send run is under way; main loop only.
    bool sending_ = false;
    // After a send that met no HTTP answer (a silent host, a refused or reset connection) no run
    // starts while that record waits for its next attempt under the retry rule, which the resend
    // loop makes: runs start again once it has been answered. Main loop only.
    std::optional<int64_t> heldBy_;
    std::shared_ptr<platform::Timer> holdTimer_;
    std::shared_ptr<platform::Timer> retakeTimer_;
    // The launch pass has taken the failed records left by an earlier process.
    bool storedTaken_ = false;
    // The launch pass has tried again to remove the accepted records an earlier process left.
    bool acceptedRemovalsRetried_ = false;
    // Marks of the records this process's runs had accepted whose rows stayed; main loop only.
    std::unordered_set<std::string> acceptedUnremoved_;
};

}  // namespace app
