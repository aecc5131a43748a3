/*
 * Opens and closes recorded trips, passes location fixes to the location service while a trip
 * runs, and hands a closed trip to the uploader. start() needs a user id and a collector address
 * and creates the location service; startTrip() calls it when that service is absent. The trip id,
 * "-1" for none, and the trip status decide whether a fix is processed. stopTrip() stores the last
 * position and re-arms motion detection five seconds later, unless stop() voids that. Most
 * settings sit in the shared ConfigurationProfile; id, status and location are guarded by one
 * mutex.
 */
#include "telemetry/service/TripService.h"

#include <cmath>
#include <limits>
#include <utility>

#include "platform/device/DeviceState.h"
#include "platform/foundation/Console.h"
#include "platform/foundation/DateFormatter.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/SystemLog.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/testing/TestEnvironment.h"
#include "telemetry/api/ComunicationService.h"
#include "telemetry/core/Intents.h"
#include "telemetry/core/LocationService.h"
#include "telemetry/core/autostart/AutoStartService.h"
#include "telemetry/core/autostart/MotionDetector.h"
#include "telemetry/core/autostart/StandardLocationManager.h"
#include "telemetry/model/RealmMigrations.h"
#include "telemetry/model/RealmOperations.h"
#include "tools/device/DeviceExtension.h"
#include "tools/logging/Logger.h"
#include "tools/notification/NotificationManager.h"
#include "tools/permissions/Permissions.h"
#include "platform/foundation/Notification.h"

