/*
 * Builds location fixes and hands them to the shared LocationServices, either at once or from
 * one-shot timers on the main run loop, which the destructor invalidates.
 */
#include "platform/location/ScriptedLocationSource.h"

#include <algorithm>

#include "platform/foundation/Clock.h"
#include "platform/foundation/RunLoop.h"
#include "platform/location/LocationServices.h"

namespace platform {

ScriptedLocationSource::~ScriptedLocationSource() {
    for (auto& timer : timers_) timer->invalidate();
}

Location ScriptedLocationSource::fix(double latitude, double longitude, double speed, double course, double accuracy) {
    Location fix;
    fix.coordinate = Coordinate{latitude, longitude};
    fix.speed = speed;
    fix.course = course;
    fix.horizontalAccuracy = accuracy;
    fix.verticalAccuracy = accuracy;
    fix.timestamp = Date::now();
    return fix;
}

void ScriptedLocationSource::deliver(const Location& fix) { LocationServices::shared().deliverLocation(fix); }

void ScriptedLocationSource::deliverAfter(double seconds, const Location& fix) {
    // Drops timers that are no longer valid, so the list does not grow with each delayed fix.
    std::erase_if(timers_, [](const auto& timer) { return !timer->isValid(); });
    // The lambda keeps its own copy, since the caller's fix may be gone when the timer fires;
    // mutable lets it restamp that copy.
    timers_.push_back(RunLoop::main().scheduleTimer(seconds, false, [fix = Location(fix)](Timer&) mutable {
        fix.timestamp = Date::now();
        LocationServices::shared().deliverLocation(fix);
    }));
}

// Counts valid timers, not the list's size, because spent ones stay until the next deliverAfter.
std::size_t ScriptedLocationSource::pending() const {
    return static_cast<std::size_t>(std::count_if(timers_.begin(), timers_.end(), [](const auto& timer) { return timer->isValid(); }));
}

}  // namespace platform
