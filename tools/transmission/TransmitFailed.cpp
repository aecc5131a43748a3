#include "tools/transmission/TransmitFailed.h"

#include <algorithm>
#include <mutex>

#include "platform/foundation/Clock.h"
#include "platform/foundation/Configuration.h"
#include "platform/foundation/Console.h"
#include "platform/foundation/DateFormatter.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/testing/TestEnvironment.h"
#include "tools/debuginfo/DebugInfoResendQueue.h"
#include "tools/entities/EncryptedEntityResendQueue.h"
#include "tools/extensions/NumberText.h"
#include "tools/realm/RealmDatabaseManager.h"
#include "tools/transmission/HttpClient.h"
#include "tools/transmission/NetworkRequests.h"
#include "tools/vocabulary/ToolsExceptions.h"

namespace tools {

namespace {

std::mutex makersMutex;
TransmitFailed::DebugInfoQueueMaker debugInfoMaker;              // guarded by makersMutex
TransmitFailed::EncryptedEntityQueueMaker encryptedEntityMaker;  // guarded by makersMutex

std::mutex transmitFailedMutex;

std::shared_ptr<TransmitFailed>& instance() {  // guarded by transmitFailedMutex
    static std::shared_ptr<TransmitFailed> shared;
    return shared;
}

const bool transmitFailedResetRegistered = [] {
    platform::SingletonResets::add("tools.TransmitFailed", [] { TransmitFailed::resetForTests(); });
    return true;
}();

std::shared_ptr<platform::ConsoleLogger> transmitFailedLog() { return platform::Console::logger("Tools"); }

std::string stageText() {
    try {
        return platform::Configuration::shared().stage();
    } catch (const std::exception&) {
        return "unknown";
    }
}

}  // namespace

void TransmitFailed::setDebugInfoQueueMaker(DebugInfoQueueMaker maker) {
    std::lock_guard lock(makersMutex);
    debugInfoMaker = std::move(maker);
}

void TransmitFailed::setEncryptedEntityQueueMaker(EncryptedEntityQueueMaker maker) {
    std::lock_guard lock(makersMutex);
    encryptedEntityMaker = std::move(maker);
}

TransmitFailed& TransmitFailed::sharedInstance() {
    std::lock_guard lock(transmitFailedMutex);
    auto& shared = instance();
    if (!shared) shared.reset(new TransmitFailed());
    return *shared;
}

void TransmitFailed::resetForTests() {
    std::shared_ptr<TransmitFailed> gone;
    {
        std::lock_guard lock(transmitFailedMutex);
        gone.swap(instance());
    }
}

TransmitFailed::~TransmitFailed() {
    // The timer must not outlive the loop it calls.
    if (timer_) timer_->invalidate();
}

void TransmitFailed::onMain(std::function<void(TransmitFailed&)> work) {
    if (platform::RunLoop::isMainThread()) {
        work(*this);
        return;
    }
    platform::RunLoop::main().post([weak = weak_from_this(), work = std::move(work)] {
        if (auto self = weak.lock()) work(*self);
    });
}

TransmitFailed::TransmitFailed() { makeDebugInfoQueue(); }

void TransmitFailed::makeDebugInfoQueue() {
    DebugInfoQueueMaker maker;
    {
        std::lock_guard lock(makersMutex);
        maker = debugInfoMaker;
    }
    if (!maker) maker = DebugInfoResendQueue::make;
    remakeDebugInfoQueue_ = false;
    std::optional<std::string> url;
    try {
        url = platform::UserDefaults::standard().stringForKey("debugInfoUrl");
        if (!url) {
            transmitFailedLog()->info("{}", "-----> Error Tools global ENVIRONMENT variable must be set.");
            transmitFailedLog()->info("{}", "-----> Tools ENVIRONMENT is nil.");
        } else {
            transmitFailedLog()->info("{}", "-----> Tools ENVIRONMENT is " + stageText() + ". DebugInfo URL is " +
                                  HttpClient::loggableUrl(*url));
        }
        // Without a URL the maker refuses, as the transmitter does, and the side stays without controller.
        if (maker) debugInfoController_ = maker(url);
    } catch (...) {
        transmitFailedLog()->info("{}", "Failed to initialize with error " + ToolsExceptions::describe(std::current_exception()) + ".");
        // With its address, the queue failed on the store (another program holding it): it is
        // made again at the next round rather than left out for the rest of the run.
        remakeDebugInfoQueue_ = url.has_value();
    }
}

void TransmitFailed::start() {
    const uint64_t ticket = ++tickets_;
    onMain([ticket](TransmitFailed& self) { self.startTimer(ticket); });
}

void TransmitFailed::startTimer(uint64_t ticket) {
    if (isVoid(ticket)) return;
    isExistFailedDebugInfos_ = true;
    isExistFailedEncryptedEntities_ = true;
    isTimerStarted_ = true;
    transmitFailedLog()->info("{}", "------> Starting timer....");
    // A second start replaces the timer: two would send every failed record twice per period.
    if (timer_) timer_->invalidate();
    timer_ = platform::RunLoop::main().scheduleTimer(checkEveryMinute, true, [weak = weak_from_this()](platform::Timer&) {
        if (auto loop = weak.lock()) loop->attemptToSendFailedTransmissions();
    });
}

bool TransmitFailed::isVoid(uint64_t ticket) const { return ticket < stoppedAt_.load(); }

void TransmitFailed::stop() {
    // Marked at the call, whichever thread it comes from: a start asked for before it and still
    // on its way to the main loop must not start the loop after this stop.
    const uint64_t ticket = ++tickets_;
    for (uint64_t seen = stoppedAt_.load(); seen < ticket && !stoppedAt_.compare_exchange_weak(seen, ticket);) {
    }
    onMain([](TransmitFailed& self) {
        if (self.timer_) self.timer_->invalidate();
        self.timer_.reset();
        self.isTimerStarted_ = false;
    });
}

void TransmitFailed::startForDebugInfo() {
    const uint64_t ticket = ++tickets_;
    onMain([ticket](TransmitFailed& self) {
        if (!self.isTimerStarted_) self.startTimer(ticket);
    });
}

void TransmitFailed::startForEncryptedEntity(const std::optional<std::string>& withUrl,
                                             const std::optional<std::string>& andAppToken) {
    if (!withUrl) {
        transmitFailedLog()->info("{}", "url cannot be nil.");
        return;
    }
    if (!andAppToken) {
        transmitFailedLog()->info("{}", "appToken cannot be nil.");
        return;
    }
    EncryptedEntityQueueMaker maker;
    {
        std::lock_guard lock(makersMutex);
        maker = encryptedEntityMaker;
    }
    if (!maker) maker = EncryptedEntityResendQueue::make;
    const uint64_t ticket = ++tickets_;
    onMain([maker, withUrl, andAppToken, ticket](TransmitFailed& self) {
        try {
            self.encryptedEntityTransmitter_ = maker(withUrl, andAppToken);
        } catch (...) {
            transmitFailedLog()->info("{}", "Failed to start re-transmiting failed transmissions with error " +
                                  ToolsExceptions::describe(std::current_exception()) + ".");
            return;
        }
        if (!self.isTimerStarted_ && !self.isVoid(ticket)) {
            transmitFailedLog()->info("{}", "------> Calling start timer....");
            self.startTimer(ticket);
        }
    });
}

void TransmitFailed::doWeStop() {
    if (!platform::RunLoop::isMainThread()) return onMain([](TransmitFailed& self) { self.doWeStop(); });
    transmitFailedLog()->info("{}", "------> DO WE STOP?");
    if (!isExistFailedDebugInfos_ && !isExistFailedEncryptedEntities_) stop();
}

void TransmitFailed::attemptToSendFailedTransmissions() {
    if (!platform::RunLoop::isMainThread()) return onMain([](TransmitFailed& self) { self.attemptToSendFailedTransmissions(); });
    if (HttpClient::transfersStopped()) return;
    transmitFailedLog()->info("{}", "------> TransmitFailed loop run at " +
                          platform::DateFormatter("yyyy-MM-dd HH:mm:ss Z", platform::DateFormatter::Zone::utc)
                              .string(platform::Clock::nowSeconds()));
    sendFailedDebugInfoTransmissions();
    if (encryptedEntityTransmitter_)
        sendFailedEncryptedEntityTransmissions();
    else
        isExistFailedEncryptedEntities_ = false;
}

void TransmitFailed::sendFailedDebugInfoTransmissions() {
    if (!platform::RunLoop::isMainThread()) return onMain([](TransmitFailed& self) { self.sendFailedDebugInfoTransmissions(); });
    // Without a controller the records are still listed from the store, but none is sent.
    struct StoreLister : ResendQueue {
        std::optional<std::vector<Entry>> failedEntries() override {
            return RealmDatabaseManager::getAllFailedTransmittedDebugInfos([](const RealmDebugInfo& row) {
                return Entry{std::to_string(row.id), row.attempts, row.nextAttempt, nullptr};
            });
        }
    };
    if (!debugInfoController_ && remakeDebugInfoQueue_) makeDebugInfoQueue();
    resend(debugInfoController_ ? debugInfoController_ : std::make_shared<StoreLister>(), "DebugInfo", isExistFailedDebugInfos_);
}

void TransmitFailed::sendFailedEncryptedEntityTransmissions() {
    if (!platform::RunLoop::isMainThread()) return onMain([](TransmitFailed& self) { self.sendFailedEncryptedEntityTransmissions(); });
    if (encryptedEntityTransmitter_) resend(encryptedEntityTransmitter_, "EncryptedEntity", isExistFailedEncryptedEntities_);
}

void TransmitFailed::resend(const std::shared_ptr<ResendQueue>& queue, const std::string& kind, bool& flag) {
    // The round before is still waiting for an answer: it goes on by itself.
    if (roundsUnderWay_.count(kind) != 0) return;
    // After a round that met no answer, none before the unanswered record's next attempt.
    const auto hold = holds_.find(kind);
    if (hold != holds_.end() && platform::Clock::nowMillis() < hold->second.until) return;
    try {
        auto entries = queue->failedEntries();
        if (!entries) {
            flag = false;
            doWeStop();
            return;
        }
        // That record goes first: while the host stays silent, the queue follows its retry rule.
        if (hold != holds_.end())
            std::stable_partition(entries->begin(), entries->end(),
                                  [&](const ResendQueue::Entry& entry) { return entry.id == hold->second.record; });
        transmitFailedLog()->info("{}", "------> " + kind + " " + std::to_string(entries->size()) + " failed transmissions detected ");
        auto round = std::make_shared<Round>();
        round->queue = queue;
        round->kind = kind;
        roundsUnderWay_.insert(kind);
        goOn(round, *entries);
    } catch (...) {
        roundsUnderWay_.erase(kind);
        transmitFailedLog()->info("{}", "Failed to re-transmit a failed transmission  with error " + ToolsExceptions::describe(std::current_exception()) +
                              ".");
    }
}

void TransmitFailed::goOn(const std::shared_ptr<Round>& round, const std::vector<ResendQueue::Entry>& entries) {
    for (const auto& entry : entries) {
        // From a stop on nothing more is sent: what is left keeps its state for a later run.
        if (HttpClient::transfersStopped()) break;
        if (!round->tried.insert(entry.id).second) continue;
        transmitFailedLog()->info("{}", "------> " + round->kind + " re-send attempt for id " + entry.id + " attempt " +
                                            std::to_string(entry.attempts) + " and nextAttempt " + entry.nextAttempt);
        if (!entry.transmit) continue;
        round->last = entry.id;
        // A record that is not due is answered before transmit returns: the round goes on at once.
        auto returned = std::make_shared<bool>(false);
        auto answeredAtOnce = std::make_shared<bool>(false);
        // A record that cannot be sent must not hold back the ones behind it for good.
        try {
            entry.transmit([weak = weak_from_this(), round, returned, answeredAtOnce](int code, const std::string& message) {
                transmitFailedLog()->info("{}", "TransmitFailed transmission result " + std::to_string(code) + " with message " + message);
                if (!*returned) {
                    *answeredAtOnce = true;
                    return;
                }
                auto self = weak.lock();
                if (!self) return;
                // A stop kept it from beginning: it holds nothing back, and the round is over.
                if (code == NetworkRequests::notStartedCode) return self->endRound(*round, false);
                // No HTTP answer: a silent host would cost every record behind this one a
                // time-out. They wait for a later round.
                if (code == 0) return self->endRound(*round, true);
                self->holds_.erase(round->kind);
                self->goOnAfterAnswer(round);
            });
        } catch (...) {
            transmitFailedLog()->info("{}", "Failed to re-transmit a failed transmission  with error " +
                                                ToolsExceptions::describe(std::current_exception()) + ".");
            *answeredAtOnce = true;
        }
        *returned = true;
        // One send at a time: its answer takes the round on.
        if (!*answeredAtOnce) return;
    }
    endRound(*round, false);
}

void TransmitFailed::goOnAfterAnswer(const std::shared_ptr<Round>& round) {
    // Listed afresh: a record sent meanwhile by another way is no longer failed.
    try {
        if (auto entries = round->queue->failedEntries()) return goOn(round, *entries);
    } catch (...) {
        transmitFailedLog()->info("{}", "Failed to re-transmit a failed transmission  with error " +
                                            ToolsExceptions::describe(std::current_exception()) + ".");
    }
    endRound(*round, false);
}

void TransmitFailed::endRound(const Round& round, bool unanswered) {
    roundsUnderWay_.erase(round.kind);
    if (!unanswered) return;
    holds_.erase(round.kind);
    // The unanswered record's next attempt, as its retry rule has just set it; a record given up
    // (no longer failed) holds nothing.
    try {
        if (auto entries = round.queue->failedEntries())
            for (const auto& entry : *entries)
                if (entry.id == round.last)
                    if (const auto next = NumberText::parse(entry.nextAttempt)) holds_[round.kind] = Hold{entry.id, *next};
    } catch (...) {
        transmitFailedLog()->info("{}", "Failed to re-transmit a failed transmission  with error " +
                                            ToolsExceptions::describe(std::current_exception()) + ".");
    }
}

}  // namespace tools
