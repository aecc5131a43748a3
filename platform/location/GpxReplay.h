#pragma once
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "platform/location/GpxPoint.h"
#include "platform/location/Location.h"

namespace platform {

class RunLoop;
class Timer;

// A position source that plays a recorded GPX track into LocationServices from timers on the
// main run loop. Fix i is due `(time_i - time_0) / speedFactor` seconds of the process clock
// after start(); its timestamp stays the trace's own time at every speed. After the last point
// the replay reports the last position at speed 0 and course -1 once a trace second for
// `parkedSeconds`, as a parked phone would, so that a trip that ends in the trace can end in the
// system too.
class GpxReplay {
public:
    struct Options {
        double speedFactor = 1.0;
        double fixedAccuracy = 5.0;  // metres, for points without hdop
        double parkedSeconds = 300.0;
    };
    // Metres of horizontal accuracy per unit of horizontal dilution of precision.
    static constexpr double metresPerDop = 5.0;

    // Throws std::invalid_argument for a speed factor or accuracy that is not positive and finite.
    GpxReplay(const std::vector<GpxPoint>& points, Options options);
    // Reads the file (GpxError on a bad one).
    static std::unique_ptr<GpxReplay> fromFile(const std::filesystem::path& path, Options options);
    ~GpxReplay();
    GpxReplay(const GpxReplay&) = delete;
    GpxReplay& operator=(const GpxReplay&) = delete;

    // The fixes of the points: accuracy from hdop (or the fixed one), vertical accuracy from
    // vdop (or the fixed one when the point has an elevation), speed and course from the file
    // or else from the previous point. The first point without them has neither; a point on
    // the spot of the previous one has speed 0 and, as on a phone, no course (-1).
    static std::vector<Location> locations(const std::vector<GpxPoint>& points, double fixedAccuracy);

    // Schedules the first fix for the next turn of the main loop and the rest after it.
    void start();
    void stop();
    bool isFinished() const { return next_ >= total(); }
    // Fixes of the track, then the parked ones.
    std::size_t total() const { return fixes_.size() + parked_; }
    std::size_t delivered() const { return next_; }
    const std::vector<Location>& fixes() const { return fixes_; }
    // Clock time at which the next fix is due; none when finished or not started.
    std::optional<double> nextDueTime() const;
    // The fix with that index, parked ones included.
    Location fixAt(std::size_t index) const;

    // Runs the main loop until the replay ends. On a manual clock, whenever the loop is idle
    // the clock jumps to the next fix, firing every timer due on the way in order.
    void runToEnd(RunLoop& loop);

private:
    void scheduleNext();

    Options options_;
    std::vector<Location> fixes_;
    std::size_t parked_ = 0;
    std::size_t next_ = 0;
    bool started_ = false;
    double origin_ = 0.0;
    std::shared_ptr<Timer> timer_;
};

}  // namespace platform