namespace telemetry {

namespace {

// Guards only the pointer below, not the service it points to; the service has its own mutex_ for
// its fields.
std::mutex tripServiceMutex;
std::shared_ptr<TripService> tripServiceInstance;  // guarded by tripServiceMutex
// Initialised at program start, so the reset hook is registered before any test can ask for a
// reset.
const bool tripServiceResetRegistered = [] {
    platform::SingletonResets::add("telemetry.TripService", [] { TripService::resetForTests(); });
    return true;
}();

// Owner may read and write, nobody else: the log lines contain trip ids.
constexpr unsigned tripServiceLogFileMode = 0600;
constexpr double reArmDelay = 5.0;  // seconds between a trip's stop and the re-armed detection

// Everything but missing_USER_ID falls into the second text, so a new code needs its own branch
// here or what() would report a missing collector address.
const char* codeText(TripService::InitialisationError::Code code) {
    return code == TripService::InitialisationError::missing_USER_ID ? "missing_USER_ID" : "missing_COLLECTOR_URL";
}

}  // namespace

TripService::InitialisationError::InitialisationError(Code code) : std::runtime_error(codeText(code)), code_(code) {}

// The instance must be owned by a shared_ptr: the timer, the battery observer and getTripSummary()
// all use weak_from_this(), which yields an empty pointer for an object made any other way.
TripService& TripService::sharedInstance() {
    (void)tripServiceResetRegistered;
    std::shared_ptr<TripService> made;
    {
        std::lock_guard lock(tripServiceMutex);
        if (tripServiceInstance) return *tripServiceInstance;
        // The constructor runs with the lock held. Nothing it calls may come back to
        // sharedInstance() on this thread, since std::mutex is not recursive.
        made = std::make_shared<TripService>();
        tripServiceInstance = made;
    }
    // Only the call that built the instance gets here, and the lock is already released, so
    // install() may itself take locks or ask for the instance.
    RecordingService::install(made);
    return *made;
}

void TripService::resetForTests() {
    std::shared_ptr<TripService> dropped;
    {
        std::lock_guard lock(tripServiceMutex);
        // Moved out under the lock but released after it, so the destructor, which calls into
        // other objects, never runs while the mutex is held by this function.
        dropped = std::move(tripServiceInstance);
    }
    // Another recording service may have been installed since; only this instance is taken out, a
    // different one stays.
    if (dropped && RecordingService::shared() == dropped) RecordingService::install(nullptr);
}

TripService::TripService() : configurationProfile(&ConfigurationProfile::sharedInstance()) {
    construct();
    logger = std::make_shared<TelemetryFileLogger>();
}

// The id and address go into the process-wide profile, so building a service this way replaces the
// values that other users of the profile see.
TripService::TripService(const std::string& userId, const std::string& collectorUrl,
                         std::shared_ptr<TelemetryFileLogger> givenLogger)
    : configurationProfile(&ConfigurationProfile::sharedInstance()) {
    construct();
    logger = std::move(givenLogger);
    setUser_id(userId);
    setCollectorURL(collectorUrl);
}

// Shared part of both constructors. It runs before the logger is set, so nothing called from here
// may use the logger field.
void TripService::construct() {
    comunicationService = std::make_unique<ComunicationService>();
    motionDetector = MotionDetector::make();
    // The store's tables exist before the library first opens the database.
    RealmMigrations().run();
}

// The observer was registered under this pointer and has to go before the object does. The
// callbacks hold only weak pointers, so one that is already queued finds nothing to lock and
// returns.
TripService::~TripService() {
    platform::NotificationCenter::defaultCenter().removeObserver(this);
    if (locationService) locationService->stopUpdates();
    if (delayLocationUpdateTimer) delayLocationUpdateTimer->invalidate();
}

// ---- Stored fields ---------------------------------------------------------------------------------

std::optional<Location> TripService::location() const {
    std::lock_guard lock(mutex_);
    return location_;
}

void TripService::setLocation(std::optional<Location> value) {
    std::lock_guard lock(mutex_);
    location_ = std::move(value);
}

RecordingService::ControllerStatus TripService::trip_status() const {
    std::lock_guard lock(mutex_);
    return tripStatus_;
}

void TripService::setTrip_status(ControllerStatus value) {
    std::lock_guard lock(mutex_);
    tripStatus_ = value;
}

std::string TripService::trip_id() const {
    std::lock_guard lock(mutex_);
    return *tripId_;
}

// Returns a snapshot without copying the text. setTrip_id() swaps in a new string instead of
// changing the old one, so a holder can go on reading its snapshot after the trip has changed.
std::shared_ptr<const std::string> TripService::currentTripId() const {
    std::lock_guard lock(mutex_);
    return tripId_;
}

void TripService::setTrip_id(const std::string& value) {
    // Allocated before the lock is taken, which keeps the locked part down to a pointer swap.
    auto made = std::make_shared<const std::string>(value);
    std::lock_guard lock(mutex_);
    tripId_ = std::move(made);
}

// ---- Life cycle ------------------------------------------------------------------------------------

void TripService::setup(const std::string& userId, const std::string& collectorUrl) {
    // Only stores the two values; nothing runs until start() or startTrip() is called.
    setUser_id(userId);
    setCollectorURL(collectorUrl);
}

void TripService::runDatabaseMigrations() {}

void TripService::sendDatabaseFile() { RealmOperations().sendLogFile(); }

std::vector<Trip> TripService::trips() const { return Trip::all(); }

// The checks come before any service is created, so a throw leaves locationService and the
// auto-start setting as they were. The permission request comes first and is made even when the
// start is then refused.
void TripService::start(bool autoStart) {
    tools::Permissions::sharedInstance().requestLocationPermissions();
    if (!user_id()) {
        postUINotification("USER_ID IS NIL");
        writeInFile("USER_ID IS NIL");
        throw InitialisationError(InitialisationError::missing_USER_ID);
    }
    // Only absence refuses: an empty address is an address.
    if (!collectorURL()) {
        postUINotification("COLLECTOR_URL IS NIL");
        writeInFile("COLLECTOR_URL IS NIL");
        throw InitialisationError(InitialisationError::missing_COLLECTOR_URL);
    }
    // A repeated start() keeps the existing location service, and with it the engine state of a
    // running trip.
    if (!locationService) locationService = LocationService::make();
    setAutoStartEnabled(autoStart);
    comunicationService->deviceNetworkMonitoring();
    setUpBatteryMonitoring();
    // Equal counts as low: with the low level set to 0.2, a battery at 0.2 clears isBatteryOkay.
    // The call still returns normally and the location service stays in place; the flag then keeps
    // the re-arm timer from starting detection.
    if (batteryLevel() <= lowBatteryLevel()) {
        isBatteryOkay = false;
        postUINotification("BATTERY IS LOW NOT START TELEMETRY SERVICES");
        writeInFile("BATTERY IS LOW TELEMETRY SERVICES WON'T START");
    } else {
        isBatteryOkay = true;
        postUINotification("TELEMETRY_SERVICE START");
    }
}

void TripService::startSignificantLocation() { AutoStartService::sharedInstance().startMonitoringLocation(); }

void TripService::restartSignificantLocation() { AutoStartService::sharedInstance().restartMonitoringLocation(); }

void TripService::startLocationManager(bool pausesAutomatically) {
    StandardLocationManager::sharedInstance().start(pausesAutomatically);
}

// Expects fixes on the main thread, like the trip operations, because locationService is read here
// without a lock.
void TripService::locationUpdate(const platform::Location& locationChanged) {
    constexpr const char* function = "locationUpdate(locationChanged:)";
    // The debug lines are checked here first: this runs at every fix, mostly with debug mode off.
    if (isDebugMode()) print("LocationDebugging - locationChanged in Telemetry Service", function);
    // Stored before the trip check, so location() is up to date even when no trip runs.
    setLocation(Location::from(locationChanged));
    // Uses the shared snapshot of the id, which spares a string copy at each fix. The status is
    // tested too, so a fix is dropped when either one says that no trip runs.
    if (*currentTripId() == "-1" || trip_status() == ControllerStatus::stopped) {
        if (isDebugMode()) print("LocationDebugging - locationChanged returning due to no trip start", function);
        return;
    }
    // Looked up afresh for each step, and held while it runs: a step may stop the trip or the service.
    if (auto service = locationService) service->updateLocation(locationChanged);
    if (auto service = locationService) service->onHeartbeatTimerProcess();
    if (isDebugMode()) print("LocationDebugging - onAutoStopTimerProcess() in Telemetry Service", function);
    // Comes last, so the fix has already gone through the engine and the heartbeat check if this
    // step ends the trip.
    if (auto service = locationService) service->onAutoStopTimerProcess();
}

// The builder captures the event by reference, so it has to run before this call returns; an
// observer centre that kept it for later would read a dead object.
void TripService::broadcastEvent(const std::string& name, const Event& event) {
    // Heartbeats and direction changes come at nearly every fix, mostly with nobody listening:
    // the values are put together only for an observer that reads them.
    platform::NotificationCenter::defaultCenter().postLazily(name, {}, [&event] {
        nlohmann::json values = {{"longitude", event.longitude},   {"latitude", event.latitude},
                                 {"speed", event.speed},           {"direction", event.direction},
                                 {"acceleration", event.acceleration}, {"deceleration", event.deceleration}};
        return nlohmann::json{{EXTRA_LOCATION_EVENT, values}};
    });
}

void TripService::stopLocationManager() {
    writeInFile("stopLocationManager in Trip Service");
    StandardLocationManager::sharedInstance().stop();
}

void TripService::stop() {
    postUINotification("STOPTRIP CALLED BY TelemetryService.stop()");
    // Must come before the location service is dropped: stopTrip() still needs it for onStopTrip()
    // and to zero the odometer. The argument has no effect there.
    stopTrip(autoStartEnabled());
    motionDetector->stopDetection();
    // A dropped service must not keep sampling the gyroscope or feed a later trip.
    if (locationService) locationService->stopUpdates();
    locationService.reset();
    setTrip_id("-1");
    // A stopped service stays stopped: the re-arm still pending from the trip closed above does nothing.
    ++rearmGeneration_;
}

// Ends both ways of noticing a new drive, the motion detector and the location monitoring. An open
// trip is left running.
void TripService::stopDetection() {
    motionDetector->stopDetection();
    AutoStartService::sharedInstance().stopMonitoringLocation();
}

// Refusals return an empty text before a trip row is made. The order matters: a running trip is
// tested first, so a second call cannot replace its id, and the battery is tested before a
// location service is created.
std::string TripService::startTrip() {
    constexpr const char* function = "startTrip()";
    // Posted before any check, so observers hear it for refused and manual starts too;
    // ACTION_TRIP_START is the one that tells of a started trip.
    platform::NotificationCenter::defaultCenter().post(ACTION_AUTO_START_DETECTED);
    writeInFile("TELEMETRY_SERVICE START_TRIP");
    print("TELEMETRY_SERVICE START_TRIP", function);
    print("start trip : trip id before return  " + trip_id(), function);
    if (trip_id() != "-1") return "";
    // No user at all is refused like the placeholder user: a trip row needs its user.
    const auto user = user_id();
    if (!user || *user == "-1") return "";
    if (!checkBatteryLevelBeforeStartingTelemetry()) return "";
    // A trip without its location service would get no fix and never stop: refused, nothing stored.
    if (!locationService) {
        try {
            // start() writes its argument back to the profile, so passing the current setting
            // leaves it unchanged. Its low-battery case does not throw, which is why the battery
            // was checked separately above.
            start(autoStartEnabled());
        } catch (const InitialisationError&) {
            print("Error when starting telemetry service", function);
            return "";
        }
    }
    Trip trip;
    // The row is saved before its id is published through setTrip_id(), so whoever reads the id
    // can already find the trip in the store.
    trip.saveInDatabase();
    const std::string tripId = trip.id();
    setTrip_id(tripId);
    Trip::start(tripId);
    print("start trip : trip id after create newTrip " + tripId, function);
    writeInFile("Trip id after create newTrip " + tripId);
    // The flag serves one trip. It is cleared here, so the next trip is automatic unless the
    // caller sets it again.
    if (isManualTrip) {
        platform::NotificationCenter::defaultCenter().post(ACTION_TRIP_START);
        setTrip_status(ControllerStatus::started);
        isManualTrip = false;
        writeInFile("MANUAL_TRIP_ACTION_TRIP_START");
    } else {
        // An automatic trip is only a candidate so far: ACTION_TRIP_START is held back until
        // onMovementStart() confirms it.
        setTrip_status(ControllerStatus::starting);
    }
    // Follows the id and the status on purpose: locationUpdate() drops fixes while the id is "-1"
    // or the status is stopped, so starting earlier could lose the first ones.
    startLocationManager(false);
    if (auto service = locationService) service->onStartTrip();
    return trip_id();
}

void TripService::onMovementStart() {
    // Lets only a starting trip through, so repeated calls announce a trip once. A manual trip is
    // already started and was announced in startTrip().
    if (trip_status() != ControllerStatus::starting) return;
    platform::NotificationCenter::defaultCenter().post(ACTION_TRIP_START);
    setTrip_status(ControllerStatus::started);
    writeInFile(ACTION_TRIP_START);
}

// Without an open trip it only resets the status and odometer: nothing is posted, uploaded or
// re-armed. With one, the row is closed first and sent last, so the uploader gets a finished trip.
void TripService::stopTrip(bool) {
    // A copy, because the stored id is back to "-1" at the end while the store, the uploader and
    // this check all need the old one.
    const auto tripId = trip_id();
    if (tripId == "-1") {
        setTrip_status(ControllerStatus::stopped);
        if (locationService && locationService->mEngine) locationService->mEngine->odometer = 0.0;
        return;
    }
    print("TELEMETRY_SERVICE STOP_TRIP", "stopTrip(_:)");
    Trip::stop(tripId);
    if (locationService) locationService->onStopTrip();
    platform::NotificationCenter::defaultCenter().post(ACTION_TRIP_STOP);
    writeInFile(ACTION_TRIP_STOP);
    // Despite their names both calls are getters. They give 0,0 when no position was ever set, a
    // pair that lastKnownPosition() later rejects as a placeholder.
    storeLastLocationUpdateForNextTrip(setLastLatitude(), setLastLongitude());
    setTrip_status(ControllerStatus::stopped);
    // The engine outlives the trip, so its odometer is zeroed here; otherwise the next trip would
    // begin with this one's distance.
    if (locationService && locationService->mEngine) locationService->mEngine->odometer = 0.0;
    stopLocationManager();
    comunicationService->send(tripId);
    setTrip_id("-1");
    // The timer is made on the main loop whichever thread stops the trip.
    std::weak_ptr<TripService> weak = weak_from_this();
    // Read now rather than when the timer is made, so a stop() that comes before the posted block
    // has run voids the re-arm as well.
    const uint64_t generation = rearmGeneration_.load();
    platform::RunLoop::main().post([weak, generation] {
        // Weak in both callbacks, so a pending block or timer does not keep a dropped service
        // alive for the delay.
        auto self = weak.lock();
        if (!self) return;
        self->delayLocationUpdateTimer =
            platform::RunLoop::main().scheduleTimer(reArmDelay, false, [weak, generation](platform::Timer&) {
                auto service = weak.lock();
                // Example: the trip closes at generation 0, stop() then raises it to 1, and five
                // seconds later the timer compares 1 with 0 and returns without starting
                // detection.
                if (!service || service->rearmGeneration_.load() != generation) return;
                service->afterdelayTimerStartDetection();
            });
    });
}

void TripService::afterdelayTimerStartDetection() {
    // Both conditions are read when the timer fires, so a setting or battery change during the
    // delay still counts.
    if (autoStartEnabled() && isBatteryOkay) motionDetector->startDetection();
    // Only a timer that is due now is ended: the pending re-arm of a later stop still fires.
    if (delayLocationUpdateTimer && delayLocationUpdateTimer->fireDate() <= platform::Clock::nowSeconds())
        delayLocationUpdateTimer->invalidate();
}

// Clears the two values that start() requires: the next start() throws missing_USER_ID and
// startTrip() returns an empty text. A running trip is not closed here.
void TripService::onUserLogout() {
    setUser_id(std::nullopt);
    setCollectorURL(std::nullopt);
}

// ---- Recording settings ------------------------------------------------------------------------------

std::optional<std::string> TripService::collectorURL() const { return configurationProfile->collector; }
void TripService::setCollectorURL(const std::optional<std::string>& value) { configurationProfile->collector = value; }

std::optional<std::string> TripService::tripStatusURL() const { return configurationProfile->tripStatusURL; }
void TripService::setTripStatusURL(const std::optional<std::string>& value) {
    configurationProfile->tripStatusURL = value;
}

std::optional<std::string> TripService::user_id() const { return configurationProfile->user_id; }
void TripService::setUser_id(const std::optional<std::string>& value) { configurationProfile->user_id = value; }

// A getter whose profile field was cleared elsewhere answers the profile's default.
double TripService::minimumAccuracy() const {
    return configurationProfile->minimumAccuracy.value_or(ConfigurationProfile::DEFAULT_ACCURACY_THRESHOLD);
}
void TripService::setMinimumAccuracy(double value) { configurationProfile->minimumAccuracy = value; }

double TripService::lowBatteryLevel() const {
    return configurationProfile->lowBatteryLevel.value_or(ConfigurationProfile::DEFAULT_LOW_BATTERY_THRESHOLD);
}
void TripService::setLowBatteryLevel(double value) { configurationProfile->lowBatteryLevel = value; }

double TripService::okayBatteryLevel() const {
    return configurationProfile->okayBatteryLevel.value_or(ConfigurationProfile::DEFAULT_OKAY_BATTERY_LEVEL);
}
void TripService::setOkayBatteryLevel(double value) { configurationProfile->okayBatteryLevel = value; }

// This is the getter despite its name, with 100 metres when the profile holds no value; the setter
// is setSetRegionRadius().
double TripService::setRegionRadius() const { return configurationProfile->setRegionRadius.value_or(100.0); }
void TripService::setSetRegionRadius(double value) { configurationProfile->setRegionRadius = value; }

int64_t TripService::acceleration() const {
    return configurationProfile->acceleration.value_or(ConfigurationProfile::DEFAULT_ACCELERATION_THRESHOLD);
}
void TripService::setAcceleration(int64_t value) { configurationProfile->acceleration = value; }

int64_t TripService::braking() const {
    return configurationProfile->braking.value_or(ConfigurationProfile::DEFAULT_BRAKING_THRESHOLD);
}
void TripService::setBraking(int64_t value) { configurationProfile->braking = value; }

int64_t TripService::heartbeat() const {
    return configurationProfile->heartbeat.value_or(ConfigurationProfile::DEFAULT_HEARTBEAT_INTERVAL);
}
void TripService::setHeartbeat(int64_t value) { configurationProfile->heartbeat = value; }

double TripService::directionChange() const {
    return configurationProfile->directionChange.value_or(ConfigurationProfile::DEFAULT_DIRECTION_CHANGE_THRESHOLD);
}
void TripService::setDirectionChange(double value) { configurationProfile->directionChange = value; }

bool TripService::metricSystem() const { return configurationProfile->metricSystem.value_or(false); }
void TripService::setMetricSystem(bool value) { configurationProfile->metricSystem = value; }

double TripService::movementStart() const {
    return configurationProfile->movementStart.value_or(ConfigurationProfile::DEFAULT_MOVEMENT_START_DELAY);
}
void TripService::setMovementStart(double value) { configurationProfile->movementStart = value; }

double TripService::movementStartSpeed() const {
    return configurationProfile->movementStartSpeed.value_or(ConfigurationProfile::MOVEMENT_SPEED_THRESHOLD);
}
void TripService::setMovementStartSpeed(double value) { configurationProfile->movementStartSpeed = value; }

double TripService::movementStop() const {
    return configurationProfile->movementStop.value_or(ConfigurationProfile::DEFAULT_MOVEMENT_STOP_DELAY);
}
void TripService::setMovementStop(double value) { configurationProfile->movementStop = value; }

double TripService::movementStopSpeed() const {
    return configurationProfile->movementStopSpeed.value_or(ConfigurationProfile::MOVEMENT_SPEED_THRESHOLD);
}
void TripService::setMovementStopSpeed(double value) { configurationProfile->movementStopSpeed = value; }

// Capturing is on unless switched off: an unset field answers true, here and for raw events below.
bool TripService::captureHighestSpeed() const { return configurationProfile->captureHighestSpeed.value_or(true); }
void TripService::setCaptureHighestSpeed(bool value) { configurationProfile->captureHighestSpeed = value; }

bool TripService::captureRawEvents() const { return configurationProfile->captureRawEvents.value_or(true); }
void TripService::setCaptureRawEvents(bool value) { configurationProfile->captureRawEvents = value; }

bool TripService::anonymousDriving() const { return configurationProfile->anonymousDriving.value_or(false); }
void TripService::setAnonymousDriving(bool value) { configurationProfile->anonymousDriving = value; }

bool TripService::tripStatusNotification() const {
    return configurationProfile->tripStatusNotification.value_or(false);
}
void TripService::setTripStatusNotification(bool value) { configurationProfile->tripStatusNotification = value; }

// Passes an unset value on as none instead of choosing a default, so the caller has to handle the
// absence.
std::optional<double> TripService::autoStopDelay() const { return configurationProfile->autoStopDelay; }
void TripService::setAutoStopDelay(double value) { configurationProfile->autoStopDelay = value; }

// An unset field means auto-start is on. start() stores its argument in this field, so each start
// overrides an earlier choice.
bool TripService::autoStartEnabled() const { return configurationProfile->autoStartEnabled.value_or(true); }
void TripService::setAutoStartEnabled(bool value) { configurationProfile->autoStartEnabled = value; }

bool TripService::useOnlyWifi() const { return configurationProfile->useWifiOnly.value_or(false); }
void TripService::setUseOnlyWifi(bool value) { configurationProfile->useWifiOnly = value; }

bool TripService::isDebugMode() const { return configurationProfile->debugMode; }
void TripService::setIsDebugMode(bool value) { configurationProfile->debugMode = value; }

// Kept in the motion detector and not in the profile, so a value set here belongs to this
// service's detector alone.
double TripService::minimumSpeed() const { return motionDetector->kMinimumAutomotiveSpeed; }
void TripService::setMinimumSpeed(double value) { motionDetector->kMinimumAutomotiveSpeed = value; }

bool TripService::isLogger() const { return fileLogger.load(); }
void TripService::setIsLogger(bool value) { fileLogger.store(value); }

// ---- Device checks -------------------------------------------------------------------------------------

bool TripService::isGPSEnabled() const { return ComunicationService::sharedInstance().gps_state.load(); }
// These checks return the state last stored in atomic flags; they do not query the device, so they
// are cheap and can be called from any thread.
bool TripService::isWifiEnabled() const { return comunicationService->wifi_state.load(); }
bool TripService::isAirplaneModeEnabled() const { return comunicationService->airplane_state.load(); }
bool TripService::isBluetoothModeEnabled() const { return comunicationService->blutooth_state.load(); }
bool TripService::isCellularDataEnabled() const { return comunicationService->cellular_data_state.load(); }
bool TripService::isBackgroungRefreshSettingNotFound() const { return comunicationService->settings_state.load(); }

// ---- Trip summary --------------------------------------------------------------------------------------------

void TripService::getTripSummary(std::function<void(const TripSummary&)> completion) {
    // Gathered on the main loop, where the engine's fields change, and handed over there.
    std::weak_ptr<TripService> weak = weak_from_this();
    // The completion is moved into the block and always called later from the loop, never from
    // inside getTripSummary() itself, unless the loop runs posted work at once.
    platform::RunLoop::main().post([weak, completion = std::move(completion)] {
        auto self = weak.lock();
        // If the service is gone by then, the completion is not called at all; a caller must not
        // wait for it without a limit.
        if (!self || !completion) return;
        // Read once and handed to getDuration(), which spares a second lookup of the trip for the
        // same summary.
        const auto trip = self->getCurrentTrip();
        const double distance = self->getDistance();
        const int64_t duration = self->getDuration(trip);
        const double speed = self->getSpeed();
        const double heading = self->getHeading();
        const CardinalHeading cardinal = self->getCardinalHeading();
        completion(TripSummary(distance, duration, speed, heading, cardinal, self->location(), self->isManualTrip));
    });
}

int64_t TripService::getDuration() const { return getDuration(getCurrentTrip()); }

int64_t TripService::getDuration(const std::optional<Trip>& trip) const {
    if (!trip) return 0;
    // The trip's duration is in milliseconds and the fraction is cut, not rounded: 65900 gives
    // 65.9 and then 65.
    const double seconds = std::trunc(trip->duration() / 1000.0);
    // A start time from a broken clock gives no sensible figure: none rather than an overflow.
    if (!std::isfinite(seconds) || seconds < static_cast<double>(std::numeric_limits<int64_t>::min()) ||
        seconds >= static_cast<double>(std::numeric_limits<int64_t>::max()))
        return 0;
    // The largest int64_t rounds up to 2 to the power of 63 as a double, one more than fits. That
    // is why the upper test uses >= and this cast stays in range.
    return static_cast<int64_t>(seconds);
}

double TripService::getDistance() const {
    // The trip id decides, not the engine: the engine may still hold figures while no trip is
    // open.
    if (trip_id() == "-1") return 0.0;
    // A local copy keeps the service alive between the null check and the read, even if the field
    // is reset meanwhile by a nested call.
    const auto service = locationService;
    return service && service->mEngine ? service->mEngine->odometer : 0.0;
}

double TripService::getDistance(const std::optional<Trip>& trip) const { return trip ? trip->distance() : 0.0; }

double TripService::getSpeed() const {
    if (trip_id() == "-1") return 0.0;
    const auto service = locationService;
    return service && service->mEngine ? service->mEngine->speed : 0.0;
}

double TripService::getHeading() const {
    if (trip_id() == "-1") return 0.0;
    const auto service = locationService;
    return service && service->mEngine ? service->mEngine->heading : 0.0;
}

TripService::CardinalHeading TripService::getCardinalHeading() const {
    // Tested here as well, because getHeading() answers 0.0 without a trip and that is also a real
    // heading; unknown keeps the two apart.
    if (trip_id() == "-1") return CardinalHeading::unknown;
    return CardinalHeading::from(getHeading());
}

// ---- Debug sinks -----------------------------------------------------------------------------------------

void TripService::postUINotification(const std::string& text) {
    if (!isDebugMode()) return;
    tools::NotificationManager::postUINotification(text);
}

void TripService::print(const std::string& text, const std::string&, const std::string&, int) {
    // Returns before either sink is touched, but the caller has already built its text. A call on
    // a frequent path should test isDebugMode() first, as locationUpdate() does.
    if (!isDebugMode()) return;
    platform::Console::logger("Telemetry")->info("{}", text);
    tools::Logger::sharedInstance().writeTelemetryPos(text);
}

void TripService::fecthingFailedTrips() { comunicationService->queueUnsentTrips(); }

// ---- Battery watch ---------------------------------------------------------------------------------------

double TripService::batteryLevel() { return std::fabs(tools::DeviceExtension::currentBatteyLevel()); }

void TripService::setUpBatteryMonitoring() {
    tools::DeviceExtension::monitoringEnable();
    // One observation is enough: a second one would only run the handler again to no effect.
    if (batteryObservation_) return;
    // The observer holds a weak pointer, so the registration does not keep the service alive.
    std::weak_ptr<TripService> weak = weak_from_this();
    batteryObservation_ = platform::NotificationCenter::defaultCenter().addObserver(
        this, platform::DeviceState::batteryLevelDidChangeNotification, [weak](const platform::Notification& note) {
            if (auto self = weak.lock()) self->isLowBatteryLevel(note);
        });
}

// Example with the low level set to 0.2 and the okay level to 0.3: a fall to 0.2 clears the flag,
// a rise to 0.25 changes nothing, and 0.3 sets it again. The gap stops a level wavering around one
// threshold from posting each time. A running trip is not stopped here.
void TripService::isLowBatteryLevel(const platform::Notification&) {
    const double level = batteryLevel();
    std::string action;
    if (isBatteryOkay && lowBatteryLevel() >= level) {
        isBatteryOkay = false;
        action = ACTION_LOW_BATTERY;
    } else if (!isBatteryOkay && level >= okayBatteryLevel()) {
        isBatteryOkay = true;
        action = ACTION_OKAY_BATTERY;
    }
    // Still empty when neither branch flipped the flag, so an ordinary level change posts and logs
    // nothing.
    if (action.empty()) return;
    platform::NotificationCenter::defaultCenter().post(action);
    writeInFile(action);
}

bool TripService::checkBatteryLevelBeforeStartingTelemetry() {
    // Measures the level afresh rather than trusting isBatteryOkay, and refuses when the two are
    // equal, matching start(). A pass leaves the flag alone; only start() or a rise to the okay
    // level sets it again.
    if (lowBatteryLevel() < batteryLevel()) return true;
    isBatteryOkay = false;
    postUINotification("Low battery warning");
    // Posted at each refused attempt, unlike the battery observer, which posts only when the flag
    // flips.
    platform::NotificationCenter::defaultCenter().post(ACTION_LOW_BATTERY);
    return false;
}

// ---- Day log -----------------------------------------------------------------------------------------------

void TripService::writeInFile(const std::string& text) {
    // Comes before the switch is tested, so the system log gets the line even with file logging
    // off.
    platform::SystemLog::write(text);
    if (!isLogger()) return;
    const auto folder = getLoggerPath();
    // Day, full month name and year make the name, so lines go to a new file once the date
    // changes.
    const auto file = folder / (platform::DateFormatter("dd.MMMM.yyyy").string(platform::Clock::nowSeconds()) + ".txt");
    const std::string line = "[" + getPresentTime() + "] " + text + "\n";
    // Has to be asked before the append, which creates the file and would make the answer useless.
    const bool newFile = !platform::FileManager::fileExists(file);
    if (newFile) {
        // Fails harmlessly when the folder is already there.
        if (auto error = platform::FileManager::createDirectory(folder, false)) print(*error, "writeInFile(_:)");
    }
    // Appending also makes the day's file: two writers of its first line both keep their line.
    if (auto error = platform::FileManager::append(file, line, tripServiceLogFileMode)) {
        // Errors go to print() and not back to writeInFile(), which would fail the same way and
        // call itself without end.
        print("error writing to url " + file.string(), "writeInFile(_:)");
        print(*error, "writeInFile(_:)");
        return;
    }
    if (newFile) print("File is created now it should log", "writeInFile(_:)");
}

std::filesystem::path TripService::getLoggerPath() const { return platform::FileManager::documentsDirectory() / "Logs"; }

std::string TripService::getPresentTime() const {
    // Twelve-hour clock, so the closing am/pm mark is needed to tell morning from evening.
    return platform::DateFormatter("yyyy-MM-dd h:mm:ss a").string(platform::Clock::nowSeconds());
}

// Logging can go on afterwards: the next writeInFile() finds no file for the day and makes the
// folder again. A missing folder is reported as false, the same as a failed removal.
bool TripService::deleteLogs() {
    const auto folder = getLoggerPath();
    if (!platform::FileManager::fileExists(folder)) {
        print("cannot remove " + folder.string() + ": no such folder", "deleteLogs()");
        return false;
    }
    if (auto error = platform::FileManager::removeItem(folder)) {
        print(*error, "deleteLogs()");
        return false;
    }
    return true;
}

// ---- Last position, region, trip type -----------------------------------------------------------------------

double TripService::setLastLatitude() const { return configurationProfile->setLastLatitude.value_or(0.0); }
void TripService::setSetLastLatitude(double value) {
    // The value is stored before the flag is raised. Either setter raises it, and
    // lastKnownPosition() then reads both fields, so latitude and longitude have to be set
    // together or the missing one reads as 0.0.
    configurationProfile->setLastLatitude = value;
    lastPositionKnown_ = true;
}

double TripService::setLastLongitude() const { return configurationProfile->setLastLongitude.value_or(0.0); }
void TripService::setSetLastLongitude(double value) {
    configurationProfile->setLastLongitude = value;
    lastPositionKnown_ = true;
}

void TripService::keepMonitoringRegionFix() {
    if (const auto centre = lastKnownPosition())
        AutoStartService::sharedInstance().keepTheLastLocation(centre->latitude, centre->longitude);
}

std::optional<platform::Coordinate> TripService::lastKnownPosition() const {
    // A position set in this process wins over the stored one and is returned as it stands; the
    // placeholder and validity checks below apply only to stored values.
    if (lastPositionKnown_) return platform::Coordinate{setLastLatitude(), setLastLongitude()};
    auto& defaults = platform::UserDefaults::standard();
    // Both keys are required, since half a stored pair gives no position.
    if (!defaults.hasKey("lastLatitude") || !defaults.hasKey("lastLongitude")) return std::nullopt;
    const platform::Coordinate stored{defaults.doubleForKey("lastLatitude"), defaults.doubleForKey("lastLongitude")};
    // A stop stored before any fix holds the placeholder, which is no position.
    if (stored == platform::Coordinate{} || !stored.isValid()) return std::nullopt;
    return stored;
}

void TripService::storeLastLocationUpdateForNextTrip(double latitude, double longitude) {
    // These two keys are the ones lastKnownPosition() reads back in a later process; rename them
    // in both places or the stored position is lost.
    setValue("lastLatitude", latitude);
    setValue("lastLongitude", longitude);
}

void TripService::setValue(const std::string& key, double input) {
    // Every write of the user defaults is flushed to storage at once.
    platform::UserDefaults::standard().setDouble(key, input);
}

// Acts on the id current at the call, which is "-1" while no trip runs, so set the type after
// startTrip() has returned an id.
void TripService::setTripTypeParameter(const std::string& type) { Trip::changeTripType(trip_id(), type); }

// ---- Store interface --------------------------------------------------------------------------------------------

std::string TripService::sdkVersion() const { return ConfigurationProfile::SDK_VERSION(); }

}  // namespace telemetry
