/*
 * Feeds phone location fixes and gyro readings to the trip engine, and turns the events that come
 * back into stored rows, broadcasts and auto-stop control. A fix enters at updateLocation, passes
 * the accuracy checks and goes to the engine, whose events return synchronously through
 * DelegateLink to onLocationEvent. That handler arms or cancels the auto stop, while
 * onAutoStopTimerProcess and onHeartbeatTimerProcess test their delays once per call. Two run-loop
 * timers watch the gyro and count a distraction episode down. Delays are differences of
 * Clock::forwardMillis readings, with nowMillis stamps kept beside them. Instances have to come
 * from make(), because the timers and the delegate need weak_from_this().
 */
#include "telemetry/core/LocationService.h"

#include <cmath>

#include "platform/foundation/Clock.h"
#include "platform/foundation/Console.h"
#include "platform/foundation/DateFormatter.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/SystemLog.h"
#include "telemetry/api/ComunicationService.h"
#include "telemetry/core/Intents.h"
#include "telemetry/model/Device.h"
#include "telemetry/model/EventCode.h"
#include "telemetry/model/RawLog.h"
#include "telemetry/model/Trip.h"
#include "telemetry/service/Location.h"
#include "telemetry/service/TripService.h"
#include "tools/device/DeviceExtension.h"
#include "tools/extensions/NumberText.h"

