#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/foundation/RunLoop.h"
#include "tools/transmission/ResendQueue.h"

namespace tools {

// The resend loop of the two upload queues: once started it wakes every 5 seconds, sends every
// record whose last upload failed again through its queue, one at a time (an encrypted record
// whose send never began, left "local", too), and stops itself after a pass that finds no such
// record of either kind. A send that meets no HTTP answer ends its
// round, and that queue's next round waits for that record's next attempt and begins with it, so
// that a silent host costs the queue one time-out per attempt of one record, not one per record.
// Failures are reported as console lines only.
//
// The queues plug in through makers: the debug-info queue (DebugInfoResendQueue unless another
// maker is set) is made at creation with the "debugInfoUrl" setting, the encrypted-record queue
// (EncryptedEntityResendQueue unless another maker is set) by startForEncryptedEntity. A maker
// throws ToolsExceptions as the queue's transmitter and controller do for absent values. A
// debug-info queue that failed with its address set (the store could not be used) is made again
// at the next round.
//
// The loop lives on the main run loop, whichever thread starts or stops it: a call from another
// thread is carried over to the main loop, so the timer, the flags and the queues (with their
// records and sends in flight) are only ever touched there. There is at most one timer.
class TransmitFailed : public std::enable_shared_from_this<TransmitFailed> {
public:
    using DebugInfoQueueMaker = std::function<std::shared_ptr<ResendQueue>(const std::optional<std::string>& url)>;
    using EncryptedEntityQueueMaker = std::function<std::shared_ptr<ResendQueue>(
        const std::optional<std::string>& url, const std::optional<std::string>& appToken)>;

    static void setDebugInfoQueueMaker(DebugInfoQueueMaker maker);
    static void setEncryptedEntityQueueMaker(EncryptedEntityQueueMaker maker);

    static TransmitFailed& sharedInstance();
    // Drops the instance, whose timer goes with it; the next sharedInstance() makes a new one.
    static void resetForTests();
    ~TransmitFailed();
    TransmitFailed(const TransmitFailed&) = delete;
    TransmitFailed& operator=(const TransmitFailed&) = delete;

    void start();
    void stop();
    void startForDebugInfo();
    // Also when an encrypted record's send could not begin (its status change refused): the loop
    // runs again, with a queue for this endpoint, to take it.
    void startForEncryptedEntity(const std::optional<std::string>& withUrl, const std::optional<std::string>& andAppToken);
    void doWeStop();
    void attemptToSendFailedTransmissions();
    void sendFailedDebugInfoTransmissions();
    void sendFailedEncryptedEntityTransmissions();

    double checkEveryMinute = 5.0;  // seconds, despite the name
    bool isExistFailedDebugInfos() const { return isExistFailedDebugInfos_; }
    bool isExistFailedEncryptedEntities() const { return isExistFailedEncryptedEntities_; }
    bool isTimerStarted() const { return isTimerStarted_; }
    bool hasDebugInfoController() const { return debugInfoController_ != nullptr; }
    // Whether this run sends each kind again: the timer runs and the kind has its queue. Main thread.
    bool resendsEncryptedEntities() const { return isTimerStarted_ && encryptedEntityTransmitter_ != nullptr; }
    bool resendsDebugInfos() const { return isTimerStarted_ && debugInfoController_ != nullptr; }

private:
    TransmitFailed();
    // The debug-info queue from the "debugInfoUrl" setting and the maker.
    void makeDebugInfoQueue();
    // Runs `work` now on the main thread, else at the main loop's next turn while this instance lives.
    void onMain(std::function<void(TransmitFailed&)> work);
    // Starts the timer unless a stop was asked for after the start with this ticket.
    void startTimer(uint64_t ticket);
    bool isVoid(uint64_t ticket) const;
    // One round of a queue's failed records, sent one at a time: a send that meets no HTTP answer
    // ends the round, so that a silent host costs it one time-out, not one per record.
    struct Round {
        std::shared_ptr<ResendQueue> queue;
        std::string kind;
        std::set<std::string> tried;
        std::string last;  // the record sent last
    };
    void resend(const std::shared_ptr<ResendQueue>& queue, const std::string& kind, bool& flag);
    void goOn(const std::shared_ptr<Round>& round, const std::vector<ResendQueue::Entry>& entries);
    void goOnAfterAnswer(const std::shared_ptr<Round>& round);
    // `unanswered`: the round ended at a send that met no HTTP answer.
    void endRound(const Round& round, bool unanswered);
    struct Hold {
        std::string record;  // the record that met no answer
        double until = 0;    // its next attempt, milliseconds on the process clock
    };

    std::shared_ptr<platform::Timer> timer_;
    std::shared_ptr<ResendQueue> debugInfoController_;
    std::shared_ptr<ResendQueue> encryptedEntityTransmitter_;
    bool isExistFailedDebugInfos_ = true;
    bool isExistFailedEncryptedEntities_ = true;
    bool isTimerStarted_ = false;
    // The debug-info queue could not be made for another reason than a missing address.
    bool remakeDebugInfoQueue_ = false;
    // Kinds whose round waits for an answer; main loop only.
    std::set<std::string> roundsUnderWay_;
    // Kinds whose rounds wait after meeting no answer; main loop only.
    std::map<std::string, Hold> holds_;
    // Every start and stop takes a ticket when it is asked for; stoppedAt_ is the last stop's.
    std::atomic<uint64_t> tickets_{0};
    std::atomic<uint64_t> stoppedAt_{0};
};

}  // namespace tools
