/*
 * Turns application life-cycle events into starts and stops of the trip recorder, the tag link and
 * the location monitoring of two services. The launch, activation, background and termination
 * handlers post a debug notice, return when no user id is stored, and then branch on the stored
 * tag flag. Nothing about the user is cached here, so the settings store must hold a new profile
 * before a handler runs. The single instance sits behind a mutex that guards its creation and
 * removal; the handlers themselves take no lock.
 */
#include "app/shell/SDKManager.h"

#include <mutex>

#include "app/debuginfo/DebugInfoManager.h"
#include "app/debuginfo/DebugInfoManagerInterface.h"
#include "app/managers/SettingsManager.h"
#include "app/managers/TelemetryManager.h"
#include "app/managers/TetheringManager.h"
#include "app/managers/TetheringManagerInterface.h"
#include "app/shell/LocationShareModel.h"
#include "app/shell/Notification.h"
#include "platform/foundation/Console.h"
#include "platform/location/LocationManager.h"
#include "platform/testing/TestEnvironment.h"
#include "telemetry/service/TripService.h"
#include "tethering/service/TetheringService.h"
#include "tools/permissions/Permissions.h"

namespace app {

namespace {

// Guards coordinatorInstance alone. It is not recursive and is held while the constructor runs, so
// nothing made there may call SDKManager::sharedInstance() on the same thread.
std::mutex coordinatorMutex;
std::unique_ptr<SDKManager> coordinatorInstance;
// Registers the reset once, as a side effect of initialising this constant; the value itself
// carries no information.
const bool coordinatorResetRegistered = [] {
    platform::SingletonResets::add("app.SDKManager", [] { SDKManager::resetForTests(); });
    return true;
}();

std::shared_ptr<platform::ConsoleLogger> coordinatorLog() { return platform::Console::logger("App"); }

}  // namespace

SDKManager& SDKManager::sharedInstance() {
    (void)coordinatorResetRegistered;
    std::lock_guard lock(coordinatorMutex);
    // The constructor is private, so std::make_unique could not call it; this static member can.
    if (!coordinatorInstance) coordinatorInstance.reset(new SDKManager());
    // The reference outlives the lock and stays valid until resetForTests destroys the object, so
    // it must not be kept across a reset.
    return *coordinatorInstance;
}

// `gone` is declared before the lock and therefore destroyed after it: the coordinator's
// destructor runs with the mutex already free. Swapping the two lines would run it under the lock.
void SDKManager::resetForTests() {
    std::unique_ptr<SDKManager> gone;
    std::lock_guard lock(coordinatorMutex);
    gone = std::move(coordinatorInstance);
}

// The initialiser list runs before the body, so the location model exists before any manager or
// service is touched.
SDKManager::SDKManager() : sharedModel(LocationShareModel::make()) {
    // Reached through their shared instances at each call; made here, in the launch order.
    (void)settings();
    (void)telemetryManager();
    if (!TetheringManagerInterface::shared()) (void)TetheringManager::sharedInstance();
    (void)telemetryService();
    (void)tetheringService();
    // The debug-info coordinator observes the frameworks' notifications from launch on. Either
    // manager is made only where none is installed yet (a test installs its own).
    if (!DebugInfoManagerInterface::shared()) (void)DebugInfoManager::sharedInstance();
}

SettingsManager& SDKManager::settings() { return SettingsManager::sharedInstance(); }
TelemetryManager& SDKManager::telemetryManager() { return TelemetryManager::sharedInstance(); }
// May be null, so callers test the pointer. The shared_ptr they hold in the `if` also keeps the
// manager alive for the length of the call.
std::shared_ptr<TetheringManagerInterface> SDKManager::tetheringManager() { return TetheringManagerInterface::shared(); }
telemetry::TripService& SDKManager::telemetryService() { return telemetry::TripService::sharedInstance(); }
tethering::TetheringService& SDKManager::tetheringService() { return tethering::TetheringService::sharedInstance(); }

// An empty user id is a user id.
bool SDKManager::userPresent() const { return settings().userId().has_value(); }

bool SDKManager::tagUser() const { return settings().isJ6IsPresent(); }

void SDKManager::dayLog(const std::string& line) { telemetryService().writeInFile(line); }

// Without an installed debug-info manager the event is dropped; with one, its result is ignored,
// so a failure here never disturbs the life-cycle step that reported it.
void SDKManager::debugInfo(const std::string& event) {
    if (auto manager = DebugInfoManagerInterface::shared()) (void)manager->saveAndSend(event, nullptr, std::nullopt);
}

// The debug flag is stored first because the later lines read it back from the settings: both
// services receive the stored value, false, and postUINotification posts nothing from then on. The
// services keep their own copy, so a later change of the flag in the settings needs handing over
// again.
void SDKManager::setupParameters() {
    settings().setIsDebug(false);
    telemetryManager().sendTripFailureNotification = false;
    coordinatorLog()->info("{}", std::string("Settings debug mode ") + (settings().isDebug() ? "true" : "false"));
    telemetryService().significant_desiredAccuracy = platform::LocationManager::accuracyHundredMeters;
    telemetryService().setIsDebugMode(settings().isDebug());
    tetheringService().significant_desiredAccuracy = platform::LocationManager::accuracyHundredMeters;
    tetheringService().isDebugMode = settings().isDebug();
    telemetryService().setIsLogger(false);
    dayLog("Did finish launch options nil");
    telemetryService().sendDatabaseFile();
}

// The first notice comes before the user check, so in debug mode it is posted even when nobody is
// signed in. A tag user then gets the link before the tethering monitoring, and the return keeps
// the trip recorder from starting.
void SDKManager::didFinishLaunchingFromLocation() {
    postUINotification("========APP_DID_FINISH_LAUNCHING_FROM_LOCATION");
    if (!userPresent()) return;
    if (tagUser()) {
        postUINotification("TETHERING_SERVICE_WILL_STARTED");
        if (auto tagLink = tetheringManager()) tagLink->start();
        tetheringService().startSignificantLocation();
        return;
    }
    dayLog("app woke up through locationChange");
    postUINotification("TELEMETRY_SERVICE_WILL_STARTED");
    telemetryManager().start();
    postUINotification("TELEMETRY_START_SIGNIFICANT_LOCATION");
    telemetryService().startSignificantLocation();
}

// Starts location monitoring only, never the trip recorder or the tag link; what it does to those
// is stop the one that does not fit the profile.
void SDKManager::didBecomeActive() {
    postUINotification("=========APP_DID_BECOME_ACTIVE");
    if (!userPresent()) return;
    if (tagUser()) {
        postUINotification("J6_CONNECTION_STOP_TELEMETRY_SERVICE");
        telemetryManager().stop();
        tetheringService().startSignificantLocation();
        return;
    }
    if (auto tagLink = tetheringManager()) tagLink->stop();
    postUINotification("TELEMETRY_START_SIGNIFICANT_LOCATION");
    telemetryService().startSignificantLocation();
    dayLog("App didBecomeActive");
}

// The monitoring is restarted and the region kept before the background process starts, in both
// branches. A tag user's link is left running here, unlike in willTerminate.
void SDKManager::didEnterBackground() {
    postUINotification("=========APP_DID_ENTER_BACKGROUND");
    if (!userPresent()) return;
    if (tagUser()) {
        postUINotification("J6_CONNECTION_STOP_TELEMETRY_SERVICE");
        telemetryManager().stop();
        tetheringService().restartSignificantLocation();
        tetheringService().keepMonitoringRegionFix();
        sharedModel->startBgProcess();
        return;
    }
    if (auto tagLink = tetheringManager()) tagLink->stop();
    postUINotification("TELEMETRY_RESTART_SIGNIFICANT_LOCATION");
    telemetryService().restartSignificantLocation();
    telemetryService().keepMonitoringRegionFix();
    sharedModel->startBgProcess();
    dayLog("App didEnterBackground");
}

// Uses if/else instead of an early return so that both kinds of user reach the debug-info event at
// the end. Without a user id that event is not sent either.
void SDKManager::willTerminate() {
    postUINotification("=========APP_WILL_TERMINATE");
    if (!userPresent()) return;
    if (tagUser()) {
        // The link would go on handing the tag's messages to a process that is ending.
        if (auto tagLink = tetheringManager()) tagLink->stop();
        postUINotification("J6_CONNECTION_STOP_TELEMETRY_SERVICE");
        telemetryManager().stop();
        tetheringService().restartSignificantLocation();
        postUINotification("TETHERING RESTARTED SIGNIFICANT LOCATION AFTER TERMINIATION");
        tetheringService().keepMonitoringRegionFix();
    } else {
        if (auto tagLink = tetheringManager()) tagLink->stop();
        postUINotification("TELEMETRY_RESTART_SIGNIFICANT_LOCATION");
        telemetryService().restartSignificantLocation();
        telemetryService().keepMonitoringRegionFix();
        dayLog("App willTerminate");
    }
    debugInfo("willTerminate");
}

void SDKManager::didViewDidLoad() {
    if (!userPresent()) return;
    if (tagUser()) {
        if (auto tagLink = tetheringManager()) tagLink->start();
        return;
    }
    telemetryManager().start();
}

// Only starts the path that fits the profile; stopping the other one is left to didBecomeActive,
// didEnterBackground and willTerminate. The location permission is requested here for tag users
// only.
void SDKManager::onUserInformationReceived() {
    if (!userPresent()) return;
    if (tagUser()) {
        postUINotification("TETHERING_SERVICE_WILL_STARTED");
        coordinatorLog()->info("{}", "TETHERING_SERVICE_WILL_STARTED");
        if (auto tagLink = tetheringManager()) tagLink->start();
        tools::Permissions::sharedInstance().requestLocationPermissions();
    } else {
        postUINotification("TELEMETRY_SERVICE_WILL_STARTED");
        coordinatorLog()->info("{}", "TELEMETRY_SERVICE_WILL_STARTED");
        telemetryManager().start();
        dayLog("Telemetry services start on user info received");
    }
    debugInfo("onUserInformationReceived");
}

void SDKManager::telemetryUpdateProfile() {
    if (telemetryManager().isTripRecording()) telemetryManager().onProfileUpdated();
    debugInfo("telemetryUpdateProfile");
}

// The trip status is for a phone-only user, but the debug-info event lies outside the condition
// and goes out even without a user id.
void SDKManager::telemetryTripStatus() {
    if (userPresent() && !tagUser()) telemetryManager().onTripStatus();
    debugInfo("viewDidLoad");
}

// Two switches must be on: the debug flag here and the trip-notification setting inside
// Notification. All notices share one identifier, so of the three a phone-only user's location
// launch posts in quick succession, a later one replaces an earlier one still pending.
void SDKManager::postUINotification(const std::string& msg) {
    if (settings().isDebug()) Notification::postUINotification(msg);
}

}  // namespace app
