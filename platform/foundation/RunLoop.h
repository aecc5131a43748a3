#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace platform {

class RunLoop;

// A timer scheduled on a run loop. Fires on the loop's thread; invalidating it (also from
// inside its own callback) stops it for good.
class Timer {
public:
    using Callback = std::function<void(Timer&)>;

    void invalidate();
    bool isValid() const;
    bool repeats() const { return repeats_; }
    double interval() const { return interval_; }
    // Seconds since 1970 at which it fires next.
    double fireDate() const;

private:
    friend class RunLoop;
    struct Loop;
    // Only the run loop makes one: the token cannot be named elsewhere.
    struct Token {
        explicit Token() = default;
    };

public:
    Timer(Token, std::weak_ptr<Loop> loop, double interval, bool repeats, Callback callback);

private:

    std::weak_ptr<Loop> loop_;
    double interval_;
    bool repeats_;
    Callback callback_;
    double fireDate_ = 0;
    // Set under the loop's lock; read without it where the loop's own thread re-checks a timer it
    // has taken out (a turn fires the timers it took together, one lock for them all).
    std::atomic<bool> valid_{true};
    bool queued_ = false;           // waiting in its loop's pending timers
    std::shared_ptr<Timer> held_;  // the loop's reference while it has an entry there
};

// The loop of one thread: timers and posted blocks run on it one at a time, on the time
// of the process Clock. With a manual clock, advance() moves time and fires due timers.
class RunLoop {
public:
    RunLoop();
    ~RunLoop();
    RunLoop(const RunLoop&) = delete;
    RunLoop& operator=(const RunLoop&) = delete;

    // The main thread's loop (the thread that first asked for it is the main thread).
    static RunLoop& main();
    // The calling thread's loop: main() on the main thread, a thread-local loop elsewhere.
    static RunLoop& current();
    static bool isMainThread();

    // Schedules a timer that first fires `interval` seconds from now.
    std::shared_ptr<Timer> scheduleTimer(double interval, bool repeats, Timer::Callback callback);
    // Runs `block` on this loop's thread at its next turn. Safe from any thread.
    void post(std::function<void()> block);

    // Runs every posted block and every timer due now; answers whether anything ran.
    bool runPending();
    // Manual clock: moves time forward by `seconds`, firing each timer that falls due in
    // order of its fire date, with the clock set to that date while it runs.
    void advance(double seconds);
    void advance(std::chrono::duration<double> d) { advance(d.count()); }
    // Runs the loop until `predicate` holds (true) or the real-time deadline passes (false), the
    // deadline heard between two blocks too: blocks that keep coming do not hold it up.
    bool runUntil(const std::function<bool()>& predicate, std::chrono::milliseconds realDeadline);
    // Runs until stop() is called.
    void run();
    void stop();

    std::size_t timerCount() const;
    // Blocks posted and not yet run. Safe from any thread.
    std::size_t blocksWaiting() const;
    // Runs the blocks waiting now, once each, and none posted meanwhile (no timer): a bounded
    // last turn. Answers how many ran.
    std::size_t runBlocksWaiting();
    // Fire date (seconds since 1970) of the earliest timer still scheduled; none without one.
    std::optional<double> nextFireDate();
    // Waits, running nothing, until a block is posted, wake() is called or the real-time bound
    // passes; answers whether blocks wait to run or a wake-up came.
    bool waitForBlocks(std::chrono::milliseconds realBound);
    // Ends a wait for blocks without posting one (a worker that finished with nothing to post).
    // Safe from any thread.
    void wake();
    // Wakes the main loop if there is one yet; never makes the calling thread the main one.
    static void wakeMain();
    // Safe from any thread: the turn under way (or the next one) runs no further posted block;
    // what waits runs at the turn after it. A loop that drains a long backlog of blocks notices a
    // request to stop between two of them.
    void interrupt();
    // Whether the main loop's turn under way was asked to run no further block (a stop of the
    // run): long work inside one block checks it to end early. Safe from any thread; never makes
    // the calling thread the main one.
    static bool mainInterrupted();
    // Drops every timer and posted block (tests).
    void reset();

private:
    std::shared_ptr<Timer::Loop> loop_;
    bool runTimer(Timer& timer);
    // Runs posted blocks until none waits, an interrupt, or (after one block at least) `until`.
    bool drainBlocks(std::chrono::steady_clock::time_point until = std::chrono::steady_clock::time_point::max());
    bool runPendingBy(std::chrono::steady_clock::time_point until);
    // The oldest posted block, taken out; none when none waits.
    std::optional<std::function<void()>> takeBlock();
};

}  // namespace platform
