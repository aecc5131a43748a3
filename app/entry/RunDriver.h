#pragma once
#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>

namespace platform {
class GpxReplay;
class RunLoop;
}  // namespace platform

namespace app {

class CommandInput;
class RunProgress;

// Runs the main loop for a run of the application until the run is over: the command input has
// ended, the replay (if any) has finished, the scripted tag (if any) has given its log, and what
// the run recorded has been sent or has failed for now (Outbox). Only then, or when asked to stop.
//
// On the manual clock time moves only when the loop is idle (no block to run, nothing on a worker
// queue): the clock then jumps to the next fix or the next due timer, whichever comes first, so a
// replay runs as fast as the loop allows while network answers keep their real time. With a pace
// of N the jump waits until the run's start plus N times the real time elapsed has reached that
// date, so the run takes the same steps at every pace. When nothing but the command input is left
// to wait for, the clock stands still until a line comes. A run that has nothing left but the tag
// and the outbox waits for them at most `settleLimit` seconds of clock time, and no longer than
// that of real time either. On the real clock the loop runs as on the phone.
class RunDriver {
public:
    static constexpr double settleLimit = 15 * 60.0;
    // Real time termination's own work gets (its writes, the answers that arrive meanwhile); the
    // phone gives no more. Once a stop is asked no write waits past it, whatever holds the store.
    static constexpr std::chrono::seconds terminationWait{2};
    enum class Outcome { finished, gaveUp, stopped };

    struct Sources {
        CommandInput* input = nullptr;
        platform::GpxReplay* replay = nullptr;
        // True once the scripted tag has given all it has; none without a tag.
        std::function<bool()> tagDone;
        // True once the web UI has had what the run owes it before it may end; none: nothing owed.
        std::function<bool()> webUIServed;
        // Manual clock only: clock seconds per real second; none: as fast as the loop allows.
        std::optional<double> pace;
        // Real time the run waits at most for the tag and the outbox, whatever the clock does (a
        // back end that never answers holds the manual clock still); tests shorten it.
        std::chrono::duration<double> realSettleLimit{settleLimit};
    };

    RunDriver(Sources sources, RunProgress* progress);

    Outcome run();
    // Any thread: the run ends at the next turn of the loop, and the command input delivers no
    // more lines. What stopStarting() does comes first.
    void stop();
    // Any thread, also before a driver exists (a stop during the start): no upload, scan,
    // connection or tag session starts from now on, and no write waits past `terminationWait` from
    // now for a store another program holds.
    static void stopStarting();
    bool stopRequested() const { return stopRequested_; }
    // Runs what is ready now, then, while `until` (if any) does not hold, waits for more; ends
    // early when a stop is requested (false then). For the steps before the run proper.
    bool settle(const std::function<bool()>& until = {});
    // What was left when the run gave up waiting.
    const std::string& leftOver() const { return leftOver_; }

    // Ends the run as the phone terminates an application: termination's own work (the
    // delegate's, and what it starts) gets `terminationWait`, and no write waits past it for a
    // store another program holds.
    static void terminate();
    // After termination: runs the main loop until no worker block is in flight and no answer
    // that arrived waits to run, or until `deadline` passes, whatever blocks keep coming; then the
    // blocks waiting at that moment run once. False when the deadline ended it. `inFlight` counts
    // the worker blocks (tests put their own).
    static bool awaitTermination(std::chrono::steady_clock::time_point deadline,
                                 const std::function<std::size_t()>& inFlight = {});

private:
    bool sourcesDone() const;
    bool outboxEmpty();
    // Whether the real-time wait for the tag and the outbox has run out; counts from the last fix
    // or command, as the clock's wait does.
    bool realWaitOver();
    // What is left, read afresh, for a run that gives up.
    void describeLeft();
    // One step when the loop is idle; false when the run is over.
    bool idle(platform::RunLoop& loop);

    Sources sources_;
    RunProgress* progress_;
    std::atomic<bool> stopRequested_{false};
    std::optional<double> settleSince_;
    std::optional<std::chrono::steady_clock::time_point> realSettleSince_;
    std::size_t linesSeenReal_ = 0;
    std::optional<double> lastOutboxCheck_;
    // Where the run began, on the clock and in real time (for the pace).
    double startClock_ = 0;
    std::chrono::steady_clock::time_point startReal_;
    bool outboxWasEmpty_ = false;
    std::size_t linesSeen_ = 0;
    Outcome outcome_ = Outcome::finished;
    std::string leftOver_;
};

}  // namespace app
