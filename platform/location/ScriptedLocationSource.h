#pragma once
#include <memory>
#include <vector>

#include "platform/location/Location.h"

namespace platform {

class Timer;

// A position source for tests: fixes handed to LocationServices now or after a delay on the
// main loop's clock. Pending fixes are dropped when the source goes away.
class ScriptedLocationSource {
public:
    ScriptedLocationSource() = default;
    ~ScriptedLocationSource();
    ScriptedLocationSource(const ScriptedLocationSource&) = delete;
    ScriptedLocationSource& operator=(const ScriptedLocationSource&) = delete;

    // A fix stamped with the clock's now.
    static Location fix(double latitude, double longitude, double speed = 0.0, double course = 0.0, double accuracy = 5.0);

    // Delivered as given.
    void deliver(const Location& fix);
    // Delivered `seconds` from now, its timestamp set to that moment.
    void deliverAfter(double seconds, const Location& fix);
    // Pending delayed fixes.
    std::size_t pending() const;

private:
    std::vector<std::shared_ptr<Timer>> timers_;
};

}  // namespace platform