namespace telemetry {

namespace {

const std::string locationServicePrefix = "LocationDebugging - Telemetry.LocationService - ";
// Fixed count given to the engine with each regained fix; updateLocation reads no satellite count
// from the location.
constexpr int64_t satellitesOnFix = 6;
constexpr double fixLostAfter = 10000.0;  // ms of inaccurate fixes, from the first of the run

// The engine holds its delegate strongly; this link holds the service weakly, so the engine never
// keeps a dropped service alive.
class DelegateLink final : public LocationEventDelegate {
public:
    explicit DelegateLink(std::weak_ptr<LocationService> service) : service_(std::move(service)) {}
    void onLocationEvent(LocationEngine& engine, const std::string& trip_id, Event& event) override {
        // The lock holds the service for the whole call, so handling an event cannot destroy it
        // midway. Once the service is gone the event is dropped here, before it would be stored.
        if (auto service = service_.lock()) service->onLocationEvent(engine, trip_id, event);
    }

private:
    std::weak_ptr<LocationService> service_;
};

std::string locationServiceNumber(double value) { return tools::NumberText::format(value); }

std::string optionalNumber(const std::optional<double>& value) {
    return value ? "Optional(" + locationServiceNumber(*value) + ")" : "nil";
}

void locationServiceConsole(const std::string& line) { platform::Console::logger("Telemetry")->info("{}", line); }

}  // namespace

std::shared_ptr<LocationService> LocationService::make() {
    auto service = std::make_shared<LocationService>();
    // Runs after make_shared because weak_from_this() is still empty inside the constructor: the
    // timers and the delegate link would then hold nothing and do nothing.
    service->init();
    return service;
}

LocationService::LocationService() : motionManager(std::make_unique<platform::MotionManager>()) {}

// The timer callbacks hold only weak links, so they neither delay this destructor nor reach a
// destroyed service.
LocationService::~LocationService() { stopUpdates(); }

// The engine comes first: initApi sets the identifier and the delegate only on an engine that
// already exists.
void LocationService::init() {
    initEngine();
    initApi();
    // A new service holds no satellite fix: its first accurate fix counts as acquired.
    discardTimestamp = 0.0;
    lostFix = true;
}

// The trip service's debug sink writes only in debug mode, and most of these texts are written at
// every fix: they are put together only when they will be written.
template <typename Text>
void LocationService::debug(Text&& text, const char* functionName) const {
    // The switch is read from the shared profile, not from mProfile, which supplies the engine's
    // thresholds.
    if (!ConfigurationProfile::sharedInstance().debugMode) return;
    TripService::sharedInstance().print(text(), functionName, "LocationService.cpp", 0);
}

void LocationService::initEngine() {
    debug([&] { return locationServicePrefix + "initEngine"; }, "initEngine()");
    mEngine = std::make_shared<LocationEngine>();
    // A profile already set is kept when the engine is rebuilt. The engine stores only its
    // address, so replacing mProfile later needs another setProfile call.
    if (!mProfile) mProfile = std::make_shared<ConfigurationProfile>();
    if (mEngine) mEngine->setProfile(*mProfile);
    startUpdates();
    // A strong capture would let the service's own timers keep it alive, and the destructor that
    // stops them would not run.
    std::weak_ptr<LocationService> weak = weak_from_this();
    if (timer_gyro) timer_gyro->invalidate();
    // Samples every 0.1 s, the same interval startUpdates asks of the gyro.
    timer_gyro = platform::RunLoop::current().scheduleTimer(0.1, true, [weak](platform::Timer&) {
        if (auto self = weak.lock()) self->timerAction();
    });
    // On a repeated init the old timer has to go: two of them would count an episode down twice as
    // fast.
    if (timer_counterforkick) timer_counterforkick->invalidate();
    // The one-second period matches the 1000 that each tick takes off the countdown.
    timer_counterforkick = platform::RunLoop::current().scheduleTimer(1.0, true, [weak](platform::Timer&) {
        if (auto self = weak.lock()) self->checkForDistractedEndEvent();
    });
}

void LocationService::initApi() {
    debug([&] { return locationServicePrefix + "initApi"; }, "initApi()");
    mDevice = Device::imei();
    if (mEngine) {
        mEngine->setUid(*mDevice);
        mEngine->delegate = std::make_shared<DelegateLink>(weak_from_this());
    }
}

// Also ends both timers, which startUpdates does not bring back; only initEngine schedules them.
void LocationService::stopUpdates() {
    motionManager->stopGyroUpdates();
    if (timer_gyro) timer_gyro->invalidate();
    if (timer_counterforkick) timer_counterforkick->invalidate();
}

void LocationService::startUpdates() {
    motionManager->setGyroUpdateInterval(0.1);
    motionManager->setShowsDeviceMovementDisplay(true);
    motionManager->startGyroUpdates();
    // The samples themselves are read from the latest reading; the handler only reports failures,
    // so it is handed only those: ten samples a second would each post a block that does nothing.
    motionManager->startGyroUpdates(
        nullptr,
        [](const std::optional<platform::GyroData>&, const std::optional<platform::MotionError>& error) {
            if (!error) return;
            locationServiceConsole("Gyro Error");
            locationServiceConsole(error->localizedDescription);
        },
        platform::MotionManager::Delivery::failuresOnly);
    locationServiceConsole("Gyro Updates");
}

std::optional<double> LocationService::gyroSum() const {
    const auto& sample = motionManager->gyroData();
    if (!sample) return std::nullopt;
    const auto& rate = sample->rotationRate;
    return std::fabs(rate.x) + std::fabs(rate.y) + std::fabs(rate.z);
}

// Compares the rotation sum with that of the previous sample, so a steady turn, however fast, is
// no distraction; only a change above gyro_threshold is. The first such jump opens an episode, and
// later ones inside it refill the countdown without a second start event.
void LocationService::timerAction() {
    const auto sum = gyroSum();
    if (!sum) return;
    const double change = std::fabs(*sum - gyro_prev);
    if (change > gyro_threshold) {
        // Read before the refill below; afterwards the countdown would already look open and no
        // start event would be raised.
        const bool open = timer > 0;
        timer = kick;
        if (!open) {
            locationServiceConsole("Start Distraction");
            DISTRACTED_STATUS = 1;
            if (mEngine) mEngine->triggerEvent(EventCode::DISTRACTION_START);
        }
    }
    // The reference follows every sample, also inside an episode: kept at the old level, a phone
    // put down after a jump would count as a sudden change at every sample and never calm down.
    gyro_prev = *sum;
}

// Counts an open episode down, one second per tick: a kick of 3000 with no further jump goes 2000,
// 1000, 0 and closes on the third tick. The end is recognised only at exactly 0, so kick has to be
// a multiple of 1000.
void LocationService::checkForDistractedEndEvent() {
    if (!(timer > 0)) return;
    timer -= 1000;
    locationServiceConsole("Tick");
    if (timer == 0) {
        // Raised before the status is cleared, so DISTRACTED_STATUS is 1 during the handling of
        // both the start and the stop event.
        if (mEngine) mEngine->triggerEvent(EventCode::DISTRACTION_STOP);
        DISTRACTED_STATUS = 0;
        locationServiceConsole(" End of Distraction ");
    }
}

// Each case chooses a broadcast name and may ask for the auto stop to be cancelled; both are
// carried out after the switch. It runs inside the engine's call, so code after a triggerEvent
// already sees the changes made here.
void LocationService::onLocationEvent(LocationEngine&, const std::string& trip_id, Event& event) {
    constexpr const char* function = "onLocationEvent(_:trip_id:event:)";
    auto& service = TripService::sharedInstance();
    debug([&] { return locationServicePrefix + "onLocationEvent"; }, function);
    // Stored before anything else, whatever its code.
    event.saveEventToDatabase(trip_id);
    std::string name;
    std::string cancelReason;
    bool cancel = false;
    switch (event.code) {
        case static_cast<int64_t>(EventCode::movement_START):
            service.writeInFile("movement_START.rawValue");
            service.onMovementStart();
            name = ACTION_MOVEMENT_START;
            // Movement cancels a running auto stop whatever armed it, including the one set at
            // trip start.
            cancel = true;
            cancelReason = "MOVEMENT_START detected";
            break;
        case static_cast<int64_t>(EventCode::movement_STOP):
            service.writeInFile(locationServicePrefix + "onLocationEvent - Triggering Movement Stop and Intiating the setAutoStopTimer");
            // Restarts the delay even if one is running, and marks it as a movement stop so that a
            // returning fix no longer cancels it.
            setAutoStopTimer(trip_id, true);
            name = ACTION_MOVEMENT_STOP;
            break;
        case static_cast<int64_t>(EventCode::fix_ACQUIRED): {
            const bool running = isAutoStopRunning();
            service.writeInFile(locationServicePrefix + "onLocationEvent - event fix_ACQUIRED - " + (running ? "false" : "true"));
            name = ACTION_POSITION_ACQUIRED;
            // Only an auto stop armed by a lost fix ends when the fix comes back.
            if (running && !movementStopDetected) {
                cancel = true;
                cancelReason = "FIX_ACQUIRED detected";
            }
            break;
        }
        case static_cast<int64_t>(EventCode::fix_LOST): {
            const bool running = isAutoStopRunning();
            service.writeInFile(locationServicePrefix + "onLocationEvent - event fix_LOST - " + (running ? "false" : "true"));
            // A running countdown is left alone: if movement stopped 60 s before the fix was lost,
            // the delay still counts from the stop, and a returning fix does not cancel it.
            if (!running) setAutoStopTimer(trip_id, false);
            name = ACTION_POSITION_LOST;
            break;
        }
        case static_cast<int64_t>(EventCode::heartbeat_IGNITION_ON):
            name = HEARTBEAT_IGNITION_ON;
            break;
        case static_cast<int64_t>(EventCode::heading_CHANGE):
            name = ACTION_DIRECTION_CHANGE;
            break;
        case static_cast<int64_t>(EventCode::acceleration):
            debug([&] { return locationServicePrefix + "onLocationEvent - event acceleration"; }, function);
            name = ACTION_ACCELERATION;
            break;
        case static_cast<int64_t>(EventCode::deceleration):
            debug([&] { return locationServicePrefix + "onLocationEvent - event deceleration"; }, function);
            name = ACTION_DECELERATION;
            break;
        case static_cast<int64_t>(EventCode::low_BATTERY):
            name = ACTION_LOW_BATTERY;
            break;
        default:
            break;  // stored, not posted
    }
    if (!name.empty()) service.broadcastEvent(name, event);
    // Checked again here so that a cancel with nothing running adds no row to the raw log.
    if (cancel && isAutoStopRunning()) resetAutoStopTimer(trip_id, cancelReason);
}

void LocationService::onStartTrip() {
    debug([&] { return locationServicePrefix + "onStartTrip"; }, "onStartTrip()");
    if (mEngine) {
        mEngine->movementStatus = MovementStatus::STOPPED;
        mEngine->resetOdomoter();
        // Dated at the trip's own start, as its upload is: left alone, the engine would date it at
        // its construction, or carry an earlier trip's last fix forward.
        const auto trip = Trip::find(TripService::sharedInstance().trip_id());
        // startTime is in milliseconds and Date takes seconds: 1500 becomes 1.5. Without a stored
        // trip the current time stands in.
        const platform::Date started = trip ? platform::Date{trip->startTime / 1000.0} : platform::Date::now();
        mEngine->tempCal = started;
        mEngine->utcDate = started;
        // triggerEvent adds the time since the last fix was handled to the date. Moving that stamp
        // to now makes the addition almost nothing, so the start event keeps the trip's start
        // date. A stamp of 0 is left as it is.
        if (mEngine->utcDateTStamp > 0) mEngine->utcDateTStamp = platform::Clock::nowMillis();
        // Comes back at once through onLocationEvent and is stored with the new trip.
        mEngine->triggerEvent(EventCode::trip_STARTED);
    }
    // The first heartbeat is due one full interval after the trip start, not after the last beat
    // of an earlier trip.
    lastHeartbeatTriggerTime = platform::Clock::nowMillis();
    lastHeartbeatAt_ = platform::Clock::forwardMillis();
    // A speed is never derived across two trips.
    previousAccepted_.reset();
    // A trip that never moves is stopped once the auto-stop delay has passed since its start.
    setAutoStopTimer(TripService::sharedInstance().trip_id(), true);
    duration = 0;
}

void LocationService::onStopTrip() {
    debug([&] { return locationServicePrefix + "onStopTrip"; }, "onStopTrip()");
    if (!mEngine) return;
    // Raised first, while the engine still holds the movement state in which the trip ended.
    mEngine->triggerEvent(EventCode::trip_STOPPED);
    mEngine->movementStatus = MovementStatus::STOPPED;
}

bool LocationService::isAutoStopRunning() {
    // Any positive stamp means running; the 0.0 written by resetAutoStopTimer does not.
    const bool running = greater(autoStopTimeStamp, std::optional<double>(0.0));
    debug([&] { return locationServicePrefix + "isAutoStopRunning = " + (running ? "true" : "false"); }, "isAutoStopRunning()");
    return running;
}

// Arms the auto stop, or restarts its full delay. movementStop records the cause, which decides
// whether a regained fix may cancel it later.
void LocationService::setAutoStopTimer(const std::string& trip_id, bool movementStop) {
    auto& service = TripService::sharedInstance();
    service.writeInFile(locationServicePrefix + "setAutoStopTimer");
    // Has to be read before autoStopTimeStamp is overwritten below, or each start would be logged
    // as an update.
    const std::string kind = isAutoStopRunning() ? "AUTO STOP thread updated" : "AUTO STOP thread started";
    RawLog().addLog(trip_id, kind, movementStop ? "MOVEMENT STOP" : "FIX LOST");
    movementStopDetected = movementStop;
    autoStopTimeStamp = platform::Clock::nowMillis();
    // The delay is measured from this reading; the stamp above only marks the auto stop as
    // running.
    autoStopArmedAt_ = platform::Clock::forwardMillis();
    service.writeInFile(locationServicePrefix + "setAutoStopTimer()  movementStopDetected = " + (movementStop ? "true" : "false") + " ");
}

// Only the running mark is cleared. The armed time and the cause stay behind and are overwritten
// by the next setAutoStopTimer.
void LocationService::resetAutoStopTimer(const std::string& trip_id, const std::string& reason) {
    debug([&] { return locationServicePrefix + "resetAutoStopTimer(trip_id:reason:)"; }, "resetAutoStopTimer(_:reason:)");
    RawLog().addLog(trip_id, "AUTO_STOP thread cancelled", reason);
    // Cancelled is 0.0, not absent.
    autoStopTimeStamp = 0.0;
}

// One check per call: it stops the trip when the auto stop has been running for the fixed delay,
// and otherwise changes nothing but the logs. Expiry is therefore noticed only at the next call.
void LocationService::onAutoStopTimerProcess() {
    constexpr const char* function = "onAutoStopTimerProcess()";
    auto& service = TripService::sharedInstance();
    debug([&] { return locationServicePrefix + "onAutoStopTimerProcess"; }, function);
    if (!isAutoStopRunning()) return;
    const double now = platform::Clock::nowMillis();
    const double forwardNow = platform::Clock::forwardMillis();
    // Without an armed time the interval is 0.
    const double interval = forwardNow - autoStopArmedAt_.value_or(forwardNow);
    const std::string verifying = locationServicePrefix + "onAutoStopTimerProcess() verifying the interval = " + locationServiceNumber(interval) +
                                  "  and the auto stop delay is " +
                                  optionalNumber(ConfigurationProfile::sharedInstance().autoStopDelay);
    service.writeInFile(verifying);
    platform::SystemLog::write(verifying);
    // Prints the interval as a UTC date counted from 1970, so 90000 ms appears as 00:01:30 on 1
    // January 1970.
    debug(
        [&] {
            return locationServicePrefix + "onAutoStopTimerProcess() ==> interval = " +
                   platform::DateFormatter("yyyy-MM-dd HH:mm:ss Z", platform::DateFormatter::Zone::utc).string(interval / 1000.0) +
                   " ";
        },
        function);
    // The fixed delay applies, whatever the autoStopDelay setting says.
    if (!(interval >= static_cast<double>(ConfigurationProfile::DEFAULT_AUTO_STOP_DELAY))) return;
    service.writeInFile(locationServicePrefix + "Triggering Trip Stop due to interval true");
    service.postUINotification("AUTO_STOP TRIGGERED BY MOVEMENT_STOP OR FIX_LOST");
    platform::NotificationCenter::defaultCenter().post(ACTION_AUTO_STOP_DETECTED);
    service.writeInFile("Auto Stop Detected in onAutoStopTimerProcess");
    service.stopTrip(service.autoStartEnabled());
    // Both stamps move to the time of this check, so the next call measures a fresh interval
    // instead of stopping again at once.
    autoStopTimeStamp = now;
    autoStopArmedAt_ = forwardNow;
}

// Raises the heartbeat once its interval has passed and refreshes the engine's battery level on
// every call, beat or not.
void LocationService::onHeartbeatTimerProcess() {
    debug([&] { return locationServicePrefix + "onHeartbeatTimerProcess"; }, "onHeartbeatTimerProcess()");
    const double now = platform::Clock::nowMillis();
    const double forwardNow = platform::Clock::forwardMillis();
    // With no earlier beat to measure from, this call only sets the starting point.
    if (!lastHeartbeatTriggerTime || !lastHeartbeatAt_) {
        lastHeartbeatTriggerTime = now;
        lastHeartbeatAt_ = forwardNow;
    } else if (forwardNow - *lastHeartbeatAt_ >= static_cast<double>(ConfigurationProfile::DEFAULT_HEARTBEAT_INTERVAL)) {
        if (mEngine) mEngine->triggerEvent(EventCode::heartbeat_IGNITION_ON);
        ComunicationService::sharedInstance().deviceSettingsMonitoring();
        // Restarts from now rather than adding the interval to the old stamp, so a late call gives
        // one beat and not a burst to catch up.
        lastHeartbeatTriggerTime = now;
        lastHeartbeatAt_ = forwardNow;
    }
    if (mEngine) {
        const double level = Device::batteryLevel();  // read once: both are the same reading
        mEngine->batteryLevel = level;
        mEngine->setBatteryLevel(level);
    }
}

void LocationService::invalidateMovementStopTimer() {
    debug([&] { return locationServicePrefix + "updateLocation - MOVEMENT STOP - INVALIDATE TIMER"; }, "updateLocation");
    if (movementStopTimer) movementStopTimer->invalidate();
}

// Average speed in metres per second since the last accepted fix: 50 m in 4 s gives 12.5. Empty
// for the first accepted fix of a trip.
std::optional<double> LocationService::derivedSpeed(const platform::Location& location) const {
    if (!previousAccepted_) return std::nullopt;
    const double elapsed = location.timestamp.secondsSince1970 - previousAccepted_->timestamp.secondsSince1970;
    const double speed = previousAccepted_->distanceFrom(location) / elapsed;
    // Equal or backward timestamps give no speed. The division above may already have produced
    // infinity or NaN, which is harmless in floating point and is discarded here.
    if (!(elapsed > 0) || !std::isfinite(speed)) return std::nullopt;
    return speed;
}

// Sorts a fix into one of three paths: no usable accuracy or coordinate, which reports a lost fix
// at once; accurate, which feeds the engine; or inaccurate, which reports a loss only after a
// lasting run. Each path writes the fix to the raw log.
void LocationService::updateLocation(const platform::Location& location) {
    constexpr const char* function = "updateLocation";
    debug([&] { return locationServicePrefix + "updateLocation"; }, function);
    // Shared, not copied, and kept for the whole step: an event on the way may stop the trip.
    const auto runningTrip = TripService::sharedInstance().currentTripId();
    const std::string& tripId = *runningTrip;
    // Without a stored trip the fix is ignored entirely; even currentLocation keeps its old value.
    if (!Trip::isStored(tripId)) {
        debug([&] { return locationServicePrefix + "updateLocation guard return"; }, function);
        return;
    }
    // Set before the accuracy checks, so the current position also follows fixes that the engine
    // never receives.
    currentLocation = location;
    const double now = platform::Clock::nowMillis();
    const platform::Date utcDate = location.timestamp;
    const double accuracy = location.horizontalAccuracy;
    const double lat = location.coordinate.latitude;
    const double lon = location.coordinate.longitude;
    latitude = lat;
    longitude = lon;
    const Location stored = Location::from(location);

    const std::optional<double> threshold =
        mProfile ? mProfile->minimumAccuracy : std::optional<double>();
    // NaN fails every comparison: a NaN accuracy has none, a NaN threshold makes the fix inaccurate.
    // A coordinate that is not a number is no position, whatever accuracy it claims.
    if (!(accuracy > 0) || !std::isfinite(lat) || !std::isfinite(lon)) {
        const auto trip = Trip::find(tripId);  // the whole row only on this rare path
        const std::string value = "No_accuracy_locations: " + std::to_string(trip ? trip->noAccuracyLocations : 0);
        debug([&] { return locationServicePrefix + "updateLocation with value " + value; }, function);
        RawLog().addLocation(tripId, stored, "raw location without accuracy", value);
        // lostFix lets only the first bad fix of a run report the loss. The event then arms the
        // auto stop through onLocationEvent, unless one is already running.
        if (lostFix == false) {
            if (mEngine) mEngine->gpsFixLost();
            lostFix = true;
            if (mEngine) mEngine->triggerEvent(EventCode::fix_LOST);
        }
        return;
    }
    // The limit itself is accepted: with a threshold of 50, an accuracy of 50 passes and 50.1 does
    // not. Without a threshold every fix takes the inaccurate path.
    if (threshold && *threshold >= accuracy) {
        const double hdop = accuracy / ConfigurationProfile::ACCURACY_TO_HDOP_RATIO;
        // Remembers the regained fix until the engine has the new position, because lostFix is
        // cleared straight away.
        bool acquired = false;
        if (lostFix == true) {
            if (mEngine) mEngine->gpsFixAcquired(satellitesOnFix, hdop);
            lostFix = false;
            acquired = true;
        } else if (mEngine) {
            mEngine->hdopUpdated(hdop);
        }
        // Negative is the phone's "no value"; a value that is not a number is no value either.
        const bool speedValid = location.speed >= 0 && std::isfinite(location.speed);
        const bool courseValid = location.course >= 0 && std::isfinite(location.course);
        // The phone's own speed wins; otherwise one is derived from the distance to the previous
        // accepted fix, and it may still be absent.
        const std::optional<double> metresPerSecond = speedValid ? std::optional<double>(location.speed) : derivedSpeed(location);
        // Has to follow derivedSpeed: stored earlier, the fix would be compared with itself, with
        // no time elapsed and so no speed.
        previousAccepted_ = location;
        const double altitude = std::isfinite(location.altitude) ? location.altitude : 0.0;
        if (!speedValid || !courseValid) {
            // The course is a plain number turned into a filled optional, so an invalid one is
            // logged as its raw value and not as nil.
            const std::string value =
                "Speed: " + locationServiceNumber(location.speed) + " Course: " + optionalNumber(location.course);
            debug([&] { return locationServicePrefix + "updateLocation with value " + value; }, function);
            RawLog().addLocation(tripId, stored, "raw without valid speed or bearing", value);
        } else {
            RawLog().addLocation(tripId, stored, "raw", "");
        }
        // Turns 12.5 m/s into 45 km/h. An absent speed stays absent and does not become 0.
        const std::optional<double> kmSpeed =
            metresPerSecond ? std::optional<double>(*metresPerSecond * ConfigurationProfile::METERS_PER_SECOND_TO_KM_PER_HOUR)
                            : std::nullopt;
        // A derived speed counts too, so a fix without a phone speed but with a valid course still
        // takes the full path.
        if (kmSpeed && courseValid) {
            debug(
                [&] {
                    return locationServicePrefix + "updateLocation feeding engine kmSpeed = " + locationServiceNumber(*kmSpeed) +
                           ", heading = " + locationServiceNumber(location.course) + ", timeinMillis = " +
                           locationServiceNumber(now) + ", la" + locationServiceNumber(lat) + ", lo" + locationServiceNumber(lon);
                },
                function);
            if (mEngine) mEngine->updatePosition(now, utcDate, lat, lon, altitude, *kmSpeed, location.course);
        } else if (mEngine) {
            // Movement detection still runs: a parked phone reports no course and often no speed.
            mEngine->updateIncompletePosition(now, utcDate, lat, lon, altitude, kmSpeed,
                                              courseValid ? std::optional<double>(location.course) : std::nullopt);
        }
        // Raised after the position update, so the event is dated from this fix and not from the
        // last one before the loss.
        if (acquired && mEngine) mEngine->triggerEvent(EventCode::fix_ACQUIRED);
        // An accurate fix ends the inaccurate run; the next inaccurate one starts a new 10 s
        // count.
        discardTimestamp = 0.0;
        return;
    }
    // Inaccurate: the engine gets no position.
    const std::string value = "Accuracy: " + locationServiceNumber(accuracy) + " Threshold: " + optionalNumber(threshold);
    debug([&] { return locationServicePrefix + "updateLocation with value " + value; }, function);
    RawLog().addLocation(tripId, stored, "raw with inaccurate location", value);
    const double forwardNow = platform::Clock::forwardMillis();
    // 0.0 means no run is open, so this fix starts one. With inaccurate fixes at 0, 4, 9 and 10 s,
    // the loss is reported at the fourth. The time is tested only when a fix arrives, so silence
    // alone reports nothing here.
    if (discardTimestamp == 0.0) {
        discardTimestamp = now;
        discardRunStartedAt_ = forwardNow;
        invalidateMovementStopTimer();
    } else if (lostFix == false && discardTimestamp && forwardNow - discardRunStartedAt_ >= fixLostAfter) {
        if (mEngine) mEngine->gpsFixLost();
        // Keeps the rest of the run from reporting the loss again; the next accurate fix clears it
        // and counts as acquired.
        lostFix = true;
        if (mEngine) mEngine->triggerEvent(EventCode::fix_LOST);
        invalidateMovementStopTimer();
    } else {
        debug([&] { return locationServicePrefix + "updateLocation - MOVEMENT STOP - SHOULD WE TRIGGER?"; }, function);
    }
}

}  // namespace telemetry
