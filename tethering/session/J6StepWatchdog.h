#pragma once
#include <cstdint>
#include <memory>
#include <vector>

namespace platform {
class Timer;
}

namespace tethering {

class J6Service;

// Guards the access and configuration road of one session. Each step the session sends waits
// `answerTimeout` seconds for the tag's answer; unanswered, it is sent again, at most
// `maxResends` times, and then the link is dropped, so that the facade scans and connects again.
// Steps are numbered in road order and only move forward: a late or repeated answer that would
// send an earlier step sends nothing. Main thread only.
class J6StepWatchdog {
public:
    static constexpr double answerTimeout = 10.0;  // seconds
    static constexpr int maxResends = 3;

    // What the session sends, in road order.
    static constexpr int accessRequest = 0;
    static constexpr int challengeResponse = 1;
    static constexpr int versionRequest = 2;
    static constexpr int areaLogRequest = 13;
    // The step of the write of parameter `id` (3 to 12); -1 for a parameter outside the road.
    static int parameterWrite(uint16_t id);

    J6StepWatchdog() = default;
    ~J6StepWatchdog();
    J6StepWatchdog(const J6StepWatchdog&) = delete;
    J6StepWatchdog& operator=(const J6StepWatchdog&) = delete;

    // Whether the session may send `step`: not behind the step already reached.
    bool allows(int step) const { return step >= current_; }
    // The session sent `step` as `frame`: its answer is waited for.
    void sent(J6Service& session, int step, std::vector<uint8_t> frame);
    // The tag answered `step`: no more waiting, when it is the step waited for.
    void answered(int step);
    // The application asks for access again: the road starts over.
    void restart();
    // No more waiting (the link is gone).
    void stop();

    // The step reached (-1 before the first) and how often it was sent again.
    int current() const { return current_; }
    int resends() const { return resends_; }

private:
    void arm(J6Service& session);
    void expired(J6Service& session);

    int current_ = -1;
    int resends_ = 0;
    std::vector<uint8_t> frame_;
    std::shared_ptr<platform::Timer> timer_;
};

}  // namespace tethering
