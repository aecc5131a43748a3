/*
 * Turns recorded GPX points into location fixes and plays them into LocationServices through a
 * chain of timers, each armed by the callback of the one before. The constructor converts the
 * whole track up front; start() notes the clock in origin_, and from then on next_ decides which
 * fix is due and when. The parked fixes at the end are made on demand by fixAt() and not stored.
 */
#include "platform/location/GpxReplay.h"

#include <chrono>
#include <cmath>
#include <stdexcept>

#include "platform/foundation/Clock.h"
#include "platform/foundation/RunLoop.h"
#include "platform/location/GpxReader.h"
#include "platform/location/LocationServices.h"

namespace platform {

GpxReplay::GpxReplay(const std::vector<GpxPoint>& points, Options options) : options_(options) {
    if (!(options_.speedFactor > 0.0) || !std::isfinite(options_.speedFactor))
        throw std::invalid_argument("replay speed factor must be a positive number");
    if (!(options_.fixedAccuracy > 0.0) || !std::isfinite(options_.fixedAccuracy))
        throw std::invalid_argument("replay accuracy must be a positive number of metres");
    if (!(options_.parkedSeconds >= 0.0) || !std::isfinite(options_.parkedSeconds))
        throw std::invalid_argument("replay parked time must be zero or more seconds");
    fixes_ = locations(points, options_.fixedAccuracy);
    // One parked fix per whole second, so 2.9 gives 2. An empty track gets none, because fixAt()
    // needs a last fix to copy.
    parked_ = fixes_.empty() ? 0 : static_cast<std::size_t>(std::floor(options_.parkedSeconds));
}

std::unique_ptr<GpxReplay> GpxReplay::fromFile(const std::filesystem::path& path, Options options) {
    return std::make_unique<GpxReplay>(GpxReader::readFile(path), options);
}

GpxReplay::~GpxReplay() { stop(); }

std::vector<Location> GpxReplay::locations(const std::vector<GpxPoint>& points, double fixedAccuracy) {
    std::vector<Location> out;
    out.reserve(points.size());
    for (std::size_t i = 0; i < points.size(); ++i) {
        const GpxPoint& point = points[i];
        Location fix;
        fix.coordinate = point.coordinate;
        fix.altitude = point.elevation.value_or(0.0);
        fix.horizontalAccuracy = point.hdop ? *point.hdop * metresPerDop : fixedAccuracy;
        // With neither vdop nor elevation this stays -1, which marks the 0.0 altitude above as
        // invalid.
        fix.verticalAccuracy = point.vdop ? *point.vdop * metresPerDop : (point.elevation ? fixedAccuracy : -1.0);
        fix.timestamp = Date{point.time};
        if (i > 0) {
            const GpxPoint& previous = points[i - 1];
            double distance = previous.coordinate.distanceTo(point.coordinate);
            double elapsed = point.time - previous.time;
            // Points with equal times would divide by zero, so their speed stays -1; 30 m in 2 s
            // gives 15 m/s.
            if (elapsed > 0) fix.speed = distance / elapsed;
            // As a phone does: a fix that did not move has no direction, course -1.
            if (elapsed > 0 && distance > 0) fix.course = previous.coordinate.bearingTo(point.coordinate);
        }
        // Values recorded in the file are applied last so that they win over the derived ones.
        if (point.speed) fix.speed = *point.speed;
        if (point.course) fix.course = *point.course;
        out.push_back(fix);
    }
    return out;
}

Location GpxReplay::fixAt(std::size_t index) const {
    if (index < fixes_.size()) return fixes_[index];
    // A parked phone: speed 0, no course.
    Location parked = fixes_.back();
    parked.speed = 0.0;
    parked.course = -1.0;
    // With 10 track fixes, index 10 lies 1 s after the last one and index 12 lies 3 s after it.
    parked.timestamp.secondsSince1970 += static_cast<double>(index - fixes_.size() + 1);
    return parked;
}

std::optional<double> GpxReplay::nextDueTime() const {
    if (!started_ || isFinished()) return std::nullopt;
    // Measured from the start and not from the previous firing, so timer delays do not add up. At
    // factor 10, a fix 30 s into the trace is due 3 s after start().
    double offset = fixAt(next_).timestamp.secondsSince1970 - fixes_.front().timestamp.secondsSince1970;
    return origin_ + offset / options_.speedFactor;
}

void GpxReplay::start() {
    if (started_ || fixes_.empty()) return;
    started_ = true;
    origin_ = Clock::nowSeconds();
    scheduleNext();
}

// Leaves started_ set, so a later start() does nothing: a replay plays once.
void GpxReplay::stop() {
    if (timer_) timer_->invalidate();
    timer_.reset();
}

void GpxReplay::scheduleNext() {
    auto due = nextDueTime();
    if (!due) return;
    double delay = std::max(0.0, *due - Clock::nowSeconds());
    // The timer dies with the replay (stop() in the destructor), so it may refer to it.
    timer_ = RunLoop::main().scheduleTimer(delay, false, [this](Timer&) {
        LocationServices::shared().deliverLocation(fixAt(next_));
        // Must come before scheduleNext(), which works out the due time from next_.
        ++next_;
        scheduleNext();
    });
}

void GpxReplay::runToEnd(RunLoop& loop) {
    while (timer_ && !isFinished()) {
        // Queued reports run first; one of them may stop the replay, hence the second look at
        // timer_ below.
        loop.runPending();
        auto due = nextDueTime();
        if (!due || !timer_) break;
        auto& clock = Clock::shared();
        if (clock.isManual()) {
            loop.advance(std::max(0.0, *due - clock.seconds()));
        } else {
            std::size_t before = next_;
            // Allows a second of slack: a fix due in 2.5 s is waited for up to 3.5 s, an overdue
            // one for at least 1 s.
            auto wait = std::chrono::milliseconds(static_cast<long>((*due - clock.seconds()) * 1000.0) + 1000);
            loop.runUntil([&] { return next_ != before || !timer_; }, std::max(wait, std::chrono::milliseconds(1000)));
        }
    }
    // Delivering the last fix only queued its reports; this hands them out.
    loop.runPending();
}

}  // namespace platform
