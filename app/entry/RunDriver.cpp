#include "app/entry/RunDriver.h"

#include <algorithm>
#include <chrono>

#include <fmt/format.h>

#include "app/entry/CommandInput.h"
#include "app/entry/Outbox.h"
#include "app/entry/RunProgress.h"
#include "platform/application/Application.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/RunLoop.h"
#include "platform/location/GpxReplay.h"
#include "tethering/service/TetheringService.h"
#include "tools/database/Database.h"
#include "tools/transmission/HttpClient.h"

namespace app {

namespace {
// Seconds of clock time between two readings of the stores while waiting for them.
constexpr double outboxCheckInterval = 1.0;
// Real-time waits while nothing can move: they only bound how long a wait lasts.
constexpr std::chrono::milliseconds workerWait{10};
constexpr std::chrono::milliseconds inputWait{100};
constexpr std::chrono::milliseconds realClockWait{50};
}  // namespace

RunDriver::RunDriver(Sources sources, RunProgress* progress) : sources_(std::move(sources)), progress_(progress) {}

void RunDriver::stopStarting() {
    // A block waiting for a store another program holds must not hold the stop up.
    tools::Database::endBusyWaitsBy(std::chrono::steady_clock::now() + terminationWait);
    // Each answer would start the next upload: what is not under way now waits for a later run,
    // and termination waits only for what is.
    tools::HttpClient::stopStartingTransfers();
    // Nor does a scan, a connection or a tag session: what the tag has not had acknowledged stays on it.
    tethering::TetheringService::stopStartingTagLinks();
}

void RunDriver::stop() {
    stopStarting();
    stopRequested_ = true;
    if (sources_.input) sources_.input->stop();
    // Ends a turn that drains a backlog of blocks, and wakes a loop that waits for one.
    auto& loop = platform::RunLoop::main();
    loop.interrupt();
    loop.post([] {});
}

void RunDriver::terminate() {
    const auto ends = std::chrono::steady_clock::now() + terminationWait;
    tools::Database::endBusyWaitsBy(ends);
    platform::Application::sharedApplication().terminate();
    awaitTermination(ends);
}

bool RunDriver::awaitTermination(std::chrono::steady_clock::time_point deadline, const std::function<std::size_t()>& inFlight) {
    auto& loop = platform::RunLoop::main();
    const auto workers = [&] { return inFlight ? inFlight() : platform::DispatchQueue::blocksInFlight(); };
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // A worker posts its answer before it stops counting: read in this order, no answer that
    // arrived is left unrun.
    if (loop.runUntil([&] { return workers() == 0 && loop.blocksWaiting() == 0; }, std::max(left, std::chrono::milliseconds(0))))
        return true;
    // Termination's own writes may have waited out the whole time for a store another program
    // holds: what arrived meanwhile still runs, once (its writes, past the deadline, wait no more).
    loop.runBlocksWaiting();
    return false;
}

bool RunDriver::settle(const std::function<bool()>& until) {
    auto& loop = platform::RunLoop::main();
    for (;;) {
        if (stopRequested_) return false;
        if (loop.runPending()) continue;
        if (!until || until()) return true;
        loop.waitForBlocks(inputWait);
    }
}

RunDriver::Outcome RunDriver::run() {
    auto& loop = platform::RunLoop::main();
    startClock_ = platform::Clock::nowSeconds();
    startReal_ = std::chrono::steady_clock::now();
    for (;;) {
        if (stopRequested_) return Outcome::stopped;
        if (progress_) progress_->update();
        if (realWaitOver()) {
            describeLeft();
            outcome_ = Outcome::gaveUp;
            return outcome_;
        }
        // Read before the loop's own blocks: a worker posts its answer before it stops counting.
        if (platform::DispatchQueue::blocksInFlight() > 0) {
            if (!loop.runPending()) loop.waitForBlocks(workerWait);
            continue;
        }
        if (loop.runPending()) continue;
        if (!idle(loop)) return outcome_;
    }
}

bool RunDriver::realWaitOver() {
    const bool inputOpen = sources_.input && !sources_.input->ended();
    const bool replayLeft = sources_.replay && !sources_.replay->isFinished();
    const std::size_t lines = sources_.input ? sources_.input->linesDelivered() : 0;
    const auto now = std::chrono::steady_clock::now();
    if (inputOpen || replayLeft || lines != linesSeenReal_ || !realSettleSince_) realSettleSince_ = now;
    linesSeenReal_ = lines;
    return !inputOpen && !replayLeft && now - *realSettleSince_ > sources_.realSettleLimit;
}

void RunDriver::describeLeft() {
    if (sources_.tagDone && !sources_.tagDone()) {
        leftOver_ = "the scripted tag has not given its whole log";
        return;
    }
    if (sources_.webUIServed && !sources_.webUIServed()) {
        leftOver_ = "the web UI has not had its addresses";
        return;
    }
    if (!settleSince_) settleSince_ = platform::Clock::shared().forwardSeconds();
    lastOutboxCheck_.reset();
    if (outboxEmpty()) leftOver_ = "work on a worker queue that never ended";
}

bool RunDriver::outboxEmpty() {
    const double now = platform::Clock::shared().forwardSeconds();
    if (lastOutboxCheck_ && now - *lastOutboxCheck_ < outboxCheckInterval) return outboxWasEmpty_;
    lastOutboxCheck_ = now;
    // What is due before the run stops waiting still counts: a retry a minute away is waited for.
    const double horizon = platform::Clock::nowSeconds() + (*settleSince_ + settleLimit - now);
    const auto pending = Outbox::pending(horizon * 1000.0);
    outboxWasEmpty_ = pending.total() == 0;
    if (!outboxWasEmpty_)
        leftOver_ = fmt::format("{} trips, {} encrypted records, {} debug-info records and {} tag rows not sent", pending.trips,
                                pending.records, pending.debugInfos, pending.tagRows);
    return outboxWasEmpty_;
}

bool RunDriver::idle(platform::RunLoop& loop) {
    auto& clock = platform::Clock::shared();
    const double now = clock.forwardSeconds();
    const bool inputOpen = sources_.input && !sources_.input->ended();
    const bool replayLeft = sources_.replay && !sources_.replay->isFinished();
    const std::size_t lines = sources_.input ? sources_.input->linesDelivered() : 0;
    // The wait for the tag and the outbox counts from the last fix or command.
    if (!settleSince_ || replayLeft || lines != linesSeen_) settleSince_ = now;
    linesSeen_ = lines;

    bool pendingLeft = false;
    if (!replayLeft) {
        const bool tagLeft = sources_.tagDone && !sources_.tagDone();
        if (tagLeft) leftOver_ = "the scripted tag has not given its whole log";
        const bool webUIOwed = sources_.webUIServed && !sources_.webUIServed();
        if (webUIOwed && !tagLeft) leftOver_ = "the web UI has not had its addresses";
        pendingLeft = tagLeft || webUIOwed || !outboxEmpty();
        // Read afresh before ending: the cached reading may be a second old.
        if (!inputOpen && !pendingLeft && lastOutboxCheck_ && *lastOutboxCheck_ != now) {
            lastOutboxCheck_.reset();
            pendingLeft = !outboxEmpty();
        }
        if (!inputOpen && !pendingLeft) {
            outcome_ = Outcome::finished;
            return false;
        }
    }
    const bool settledOut = now - *settleSince_ > settleLimit;
    if (!inputOpen && !replayLeft && settledOut) {
        outcome_ = Outcome::gaveUp;
        return false;
    }
    if (!clock.isManual()) {
        auto wait = realClockWait;
        if (const auto next = loop.nextFireDate())
            wait = std::min(wait, std::chrono::milliseconds(static_cast<long>(std::max(0.0, *next - clock.seconds()) * 1000.0)));
        loop.waitForBlocks(wait);
        return true;
    }
    const bool wantsTime = replayLeft || (pendingLeft && !settledOut);
    if (!wantsTime) {
        // Only the command input is left: time stands still until a line comes.
        loop.waitForBlocks(inputWait);
        return true;
    }
    std::optional<double> next = loop.nextFireDate();
    if (replayLeft) {
        if (const auto fix = sources_.replay->nextDueTime()) next = next ? std::min(*next, *fix) : *fix;
    }
    if (!next) {
        // Nothing is scheduled that could bring what the run waits for: time runs out for it.
        next = clock.seconds() + (*settleSince_ + settleLimit - now) + 1.0;
    }
    if (sources_.pace) {
        const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - startReal_).count();
        const double paced = startClock_ + *sources_.pace * elapsed;
        if (*next > paced) {
            // Not yet: real time has to catch up with the next date first.
            const double wait = std::min((*next - paced) / *sources_.pace, 0.05);
            loop.waitForBlocks(std::chrono::milliseconds(static_cast<long>(wait * 1000.0) + 1));
            return true;
        }
    }
    loop.advance(std::max(0.0, *next - clock.seconds()));
    return true;
}

}  // namespace app
