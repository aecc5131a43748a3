/*
 * Waits for the answer to one configuration step at a time and repeats its frame when none comes.
 * sent records step and frame and arms a one-shot timer, answered stops it, and expired resends up
 * to maxResends times before dropping the link. The recorded step never falls until restart.
 */
#include "tethering/session/J6StepWatchdog.h"

#include <algorithm>
#include <array>
#include <exception>
#include <string>

#include "platform/foundation/Console.h"
#include "platform/foundation/RunLoop.h"
#include "tethering/service/TetheringService.h"
#include "tethering/session/J6Service.h"

namespace tethering {

namespace {

void j6StepWatchdogConsole(const std::string& line) { platform::Console::logger("Tethering")->info("{}", line); }

// The parameters the configuration writes, in the order it writes them.
constexpr std::array<uint16_t, 10> j6StepWatchdogRoadParameters = {3, 4, 5, 7, 16, 17, 21, 23, 26, 27};

}  // namespace

int J6StepWatchdog::parameterWrite(uint16_t id) {
    const auto* at = std::find(j6StepWatchdogRoadParameters.begin(), j6StepWatchdogRoadParameters.end(), id);
    if (at == j6StepWatchdogRoadParameters.end()) return -1;
    // Counts from the place in the list: 7 is fourth, so it becomes versionRequest + 4.
    return versionRequest + 1 + static_cast<int>(at - j6StepWatchdogRoadParameters.begin());
}

J6StepWatchdog::~J6StepWatchdog() { stop(); }

void J6StepWatchdog::sent(J6Service& session, int step, std::vector<uint8_t> frame) {
    if (step < current_) return;
    // Sending the same step again keeps its resend count; only a later step starts afresh.
    if (step > current_) resends_ = 0;
    current_ = step;
    frame_ = std::move(frame);
    arm(session);
}

void J6StepWatchdog::answered(int step) {
    // An answer to another step leaves the running timer alone.
    if (step != current_ || !timer_) return;
    timer_->invalidate();
    timer_.reset();
}

void J6StepWatchdog::restart() {
    stop();
    current_ = -1;
    resends_ = 0;
}

void J6StepWatchdog::stop() {
    if (timer_) timer_->invalidate();
    timer_.reset();
}

void J6StepWatchdog::arm(J6Service& session) {
    stop();
    // Weak, so a pending timer does not keep the session alive; the locked pointer holds it while
    // expired runs.
    std::weak_ptr<J6Service> weak = session.weak_from_this();
    timer_ = platform::RunLoop::main().scheduleTimer(answerTimeout, false, [this, weak](platform::Timer&) {
        // The watchdog lives in the session: alive while the session is.
        const auto self = weak.lock();
        if (!self) return;
        try {
            expired(*self);
        } catch (const std::exception& e) {
            j6StepWatchdogConsole(std::string("Configuration step watchdog failed: ") + e.what());
        }
    });
}

void J6StepWatchdog::expired(J6Service& session) {
    timer_.reset();
    if (!session.mIsConnected) return;  // the link is gone: nothing to send it on
    if (resends_ < maxResends) {
        ++resends_;
        j6StepWatchdogConsole("No answer to configuration step " + std::to_string(current_) + ": sent again (" +
                              std::to_string(resends_) + ")");
        // Uses the stored frame, since a later packet may have cleared session.buffer.
        session.WriteToJ6(frame_);
        arm(session);
        return;
    }
    // Reached at expiry number maxResends + 1: with two resends allowed, after three writes.
    j6StepWatchdogConsole("No answer to configuration step " + std::to_string(current_) + ": link dropped");
    TetheringService::sharedInstance().cancelConnection(session.connectingPeripheral);
}

}  // namespace tethering
