/*
 * Stands between the trip service and the rest of the application, in both directions. Going out,
 * the life-cycle methods copy stored settings into the service and start or stop it; coming in,
 * the notifications registered in subscribe() reach handlers that turn them into JSON events for
 * the web UI and, for some, user notices. Settings are read from the store at the moment of use,
 * so a changed service parameter takes effect only once a hand-over method such as
 * onProfileUpdated() runs. The manager is built under a lock, then subscribed and installed after
 * the lock is released.
 */
#include "app/managers/TelemetryManager.h"

#include <cmath>
#include <functional>
#include <mutex>

#include <nlohmann/json.hpp>

#include "app/managers/SettingsManager.h"
#include "app/shell/LocationShareModel.h"
#include "app/shell/Notification.h"
#include "app/web/TextForm.h"
#include "platform/application/AlertView.h"
#include "platform/application/Application.h"
#include "platform/device/DeviceState.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Console.h"
#include "platform/foundation/Locale.h"
#include "platform/foundation/Notification.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/testing/TestEnvironment.h"
#include "telemetry/core/Intents.h"
#include "telemetry/service/TripService.h"
#include "tools/extensions/NumberText.h"
#include "tools/notification/NotificationManager.h"

namespace app {

namespace {

using nlohmann::json;
using telemetry::TripService;

// Guards the instance pointer only. The language below has its own mutex, and the two are not held
// together: resetForTests() releases this one before it takes the other.
std::mutex tripManagerMutex;
// Shared ownership lets the subscriptions hold weak pointers, so they neither keep the manager
// alive nor call into one that is gone.
std::shared_ptr<TelemetryManager> tripManagerInstance;
std::mutex tripManagerBundleMutex;
// Written by getlocal() on each call and emptied by resetForTests().
std::optional<std::string> tripManagerBundle;
// The value carries no information; its initialiser exists to register the reset hook once, during
// static initialisation.
const bool tripManagerResetRegistered = [] {
    platform::SingletonResets::add("app.TelemetryManager", [] { TelemetryManager::resetForTests(); });
    return true;
}();

constexpr const char* launchMessageKey = "inActiveNotificationMessage";
constexpr const char* startErrorLine = "Error when starting telemetry service";

std::shared_ptr<platform::ConsoleLogger> tripManagerLog() { return platform::Console::logger("App"); }

// Without extras the key is left out altogether, not sent as null: event("ACTION_TRIP_STOP") gives
// {"Action":"ACTION_TRIP_STOP"}.
json event(const char* action) { return json{{"Action", action}}; }
json event(const char* action, json extras) { return json{{"Action", action}, {"extras", std::move(extras)}}; }

// Starts the service, logging a refusal with the one line these callers use.
void startOrLog(TripService& service, bool autoStart) {
    // Callers carry on as if the start had worked. Unlike TelemetryManager::start(), this neither
    // names the reason nor writes to the day log.
    try {
        service.start(autoStart);
    } catch (const std::exception&) {
        tripManagerLog()->info("{}", startErrorLine);
    }
}

// The phone's description of a value the status service sent.
std::string describe(const json& value) { return TextForm::of(value).value_or(value.dump()); }

}  // namespace

// Runs while sharedInstance() holds tripManagerMutex, which is not recursive, so nothing reached
// from here may call sharedInstance() again.
TelemetryManager::TelemetryManager() : sharedModel(LocationShareModel::make()) {
    // The settings store and the trip service exist before the first subscription fires.
    (void)settings();
    (void)telemetryService();
}

TelemetryManager& TelemetryManager::sharedInstance() {
    (void)tripManagerResetRegistered;
    // Stays empty when the instance already exists; the steps after the locked block therefore run
    // only for the call that made the manager.
    std::shared_ptr<TelemetryManager> made;
    {
        std::lock_guard lock(tripManagerMutex);
        if (tripManagerInstance) return *tripManagerInstance;
        // The constructor is private, so std::make_shared could not reach it.
        made.reset(new TelemetryManager());
        tripManagerInstance = made;
    }
    // Has to follow the construction: subscribe() needs a weak pointer that can be locked, and
    // that exists only once a shared pointer owns the object. With the mutex released, code called
    // from here may use sharedInstance().
    made->subscribe(made);
    TelemetryManagerInterface::install(made);
    return *made;
}

// Takes the manager out under the lock and unsubscribes it outside. The local pointer keeps the
// object alive until the end, so the address that identifies the subscriber is still valid while
// it is being removed. References obtained earlier from sharedInstance() should not be used
// afterwards.
void TelemetryManager::resetForTests() {
    std::shared_ptr<TelemetryManager> gone;
    {
        std::lock_guard lock(tripManagerMutex);
        // Moving from a shared pointer leaves it null, which is what makes the next
        // sharedInstance() build a new manager.
        gone = std::move(tripManagerInstance);
    }
    if (gone) tools::NotificationManager::unsubscribe(gone.get());
    std::lock_guard lock(tripManagerBundleMutex);
    tripManagerBundle.reset();
}

std::optional<std::string> TelemetryManager::bundle() {
    std::lock_guard lock(tripManagerBundleMutex);
    return tripManagerBundle;
}

void TelemetryManager::subscribe(const std::weak_ptr<TelemetryManager>& self) {
    using Handler = std::function<void(TelemetryManager&, const platform::Notification&)>;
    // Only the pointer to the name is captured, so the text must live as long as the subscription,
    // as a string constant does. The raw manager address serves as the subscriber's identity, the
    // same one resetForTests() passes to unsubscribe.
    const auto handler = [self](const char* name, Handler operation) {
        tools::NotificationManager::subscribe(name, self.lock().get(), [self, name, operation](const platform::Notification& note) {
            // The locked pointer keeps the manager alive for the whole handler, even if a reset
            // drops the instance meanwhile.
            auto manager = self.lock();
            if (!manager) return;
            // Nothing a handler throws may reach the poster.
            try {
                operation(*manager, note);
            } catch (const std::exception& error) {
                tripManagerLog()->error("The handler of {} failed: {}", name, error.what());
            }
        });
    };
    handler(telemetry::ACTION_AUTO_START_DETECTED, &TelemetryManager::onAutoStart);
    handler(telemetry::ACTION_TRIP_START, &TelemetryManager::onTripStart);
    handler(telemetry::ACTION_TRIP_STOP, &TelemetryManager::onTripStop);
    handler(telemetry::ACTION_TRIP_TRANSMITTED, &TelemetryManager::tripSentSuccess);
    handler(telemetry::ACTION_TRIP_TRANSMISSION_FAILURE, &TelemetryManager::tripSentFaillure);
    handler(telemetry::GET_TRIP_STATUS_RECEIVED, &TelemetryManager::getTripStatusShowNotification);
    // The battery handlers take no notification, so a lambda drops the argument; member functions
    // with the full signature are passed directly.
    handler(telemetry::ACTION_LOW_BATTERY, [](TelemetryManager& m, const platform::Notification&) { m.onLowBattery(); });
    handler(telemetry::ACTION_OKAY_BATTERY, [](TelemetryManager& m, const platform::Notification&) { m.onOkayBattery(); });
    // Both driving events share one handler, which tells them apart by the notification's name.
    handler(telemetry::ACTION_ACCELERATION, &TelemetryManager::observeNotification);
    handler(telemetry::ACTION_DECELERATION, &TelemetryManager::observeNotification);
    handler(telemetry::ACTION_AUTO_STOP_DETECTED, &TelemetryManager::onAutoStop);
    handler(startSendingFailedTrips,
            [](TelemetryManager& m, const platform::Notification&) { m.sendFailedTripsFromDatabaseUsingBackgroundFetch(); });
}

TripService& TelemetryManager::telemetryService() { return TripService::sharedInstance(); }

SettingsManager& TelemetryManager::settings() { return SettingsManager::sharedInstance(); }

bool TelemetryManager::hasCurrentTrip() const { return telemetryService().getCurrentTrip().has_value(); }

// ---- Life cycle and settings hand-over ----------------------------------------------------------

void TelemetryManager::setupTelemetryParams() {
    // Gives the service what it needs before a first start. This is the only place here that hands
    // over the user id; onProfileUpdated() sends a much wider set of settings but not that one.
    auto& service = telemetryService();
    tripManagerLog()->info("{}", std::string("Settings debug mode ") + (settings().isDebug() ? "true" : "false"));
    service.setCollectorURL(settings().collectorURL());
    service.setUser_id(settings().userId());
    service.setUseOnlyWifi(settings().useOnlyWifi());
    // The stored debug switch is only logged above and does not reach the service. It still
    // decides whether postUINotification() shows its debug-only notices.
    service.setIsDebugMode(false);
    // Three minutes, whatever the stored setting says.
    service.setAutoStopDelay(180000);
}

void TelemetryManager::start() {
    auto& service = telemetryService();
    // With a user id already in the service nothing is handed over here, so a collector URL
    // changed in the store since then has to arrive through onProfileUpdated().
    if (!service.user_id()) setupTelemetryParams();
    std::string refusal;
    try {
        service.start(settings().autoStart());
        // Leaves on success, so the two log writes at the end are reached only after a refusal.
        return;
    } catch (const TripService::InitialisationError& error) {
        // A two-way choice: every initialisation error other than the missing user id is reported
        // as a missing collector URL.
        refusal = error == TripService::InitialisationError::missing_USER_ID ? "MISSING_USER_ID" : "MISSING_COLLECTOR_URL";
    } catch (const std::exception&) {
        refusal = "oh oh oh why?";
    }
    tripManagerLog()->info("{}", refusal);
    service.writeInFile(refusal);
}

void TelemetryManager::stop() { telemetryService().stopDetection(); }

// Copies the stored values one by one, each read afresh. The switches for score, hard braking,
// hard acceleration and extreme speeding are not passed on, because they only filter what this
// class shows or sends.
void TelemetryManager::onProfileUpdated() {
    auto& service = telemetryService();
    auto& store = settings();
    service.setOkayBatteryLevel(store.okayBatteryLevel());
    service.setLowBatteryLevel(store.lowBatteryLevel());
    service.setMinimumAccuracy(store.minimumAccuracy());
    service.setAcceleration(store.acceleration());
    service.setBraking(store.braking());
    service.setHeartbeat(store.heartbeat());
    service.setDirectionChange(store.directionChange());
    service.setMetricSystem(store.metricSystem());
    service.setMovementStart(store.movementStart());
    service.setMovementStop(store.movementStop());
    service.setMovementStartSpeed(store.movementStartSpeed());
    service.setMovementStopSpeed(store.movementStopSpeed());
    service.setCollectorURL(store.collectorURL());
    service.setTripStatusURL(store.triStatusURL());
    service.setUseOnlyWifi(store.useOnlyWifi());
    // Passes on the choice only. When the web UI changes auto start, the settings store calls
    // onAutoStartUpdate() after this method, and the service is started or detection stopped
    // there.
    service.setAutoStartEnabled(store.autoStart());
    service.setAutoStopDelay(store.autoStopDelay());
    service.setCaptureHighestSpeed(store.captureHighestSpeed());
    service.setCaptureRawEvents(store.captureRawEvents());
    service.setAnonymousDriving(store.anonymousDriving());
    service.setTripStatusNotification(store.getTripStatusNotification());
}

void TelemetryManager::startTrip() {
    // A refusal has already shown its alert and marked the battery as low, so there is nothing
    // more to report here.
    if (!checkBatteryLevelBeforeStartingTelemetry()) return;
    auto& service = telemetryService();
    // Set before startTrip() so that the flag already holds while the service opens the trip.
    service.isManualTrip = true;
    (void)service.startTrip();
}

void TelemetryManager::stopTrip(bool autoStartEnabled) { telemetryService().stopTrip(autoStartEnabled); }

bool TelemetryManager::isTripRecording() const {
    return telemetryService().trip_status() == TripService::ControllerStatus::stopped;
}

bool TelemetryManager::isGPSEnabled() const { return telemetryService().isGPSEnabled(); }
bool TelemetryManager::isAirplaneModeEnabled() const { return telemetryService().isAirplaneModeEnabled(); }
bool TelemetryManager::isWifiEnabled() const { return telemetryService().isWifiEnabled(); }
bool TelemetryManager::isBluetoothModeEnabled() const { return telemetryService().isBluetoothModeEnabled(); }
bool TelemetryManager::isBackgroungRefreshSettingNotFound() const {
    return telemetryService().isBackgroungRefreshSettingNotFound();
}

// Changes the service only. The stored setting is untouched, and the next onProfileUpdated() puts
// the stored value back.
void TelemetryManager::useOnlyWifi(bool value) { telemetryService().setUseOnlyWifi(value); }

// Hands over no parameters, unlike start(): user id and collector URL must already be in the
// service, otherwise the start is refused and merely logged.
void TelemetryManager::onLogin() { startOrLog(telemetryService(), settings().autoStart()); }

void TelemetryManager::onAutoStartUpdate() {
    // Checked first, so for a tag user detection is stopped even when the stored auto-start choice
    // is on.
    if (settings().isJ6IsPresent()) {
        stop();
        return;
    }
    // Switching auto start off leaves the service as it is.
    if (settings().autoStart()) startOrLog(telemetryService(), settings().autoStart());
}

void TelemetryManager::onLogout() {
    auto& service = telemetryService();
    service.writeInFile("onLogout() Called");
    // This is the service's own stop, not this class's stop(), which ends auto-start detection
    // only. It comes before the service is told that the user has left.
    service.stop();
    service.onUserLogout();
}

// ---- Trip and battery events ------------------------------------------------------------------

void TelemetryManager::onAutoStart(const platform::Notification&) {}

void TelemetryManager::onAutoStop(const platform::Notification&) {}

void TelemetryManager::onTripStart(const platform::Notification&) {
    // With the default second argument this notice appears only in debug mode; the event below
    // does not depend on that setting.
    postUINotification("TRIP_START");
    // The web UI relies on this fixed id; the trip's own id is not sent.
    if (hasCurrentTrip()) reportToBridge(event("ACTION_TRIP_START", json{{"tripId", "some id"}}));
}

void TelemetryManager::onTripStop(const platform::Notification&) {
    postUINotification("TRIP_STOP");
    // Sent without asking for an open trip, in contrast to the start event.
    reportToBridge(event("ACTION_TRIP_STOP"));
}

void TelemetryManager::tripSentSuccess(const platform::Notification& notif) {
    postUINotificationDebug("TRIP TRANSMITTED");
    settings().setLastTripTransmittedTime(platform::Clock::nowMillis());
    std::string tripId;
    // The key is tested first because reading a missing key from a const JSON object is undefined.
    // The id goes to the log only; the web UI's event carries none.
    if (notif.userInfo.is_object() && notif.userInfo.contains("trip_id")) tripId = describe(notif.userInfo["trip_id"]);
    tripManagerLog()->info("{}", "Trip sent success " + tripId);
    reportToBridge(event("ACTION_TRIP_TRANSMITTED"));
}

void TelemetryManager::tripSentFaillure(const platform::Notification& notif) {
    postUINotificationDebug("TRIP TRANSMISSION FAILURE");
    // The replace handler substitutes invalid UTF-8. The default one would throw, and the failure
    // event below would then not be sent.
    const std::string userInfo = notif.userInfo.is_null() ? "nil" : notif.userInfo.dump(-1, ' ', false, json::error_handler_t::replace);
    tripManagerLog()->info("{}", "Trip sent failure name = " + notif.name + ", object = nil, userInfo = " + userInfo);
    // This is the manager's own atomic flag, false by default. The setting of the same name in
    // SettingsManager is not consulted here.
    if (sendTripFailureNotification) reportToBridge(event("ACTION_TRIP_TRANSMISSION_FAILURE"));
}

void TelemetryManager::onLowBattery() {
    // Passing false shows the notice outside debug mode as well. Notice and event go out before
    // the service is stopped.
    postUINotification("Telemetry services stopped on LOW battery", false);
    reportToBridge(event("ACTION_LOW_BATTERY"));
    auto& service = telemetryService();
    service.writeInFile("onLowBattery");
    service.stop();
}

void TelemetryManager::onOkayBattery() {
    postUINotification("Telemetry services started on OKAY battery", false);
    reportToBridge(event("ACTION_OKAY_BATTERY"));
    startOrLog(telemetryService(), settings().autoStart());
}

void TelemetryManager::observeNotification(const platform::Notification& notification) {
    if (!bridge()) return;
    // The event's own data is not read; both events carry an empty list.
    if (notification.name == telemetry::ACTION_ACCELERATION) {
        if (settings().hardAcceleration()) reportToBridge(event("ACCELERATION", json::array()));
    } else if (notification.name == telemetry::ACTION_DECELERATION) {
        // The spelling of the action is part of the message to the web UI, so it can only be
        // changed together with the code that receives it.
        if (settings().hardBraking()) reportToBridge(event("DECCELERATION", json::array()));
    }
}

void TelemetryManager::getTripInfo() {
    auto& service = telemetryService();
    // All three conditions are needed, since speed and heading mean little without a position. On
    // this path the shared model is not touched, so whatever an earlier call wrote to its file is
    // left as it was.
    if (!(hasCurrentTrip() && bridge() && service.location())) {
        postUINotification("TRIP_STOP");
        reportToBridge(event("ACTION_TRIP_STOP"));
        return;
    }
    const int64_t duration = service.getDuration();
    const double speed = service.getSpeed();
    const double distance = service.getDistance();
    const std::string cardinal = getCardinalHeading();
    // The heading travels as formatted text, while duration, distance and speed stay numbers in
    // the event.
    const std::string heading = tools::NumberText::format(service.getHeading());
    postUINotificationDebug("TRIP PROGRESS -  Duration " + std::to_string(duration) + " ");
    tripManagerLog()->info("{}", "Trip duration " + std::to_string(duration));
    const json info = event("SEND_TRIP_INFO", json{{"duration", duration},
                                                   {"distance", distance},
                                                   {"speed", speed},
                                                   {"heading", heading},
                                                   {"cardinalHeading", cardinal}});
    reportToBridge(info);
    sharedModel->startBgProcess();
    // The file receives the same JSON as the web UI, with "Action" and "extras", so a change to
    // the event's shape changes the file too.
    sharedModel->writeDataToFile(info.dump());
}

void TelemetryManager::onTripStatus() {
    if (!bridge()) return;
    const bool started = hasCurrentTrip() && telemetryService().trip_status() == TripService::ControllerStatus::started;
    reportToBridge(event("ACTION_TRIP_STATUS", json{{"status", started ? "STARTED" : "STOPPED"}}));
}

std::string TelemetryManager::getCardinalHeading() const {
    auto& service = telemetryService();
    // Without a position the service's heading is not read. This text differs from the empty one
    // cardinalHeading() returns for an invalid heading.
    if (!service.location()) return "direction_UNKNOWN";
    return cardinalHeading(service.getHeading());
}

std::string TelemetryManager::cardinalHeading(double heading) {
    struct Sector {
        double below;
        const char* text;
    };
    // The sectors are as the web UI knows them, not eight equal ones.
    static const Sector sectors[] = {
        {23, "direction_N"},  {68, "direction_NE"},  {113, "direction_E"}, {185, "direction_SE"},
        {203, "direction_S"}, {249, "direction_SW"}, {293, "direction_W"}, {350, "direction_NW"},
    };
    // NaN needs its own test: it compares false with every bound, so it would drop through the
    // table and come out as north.
    if (std::isnan(heading) || heading < 0) return "";
    // The first bound above the heading wins, so the table must stay in ascending order. 22.9
    // gives N, 23 gives NE, 184 gives SE and 185 gives S.
    for (const auto& sector : sectors)
        if (heading < sector.below) return sector.text;
    // North is split around zero: headings from 350 upwards match no sector and end here,
    // including 360 and above, which are not wrapped.
    return "direction_N";
}

// ---- Trip-status notice ---------------------------------------------------------------------------

void TelemetryManager::getTripStatusShowNotification(const platform::Notification& tripDictionary) {
    const json& answer = tripDictionary.userInfo;
    // An answer that is no dictionary says nothing about the trip: no empty notice for it.
    if (!answer.is_object()) {
        tripManagerLog()->info("{}", "The trip status carried no analysis: no notice");
        return;
    }
    // A missing key becomes the empty text, so its label is still printed, with nothing after it.
    const auto text = [&answer](const char* key) { return answer.contains(key) ? describe(answer[key]) : std::string(); };
    std::string score = text("score_average");
    // "87.9" becomes "87"; a score without a point, or an empty one, is left alone.
    if (auto point = score.find('.'); point != std::string::npos) score.erase(point);  // cut, not rounded
    const std::string accelerations = text("hac_count");
    const std::string brakings = text("hbr_count");
    const std::string speeding = text("hosp_count");
    const std::string distance = text("distance");

    // The device language decides here, not the language chosen in the settings that getlocal()
    // uses. Any language but French gets the English text.
    const bool french = platform::Locale::currentLanguageCode() == "fr";
    // Each of the four switches adds or removes one part of the notice. The distance has no switch
    // and goes with whatever else is shown.
    auto& store = settings();
    const bool showScore = store.score();
    const bool showBraking = store.hardBraking();
    const bool showAcceleration = store.hardAcceleration();
    const bool showSpeeding = store.extremeSpeeding();
    const auto flag = [](bool value) { return value ? "true" : "false"; };
    tripManagerLog()->info("Bool Score =  {}", flag(showScore));
    tripManagerLog()->info("Bool HardB =  {}", flag(showBraking));
    tripManagerLog()->info("Bool HardA =  {}", flag(showAcceleration));
    tripManagerLog()->info("Bool Extre =  {}", flag(showSpeeding));

    std::string line1;
    if (showScore) line1 += (french ? "Score : " : "Score: ") + score + " ";
    // The escapes are the UTF-8 bytes of the accented letter. The literal is split before "es"
    // because a hex escape takes in every hex digit that follows, and "e" is one.
    if (showAcceleration) line1 += (french ? "Acc\xC3\xA9l\xC3\xA9rations forc\xC3\xA9" "es : " : "Sudden acceleration: ") + accelerations + " ";
    std::string line2;
    if (showBraking) line2 += (french ? "Freinages brusques : " + brakings + " " : "Hard braking: " + brakings);
    if (showSpeeding) line2 += (french ? " Vitesses excessives : " + speeding + " " : " Excessive speed: " + speeding);
    // With all four switches off there is no notice at all, not even one with the distance.
    if (!showScore && !showBraking && !showAcceleration && !showSpeeding) return;

    // In English, with score 87.9, 3 accelerations, 2 brakings, 1 speeding, distance 12 and all
    // switches on, the text is "LAST TRIP ANALYSIS Score: 87 Sudden acceleration: 3  Hard braking:
    // 2 Excessive speed: 1", then a carriage return and "Km travelled: 12".
    const std::string body = std::string(french ? "ANALYSE DU DERNIER TRAJET" : "LAST TRIP ANALYSIS") + " " + line1 + " " +
                             line2 + (french ? " \rKm parcourus : " : " \rKm travelled: ") + distance;
    platform::LocalNotification notice;
    notice.alertBody = body;
    notice.alertAction = "Ok";
    // In seconds, one second ahead of now; the transmission time stored in tripSentSuccess() is in
    // milliseconds.
    notice.fireDate = platform::Clock::nowSeconds() + 1.0;
    platform::Application::sharedApplication().scheduleLocalNotification(std::move(notice));
}

// ---- Notices, launch message, manual-trip checks ----------------------------------------------------

void TelemetryManager::postUINotification(const std::string& msg, bool isDebugOnly) {
    // The flag defaults to true, so a call with the text alone is silent unless debug mode is on;
    // the battery handlers pass false.
    if (isDebugOnly && !settings().isDebug()) return;
    Notification::postUINotification(msg);
}

void TelemetryManager::postUINotificationDebug(const std::string&) {}

std::string TelemetryManager::getlocal(const std::string& key, const std::string& alter) {
    const std::string language = settings().localeKeyChanged();
    const bool loaded = platform::Locale::hasTable(language);
    {
        std::lock_guard lock(tripManagerBundleMutex);
        // Updated on failure too: a language without a table clears the earlier one, so bundle()
        // reflects the latest lookup. The lock covers just this assignment.
        tripManagerBundle = loaded ? std::optional<std::string>(language) : std::nullopt;
    }
    if (!loaded) return alter;
    return platform::Locale::localizedString(key, alter, language);
}

// The stored message is not removed by sending, so each call repeats it until clearLaunchMessage()
// runs. While the web UI's channel is closed the message stays stored for a later call.
void TelemetryManager::sendLaunchMessage() {
    if (!bridge()) return;
    auto message = platform::UserDefaults::standard().objectForKey(launchMessageKey);
    if (!message) return;
    reportToBridge(event("NOTIFICATION_DATA", *message));
}

void TelemetryManager::clearLaunchMessage() { platform::UserDefaults::standard().removeObject(launchMessageKey); }

void TelemetryManager::sendFailedTripsFromDatabaseUsingBackgroundFetch() { telemetryService().fecthingFailedTrips(); }

bool TelemetryManager::checkBatteryLevelBeforeStartingTelemetry() {
    // Single precision as the device reports it; an unknown level (-1) counts as full.
    const double level = std::fabs(static_cast<double>(platform::DeviceState::shared().batteryLevel()));
    auto& service = telemetryService();
    // The limit is the one last handed to the service, on the same scale as the level, where 1 is
    // full. The comparison is strict: with a limit of 0.25, a level of 0.25 is refused and 0.5
    // passes, as does an unknown level, since -1 becomes 1.
    if (level > service.lowBatteryLevel()) return true;
    service.isBatteryOkay = false;
    platform::AlertView::make("Low battery warning", "Your battery is low. Telemetry services will not function properly", {},
                              std::string("Ok"))
        ->show();
    return false;
}

void TelemetryManager::switchToTetheringModeOnChangingToClient() {
    auto& service = telemetryService();
    // Stops the service itself; the stop() after it ends auto-start detection. The settings store
    // is not written, so the stored auto-start choice stays as it was.
    service.stop();
    stop();
    service.writeInFile("user changed from TBYB to Client mode so Telemetry won't work");
}

void TelemetryManager::changeTripType(const std::string&) {}

}  // namespace app
