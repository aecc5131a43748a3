#pragma once
#include <atomic>
#include <chrono>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>

namespace platform {

// The process-wide source of "now". Real by default; tests and replays install a manual
// clock before anything reads the time, and every timer of the run loop follows it.
// Two kinds of time: the wall clock (seconds since 1970) dates what is stored, sent and
// shown, and may be set back; the forward-only time measures intervals and never goes back.
class Clock {
public:
    // Seconds between 1970-01-01 and the platform's 2001-01-01 reference date.
    static constexpr double referenceEpoch = 978307200.0;

    virtual ~Clock() = default;
    // Seconds since 1970, with sub-second precision.
    virtual double seconds() const = 0;
    // Seconds from an arbitrary origin that only move forward; only differences mean anything.
    virtual double forwardSeconds() const = 0;
    virtual bool isManual() const { return false; }

    // The installed clock. Read without a lock, inline: "now" is asked many times a second.
    static Clock& shared() {
        if (Clock* clock = current_.load(std::memory_order_acquire)) return *clock;
        return installDefault();
    }
    static std::shared_ptr<class ManualClock> installManual(double startSeconds = 1700000000.0);
    static void installReal();

    static double nowSeconds() { return shared().seconds(); }
    static double nowMillis() { return shared().seconds() * 1000.0; }
    static double nowSinceReferenceDate() { return shared().seconds() - referenceEpoch; }
    // Forward-only time in milliseconds, for intervals.
    static double forwardMillis() { return shared().forwardSeconds() * 1000.0; }

    // Local time zone used for every local breakdown; a POSIX TZ text ("UTC", "CET-1CEST,M3.5.0,M10.5.0/3",
    // or a zone name when tzdata is installed). Empty means the process's own TZ.
    static void setTimeZone(const std::string& tz);
    static std::string timeZone();
    // Breakdown of a moment (seconds since 1970) in the local zone or in UTC. A moment the
    // platform cannot break down (beyond its years, or not a number) gives the all-zero breakdown.
    static std::tm localTime(double seconds);
    static std::tm utcTime(double seconds);
    // Seconds east of UTC of the local zone at that moment.
    static long localOffset(double seconds);

private:
    // Installs `clock` for the process; the one it replaces is kept (a reference may be held).
    static void install(std::shared_ptr<Clock> clock);
    // The real clock, installed at the first read when none was.
    static Clock& installDefault();
    static std::atomic<Clock*> current_;
};

class RealClock final : public Clock {
public:
    double seconds() const override;
    double forwardSeconds() const override;
};

// A clock that only moves when told to. Time passing moves both kinds of time; a wall clock
// set back moves only the wall clock.
class ManualClock final : public Clock {
public:
    explicit ManualClock(double startSeconds) : now_(startSeconds), forward_(startSeconds) {}
    double seconds() const override;
    double forwardSeconds() const override;
    bool isManual() const override { return true; }
    // Sets the wall clock; the forward-only time moves on by as much as the wall clock went
    // forward, and stays where it is when the wall clock is set back.
    void set(double seconds);
    // Time passes: both kinds move by `seconds` (never back).
    void advance(double seconds);

private:
    // Read and changed without a lock: each change moves the wall clock in one atomic step and
    // adds what it moved forward, so two changes at once both count.
    std::atomic<double> now_;
    std::atomic<double> forward_;
};

}  // namespace platform
