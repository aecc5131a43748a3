/*
 * Runs the trip-recording manager against a real trip service, with a recording bridge in place of
 * the web UI, a local server and a clock the tests set. Notifications and direct calls go in; web
 * events, user notices, log messages and the state of the service come out and are compared. Data
 * also flows from the settings store through the manager to the service, at start, on a profile
 * update and on an auto-start change. Most cases share a single service, so table tests stop it
 * and clear the bridge before the step they measure. The compass texts are checked without a
 * fixture because they depend on nothing but the heading.
 */
#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/tests/TripManagerFixture.h"
#include "app/web/WebIntent.h"
#include "platform/application/AlertView.h"
#include "platform/foundation/Console.h"
#include "platform/foundation/Locale.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/webview/CommandQueue.h"
#include "platform/webview/JsonLineOutput.h"
#include "telemetry/model/Trip.h"
#include "tools/extensions/NumberText.h"

namespace app {
namespace {

using nlohmann::json;
using Status = telemetry::TripService::ControllerStatus;

// Takes the manager, service, settings, bridge, server and logs from the shared fixture and gives
// these tests their own suite name.
class TripRecordingManager : public testing::TripManagerFixture {};

// Looks the expected notice up through the same localization as the notice itself, so the
// comparisons do not depend on the language of the test machine.
std::string noticeText(const std::string& key) { return platform::NotificationContent::localizedUserNotificationString(key); }

TEST_F(TripRecordingManager, NotificationsBecomeTheWebEventsOfTheirTable) {
    // One notification with the state it meets. An empty list of events means that the bridge must
    // stay silent, and a null userInfo means that the notification carries no data.
    struct Case {
        const char* what;
        std::function<void()> before;
        const char* posted;
        json userInfo;
        std::vector<json> events;
    };
    const auto nothing = [] {};
    const auto openTrip = [this] { openManualTrip(); };
    const json stop{{"Action", "ACTION_TRIP_STOP"}};
    // A trip start is reported just while a trip is open, and with a fixed text as its id; a trip
    // stop is reported in both states. Upload failures and the two driving events depend on
    // switches, so their rows set the switch themselves instead of relying on a default. Empty
    // extras are spelled json::array(), because empty braces would not give an array.
    const Case cases[] = {
        {"trip start with an open trip", openTrip, telemetry::ACTION_TRIP_START, nullptr,
         {{{"Action", "ACTION_TRIP_START"}, {"extras", {{"tripId", "some id"}}}}}},
        {"trip start while no trip is open", nothing, telemetry::ACTION_TRIP_START, nullptr, {}},
        {"trip stop without a trip", nothing, telemetry::ACTION_TRIP_STOP, nullptr, {stop}},
        {"trip stop with an open trip", openTrip, telemetry::ACTION_TRIP_STOP, nullptr, {stop}},
        {"upload done", nothing, telemetry::ACTION_TRIP_TRANSMITTED, {{"trip_id", "T-1"}, {"server_trip_id", "S-1"}},
         {{{"Action", "ACTION_TRIP_TRANSMITTED"}}}},
        {"upload failed, failure events off", nothing, telemetry::ACTION_TRIP_TRANSMISSION_FAILURE,
         {{"id", "T-1"}, {"reason", "HTTP 500"}}, {}},
        {"upload failed, failure events on", [this] { manager.sendTripFailureNotification = true; },
         telemetry::ACTION_TRIP_TRANSMISSION_FAILURE, {{"id", "T-1"}, {"reason", "HTTP 500"}},
         {{{"Action", "ACTION_TRIP_TRANSMISSION_FAILURE"}}}},
        {"low battery", nothing, telemetry::ACTION_LOW_BATTERY, nullptr, {{{"Action", "ACTION_LOW_BATTERY"}}}},
        {"okay battery", nothing, telemetry::ACTION_OKAY_BATTERY, nullptr, {{{"Action", "ACTION_OKAY_BATTERY"}}}},
        {"hard acceleration shown", [this] { settings.setHardAcceleration(true); }, telemetry::ACTION_ACCELERATION,
         {{"event", {{"speed", 40}}}}, {{{"Action", "ACCELERATION"}, {"extras", json::array()}}}},
        {"hard acceleration hidden", [this] { settings.setHardAcceleration(false); }, telemetry::ACTION_ACCELERATION, nullptr, {}},
        {"hard braking shown, under its odd name", [this] { settings.setHardBraking(true); }, telemetry::ACTION_DECELERATION,
         nullptr, {{{"Action", "DECCELERATION"}, {"extras", json::array()}}}},
        {"hard braking hidden", [this] { settings.setHardBraking(false); }, telemetry::ACTION_DECELERATION, nullptr, {}},
        {"auto start detected", nothing, telemetry::ACTION_AUTO_START_DETECTED, nullptr, {}},
        {"auto stop detected", nothing, telemetry::ACTION_AUTO_STOP_DETECTED, nullptr, {}},
        {"trip status received", nothing, telemetry::GET_TRIP_STATUS_RECEIVED, {{"status", "VALID"}}, {}},
        {"background fetch", nothing, TelemetryManager::startSendingFailedTrips, nullptr, {}},
    };
    for (const auto& c : cases) {
        // Closes a trip left open by the row before and turns failure events off again. The order
        // below matters: the preparation may itself send events, so the bridge is cleared after it
        // and before the notification is posted.
        service.stop();
        manager.sendTripFailureNotification = false;
        c.before();
        bridge->clear();
        post(c.posted, c.userInfo);
        EXPECT_EQ(bridge->events(), c.events) << c.what;
    }
}

TEST_F(TripRecordingManager, AManualTripReachesTheWebUIWithItsFixedId) {
    platform::JsonLineOutput::shared().startCapture();
    // Builds the real path to the page, with a command queue and the plugin, because this test
    // checks the lines that the page receives and not the calls to a recording bridge.
    auto queue = std::make_shared<platform::CommandQueue>(std::make_shared<platform::CommandDelegate>(), nullptr);
    auto plugin = std::make_shared<WebIntent>();
    queue->registerPlugin(WebIntent::serviceName, plugin);
    // Keeps the lines whose message is a trip start. The object test must come before value(),
    // which throws on a message that is a plain text or null.
    const auto tripStarts = [] {
        std::vector<json> found;
        for (const auto& line : platform::JsonLineOutput::shared().capturedLines())
            if (line.contains("message") && line["message"].is_object() && line["message"].value("Action", "") == "ACTION_TRIP_START")
                found.push_back(line);
        return found;
    };
    manager.setBridge(nullptr);  // as at launch, before the web UI registers
    manager.start();
    manager.startTrip();
    // "-1" is the id while no trip is open. Checking for another id proves that a trip did start,
    // so the later silence is due to the lack of a listener and not to a refused start.
    ASSERT_NE(service.trip_id(), "-1");
    // Ends the first trip so that the startTrip() after the registration opens a new one.
    manager.stopTrip(true);

    // This command makes the plugin the manager's bridge and its callback id the address of later
    // events. The registration is complete once the pending work has run.
    queue->handleLine(R"({"callbackId": "listener", "service": "WebIntent", "action": "onNewIntent", "arguments": []})");
    loop.runPending();
    ASSERT_EQ(manager.bridge(), plugin);
    EXPECT_TRUE(tripStarts().empty()) << "the start before the registration is not replayed";
    manager.startTrip();
    const auto lines = tripStarts();
    ASSERT_EQ(lines.size(), 1u);
    // Compares the whole line. keepCallback has to be true, since the page registers once and the
    // same callback must serve further events.
    EXPECT_EQ(lines[0], (json{{"callbackId", "listener"},
                              {"status", "OK"},
                              {"message", {{"Action", "ACTION_TRIP_START"}, {"extras", {{"tripId", "some id"}}}}},
                              {"keepCallback", true}}));
    // The id in the event is not the id of the trip: the page cannot use it to find the trip in
    // the service.
    EXPECT_NE(service.trip_id(), "some id");
}

TEST_F(TripRecordingManager, HandlersWithoutAWebUIStillDoTheirOtherWork) {
    manager.setBridge(nullptr);
    manager.start();
    // Without this check the null test after the low battery would also pass for a service that
    // had not started.
    ASSERT_TRUE(service.locationService) << "running before the battery runs low";
    // With no bridge, the handler must still show the notice, write to the day log and stop the
    // service. A return at the top of the handler for a missing web UI would lose all three.
    post(telemetry::ACTION_LOW_BATTERY);
    EXPECT_EQ(notices(), std::vector<std::string>{noticeText("Telemetry services stopped on LOW battery")});
    const auto messages = systemLog.messages();
    EXPECT_NE(std::find(messages.begin(), messages.end(), "onLowBattery"), messages.end());
    EXPECT_EQ(service.locationService, nullptr) << "the service stopped";

    env.clock().set(1700000123.5);
    post(telemetry::ACTION_TRIP_TRANSMITTED, json{{"trip_id", "T-9"}});
    // The clock counts seconds and the setting holds milliseconds: 1700000123.5 * 1000 =
    // 1700000123500. The half second shows that the fraction survives the conversion.
    EXPECT_DOUBLE_EQ(settings.lastTripTransmittedTime(), 1700000123500.0);
    EXPECT_TRUE(bridge->events().empty());
}

TEST_F(TripRecordingManager, TripInformationNeedsAnOpenTripAndAPosition) {
    // Without a trip the request is answered by a stop event, which tells the page to leave its
    // trip display.
    manager.getTripInfo();
    EXPECT_EQ(bridge->actions(), std::vector<std::string>{"ACTION_TRIP_STOP"}) << "no trip";

    // Turned on before the trip opens, because the stop notice checked below is for debug mode.
    settings.setIsDebug(true);
    openManualTrip();
    bridge->clear();
    manager.getTripInfo();
    EXPECT_EQ(bridge->actions(), std::vector<std::string>{"ACTION_TRIP_STOP"}) << "no position yet";
    // The last notice is taken, as opening the trip may have put others before it.
    EXPECT_EQ(notices().back(), noticeText("TRIP_STOP")) << "with its debug notice";

    // The two positions lie 0.001 degrees of latitude apart, roughly 111 metres, so the distance
    // cannot be zero. The clock moves 45 seconds between them and 45.5 after the second, 90.5 in
    // total, which is reported as 90 and not rounded up.
    fix(45.50, -73.60);
    env.clock().advance(45.0);
    fix(45.501, -73.60);
    env.clock().advance(45.5);
    bridge->clear();
    manager.getTripInfo();
    const auto info = bridge->find("SEND_TRIP_INFO");
    // Fatal, because the optional is dereferenced in the next line.
    ASSERT_TRUE(info.has_value());
    const auto& extras = (*info)["extras"];
    EXPECT_EQ(extras["duration"], 90) << "90.5 seconds, the fraction dropped";
    // The JSON type is checked apart from the value, since a whole number of the same size would
    // compare equal. The heading differs from speed and distance: it is sent as text.
    EXPECT_TRUE(extras["distance"].is_number_float());
    EXPECT_DOUBLE_EQ(extras["distance"].get<double>(), service.getDistance());
    EXPECT_GT(extras["distance"].get<double>(), 0.0);
    EXPECT_DOUBLE_EQ(extras["speed"].get<double>(), service.getSpeed());
    EXPECT_EQ(extras["heading"], tools::NumberText::format(service.getHeading())) << "a text";
    EXPECT_EQ(extras["cardinalHeading"], TelemetryManager::cardinalHeading(service.getHeading()));
    // Guards against additional keys, which the checks by name would not notice.
    EXPECT_EQ(extras.size(), 5u);
}

TEST(TripRecordingHeading, CompassTextsOfTheUnequalSectors) {
    struct Case {
        double heading;
        const char* text;
    };
    // Each limit belongs to the sector that begins there: 22.9 is still north and 23 is
    // north-east. The widths differ, from 18 degrees for south (185 to 203) to 72 for south-east
    // (113 to 185), so a rule of eight equal parts of 45 degrees would fail here. North has two
    // pieces, below 23 and from 350 on. Negative headings and NaN give an empty text, which a
    // caller must expect.
    const Case cases[] = {
        {0, "direction_N"},     {22.9, "direction_N"},   {23, "direction_NE"},  {67.9, "direction_NE"},
        {68, "direction_E"},    {112.9, "direction_E"},  {113, "direction_SE"}, {184.9, "direction_SE"},
        {185, "direction_S"},   {202.9, "direction_S"},  {203, "direction_SW"}, {248.9, "direction_SW"},
        {249, "direction_W"},   {292.9, "direction_W"},  {293, "direction_NW"}, {349.9, "direction_NW"},
        {350, "direction_N"},   {355, "direction_N"},    {720, "direction_N"},  {-0.1, ""},
        {-1, ""},               {std::numeric_limits<double>::quiet_NaN(), ""},
    };
    for (const auto& c : cases) EXPECT_EQ(TelemetryManager::cardinalHeading(c.heading), c.text) << c.heading;
}

TEST_F(TripRecordingManager, WithoutAPositionTheHeadingIsUnknown) {
    // An open trip alone is not enough for a heading. The second check accepts any other result,
    // because the direction after a single position is not the point here.
    openManualTrip();
    EXPECT_EQ(manager.getCardinalHeading(), "direction_UNKNOWN");
    fix(45.50, -73.60);
    EXPECT_NE(manager.getCardinalHeading(), "direction_UNKNOWN");
}

TEST_F(TripRecordingManager, TripStatusIsStartedOnlyForAStartedTrip) {
    struct Case {
        const char* what;
        std::function<void()> before;
        const char* status;
    };
    // The third row separates having a trip from having a started one: the service returns an id,
    // but its status is still starting, and the page is told STOPPED.
    const Case cases[] = {
        {"no trip", [] {}, "STOPPED"},
        {"a manual trip", [this] { openManualTrip(); }, "STARTED"},
        {"a detected trip not yet moving", [this] {
             manager.start();
             service.isManualTrip = false;
             // A fatal check inside a lambda leaves just the lambda. The row would go on to the
             // status comparison, so a failed preparation can show up as two failures.
             ASSERT_FALSE(service.startTrip().empty());
             ASSERT_EQ(service.trip_status(), Status::starting);
         }, "STOPPED"},
    };
    for (const auto& c : cases) {
        service.stop();
        c.before();
        bridge->clear();
        manager.onTripStatus();
        // The full list is compared, so the answer must be a single event.
        EXPECT_EQ(bridge->events(), (std::vector<json>{{{"Action", "ACTION_TRIP_STATUS"}, {"extras", {{"status", c.status}}}}}))
            << c.what;
    }
    manager.setBridge(nullptr);
    manager.onTripStatus();  // nobody to tell: nothing happens
}

TEST_F(TripRecordingManager, AManualTripPassesTheBatteryGateOnlyAboveTheLowLevel) {
    // The level is a float, as the device delivers it, while the limit is a double; the comparison
    // between them decides the second row.
    struct Case {
        const char* what;
        float level;
        double lowLevel;
        bool starts;
    };
    // The level must be strictly greater than the limit. 0.15 as a float widens to about
    // 0.150000006 and passes a limit of 0.15, whereas 0.5 is exact in both types and is refused as
    // equal. A negative level stands for an unknown one and does not block the trip.
    const Case cases[] = {
        {"10 % is low", 0.10f, 0.15, false},
        {"15 % as the device reports it lies just above 0.15", 0.15f, 0.15, true},
        {"20 %", 0.20f, 0.15, true},
        {"a level the device does not know counts as full", -1.0f, 0.15, true},
        {"exactly the low level is not above it", 0.5f, 0.5, false},
    };
    for (const auto& c : cases) {
        service.stop();
        // Shown alerts are kept globally, so those of an earlier row would spoil the count.
        platform::AlertView::resetForTests();
        manager.start();
        // Both flags get a known value after the start. The manual flag must still be false at the
        // end, and a battery flag that turns false can then be put down to the refusal.
        service.isManualTrip = false;
        service.isBatteryOkay = true;
        service.setLowBatteryLevel(c.lowLevel);
        setBattery(c.level);
        manager.startTrip();
        EXPECT_EQ(service.trip_id() != "-1", c.starts) << c.what;
        // A manual trip starts at once; a refused one leaves the manual flag as it was.
        EXPECT_EQ(service.trip_status(), c.starts ? Status::started : Status::stopped) << c.what;
        EXPECT_FALSE(service.isManualTrip) << c.what;
        const auto alerts = platform::AlertView::shownAlerts();
        if (c.starts) {
            EXPECT_TRUE(alerts.empty()) << c.what;
            continue;
        }
        EXPECT_FALSE(service.isBatteryOkay) << c.what;
        // Fatal, since the checks that follow read the first alert.
        ASSERT_EQ(alerts.size(), 1u) << c.what;
        EXPECT_EQ(alerts[0]->title(), "Low battery warning");
        EXPECT_EQ(alerts[0]->message(), "Your battery is low. Telemetry services will not function properly");
        EXPECT_EQ(alerts[0]->cancelButtonTitle(), "Ok");
        EXPECT_TRUE(alerts[0]->otherButtonTitles().empty());
    }
}

TEST_F(TripRecordingManager, StartHandsOverTheStartUpParametersOnlyToAServiceWithoutUser) {
    // The stored delay of one minute and the debug mode of the service are chosen to differ from
    // what the start must set. A delay of 180000 then shows the fixed 3 * 60 * 1000 milliseconds,
    // and debug mode being off shows that the start wrote it.
    settings.setUseOnlyWifi(true);
    settings.setAutoStopDelay(60000);
    service.setIsDebugMode(true);
    manager.start();
    EXPECT_EQ(service.user_id(), "U-7");
    EXPECT_EQ(service.collectorURL(), server.url("/collector"));
    EXPECT_TRUE(service.useOnlyWifi());
    EXPECT_FALSE(service.isDebugMode());
    EXPECT_EQ(service.autoStopDelay(), 180000.0) << "three minutes, not the stored delay";
    EXPECT_TRUE(service.locationService) << "started";

    // Stopping keeps the user in the service, so the second start skips the hand-over. A collector
    // changed in the settings therefore does not arrive by a restart; a profile update is needed
    // for that.
    service.stop();
    settings.setCollectorURL("https://elsewhere.invalid/collector");
    manager.start();
    EXPECT_EQ(service.collectorURL(), server.url("/collector")) << "a service with a user keeps what it has";
}

TEST_F(TripRecordingManager, AStartRefusedForWantOfAUserIsLoggedAndSwallowed) {
    // The service has no user yet, so the start takes the missing id from the settings and is
    // refused. The caller sees no exception: the reason goes to the console and the day log, and
    // the service stays down.
    settings.setUserId(std::nullopt);
    platform::Console::Capture console;
    manager.start();
    EXPECT_TRUE(console.contains("MISSING_USER_ID"));
    const auto messages = systemLog.messages();
    EXPECT_NE(std::find(messages.begin(), messages.end(), "MISSING_USER_ID"), messages.end()) << "and in the day log";
    EXPECT_EQ(service.locationService, nullptr);

    // The store always has a collector (its default); the service loses its own at logout.
    settings.setUserId("U-7");
    // Giving the service a user makes the start skip the hand-over, which would otherwise supply a
    // collector. With the collector cleared, the start fails for the second reason.
    service.setUser_id("U-7");
    service.setCollectorURL(std::nullopt);
    manager.start();
    EXPECT_TRUE(console.contains("MISSING_COLLECTOR_URL"));
    EXPECT_EQ(service.locationService, nullptr);
}

TEST_F(TripRecordingManager, AProfileUpdateCopiesEverySettingButTheUser) {
    // Values that could be mixed up are kept apart, such as 13 for acceleration and 14 for
    // braking, or 3.5 and 1.5 for the two speeds, so a copy into the wrong field shows.
    settings.setOkayBatteryLevel(0.42);
    settings.setLowBatteryLevel(0.21);
    settings.setMinimumAccuracy(55.0);
    settings.setAcceleration(13);
    settings.setBraking(14);
    settings.setHeartbeat(90000);
    settings.setDirectionChange(11.5);
    settings.setMetricSystem(true);
    settings.setMovementStart(4000.0);
    settings.setMovementStop(40000.0);
    settings.setMovementStartSpeed(3.5);
    settings.setMovementStopSpeed(1.5);
    settings.setTriStatusURL("https://status.invalid/getTripStatus");
    // This setter calls the manager too, so the values written so far may reach the service here.
    // The ones after it depend on the write at the end.
    settings.setAutoStart(false);
    settings.setAutoStopDelay(240000.0);
    settings.setCaptureHighestSpeed(true);
    settings.setCaptureRawEvents(true);
    settings.setAnonymousDriving(true);
    settings.setGetTripStatusNotification(true);
    // Differs from the stored user "U-7", so a profile update that copied the user as well would
    // be noticed.
    service.setUser_id("service-user");
    settings.setUseOnlyWifi(true);  // the store hands the profile over right after this write

    EXPECT_DOUBLE_EQ(service.okayBatteryLevel(), 0.42);
    EXPECT_DOUBLE_EQ(service.lowBatteryLevel(), 0.21);
    EXPECT_DOUBLE_EQ(service.minimumAccuracy(), 55.0);
    EXPECT_EQ(service.acceleration(), 13);
    EXPECT_EQ(service.braking(), 14);
    EXPECT_EQ(service.heartbeat(), 90000);
    EXPECT_DOUBLE_EQ(service.directionChange(), 11.5);
    EXPECT_TRUE(service.metricSystem());
    EXPECT_DOUBLE_EQ(service.movementStart(), 4000.0);
    EXPECT_DOUBLE_EQ(service.movementStop(), 40000.0);
    EXPECT_DOUBLE_EQ(service.movementStartSpeed(), 3.5);
    EXPECT_DOUBLE_EQ(service.movementStopSpeed(), 1.5);
    EXPECT_EQ(service.collectorURL(), server.url("/collector"));
    EXPECT_EQ(service.tripStatusURL(), "https://status.invalid/getTripStatus");
    EXPECT_TRUE(service.useOnlyWifi());
    EXPECT_FALSE(service.autoStartEnabled());
    EXPECT_EQ(service.autoStopDelay(), 240000.0);
    EXPECT_TRUE(service.captureHighestSpeed());
    EXPECT_TRUE(service.captureRawEvents());
    EXPECT_TRUE(service.anonymousDriving());
    EXPECT_TRUE(service.tripStatusNotification());
    EXPECT_EQ(service.user_id(), "service-user") << "never the user";
    EXPECT_EQ(service.trip_status(), Status::stopped) << "nothing started";
}

TEST_F(TripRecordingManager, RecordingIsReportedWhileTheServiceIsStopped) {
    EXPECT_TRUE(manager.isTripRecording());
    openManualTrip();
    EXPECT_FALSE(manager.isTripRecording());
}

TEST_F(TripRecordingManager, AutoStartUpdatesFollowTheProfile) {
    // Gives the service a user and a collector, so that a service that stays down below does so by
    // decision and not because its start was refused.
    service.setup("U-7", server.url("/collector"));
    // One entry in the list is enough to make a tag user, whatever the mode is. Such a user's
    // trips are not detected by the phone, so switching auto start on stops the detection.
    settings.setJ6ListMacAddress({"AA:BB:CC:DD:EE:FF"});
    settings.setAutoStart(true, std::string("ON"));
    EXPECT_EQ(autoStart->calls, std::vector<std::string>{"stopMonitoringLocation"}) << "a tag user: detection stops";
    EXPECT_EQ(service.locationService, nullptr);

    // Back to a user without tags. The recorded calls are cleared so that the stop from the first
    // part is not counted again.
    settings.setJ6ListMacAddress({});
    autoStart->calls.clear();
    settings.setAutoStart(false, std::nullopt);
    EXPECT_TRUE(autoStart->calls.empty()) << "switching auto start off stops nothing";
    EXPECT_EQ(service.locationService, nullptr) << "and starts nothing";

    settings.setAutoStart(true, std::string("ON"));
    EXPECT_NE(service.locationService, nullptr) << "switched on: the service starts";
}

TEST_F(TripRecordingManager, LogoutLogsThenStopsAndForgetsTheUser) {
    openManualTrip();
    manager.onLogout();
    const auto messages = systemLog.messages();
    // The position of this message splits the log in two: no trip stop may come before it, and one
    // must come after it. The search in the front part ends at the message, so getting that
    // position back means nothing was found.
    const auto logout = std::find(messages.begin(), messages.end(), "onLogout() Called");
    ASSERT_NE(logout, messages.end());
    EXPECT_EQ(std::find(messages.begin(), logout, "ACTION_TRIP_STOP"), logout) << "written before the stop";
    EXPECT_NE(std::find(logout, messages.end(), "ACTION_TRIP_STOP"), messages.end()) << "the trip stopped after it";
    EXPECT_EQ(service.trip_id(), "-1");
    // User and collector are both dropped, so a later start needs them from the settings again.
    EXPECT_EQ(service.user_id(), std::nullopt);
    EXPECT_EQ(service.collectorURL(), std::nullopt);
}

TEST_F(TripRecordingManager, NoticesPassTheDebugGate) {
    struct Case {
        const char* what;
        bool debug;
        std::function<void()> call;
        bool shown;
    };
    // The second argument says whether a notice is for debug mode alone, and leaving it out means
    // yes. Such a notice needs the debug setting; one for everyone ignores it. The separate debug
    // call shows nothing even with the setting on.
    const Case cases[] = {
        {"debug-only, debug off", false, [this] { manager.postUINotification("TRIP_START", true); }, false},
        {"debug-only, debug on", true, [this] { manager.postUINotification("TRIP_START", true); }, true},
        {"debug-only by default", false, [this] { manager.postUINotification("TRIP_START"); }, false},
        {"for everyone, debug off", false, [this] { manager.postUINotification("TRIP_START", false); }, true},
        {"the debug notice never shows", true, [this] { manager.postUINotificationDebug("TRIP_START"); }, false},
    };
    for (const auto& c : cases) {
        // Empties the notification centre for each row, so the size is that of one call: 1 or 0.
        platform::UserNotificationCenter::resetForTests();
        settings.setIsDebug(c.debug);
        c.call();
        EXPECT_EQ(notices().size(), c.shown ? 1u : 0u) << c.what;
    }
}

TEST_F(TripRecordingManager, TheLaunchMessageIsReportedUntilCleared) {
    auto& defaults = platform::UserDefaults::standard();
    // A nested object and a number, to show that the payload reaches the page unchanged as the
    // extras.
    const json payload{{"aps", {{"alert", "Your score is ready"}}}, {"tripId", 17}};
    defaults.setObject("inActiveNotificationMessage", payload);

    manager.setBridge(nullptr);
    // With no bridge the message must not be consumed, since the page may register later and ask
    // for it then.
    manager.sendLaunchMessage();
    EXPECT_TRUE(defaults.hasKey("inActiveNotificationMessage")) << "kept for a later request";

    manager.setBridge(bridge);
    manager.sendLaunchMessage();
    // Asking twice gives the same event twice: sending does not delete the message, so the page
    // has to clear it when it is done.
    manager.sendLaunchMessage();
    const json expected{{"Action", "NOTIFICATION_DATA"}, {"extras", payload}};
    EXPECT_EQ(bridge->events(), (std::vector<json>{expected, expected}));

    manager.clearLaunchMessage();
    bridge->clear();
    manager.sendLaunchMessage();
    EXPECT_TRUE(bridge->events().empty());
    EXPECT_FALSE(platform::UserDefaults::standard().hasKey("inActiveNotificationMessage"));
}

TEST_F(TripRecordingManager, ABackgroundFetchResendsTripsThatWereNotSent) {
    manager.start();
    // Leaves a finished trip in the database that has not been uploaded. It is saved first and
    // then closed by its id, without passing through the manager.
    telemetry::Trip trip;
    trip.saveInDatabase();
    telemetry::Trip::stop(trip.id());
    post(TelemetryManager::startSendingFailedTrips);
    // The upload does not finish within the notification, so the loop is run until the server has
    // seen a request. The 30 seconds are an upper limit, not a wait.
    EXPECT_TRUE(loop.runUntil([&] { return server.requestCount() > 0; }, std::chrono::seconds(30)));
    EXPECT_EQ(server.requests().front().path, "/collector");
}

TEST_F(TripRecordingManager, TheSwitchToClientModeStopsRecordingAndSaysSo) {
    manager.start();
    // Drops the calls made during the start, so that the stop checked below comes from the switch.
    autoStart->calls.clear();
    manager.switchToTetheringModeOnChangingToClient();
    EXPECT_EQ(service.locationService, nullptr);
    EXPECT_EQ(autoStart->calls, std::vector<std::string>{"stopMonitoringLocation"});
    const auto messages = systemLog.messages();
    EXPECT_NE(std::find(messages.begin(), messages.end(), "user changed from TBYB to Client mode so Telemetry won't work"),
              messages.end());
    // The change is written to the day log alone; the page gets no event for it.
    EXPECT_TRUE(bridge->events().empty());
}

TEST_F(TripRecordingManager, TheTripTypeChangesNothing) {
    // Remembered instead of assumed, so the check holds whatever the fixture stored.
    const auto before = settings.autoStart();
    manager.changeTripType("bus");
    EXPECT_EQ(settings.autoStart(), before);
    EXPECT_EQ(service.trip_status(), Status::stopped);
    EXPECT_TRUE(bridge->events().empty());
}

TEST_F(TripRecordingManager, LocalTextsFollowTheChosenLanguage) {
    // The fallback serves two different cases: a key missing from an existing table, as here, and
    // a language that has no table at all, as with "xx" below, where even a known key gives the
    // fallback and bundle() has no value.
    settings.setLocaleKeyChanged("fr");
    EXPECT_EQ(TelemetryManager::getlocal("no such key", "fallback"), "fallback");
    EXPECT_EQ(TelemetryManager::bundle(), "fr");
    EXPECT_EQ(TelemetryManager::getlocal("TRIP_START", "fallback"), platform::Locale::localizedString("TRIP_START", std::nullopt, "fr"));
    settings.setLocaleKeyChanged("xx");
    EXPECT_EQ(TelemetryManager::getlocal("TRIP_START", "fallback"), "fallback") << "a language without a table";
    EXPECT_EQ(TelemetryManager::bundle(), std::nullopt);
}

}  // namespace
}  // namespace app
