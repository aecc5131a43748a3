#include "platform/foundation/Clock.h"

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <time.h>

#include <optional>
#include <vector>

namespace platform {

namespace {
// "Now" is read many times a second and the installed clock rarely changes: it is read without
// a lock. A replaced clock is kept for the process, so a reference taken before the swap (a run
// loop advancing through a callback that installs another clock) stays valid; never destroyed,
// so the clock is there for static destructors too.
struct Installation {
    std::mutex mutex;
    std::shared_ptr<Clock> clock;
    std::vector<std::shared_ptr<Clock>> retired;
};
Installation& installation() {
    static auto* kept = new Installation();
    return *kept;
}
std::mutex zoneMutex;
std::string zone;  // guarded by zoneMutex

}  // namespace

std::atomic<Clock*> Clock::current_{nullptr};

void Clock::install(std::shared_ptr<Clock> clock) {
    auto& all = installation();
    std::lock_guard lock(all.mutex);
    if (all.clock) all.retired.push_back(std::move(all.clock));
    all.clock = std::move(clock);
    current_.store(all.clock.get(), std::memory_order_release);
}

Clock& Clock::installDefault() {
    auto& all = installation();
    std::lock_guard lock(all.mutex);
    if (!all.clock) {
        all.clock = std::make_shared<RealClock>();
        current_.store(all.clock.get(), std::memory_order_release);
    }
    return *all.clock;
}

std::shared_ptr<ManualClock> Clock::installManual(double startSeconds) {
    auto clock = std::make_shared<ManualClock>(startSeconds);
    install(clock);
    return clock;
}

void Clock::installReal() { install(std::make_shared<RealClock>()); }

double RealClock::seconds() const {
    auto now = std::chrono::system_clock::now().time_since_epoch();
    return std::chrono::duration<double>(now).count();
}

double RealClock::forwardSeconds() const {
    auto now = std::chrono::steady_clock::now().time_since_epoch();
    return std::chrono::duration<double>(now).count();
}

double ManualClock::seconds() const { return now_.load(std::memory_order_acquire); }

double ManualClock::forwardSeconds() const { return forward_.load(std::memory_order_acquire); }

void ManualClock::set(double seconds) {
    const double before = now_.exchange(seconds);
    if (seconds > before) forward_.fetch_add(seconds - before);
}

void ManualClock::advance(double seconds) {
    if (!(seconds > 0)) return;
    now_.fetch_add(seconds);
    forward_.fetch_add(seconds);
}

void Clock::setTimeZone(const std::string& tz) {
    std::lock_guard lock(zoneMutex);
    zone = tz;
    if (tz.empty())
        unsetenv("TZ");
    else
        setenv("TZ", tz.c_str(), 1);
    tzset();
}

std::string Clock::timeZone() {
    std::lock_guard lock(zoneMutex);
    return zone;
}

namespace {

// The whole second of a moment, or nothing where it does not fit a time_t: converting such a
// double (a stored or received 1e300, an infinity, NaN) is undefined.
std::optional<std::time_t> wholeSecond(double seconds) {
    const double whole = std::floor(seconds);
    // 2^63 is exact as a double; the largest time_t is not.
    constexpr double limit = 9223372036854775808.0;
    if (!(whole >= -limit && whole < limit)) return std::nullopt;
    return static_cast<std::time_t>(whole);
}

}  // namespace

std::tm Clock::localTime(double seconds) {
    std::tm out{};
    const auto t = wholeSecond(seconds);
    if (!t) return out;
    std::lock_guard lock(zoneMutex);
    // A failed breakdown may have filled some fields.
    if (!localtime_r(&*t, &out)) out = std::tm{};
    return out;
}

std::tm Clock::utcTime(double seconds) {
    std::tm out{};
    const auto t = wholeSecond(seconds);
    if (!t) return out;
    if (!gmtime_r(&*t, &out)) out = std::tm{};
    return out;
}

long Clock::localOffset(double seconds) {
    return localTime(seconds).tm_gmtoff;
}

}  // namespace platform
