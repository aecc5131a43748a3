/*
 * Drives an SDKManager through application life-cycle events and telemetry callbacks and checks
 * which collaborators it calls, in what order, for no user, a tag user and a phone-only user.
 * Fixtures supply the manager, settings, trip service and recording doubles. Results are read from
 * a shared trace of calls, from the debug-info and bridge doubles, and from state left in the
 * services. The trace accumulates, so a test clears it just before the step it measures. The last
 * test runs without doubles and checks which collaborators the coordinator creates for itself.
 */
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/debuginfo/DebugInfoManagerInterface.h"
#include "app/managers/TetheringManager.h"
#include "app/shell/LocationShareModel.h"
#include "app/tests/CoordinatorFixture.h"
#include "platform/application/UserNotificationCenter.h"
#include "tethering/service/TetheringService.h"

namespace app {
namespace {

using CoordinatorTrace = std::vector<std::string>;

class Coordinator : public testing::CoordinatorFixture {};

TEST_F(Coordinator, EachLifeCycleEventFansOutByProfile) {
    enum class Profile { none, tag, phone };
    struct Case {
        // Printed with a failed expectation; the loop goes on after a failure, so this text is
        // what ties a message to its row.
        const char* what;
        void (SDKManager::*event)();
        Profile profile;
        CoordinatorTrace trace;
        bool tetheringMonitoring;  // the tethering service's relaunch monitoring runs afterwards
        bool tripServiceRunning;   // the trip-recording manager started the trip service
        bool backgroundProcess;    // the background-location model started its process
    };
    const CoordinatorTrace tripStart = {};  // starting the trip service arms no relaunch monitoring itself
    // Takes the first trace by value, so the braces in a table row can be passed directly and only
    // the copy grows. With tripStart empty, the phone-only location launch comes to two entries:
    // the wake-up line, then trip.startMonitoringLocation.
    const auto then = [](CoordinatorTrace first, const CoordinatorTrace& rest) {
        first.insert(first.end(), rest.begin(), rest.end());
        return first;
    };
    // Six events by three profiles give eighteen rows. Traces are compared in order, so a tag
    // user's move to the background must stop the trip's location monitoring before the region
    // fix, and a termination must report to debug info last. Without a user the trace stays empty.
    const Case cases[] = {
        {"location launch, no user", &SDKManager::didFinishLaunchingFromLocation, Profile::none, {}, false, false, false},
        {"location launch, tag user", &SDKManager::didFinishLaunchingFromLocation, Profile::tag, {"tag.start"}, true, false, false},
        {"location launch, phone-only user", &SDKManager::didFinishLaunchingFromLocation, Profile::phone,
         then(then({"dayLog.app woke up through locationChange"}, tripStart), {"trip.startMonitoringLocation"}), false, true, false},

        {"becoming active, no user", &SDKManager::didBecomeActive, Profile::none, {}, false, false, false},
        {"becoming active, tag user", &SDKManager::didBecomeActive, Profile::tag, {"trip.stopMonitoringLocation"}, true, false, false},
        {"becoming active, phone-only user", &SDKManager::didBecomeActive, Profile::phone,
         {"tag.stop", "trip.startMonitoringLocation", "dayLog.App didBecomeActive"}, false, false, false},

        {"background, no user", &SDKManager::didEnterBackground, Profile::none, {}, false, false, false},
        {"background, tag user", &SDKManager::didEnterBackground, Profile::tag,
         {"trip.stopMonitoringLocation", "tethering.regionFix"}, true, false, true},
        {"background, phone-only user", &SDKManager::didEnterBackground, Profile::phone,
         {"tag.stop", "trip.restartMonitoringLocation", "trip.keepTheLastLocation", "dayLog.App didEnterBackground"}, false, false, true},

        {"termination, no user", &SDKManager::willTerminate, Profile::none, {}, false, false, false},
        {"termination, tag user", &SDKManager::willTerminate, Profile::tag,
         {"tag.stop", "trip.stopMonitoringLocation", "tethering.regionFix", "debugInfo.willTerminate"}, true, false, false},
        {"termination, phone-only user", &SDKManager::willTerminate, Profile::phone,
         {"tag.stop", "trip.restartMonitoringLocation", "trip.keepTheLastLocation", "dayLog.App willTerminate", "debugInfo.willTerminate"},
         false, false, false},

        {"view loaded, no user", &SDKManager::didViewDidLoad, Profile::none, {}, false, false, false},
        {"view loaded, tag user", &SDKManager::didViewDidLoad, Profile::tag, {"tag.start"}, false, false, false},
        {"view loaded, phone-only user", &SDKManager::didViewDidLoad, Profile::phone, tripStart, false, true, false},

        {"user information, no user", &SDKManager::onUserInformationReceived, Profile::none, {}, false, false, false},
        {"user information, tag user", &SDKManager::onUserInformationReceived, Profile::tag,
         {"tag.start", "debugInfo.onUserInformationReceived"}, false, false, false},
        {"user information, phone-only user", &SDKManager::onUserInformationReceived, Profile::phone,
         then(tripStart, {"dayLog.Telemetry services start on user info received", "debugInfo.onUserInformationReceived"}), false, true,
         false},
    };
    SDKManager& coordinator = sdk;
    for (const auto& c : cases) {
        // Each case starts from a stopped trip service and idle relaunch monitoring.
        service.stop();
        // Rows leave state behind: the tag user's location launch ends with this monitoring on,
        // while the phone-only row right after it expects it off. The background rows likewise
        // leave the shared model's timer set, and the termination rows expect none.
        tethering::SignificantLocationManager::sharedInstance().stopMonitoringLocation();
        sdk.sharedModel->restartLocationUpdates();
        // The base state is the phone-only user: an id and an empty tag list. The other two
        // profiles are then laid over it, so this pair has to come before makeTagUser() and
        // makeNoUser().
        settings.setUserId(std::string("U-7"));
        settings.setJ6ListMacAddress({});
        if (c.profile == Profile::tag) makeTagUser();
        if (c.profile == Profile::none) makeNoUser();
        // Cleared last, after the reset and the profile switch, so that whatever they recorded is
        // not taken for the event's own calls.
        trace->clear();

        std::invoke(c.event, coordinator);

        EXPECT_EQ(*trace, c.trace) << c.what;
        EXPECT_EQ(tetheringMonitors(), c.tetheringMonitoring) << c.what;
        EXPECT_EQ(service.locationService != nullptr, c.tripServiceRunning) << c.what;
        EXPECT_EQ(sdk.sharedModel->timer != nullptr, c.backgroundProcess) << c.what;
    }
}

TEST_F(Coordinator, AnEmptyUserIdIsAUserAndModeFourWithoutTagsIsATagUser) {
    // The stored value is present but empty. What decides is whether an id exists, not whether it
    // has text; makeNoUser() is the way to have none.
    settings.setUserId(std::string());
    sdk.didViewDidLoad();
    EXPECT_NE(service.locationService, nullptr) << "an empty user id still counts as a user: the phone-only path";

    settings.setUserMode(std::string("4"));
    settings.setJ6ListMacAddress({});
    trace->clear();
    sdk.didViewDidLoad();
    EXPECT_EQ(*trace, CoordinatorTrace{"tag.start"}) << "no tags listed, but the user mode is the tag user's";
}

TEST_F(Coordinator, WithoutAUserOnlyTheDebugNoticeIsPosted) {
    makeNoUser();
    settings.setIsDebug(true);
    // Counted relative to this number: the three events below must add one notice apiece, hence
    // the plus three.
    const auto noticesBefore = platform::UserNotificationCenter::current().addedRequests().size();
    sdk.didBecomeActive();
    sdk.didEnterBackground();
    sdk.willTerminate();
    EXPECT_TRUE(trace->empty());
    EXPECT_TRUE(debugInfo->events.empty()) << "termination without a user reports nothing";
    EXPECT_EQ(platform::UserNotificationCenter::current().addedRequests().size(), noticesBefore + 3);
}

TEST_F(Coordinator, DebugNoticesStayQuietUnlessTheDebugFlagIsOn) {
    sdk.didBecomeActive();
    EXPECT_TRUE(platform::UserNotificationCenter::current().addedRequests().empty());
    settings.setIsDebug(true);
    sdk.didBecomeActive();
    EXPECT_FALSE(platform::UserNotificationCenter::current().addedRequests().empty());
}

TEST_F(Coordinator, LaunchParametersSwitchDebugAndDayLogsOffAndSetHundredMetreAccuracy) {
    // The flags start opposite to what is expected, so the checks can only pass if
    // setupParameters() writes them.
    settings.setIsDebug(true);
    manager.sendTripFailureNotification = true;
    service.setIsLogger(true);
    sdk.setupParameters();
    EXPECT_FALSE(settings.isDebug());
    EXPECT_FALSE(manager.sendTripFailureNotification);
    EXPECT_FALSE(service.isDebugMode());
    EXPECT_FALSE(service.isLogger());
    EXPECT_EQ(service.significant_desiredAccuracy, 100.0);
    auto& tetheringService = tethering::TetheringService::sharedInstance();
    EXPECT_EQ(tetheringService.significant_desiredAccuracy, 100.0);
    EXPECT_FALSE(tetheringService.isDebugMode);
    EXPECT_TRUE(console.contains("Settings debug mode false"));
}

TEST_F(Coordinator, AProfileUpdateWaitsForTheRunningTripToEnd) {
    openManualTrip();
    // Seven more than the service holds, so the two values differ whatever the default is. The
    // first update must leave that gap in place, the second must close it.
    settings.setAcceleration(service.acceleration() + 7);
    sdk.telemetryUpdateProfile();
    EXPECT_NE(service.acceleration(), settings.acceleration()) << "a running trip keeps its settings";
    service.stopTrip(false);
    sdk.telemetryUpdateProfile();
    EXPECT_EQ(service.acceleration(), settings.acceleration());
    // Both updates are reported, also the first, which changed nothing in the service because a
    // trip was running.
    EXPECT_EQ(debugInfo->names(), (std::vector<std::string>{"telemetryUpdateProfile", "telemetryUpdateProfile"}));
}

TEST_F(Coordinator, TheTripStatusGoesOnlyToAPhoneOnlyUserButIsReportedForEveryone) {
    sdk.telemetryTripStatus();
    EXPECT_EQ(bridge->actions(), std::vector<std::string>{"ACTION_TRIP_STATUS"});
    bridge->clear();
    makeTagUser();
    sdk.telemetryTripStatus();
    EXPECT_TRUE(bridge->events().empty());
    EXPECT_EQ(debugInfo->names(), (std::vector<std::string>{"viewDidLoad", "viewDidLoad"}));
}

TEST_F(Coordinator, ATagUsersInformationAsksForLocationAtAllTimes) {
    makeTagUser();
    // The request counter is static and may already be above zero, so only its growth is checked.
    const int before = platform::LocationManager::alwaysAuthorizationRequests();
    sdk.onUserInformationReceived();
    EXPECT_GT(platform::LocationManager::alwaysAuthorizationRequests(), before);
    EXPECT_TRUE(console.contains("TETHERING_SERVICE_WILL_STARTED"));
}

// As in the product, where no test installs its own: the coordinator makes the tag-link manager
// and the debug-info coordinator when it is made, so both observe from launch on.
class CoordinatorWithoutDoubles : public testing::TripManagerFixture {};

TEST_F(CoordinatorWithoutDoubles, MakesTheTagLinkManagerAndTheDebugInfoCoordinatorWhereNoneIsInstalled) {
    // If either shared instance existed already, the checks after sharedInstance() would not show
    // who made it; the test therefore stops here in that case.
    ASSERT_FALSE(TetheringManagerInterface::shared());
    ASSERT_FALSE(DebugInfoManagerInterface::shared());
    (void)SDKManager::sharedInstance();
    // The cast tells the real manager from any other implementation of the interface: it gives
    // null for another type.
    EXPECT_TRUE(std::dynamic_pointer_cast<TetheringManager>(TetheringManagerInterface::shared()));
    EXPECT_TRUE(DebugInfoManagerInterface::shared());
}

}  // namespace
}  // namespace app
