/*
 * Turns a stream of position fixes into trip events for a delegate. A full fix first drives a
 * four-state movement machine, then the speed and heading checks, then position and odometer, and
 * last the waiting events, since the later steps read what the earlier ones set. Acceleration and
 * turns seen while a movement is still starting are buffered until it is confirmed, and dropped if
 * it is not; those seen while moving are queued and released at the end of the fix, once the trip
 * is known. Nothing here takes a lock, so calls from different threads must not overlap.
 */
#include "telemetry/core/LocationEngine.h"

#include <cmath>
#include <limits>
#include <utility>

#include "platform/foundation/Clock.h"
#include "platform/foundation/Console.h"
#include "telemetry/model/Trip.h"
#include "telemetry/service/RecordingService.h"
#include "tools/device/DeviceExtension.h"
#include "tools/extensions/DateExtension.h"
#include "tools/extensions/NumberText.h"

namespace telemetry {

namespace {

const std::string locationEnginePrefix = "LocationDebugging - Telemetry.LocationEngine - ";

std::string num(double value) { return tools::NumberText::format(value); }
std::string flag(bool value) { return value ? "true" : "false"; }
double millis(platform::Date date) { return tools::DateExtension::millesecond(date); }

}  // namespace

// The shared profile is never moved, so the stored pointer survives a reset of its values and
// later changes to the settings take effect at the next fix.
LocationEngine::LocationEngine() : profile_(&ConfigurationProfile::sharedInstance()) {
    // Comparisons skip NOT_SET alone; a zeroed slot would count as a real heading of 0.
    headingHistory.fill(NOT_SET);
    // Gives setBatteryLevel an earlier level to compare its first report with.
    batteryLevel = tools::DeviceExtension::currentBatteyLevel();
    tempCal = platform::Date::now();
    // Until a loss is recorded, the minutes without a fix count from construction.
    fixLostTStamp = platform::Clock::nowMillis();
    utcDate = tempCal;
}

// Debug texts are built only when a line will actually be written: the engine runs once per fix.
bool LocationEngine::debugging() const {
    return ConfigurationProfile::sharedInstance().debugMode && platform::Console::enabled() &&
           RecordingService::shared() != nullptr;
}

// The text comes as a callable that runs after debugging() has agreed, and before this returns, so
// callers may capture locals by reference. The caller passes its own __func__, because here it
// would name this method.
template <typename Text>
void LocationEngine::debug(Text&& text, const char* function) const {
    if (!debugging()) return;
    if (auto service = RecordingService::shared()) service->print(locationEnginePrefix + text(), function, "LocationEngine.cpp", 0);
}

// Unlike debug, this does not look at debugMode: with a service present the line is handed over,
// and its text is built at each call.
void LocationEngine::fileLine(const std::string& text) const {
    if (auto service = RecordingService::shared()) service->writeInFile(text);
}

std::string LocationEngine::currentTripId() const {
    auto service = RecordingService::shared();
    return service ? service->trip_id() : "-1";
}

// Remembers the last id that was found, so Trip::find is not repeated at each fix while the trip
// stays the same. A failed search is not remembered and is tried again at the next call. Both the
// odometer and the release of queued events depend on this answer.
bool LocationEngine::hasCurrentTrip() {
    auto service = RecordingService::shared();
    if (!service) return false;
    const auto id = service->currentTripId();
    if (!knownTripId_.empty() && *id == knownTripId_) return true;
    if (!Trip::find(*id)) return false;
    knownTripId_ = *id;
    return true;
}

void LocationEngine::setUid(const std::string& value) {
    if (value != _uid) _uid = value;
}

void LocationEngine::setBatteryLevel(double level) {
    debug([] { return std::string("setBatteryLevel"); }, __func__);
    const double low = profile_->lowBatteryLevel.value_or(ConfigurationProfile::DEFAULT_LOW_BATTERY_THRESHOLD);
    // Fires on the crossing, not on the level: with the default of 0.15, going from 0.16 to 0.14
    // raises the event, and from 0.14 to 0.13 does not. The level must climb back to the limit
    // before it can fire again.
    if (level < low && batteryLevel >= low) triggerEvent(EventCode::low_BATTERY);
    // Stored last, because the test above needs the previous level.
    batteryLevel = level;
}

void LocationEngine::gpsFixAcquired(int64_t satellitesInView1, double hdop1) {
    debug([] { return std::string("gpsFixAcquired(satellitesInView1:hdop)"); }, __func__);
    gpsFix = GPS_FIX_ACQUIRED;
    satellitesInView = satellitesInView1;
    // While there is no fix, the trigger methods set this to the minutes since the loss; a new fix
    // puts it back to 0.
    gt = "0";
    hdop = hdop1;
}

void LocationEngine::gpsFixLost() {
    debug([] { return std::string("gpsFixLost"); }, __func__);
    gpsFix = NO_GPS_FIX;
    // Zero tells triggerEvent that there is no fix time to advance utcDate from.
    utcDateTStamp = 0.0;
    fixLostTStamp = platform::Clock::nowMillis();
    // Speed and heading from before the gap must not be compared with the first fix after it.
    clearHistory(true, true);
    // With the position unset, the first fix after the gap adds no distance. lastKnownLat and
    // lastKnownLon are kept, and events sent without a fix use them.
    latitude = NOT_SET;
    longitude = NOT_SET;
    acceleration = 0.0;
    deceleration = 0.0;
    speed = 0.0;
}

void LocationEngine::satellitesInViewUpdated(int64_t satellitesInView1) {
    debug([&] { return "satellitesInViewUpdated " + std::to_string(satellitesInView1); }, __func__);
    satellitesInView = satellitesInView1;
}

void LocationEngine::hdopUpdated(double hdop1) {
    debug([&] { return "hdopUpdated " + num(hdop1); }, __func__);
    hdop = hdop1;
}

// The two histories can be cleared apart because a fix may lack just its speed or just its course;
// feed then drops the one that is missing, so no comparison spans the hole.
void LocationEngine::clearHistory(bool clearSpeed, bool clearHeading) {
    debug([&] { return "clearHistory clearSpeed is " + flag(clearSpeed) + ", clearHeading is " + flag(clearHeading); },
          __func__);
    if (clearSpeed)
        for (auto& sample : speedHistory) sample.clear();
    if (clearHeading) headingHistory.fill(NOT_SET);
}

// Takes a position that has neither speed nor course. The movement machine does not run and
// waiting events are not released, but distance still counts if the engine is already moving.
void LocationEngine::updatePosition(double timeStamp, platform::Date date, double lat, double lon, double alt) {
    debug([] { return std::string("updatePosition()"); }, __func__);
    utcDate = date;
    utcDateTStamp = timeStamp;
    altitude = alt;
    updatePositionAndOdometer(lat, lon);
    clearHistory(true, true);
}

void LocationEngine::updatePosition(double timeStamp, platform::Date date, double lat, double lon, double alt,
                                    double kmSpeed, double course) {
    feed(timeStamp, date, lat, lon, alt, kmSpeed, course);
}

void LocationEngine::updateIncompletePosition(double timeStamp, platform::Date date, double lat, double lon, double alt,
                                              std::optional<double> kmSpeed, std::optional<double> course) {
    feed(timeStamp, date, lat, lon, alt, kmSpeed, course);
}

void LocationEngine::feed(double timeStamp, platform::Date date, double lat, double lon, double alt,
                          std::optional<double> kmSpeed, std::optional<double> course) {
    // Set before anything else, since events built further down take their date and altitude from
    // these fields.
    utcDate = date;
    utcDateTStamp = timeStamp;
    altitude = alt;
    // A phone standing still often has no speed to give: it must still be able to stop.
    const double movementSpeed = kmSpeed.value_or(0.0);
    // Has to come before the speed and heading checks: they choose between buffering and queueing
    // by the new status.
    const bool changed = updateMovementStatus(date, movementSpeed);
    debug([&] {
        return "updatePosition utcDate = " + tools::DateExtension::long_(date) + ", kmSpeed = " +
               (kmSpeed ? num(*kmSpeed) : std::string("none")) + ", movementStatusUpdated = " + flag(changed);
    }, __func__);
    if (kmSpeed) {
        // A missing course is replaced by the last heading, so the sample still has a direction.
        updateSpeedStatus(date, *kmSpeed, changed, lat, lon, alt, course.value_or(heading));
    } else {
        // Without a speed there is no rate to report, and the old samples go so that the next
        // speed is not measured across this fix.
        acceleration = 0.0;
        deceleration = 0.0;
        clearHistory(true, false);
    }
    if (course)
        updateHeadingStatus(date, *course);
    else
        clearHistory(false, true);
    // Comes after the status update because distance is added only in the moving states, and
    // before the events are filled so that they carry the new position.
    updatePositionAndOdometer(lat, lon);
    if (changed) {
        debug([] { return std::string("updatePosition - movementStatusUpdated = true"); }, __func__);
        // Snapshots are taken when a start or stop begins, not when its delay has passed. The
        // event sent later therefore shows where and when the movement really changed.
        const double snapshotCourse = course.value_or(heading);
        if (movementStatus == MovementStatus::MOVEMENT_STARTING)
            takeMovementSnapshot(EventCode::movement_START, date, lat, lon, alt, movementSpeed, snapshotCourse);
        else if (movementStatus == MovementStatus::MOVEMENT_STOPPING)
            takeMovementSnapshot(EventCode::movement_STOP, date, lat, lon, alt, movementSpeed, snapshotCourse);
        else
            debug([&] { return std::string("updatePosition - movementStatus = ") + MovementStatuses::name(movementStatus); },
                  __func__);
    }
    debug([] { return std::string("updatePosition - fillBufferedEvents() called"); }, __func__);
    fillBufferedEvents();
    debug([] { return std::string("updatePosition - triggerQueuedEvents() called"); }, __func__);
    // Last, so that queued events go out after the state of this fix is complete and a delegate
    // that feeds the engine again does not find it half updated.
    triggerQueuedEvents();
}

// What the caller does not pass is read from the engine now, so the event is frozen at this
// moment: a snapshot keeps its odometer value even when it is sent many fixes later.
Event LocationEngine::eventFromState(int64_t code, platform::Date date, double lat, double lon, double alt,
                                     double kmSpeed, double course) const {
    Event event;
    event.initialisation(currentTripId(), code, _uid, date, lat, lon, alt, kmSpeed, course, satellitesInView, hdop,
                         batteryLevel, RESERVED, odometer, gpsFix, gt, acceleration, deceleration, RESERVED, RESERVED,
                         inIO, outIO);
    return event;
}

// There is one slot. The snapshot of a start or stop that was broken off stays in it until the
// next one replaces it.
void LocationEngine::takeMovementSnapshot(EventCode code, platform::Date date, double lat, double lon, double alt,
                                          double kmSpeed, double course) {
    movementEvent = eventFromState(EventCodes::rawValue(code), date, lat, lon, alt, kmSpeed, course);
}

// Notes just the code and time; fillBufferedEvents makes the event near the end of the fix, when
// position, speed and odometer are current.
void LocationEngine::bufferEvent(EventCode code, platform::Date date) {
    debug([&] { return "bufferEvent code " + std::to_string(EventCodes::rawValue(code)); }, __func__);
    eventsToBuffer.emplace_back(code, date);
}

void LocationEngine::bufferEvent(EventCode code, std::shared_ptr<SpeedHistory> details) {
    debug([&] { return "bufferEvent code " + std::to_string(EventCodes::rawValue(code)); }, __func__);
    eventsToBuffer.emplace_back(code, std::move(details));
}

void LocationEngine::fillBufferedEvents() {
    debug([] { return std::string("fillBufferedEvents"); }, __func__);
    for (const auto& pending : eventsToBuffer) {
        const bool noFix = gpsFix == NO_GPS_FIX;
        // After a loss the current position is NOT_SET, so the last known one stands in.
        const double lat = noFix ? lastKnownLat : latitude;
        const double lon = noFix ? lastKnownLon : longitude;
        const int64_t code = pending.codeValue.value_or(0);
        if (const auto& sample = pending.speedHistory)
            bufferedEvents.push_back(eventFromState(code, utcDate, sample->latitude, sample->longitude,
                                                    sample->altitude, sample->speed, sample->heading));
        else
            bufferedEvents.push_back(
                eventFromState(code, pending.utcDate.value_or(utcDate), lat, lon, altitude, speed, heading));
        debug([] { return std::string("fillBufferedEvents - appending event to bufferedEvents"); }, __func__);
    }
    // Emptied once converted, or the next fix would build the same events again.
    eventsToBuffer.clear();
    // An unset odometer marks a fastest-speed record that updateSpeedStatus has just begun. The
    // remaining fields are filled here because the distance of this fix is added after that method
    // has run.
    const bool unset = speedEvent.odometer == NOT_SET;
    debug([&] { return "fillBufferedEvents - (speedEvent.odometer == LocationEngine.NOT_SET) = " + flag(unset); },
          __func__);
    if (unset) {
        speedEvent.batteryLevel = batteryLevel;
        speedEvent.gpsFix = gpsFix;
        speedEvent.gt = gt;
        speedEvent.hdop = hdop;
        speedEvent.inIO = inIO;
        speedEvent.outIO = outIO;
        speedEvent.odometer = odometer;
        speedEvent.satellitesInView = satellitesInView;
    }
}

// Queued events wait in eventsQueued until triggerQueuedEvents finds a known trip; until then they
// pile up across fixes.
void LocationEngine::queueEvent(EventCode code, platform::Date date) {
    debug([&] { return "queueEvent code " + std::to_string(EventCodes::rawValue(code)); }, __func__);
    eventsQueued.emplace_back(code, date);
    fileLine("Location Event Accured in Location Engine Event Code- " + EventCodes::name(code));
}

void LocationEngine::queueEvent(EventCode code, std::shared_ptr<SpeedHistory> details) {
    debug([&] { return "queueEvent code " + std::to_string(EventCodes::rawValue(code)); }, __func__);
    eventsQueued.emplace_back(code, std::move(details));
}

// Makes at most one transition per fix and returns whether there was one. Times come from the fix
// dates, not the clock, so delays are measured between the moments the fixes were taken.
bool LocationEngine::updateMovementStatus(platform::Date date, double kmSpeed) {
    debug([] { return std::string("updateMovementStatus(utcDate:kmSpeed:)"); }, __func__);
    const MovementStatus previous = movementStatus;
    const double t = millis(date);
    const double startSpeed = profile_->movementStartSpeed.value_or(ConfigurationProfile::MOVEMENT_SPEED_THRESHOLD);
    // Start needs a speed above its limit and stop a speed below its own. With both at the default
    // of 2.0, exactly 2.0 neither starts nor begins to stop a movement.
    const double stopSpeed = profile_->movementStopSpeed.value_or(ConfigurationProfile::MOVEMENT_SPEED_THRESHOLD);
    switch (previous) {
        case MovementStatus::STOPPED:
            if (kmSpeed > startSpeed) {
                movementTStamp = t;
                movementStatus = MovementStatus::MOVEMENT_STARTING;
            }
            break;
        case MovementStatus::MOVEMENT_STARTING:
            if (kmSpeed > startSpeed) {
                // The delay must be exceeded: with the default of 3000 ms, a start seen at 0 is
                // still pending at 3000 and confirmed at 3001. A single fix at or below the start
                // speed in between returns to STOPPED and the wait begins anew.
                if (t - movementTStamp >
                    profile_->movementStart.value_or(ConfigurationProfile::DEFAULT_MOVEMENT_START_DELAY)) {
                    movementStatus = MovementStatus::MOVING;
                    fileLine(locationEnginePrefix + "updateMovementStatus - queueEvent for movement_START");
                    queueEvent(EventCode::movement_START, date);
                }
            } else {
                movementStatus = MovementStatus::STOPPED;
            }
            break;
        case MovementStatus::MOVING:
            debug([] { return std::string("updateMovementStatus - MOVING"); }, __func__);
            if (kmSpeed < stopSpeed) {
                debug([&] { return "updateMovementStatus - speed " + num(kmSpeed) + " is now less than " + num(stopSpeed); },
                      __func__);
                movementTStamp = t;
                movementStatus = MovementStatus::MOVEMENT_STOPPING;
            }
            break;
        case MovementStatus::MOVEMENT_STOPPING:
            fileLine(locationEnginePrefix + "updateMovementStatus - MOVEMENT_STOPPING");
            if (kmSpeed < stopSpeed) {
                if (t - movementTStamp >
                    profile_->movementStop.value_or(ConfigurationProfile::DEFAULT_MOVEMENT_STOP_DELAY)) {
                    fileLine(locationEnginePrefix + "updateMovementStatus - Movement Stop Triggered");
                    movementStatus = MovementStatus::STOPPED;
                    fileLine(locationEnginePrefix + "updateMovementStatus - queueEvent for movement_STOP");
                    queueEvent(EventCode::movement_STOP, date);
                }
            } else {
                // A short halt, such as at a junction, ends here: the speed is back before the
                // stop delay has passed, and no event is queued.
                movementStatus = MovementStatus::MOVING;
            }
            break;
    }
    if (movementStatus == previous) return false;
    if (previous == MovementStatus::MOVEMENT_STARTING && movementStatus == MovementStatus::MOVING) {
        // Take the list first: a delegate may feed the engine again while we hand events over.
        auto held = std::move(bufferedEvents);
        bufferedEvents.clear();
        // These reach the delegate before the movement_START queued above, which goes out at the
        // end of feed.
        for (auto& event : held) sendEvent(event);
    } else if (previous == MovementStatus::MOVEMENT_STARTING) {
        debug([&] {
            return std::string("updateMovementStatus - MOVEMENT_STARTING but NOT MOVING LocationDebugging - movementStatus = ") +
                   MovementStatuses::name(movementStatus);
        }, __func__);
        // The start did not hold, so what was buffered during it does not belong to a movement.
        bufferedEvents.clear();
    } else {
        debug([&] {
            return std::string("updateMovementStatus - NOT MOVEMENT_STARTING LocationDebugging - prevStatus = ") +
                   MovementStatuses::name(previous);
        }, __func__);
    }
    return true;
}

void LocationEngine::updateSpeedStatus(platform::Date date, double kmSpeed, bool movementStatusChanged, double lat,
                                       double lon, double alt, double course) {
    debug([] { return std::string("updateSpeedStatus"); }, __func__);
    const double now = millis(date);
    bool clearSamples = false;
    if (movementStatus == MovementStatus::STOPPED) {
        if (!movementStatusChanged) {
            // On the fix that brings the stop the last rates are left standing; the next stopped
            // fix sets them to zero.
            acceleration = 0.0;
            deceleration = 0.0;
        }
        clearSamples = true;
    } else if (auto window = accelerationWindow(now, kmSpeed)) {
        // The sample is copied only for an event that keeps it: this runs at every fix.
        auto sampleCopy = [&window] {
            // window->sample points into speedHistory, whose slots are overwritten further down,
            // so an event that outlives this call needs its own copy.
            auto copy = std::make_shared<SpeedHistory>();
            copy->copy(*window->sample);
            return copy;
        };
        const double a = window->acceleration;
        double deltaAC = 0.0;
        double deltaDC = 0.0;
        // Splits the signed rate into two amounts of which at most one is above zero. A rate that
        // is not finite leaves both at zero and so raises nothing.
        if (std::isfinite(a) && a < 0)
            deltaDC = a;
        else if (std::isfinite(a) && a > 0)
            deltaAC = a;
        deltaDC = std::fabs(deltaDC);
        if (deltaAC > deltaDC) {
            debug([&] {
                return "updatePosition - updateSpeedStatus AC/DC ACCELERATING deltaAC = " + num(deltaAC) +
                       ", deltaDC = " + num(deltaDC);
            }, __func__);
            acceleration = deltaAC;
            deceleration = 0.0;
            // Dereferencing the threshold relies on isAccelerationEnabled having found it present.
            // With the default of 10, going from 30 to 42 km/h in one second gives 12 and raises
            // the event; a rate of exactly 10 does not. During MOVEMENT_STOPPING the rate is kept
            // but no event follows.
            if (profile_->isAccelerationEnabled() && acceleration > static_cast<double>(*profile_->acceleration)) {
                if (movementStatus == MovementStatus::MOVEMENT_STARTING) {
                    debug([] { return std::string("updatePosition - updateSpeedStatus bufferEvent for MOVEMENT_STARTING)"); },
                          __func__);
                    bufferEvent(EventCode::acceleration, sampleCopy());
                } else if (movementStatus == MovementStatus::MOVING) {
                    debug([] { return std::string("updatePosition - updateSpeedStatus queueEvent for MOVING)"); },
                          __func__);
                    queueEvent(EventCode::acceleration, sampleCopy());
                }
            }
        } else {
            debug([&] {
                return "updatePosition - updateSpeedStatus AC/DC DECELERATING deltaAC = " + num(deltaAC) +
                       ", deltaDC = " + num(deltaDC);
            }, __func__);
            acceleration = 0.0;
            deceleration = deltaDC;
            // Braking while a movement is still starting is neither buffered nor queued.
            if (profile_->isBrakingEnabled() && deceleration > static_cast<double>(*profile_->braking) &&
                movementStatus != MovementStatus::MOVEMENT_STARTING)
                queueEvent(EventCode::deceleration, sampleCopy());
        }
    } else {
        acceleration = 0.0;
        deceleration = 0.0;
    }

    if (clearSamples) {
        clearHistory(true, false);
    } else {
        // Runs from the oldest slot down, so each sample is copied before it is overwritten; the
        // other direction would spread the newest one over the whole history.
        for (int64_t i = SPEED_HISTORY_SIZE - 2; i >= 0; --i) speedHistory[i + 1].copy(speedHistory[i]);
    }
    // Written even after a clear, so the next fix has one sample to measure against.
    auto& newest = speedHistory[0];
    newest.speed = kmSpeed;
    newest.tstamp = now;
    newest.altitude = alt;
    newest.latitude = lat;
    newest.longitude = lon;
    newest.heading = course;
    speed = kmSpeed;

    // Keeps the fastest reading taken with a fix. An equal speed does not replace the earlier
    // record.
    if (gpsFix != NO_GPS_FIX && kmSpeed > speedEvent.speed) {
        debug([] { return std::string("updatePosition - updateSpeedStatus - speedEvent clear"); }, __func__);
        // Cleared before the new values go in, since fillBufferedEvents completes the record only
        // while its odometer is NOT_SET.
        speedEvent.clear();
        speedEvent.speed = kmSpeed;
        speedEvent.utcDate = date;
        speedEvent.acceleration = acceleration;
        speedEvent.deceleration = deceleration;
        speedEvent.altitude = alt;
        speedEvent.latitude = lat;
        speedEvent.longitude = lon;
        speedEvent.heading = course;
    }
}

// Applies the same measurement as updateSpeedStatus to a given time and speed, without adding them
// to the history.
std::optional<AccelerationInfo> LocationEngine::calculateAcceleration(double time, double kmSpeed) {
    const auto window = accelerationWindow(time, kmSpeed);
    if (!window) return std::nullopt;
    return AccelerationInfo(window->acceleration, *window->sample);
}

std::optional<LocationEngine::Window> LocationEngine::accelerationWindow(double time, double kmSpeed) const {
    debug([] { return std::string("calculateAcceleration"); }, "calculateAcceleration");
    // Walks from the oldest sample to the newest and passes over unset ones and those older than
    // the maximum age, so the rate is taken over the longest span allowed, which evens out jitter
    // between neighbouring fixes.
    for (int64_t i = SPEED_HISTORY_SIZE - 1; i >= 0; --i) {
        const auto& sample = speedHistory[i];
        if (sample.speed == NOT_SET) continue;
        const double age = time - sample.tstamp;
        if (static_cast<double>(MAX_ACCELERATION_FREQUENCY) >= age) {
            // Only the oldest usable sample counts: a younger one is never tried instead.
            if (age < static_cast<double>(MIN_ACCELERATION_FREQUENCY)) return std::nullopt;
            // Ages are in milliseconds, so the factor 1000 gives km/h per second: from 30 to 42
            // over 2000 ms is 6. The pointer is good only until the history is next shifted or
            // cleared.
            return Window{(kmSpeed - sample.speed) * 1000.0 / age, &sample};
        }
    }
    return std::nullopt;
}

void LocationEngine::triggerSpeedEvent() {
    debug([] { return std::string("triggerSpeedEvent"); }, __func__);
    // No speed has been recorded, so there is nothing to announce.
    if (speedEvent.speed == NOT_SET) return;
    sendEvent(EventCode::heartbeat_FASTEST_SPEED_EVENT, utcDate);
    speedEvent.clear();
}

void LocationEngine::updateHeadingStatus(platform::Date date, double course) {
    if (movementStatus == MovementStatus::STOPPED) {
        debug([] { return std::string("updateHeadingStatus - movementStatus STOPPED"); }, __func__);
        // Standing still, the course is not followed while movement detection is on, and the
        // heading from before the stop remains.
        if (!profile_->isMovementEnabled()) heading = course;
        return;
    }
    debug([&] { return "updateHeadingStatus - heading = " + num(course); }, __func__);
    // A heading of 0 is taken as not known yet, so the new course is adopted without a comparison
    // and the history is left as it is.
    if (heading == 0 || course == 0) {
        heading = course;
        return;
    }
    heading = course;
    if (!profile_->isDirectionChangeEnabled() || !profile_->directionChange) return;
    double delta = 0.0;
    // Takes the largest difference from the kept headings, so a slow turn adds up over several
    // fixes: with 98 and 94 kept and a course of 102, the differences are 4 and 8, and 8 passes
    // the default threshold of 7.
    for (double entry : headingHistory) {
        if (entry == NOT_SET) continue;
        double d = std::fabs(course - entry);
        // Folded, so a turn across north counts its real size: 359 to 1 is 2 degrees.
        if (d > 180.0) d = 360.0 - d;
        if (d > delta) delta = d;
    }
    const double threshold = *profile_->directionChange;
    // Reaching the threshold is enough, unlike the acceleration and braking limits, which must be
    // exceeded.
    const bool turned = delta >= threshold;
    debug([&] {
        return "updateHeadingStatus - delta = " + num(delta) + ", profile.directionChange = " + num(threshold) +
               ", delta >= profile.directionChange = " + flag(turned);
    }, __func__);
    if (turned) {
        if (movementStatus == MovementStatus::MOVEMENT_STARTING)
            bufferEvent(EventCode::heading_CHANGE, date);
        else
            queueEvent(EventCode::heading_CHANGE, date);
        // Leaves the new course as the sole reference, so the same turn is not reported again at
        // the next fix.
        clearHistory(false, true);
    } else {
        for (int64_t i = HEADING_HISTORY_SIZE - 2; i >= 0; --i) headingHistory[i + 1] = headingHistory[i];
    }
    headingHistory[0] = course;
}

void LocationEngine::updatePositionAndOdometer(double lat, double lon) {
    // Without a known trip the position is left untouched too, not just the odometer.
    if (!hasCurrentTrip()) return;
    // Position drift while stopped or still starting adds no distance, but the position is stored
    // below, so counting begins from the latest point.
    if ((movementStatus == MovementStatus::MOVING || movementStatus == MovementStatus::MOVEMENT_STOPPING) &&
        latitude != NOT_SET && longitude != NOT_SET) {
        Location from;
        from.latitude = latitude;
        from.longitude = longitude;
        Location to;
        to.latitude = lat;
        to.longitude = lon;
        // Scaled by 1000 before it is added: a distance of 250 raises the odometer by 0.25.
        const double distance = from.distanceFrom(to) / 1000.0;
        odometer += distance;
        debug([&] {
            return "updatePositionAndOdometer - odometer = " + num(odometer) + ", distanceiOS = " + num(distance);
        }, __func__);
    }
    latitude = lat;
    longitude = lon;
    lastKnownLat = lat;
    lastKnownLon = lon;
}

double LocationEngine::getOdomoter() {
    debug([] { return std::string("getOdomoter"); }, __func__);
    return odometer;
}

void LocationEngine::resetOdomoter() {
    debug([] { return std::string("resetOdomoter"); }, __func__);
    odometer = 0.0;
    // With the position unset, the next fix sets a new starting point instead of adding the
    // distance from the old one.
    latitude = NOT_SET;
    longitude = NOT_SET;
}

void LocationEngine::triggerQueuedEvents() {
    if (!hasCurrentTrip()) return;
    // Without a fix the method goes on even when the queue is empty, so that the time since the
    // loss is refreshed.
    if (eventsQueued.empty() && gpsFix != NO_GPS_FIX) return;
    const double now = platform::Clock::nowMillis();
    if (gpsFix == NO_GPS_FIX) {
        debug([] { return std::string("triggerQueuedEvents - NO_GPS_FIX"); }, __func__);
        // Keeps the fraction: 90 seconds come out as 1.5 minutes, where triggerEvent cuts the same
        // span to 1.
        gt = num((now - fixLostTStamp) / static_cast<double>(MS_PER_MINUTE));
    }
    // Walk a copy: a delegate that raises events must not disturb this release.
    const auto queued = std::move(eventsQueued);
    // Events the delegate raises during the loop land in this emptied list and wait for the next
    // release.
    eventsQueued.clear();
    for (const auto& pending : queued) {
        debug([&] { return "triggerQueuedEvents - eventsQueued.count = " + std::to_string(queued.size()); }, __func__);
        const EventCode code = pending.eventCode.value_or(EventCode::heartbeat_IGNITION_ON);
        const platform::Date date = pending.utcDate.value_or(utcDate);
        if (code == EventCode::movement_START || code == EventCode::movement_STOP) {
            // The snapshot goes to the first movement event in the queue; a further one finds the
            // slot empty and is built from the present state.
            if (movementEvent) {
                Event snapshot = std::move(*movementEvent);
                // Emptied before the send: the delegate may feed the engine and store a new
                // snapshot, which a later reset would erase.
                movementEvent.reset();
                sendEvent(snapshot);
            } else {
                sendEvent(code, date);
            }
        } else if (const auto& sample = pending.speedHistory) {
            // Position, speed and heading come from the sample the rate was measured against;
            // odometer, battery and fix come from the engine as it is now.
            Event event = eventFromState(pending.codeValue.value_or(EventCodes::rawValue(code)), date,
                                         sample->latitude, sample->longitude, sample->altitude, sample->speed,
                                         sample->heading);
            debug([] { return std::string("triggerQueuedEvents - eventsQueued sending event"); }, __func__);
            sendEvent(event);
        } else {
            sendEvent(code, date);
        }
    }
    debug([] { return std::string("triggerQueuedEvents - eventsQueued EMPTIED"); }, __func__);
}

// Sends at once, past the queue and without asking for a known trip.
void LocationEngine::triggerEvent(EventCode code) {
    debug([&] { return "triggerEvent code " + std::to_string(EventCodes::rawValue(code)); }, __func__);
    if (gpsFix == NO_GPS_FIX && fixLostTStamp != 0) {
        const double minutes = (platform::Clock::nowMillis() - fixLostTStamp) / static_cast<double>(MS_PER_MINUTE);
        gt = std::to_string(static_cast<int64_t>(std::trunc(minutes)));
    }
    // Moves the date of the last fix on by the time passed since: an event 5 seconds after the fix
    // is dated 5 seconds later. The fix's time stamp must therefore be on the same clock as
    // Clock::nowMillis. If the clock has gone back, the date stays.
    if (utcDateTStamp > 0) {
        const double now = platform::Clock::nowMillis();
        const double elapsed = (now - utcDateTStamp) / 1000.0;
        if (elapsed > 0) {
            tempCal = platform::Date{utcDate.secondsSince1970 + elapsed};
            utcDate = tempCal;
            // Moved along with utcDate; otherwise the next call would add the same seconds a
            // second time.
            utcDateTStamp = now;
        }
    }
    sendEvent(code, utcDate);
}

void LocationEngine::sendEvent(Event& event) {
    debug([] { return std::string("sendEvent"); }, __func__);
    // The trip id is read at the moment of sending, so a buffered event goes out under the trip
    // current now. Without a delegate the event is dropped.
    if (delegate) delegate->onLocationEvent(*this, currentTripId(), event);
}

void LocationEngine::sendEvent(EventCode code, platform::Date date) {
    debug([] { return std::string("sendEvent"); }, __func__);
    // gpsFixLost unsets the current position, so events sent without a fix carry the last known
    // one.
    const bool noFix = gpsFix == NO_GPS_FIX;
    Event event = eventFromState(EventCodes::rawValue(code), date, noFix ? lastKnownLat : latitude,
                                 noFix ? lastKnownLon : longitude, altitude, speed, heading);
    if (delegate) delegate->onLocationEvent(*this, currentTripId(), event);
}

}  // namespace telemetry
