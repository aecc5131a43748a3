#include "telemetry/core/LocationService.h"

#include <cmath>

#include "platform/foundation/Clock.h"
#include "platform/foundation/Console.h"
#include "platform/foundation/RunLoop.h"
#include "telemetry/model/Device.h"
#include "telemetry/model/EventCode.h"
#include "telemetry/model/RawLog.h"
#include "telemetry/model/Trip.h"
#include "telemetry/service/TripService.h"
#include "tools/extensions/NumberText.h"

namespace telemetry {

namespace {

const std::string prefix = "LocationDebugging - Telemetry.LocationService - ";
constexpr int64_t satellitesOnFix = 6;
constexpr double fixLostAfter = 10000.0;  // ms of inaccurate fixes, from the first of the run

// The engine holds its delegate strongly; this link holds the service weakly, so the engine never
// keeps a dropped service alive.
class DelegateLink final : public LocationEventDelegate {
public:
    explicit DelegateLink(std::weak_ptr<LocationService> service) : service_(std::move(service)) {}
    void onLocationEvent(LocationEngine& engine, const std::string& trip_id, Event& event) override {
        if (auto service = service_.lock()) service->onLocationEvent(engine, trip_id, event);
    }

private:
    std::weak_ptr<LocationService> service_;
};

std::string number(double value) { return tools::NumberText::format(value); }

std::string optionalNumber(const std::optional<double>& value) {
    return value ? "Optional(" + number(*value) + ")" : "nil";
}

void console(const std::string& line) { platform::Console::logger("Telemetry")->info("{}", line); }

}  // namespace

std::shared_ptr<LocationService> LocationService::make() {
    auto service = std::make_shared<LocationService>();
    service->init();
    return service;
}

LocationService::LocationService() = default;

LocationService::~LocationService() { stopUpdates(); }

void LocationService::init() {
    initEngine();
    initApi();
    // A new service holds no satellite fix: its first accurate fix counts as acquired.
    discardTimestamp = 0.0;
    lostFix = true;
}

void LocationService::debug(const std::string& text, const std::string& functionName) const {
    TripService::sharedInstance().print(text, functionName, "LocationService.cpp", 0);
}

void LocationService::initEngine() {
    debug(prefix + "initEngine", "initEngine()");
    mEngine = std::make_shared<LocationEngine>();
    if (!mProfile) mProfile = std::make_shared<ConfigurationProfile>();
    if (mEngine) mEngine->setProfile(*mProfile);
    startUpdates();
    std::weak_ptr<LocationService> weak = weak_from_this();
    if (timer_gyro) timer_gyro->invalidate();
    timer_gyro = platform::RunLoop::current().scheduleTimer(0.1, true, [weak](platform::Timer&) {
        if (auto self = weak.lock()) self->timerAction();
    });
    if (timer_counterforkick) timer_counterforkick->invalidate();
    timer_counterforkick = platform::RunLoop::current().scheduleTimer(1.0, true, [weak](platform::Timer&) {
        if (auto self = weak.lock()) self->checkForDistractedEndEvent();
    });
}

void LocationService::initApi() {
    debug(prefix + "initApi", "initApi()");
    mDevice = Device::imei();
    if (mEngine) {
        mEngine->setUid(*mDevice);
        mEngine->delegate = std::make_shared<DelegateLink>(weak_from_this());
    }
}

void LocationService::stopUpdates() {
    if (timer_gyro) timer_gyro->invalidate();
    if (timer_counterforkick) timer_counterforkick->invalidate();
}

void LocationService::startUpdates() { console("Gyro Updates"); }

std::optional<double> LocationService::gyroSum() const { return std::nullopt; }

void LocationService::timerAction() {
    const auto sum = gyroSum();
    if (!sum) return;
    const double change = std::fabs(*sum - gyro_prev);
    if (change > gyro_threshold) {
        if (timer > 0) {
            // Already distracted: the quiet period starts again, the reference sample stays.
            timer = kick;
            return;
        }
        timer = kick;
        console("Start Distraction");
        DISTRACTED_STATUS = 1;
        if (mEngine) mEngine->triggerEvent(EventCode::DISTRACTION_START);
    }
    gyro_prev = *sum;
}

void LocationService::checkForDistractedEndEvent() {
    if (!(timer > 0)) return;
    timer -= 1000;
    console("Tick");
    if (timer == 0) {
        if (mEngine) mEngine->triggerEvent(EventCode::DISTRACTION_STOP);
        DISTRACTED_STATUS = 0;
        console(" End of Distraction ");
    }
}

void LocationService::onLocationEvent(LocationEngine&, const std::string&, Event&) {}

void LocationService::onStartTrip() {}

void LocationService::onStopTrip() {}

void LocationService::invalidateMovementStopTimer() {
    debug(prefix + "updateLocation - MOVEMENT STOP - INVALIDATE TIMER", "updateLocation");
    if (movementStopTimer) movementStopTimer->invalidate();
}

void LocationService::updateLocation(const Location& location) {
    constexpr const char* function = "updateLocation";
    debug(prefix + "updateLocation", function);
    const auto trip = TripService::sharedInstance().currentTrip();
    if (!trip) {
        debug(prefix + "updateLocation guard return", function);
        return;
    }
    currentLocation = location;
    const double now = platform::Clock::nowMillis();
    const platform::Date utcDate{location.timestamp};
    const double accuracy = location.horizontalAccuracy;
    latitude = location.latitude;
    longitude = location.longitude;

    const std::optional<double> threshold =
        mProfile ? mProfile->minimumAccuracy : std::optional<double>();
    // NaN fails every comparison: a NaN accuracy has none, a NaN threshold makes the fix inaccurate.
    if (!(accuracy > 0)) {
        const std::string value = "No_accuracy_locations: " + std::to_string(trip->noAccuracyLocations);
        debug(prefix + "updateLocation with value " + value, function);
        RawLog().addLocation(trip->id(), location, "raw location without accuracy", value);
        if (lostFix == false) {
            if (mEngine) mEngine->gpsFixLost();
            lostFix = true;
            if (mEngine) mEngine->triggerEvent(EventCode::fix_LOST);
        }
        return;
    }
    if (threshold && *threshold >= accuracy) {
        const double hdop = accuracy / ConfigurationProfile::ACCURACY_TO_HDOP_RATIO;
        bool acquired = false;
        if (lostFix == true) {
            if (mEngine) mEngine->gpsFixAcquired(satellitesOnFix, hdop);
            lostFix = false;
            acquired = true;
        } else if (mEngine) {
            mEngine->hdopUpdated(hdop);
        }
        const bool invalid = location.speed < 0 || less(std::optional<double>(location.course), std::optional<double>(0.0));
        if (invalid) {
            const std::string value =
                "Speed: " + number(location.speed) + " Course: " + optionalNumber(location.course);
            debug(prefix + "updateLocation with value " + value, function);
            RawLog().addLocation(trip->id(), location, "raw without valid speed or bearing", value);
            if (mEngine) mEngine->updatePosition(now, utcDate, location.latitude, location.longitude, location.altitude);
        } else {
            RawLog().addLocation(trip->id(), location, "raw", "");
            const double kmSpeed = location.speed * ConfigurationProfile::METERS_PER_SECOND_TO_KM_PER_HOUR;
            debug(prefix + "updateLocation feeding engine kmSpeed = " + number(kmSpeed) + ", heading = " +
                      number(location.course) + ", timeinMillis = " + number(now) + ", la" +
                      number(location.latitude) + ", lo" + number(location.longitude),
                  function);
            if (mEngine)
                mEngine->updatePosition(now, utcDate, location.latitude, location.longitude, location.altitude, kmSpeed,
                                        location.course);
        }
        if (acquired && mEngine) mEngine->triggerEvent(EventCode::fix_ACQUIRED);
        discardTimestamp = 0.0;
        return;
    }
    // Inaccurate: the engine gets no position.
    const std::string value = "Accuracy: " + number(accuracy) + " Threshold: " + optionalNumber(threshold);
    debug(prefix + "updateLocation with value " + value, function);
    RawLog().addLocation(trip->id(), location, "raw with inaccurate location", value);
    if (discardTimestamp == 0.0) {
        discardTimestamp = now;
        invalidateMovementStopTimer();
    } else if (lostFix == false && discardTimestamp && now - *discardTimestamp >= fixLostAfter) {
        if (mEngine) mEngine->gpsFixLost();
        lostFix = true;
        if (mEngine) mEngine->triggerEvent(EventCode::fix_LOST);
        invalidateMovementStopTimer();
    } else {
        debug(prefix + "updateLocation - MOVEMENT STOP - SHOULD WE TRIGGER?", function);
    }
}

}  // namespace telemetry
