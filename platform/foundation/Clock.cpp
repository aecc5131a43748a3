#include "platform/foundation/Clock.h"

#include <cmath>
#include <cstdlib>
#include <time.h>

namespace platform {

namespace {
std::mutex clockMutex;
std::shared_ptr<Clock> installed;  // guarded by clockMutex
std::mutex zoneMutex;
std::string zone;  // guarded by zoneMutex

std::shared_ptr<Clock> current() {
    std::lock_guard lock(clockMutex);
    if (!installed) installed = std::make_shared<RealClock>();
    return installed;
}
}  // namespace

Clock& Clock::shared() {
    // The shared_ptr keeps the clock alive for the process; a replaced clock stays valid
    // for callers that still hold a reference during the swap.
    static thread_local std::shared_ptr<Clock> keep;
    keep = current();
    return *keep;
}

std::shared_ptr<ManualClock> Clock::installManual(double startSeconds) {
    auto clock = std::make_shared<ManualClock>(startSeconds);
    std::lock_guard lock(clockMutex);
    installed = clock;
    return clock;
}

void Clock::installReal() {
    std::lock_guard lock(clockMutex);
    installed = std::make_shared<RealClock>();
}

double RealClock::seconds() const {
    auto now = std::chrono::system_clock::now().time_since_epoch();
    return std::chrono::duration<double>(now).count();
}

double RealClock::forwardSeconds() const {
    auto now = std::chrono::steady_clock::now().time_since_epoch();
    return std::chrono::duration<double>(now).count();
}

double ManualClock::seconds() const {
    std::lock_guard lock(mutex_);
    return now_;
}

double ManualClock::forwardSeconds() const {
    std::lock_guard lock(mutex_);
    return forward_;
}

void ManualClock::set(double seconds) {
    std::lock_guard lock(mutex_);
    if (seconds > now_) forward_ += seconds - now_;
    now_ = seconds;
}

void ManualClock::advance(double seconds) {
    std::lock_guard lock(mutex_);
    if (!(seconds > 0)) return;
    now_ += seconds;
    forward_ += seconds;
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

std::tm Clock::localTime(double seconds) {
    std::lock_guard lock(zoneMutex);
    std::time_t t = static_cast<std::time_t>(std::floor(seconds));
    std::tm out{};
    localtime_r(&t, &out);
    return out;
}

std::tm Clock::utcTime(double seconds) {
    std::time_t t = static_cast<std::time_t>(std::floor(seconds));
    std::tm out{};
    gmtime_r(&t, &out);
    return out;
}

long Clock::localOffset(double seconds) {
    return localTime(seconds).tm_gmtoff;
}

}  // namespace platform
