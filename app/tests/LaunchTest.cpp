/*
 * Runs the application delegate's launch with doubles and a loopback server, and checks the order
 * of its steps, what it does once per installation, and how it answers later system events. The
 * fixture stores a user and a collector address before it sets the delegate, so the launch finds a
 * known user. Some tests go through application.launch(), others call one delegate method to look
 * at a single step. What the launch leaves for later, such as the answer on authorisation, happens
 * only when a test runs the main loop. The resend tests load their settings and reset the
 * tethering service before starting the loop.
 */
#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/managers/SettingsManager.h"
#include "app/managers/TelemetryManagerInterface.h"
#include "app/shell/AppDelegate.h"
#include "app/shell/MainViewController.h"
#include "app/tests/ManagerDoubles.h"
#include "platform/application/AlertView.h"
#include "platform/application/Application.h"
#include "platform/application/UserNotificationCenter.h"
#include "platform/application/Window.h"
#include "platform/device/DeviceState.h"
#include "platform/foundation/Configuration.h"
#include "platform/foundation/Console.h"
#include "platform/foundation/Notification.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/sdk/CrashReporter.h"
#include "platform/sdk/PushMessaging.h"
#include "platform/testing/TestEnvironment.h"
#include "platform/webview/ShellNotifications.h"
#include "sim/LoopbackServer.h"
#include "telemetry/model/Trip.h"
#include "telemetry/service/RecordingService.h"
#include "telemetry/service/TripService.h"
#include "telemetry/tests/FakeAutoStartService.h"
#include "tethering/service/TetheringService.h"
#include "tools/realm/RealmDatabaseManager.h"
#include "tools/transmission/HttpClient.h"
#include "tools/transmission/TransmitFailed.h"

namespace app {
namespace {

using nlohmann::json;

// A stored phone-only user whose collector is on 127.0.0.1; nothing of the application is made
// before the launch, so the launch's own order shows.
class Launch : public ::testing::Test {
protected:
    Launch() {
        tools::HttpClient::setDefaultTimeouts(sim::LoopbackServer::answerConnectTimeout, sim::LoopbackServer::answerTotalTimeout);
        auto& defaults = platform::UserDefaults::standard();
        defaults.setString("USER_ID", "U-7");
        // Trips are sent to this address, so the tests can read them from the server's request
        // list.
        defaults.setString("COLLECTOR_URL", server.url("/collector"));
        auto& device = platform::DeviceState::shared();
        device.setBatteryMonitoringEnabled(true);
        device.setBatteryLevel(0.9f);
        application.setDelegate(delegate);
    }
    // Runs the loop until no trip is left in the store, for at most 60 seconds. This has to happen
    // in the destructor body, while the server and the doubles still exist, because members are
    // destroyed only after it. A test that never made a recording service has nothing to wait for.
    ~Launch() override {
        if (telemetry::RecordingService::shared())
            loop.runUntil([] { return telemetry::Trip::all().empty(); }, std::chrono::seconds(60));
    }

    // A tag log record as an earlier process left it in the store.
    static tools::RealmEncryptedEntity storedRecord(tools::RealmDatabaseManager& store, const std::string& status,
                                                    int64_t attempts = 0, const std::string& nextAttempt = "0") {
        // Builds a row and commits it to the given store. Callers find the record again by the id
        // of the returned copy, which does not follow later changes in the store. By default the
        // record has had no attempt and carries "0" as its next attempt, the value that a record
        // made due also has.
        tools::RealmEncryptedEntity row;
        row.data = "ZGF0YQ==";
        row.secret = "c2VjcmV0";
        row.userId = "U-7";
        row.timeStamp = "1700000000.0";
        row.status = status;
        row.attempts = attempts;
        row.nextAttempt = nextAttempt;
        store.commit(&row);
        return row;
    }

    std::vector<std::string> reminderIdentifiers() {
        std::vector<std::string> identifiers;
        for (const auto& request : platform::UserNotificationCenter::current().pendingRequests()) identifiers.push_back(request.identifier);
        return identifiers;
    }

    platform::TestEnvironment env;
    // Keeps the names of the calls made on it, which is how the tests see that location monitoring
    // was started.
    std::shared_ptr<telemetry::testing::FakeAutoStartService> autoStart = telemetry::testing::FakeAutoStartService::installed();
    // The constructor body asks this server for its address, which works because members are built
    // before that body runs.
    sim::LoopbackServer server;
    std::shared_ptr<testing::TetheringManagerDouble> tagLink = testing::TetheringManagerDouble::installed();
    std::shared_ptr<testing::DebugInfoManagerDouble> debugInfo = testing::DebugInfoManagerDouble::installed();
    platform::Application& application = platform::Application::sharedApplication();
    platform::RunLoop& loop = platform::RunLoop::main();
    std::shared_ptr<AppDelegate> delegate = std::make_shared<AppDelegate>();
};

// What has happened so far, as a console line is written.
struct LaunchState {
    bool fetchIntervalSet = false;
    bool crashReporterStarted = false;
    bool backgroundModelMade = false;   // the coordinator's first member begins a background task
    bool tripManagerMade = false;       // installed as the settings store's manager when made
    bool tripServiceMade = false;       // installed as the store's recording service when made
    bool debugFlagOff = false;
    bool pushConfigured = false;
    // True as soon as the status has left notDetermined, so a refusal counts as asked too.
    bool authorisationAsked = false;
    bool launchMessageStored = false;
    bool refreshAlertShown = false;
    // Read from the calls kept by the fake auto-start service.
    bool locationPathTaken = false;
    bool windowBuilt = false;
};

TEST_F(Launch, FollowsTheLaunchOrderStepByStep) {
    auto& defaults = platform::UserDefaults::standard();
    // Switched on beforehand, so that finding it off later shows that the launch did it.
    defaults.setBool("DEBUG_ENABLED", true);
    // With this status the launch has an alert to show, which the check of step 7 relies on.
    platform::DeviceState::shared().setBackgroundRefreshStatus(platform::DeviceState::BackgroundRefreshStatus::denied);
    // Reads the state afresh from the shared objects at each call. It must not create what it
    // looks for: the two shared() checks for null only work because asking does not make the
    // manager or the service.
    const auto snapshot = [&] {
        LaunchState state;
        state.fetchIntervalSet = application.minimumBackgroundFetchInterval() == platform::Application::backgroundFetchIntervalMinimum;
        state.crashReporterStarted = platform::CrashReporter::shared().isStarted();
        state.backgroundModelMade = !application.backgroundTasks().empty();
        state.tripManagerMade = TelemetryManagerInterface::shared() != nullptr;
        state.tripServiceMade = telemetry::RecordingService::shared() != nullptr;
        state.debugFlagOff = !defaults.boolForKey("DEBUG_ENABLED");
        state.pushConfigured = platform::PushMessaging::shared().isConfigured();
        state.authorisationAsked =
            platform::UserNotificationCenter::current().authorizationStatus() != platform::UserNotificationCenter::AuthorizationStatus::notDetermined;
        state.launchMessageStored = defaults.hasKey(AppDelegate::launchMessageKey);
        state.refreshAlertShown = !platform::AlertView::shownAlerts().empty();
        state.locationPathTaken = std::count(autoStart->calls.begin(), autoStart->calls.end(), "startMonitoringLocation") > 0;
        state.windowBuilt = delegate->window != nullptr;
        return state;
    };
    struct Step {
        std::string line;
        LaunchState state;
    };
    std::vector<Step> steps;
    platform::Console::Capture console;
    // Runs as each line is written, so every step pairs a line with the state at that moment, not
    // with the state at the end of the launch.
    console.onLine([&](const std::string& line) {
        // Lines from other threads are left out: steps has no lock, and their place among the
        // launch's lines would vary from run to run.
        if (platform::RunLoop::isMainThread()) steps.push_back(Step{line, snapshot()});
    });
    // The state when the `occurrence`-th line reading `line` (counted from `from`) was written.
    size_t cursor = 0;
    // The state at the next line reading `line` (or beginning with it, for `prefix`).
    const auto next = [&](const std::string& line, bool prefix = false) -> const LaunchState* {
        for (size_t i = cursor; i < steps.size(); ++i) {
            // With prefix set, only a match at position 0 counts; otherwise the whole line must be
            // equal.
            if (prefix ? steps[i].line.rfind(line, 0) != 0 : steps[i].line != line) continue;
            // Moving past the match makes each search start after the previous one, so the lookups
            // prove order as well as presence. It also tells equal lines apart: with "4", "5", "4"
            // written, looking for "4", "5" and "4" finds the first, second and third. A failed
            // search leaves the cursor where it was.
            cursor = i + 1;
            // Points into steps, so it holds only until another main-thread line is added. The
            // checks below are done with these pointers before the loop runs again.
            return &steps[i].state;
        }
        // The caller's ASSERT_NE on the pointer turns a line that was not found into a failure.
        return nullptr;
    };

    platform::LaunchOptions options;
    // Location and notification are both given, so one run passes through the launch message of
    // step 7 and the location launch of step 8.
    options.location = true;
    options.remoteNotification = json{{"aps", {{"alert", "Your trip was analysed"}}}};
    // By the time this returns the application has also become active, so all the lines looked up
    // below are already in steps.
    ASSERT_TRUE(application.launch(options));

    // 1. The launch line: nothing done yet.
    const auto* first = next("Application didFinishLaunchingWithOption 0");
    ASSERT_NE(first, nullptr);
    EXPECT_FALSE(first->fetchIntervalSet);
    EXPECT_FALSE(first->crashReporterStarted);
    EXPECT_FALSE(first->backgroundModelMade);

    // 2-4. Fetch interval and crash reporter came first; the coordinator made the background model,
    // the trip-recording manager and the trip service, then set the parameters; no push yet.
    const auto* parameters = next("Settings debug mode false");
    // This line reports the debug flag after it was switched off, which is why debugFlagOff is
    // already expected here.
    ASSERT_NE(parameters, nullptr);
    EXPECT_TRUE(parameters->fetchIntervalSet);
    EXPECT_TRUE(parameters->crashReporterStarted);
    EXPECT_TRUE(parameters->backgroundModelMade);
    EXPECT_TRUE(parameters->tripManagerMade);
    EXPECT_TRUE(parameters->tripServiceMade);
    EXPECT_TRUE(parameters->debugFlagOff);
    EXPECT_FALSE(parameters->pushConfigured);

    // The resend loop is made after the parameters, before push messaging.
    const auto* resend = next("-----> Tools ENVIRONMENT is", true);
    // Only the beginning of this line is compared; whatever environment it goes on to name is left
    // open.
    ASSERT_NE(resend, nullptr);
    EXPECT_FALSE(resend->pushConfigured);

    // 5-6. Push messaging configured before the launch's debug notice.
    const auto* notice = next("4");
    // The same text is written again for the location launch; this is the first of the two, since
    // the search began after the resend line.
    ASSERT_NE(notice, nullptr);
    EXPECT_TRUE(notice->pushConfigured);
    EXPECT_FALSE(notice->authorisationAsked);

    // 7. Notification authorisation, then the launch message, then the background-refresh alert.
    const auto* alerts = next("5");
    ASSERT_NE(alerts, nullptr);
    // The line comes at the start of its step, so nothing of the step shows yet. Its results are
    // checked at the next line found.
    EXPECT_FALSE(alerts->authorisationAsked);
    EXPECT_FALSE(alerts->launchMessageStored);

    // 8. The location launch comes last, after all of step 7.
    const auto* location = next("4");
    ASSERT_NE(location, nullptr);
    EXPECT_TRUE(location->authorisationAsked);
    EXPECT_TRUE(location->launchMessageStored);
    EXPECT_TRUE(location->refreshAlertShown);
    // Here too the line comes before the work: monitoring has not started when it is written, but
    // has by the time the application becomes active.
    EXPECT_FALSE(location->locationPathTaken);
    EXPECT_FALSE(location->windowBuilt);

    // Then the application becomes active: the location path was taken, the window follows.
    const auto* active = next("Application didBecomeActive 0");
    ASSERT_NE(active, nullptr);
    EXPECT_TRUE(active->locationPathTaken);
    EXPECT_FALSE(active->windowBuilt);
    ASSERT_NE(delegate->viewController, nullptr);
    EXPECT_TRUE(delegate->viewController->isViewLoaded());
    EXPECT_EQ(application.keyWindow(), delegate->window);

    EXPECT_TRUE(tools::TransmitFailed::sharedInstance().isTimerStarted());
    EXPECT_TRUE(tools::TransmitFailed::sharedInstance().hasDebugInfoController()) << "the address was stored before the loop was made";

    // The authorisation's answer arrives later: remote registration, then the reminders.
    EXPECT_FALSE(application.isRegisteredForRemoteNotifications());
    // The answer on authorisation waits in the main loop, so neither the registration nor the
    // reminders exist before this call.
    loop.runPending();
    EXPECT_TRUE(application.isRegisteredForRemoteNotifications());
    EXPECT_TRUE(console.contains("Push registration success."));
    EXPECT_EQ(reminderIdentifiers().size(), AppDelegate::registrationReminders.size());
}

TEST_F(Launch, ASecondBecomingActiveBuildsNoSecondWindow) {
    application.launch();
    // Holding the first window and controller keeps them alive, so a newly built one could not sit
    // at the same address and pass the pointer comparison.
    auto window = delegate->window;
    auto controller = delegate->viewController;
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->rootViewController, controller);
    // Leaving and coming back makes the application active a second time, where a careless handler
    // would build the window again.
    application.enterBackground();
    application.enterForeground();
    EXPECT_EQ(delegate->window, window);
    EXPECT_EQ(delegate->viewController, controller);
}

TEST_F(Launch, ALaunchInTheBackgroundMakesNoWindowAndNoInjectionTimer) {
    // Set before the launch, and the delegate is called directly, so that the application does not
    // go on to become active.
    application.setApplicationState(platform::Application::State::background);
    platform::LaunchOptions options;
    options.location = true;
    EXPECT_TRUE(delegate->didFinishLaunchingWithOptions(options));
    // Gives a timer that had been started by mistake the time to tick, so that the counter below
    // would show it.
    loop.advance(1.0);
    EXPECT_EQ(delegate->window, nullptr);
    EXPECT_EQ(MainViewController::onTickTimer(), nullptr);
    EXPECT_EQ(MainViewController::onTickCounter(), 0);
    EXPECT_NE(std::find(autoStart->calls.begin(), autoStart->calls.end(), "startMonitoringLocation"), autoStart->calls.end())
        << "the phone-only user's relaunch monitoring was armed";
}

TEST_F(Launch, RegistrationRemindersHaveIdentifiersOfTheirOwnAndAreScheduledOncePerInstallation) {
    // The delays are compared exactly further down, so the clock must not move between this
    // reading and the scheduling.
    const double now = platform::Clock::nowSeconds();
    application.launch();
    loop.runPending();
    const auto pending = platform::UserNotificationCenter::current().pendingRequests();
    ASSERT_EQ(pending.size(), 3u) << "no reminder takes another's place";
    // A set drops duplicates, so its size of 3 shows that the identifiers differ from each other.
    std::set<std::string> identifiers;
    std::vector<double> delays;
    for (const auto& request : pending) {
        identifiers.insert(request.identifier);
        // Both optionals are asserted before the date is read; reading an empty one would be
        // undefined behaviour.
        ASSERT_TRUE(request.calendarTrigger.has_value());
        ASSERT_TRUE(request.calendarTrigger->fireDate().has_value());
        delays.push_back(*request.calendarTrigger->fireDate() - now);
        EXPECT_EQ(request.content.body, platform::NotificationContent::localizedUserNotificationString(
                                            "Please register to access the Pellicor trip recording features."));
    }
    EXPECT_EQ(identifiers.size(), 3u);
    // One, four and five days in seconds: 86400, 4 * 86400 = 345600 and 5 * 86400 = 432000. The
    // comparison also fixes the order of the requests.
    EXPECT_EQ(delays, (std::vector<double>{86400.0, 345600.0, 432000.0}));
    // This stored mark is what outlives the delegate; the second launch below finds it and adds
    // nothing.
    EXPECT_EQ(platform::UserDefaults::standard().stringForKey(AppDelegate::registrationTimersKey), "SUCCESS");

    // A later launch of the same installation schedules nothing again.
    platform::UserNotificationCenter::current().removeAllPendingNotificationRequests();
    // A new delegate carries over no members, so the once-only rule has to rest on what is stored.
    auto again = std::make_shared<AppDelegate>();
    application.setDelegate(again);
    again->didFinishLaunchingWithOptions({});
    loop.runPending();
    EXPECT_TRUE(reminderIdentifiers().empty());
}

TEST_F(Launch, LifeCycleNoticesAppearOnlyWhileTheDebugFlagIsOn) {
    application.launch();
    application.enterBackground();
    EXPECT_TRUE(application.scheduledLocalNotifications().empty()) << "the launch switched the flag off";
    // Has to come after the launch, which switches the flag off itself; set earlier it would have
    // no effect here.
    platform::UserDefaults::standard().setBool("DEBUG_ENABLED", true);
    application.enterForeground();
    const auto notices = application.scheduledLocalNotifications();
    // One return to the foreground passes two life-cycle points. Entering the background earlier
    // added none, as the flag was off then.
    ASSERT_EQ(notices.size(), 2u);
    EXPECT_EQ(notices[0].alertBody, "WILL ENTER FORGROUND");
    EXPECT_EQ(notices[1].alertBody, "DID BECOME ACTIVE");
    EXPECT_EQ(notices[0].alertAction, "Ok");
    // The notice is due one second after it was made; exact equality needs a clock that stands
    // still meanwhile.
    EXPECT_EQ(notices[0].fireDate, platform::Clock::nowSeconds() + 1.0);
}

TEST_F(Launch, AUserWhoDeclinesStillGetsTheRemindersAdded) {
    // Set before the launch, so that the request for authorisation is answered with a refusal.
    platform::UserNotificationCenter::current().setAuthorizationStatusForTests(platform::UserNotificationCenter::AuthorizationStatus::denied);
    application.launch();
    loop.runPending();
    // Counts the requests that were added, which is the delegate's part, and not those that would
    // be shown to the user.
    EXPECT_EQ(platform::UserNotificationCenter::current().addedRequests().size(), 3u);
}

TEST_F(Launch, BackgroundRefreshWarnsOncePerLaunchWhenNotAvailable) {
    using Refresh = platform::DeviceState::BackgroundRefreshStatus;
    struct Case {
        Refresh status;
        const char* message;  // null: no alert
    };
    const Case cases[] = {
        {Refresh::denied,
         "The app doesn't work without the Background App Refresh enabled. To turn it on, go to Settings > General > Background App "
         "Refresh"},
        {Refresh::restricted, "The functions of this app are limited because the Background App Refresh is disable."},
        {Refresh::available, nullptr},
    };
    for (const auto& c : cases) {
        // Alerts stay listed once shown, so without this the second case would count the first
        // one's alert too.
        platform::AlertView::resetForTests();
        platform::DeviceState::shared().setBackgroundRefreshStatus(c.status);
        // Calls this step alone with empty options, so the alerts come from the refresh status and
        // not from the rest of a launch.
        delegate->setupAlertAndNotifications({});
        const auto shown = platform::AlertView::shownAlerts();
        if (!c.message) {
            EXPECT_TRUE(shown.empty());
            continue;
        }
        // Also guards the indexing below: without exactly one alert the test ends here.
        ASSERT_EQ(shown.size(), 1u) << c.message;
        EXPECT_EQ(shown[0]->title(), "");
        EXPECT_EQ(shown[0]->message(), c.message);
        EXPECT_EQ(shown[0]->cancelButtonTitle(), "Ok");
    }
}

TEST_F(Launch, ABackgroundFetchResendsFailedTripsAndAlwaysReportsNewData) {
    application.launch();
    telemetry::Trip trip;
    trip.saveInDatabase();
    // Saved and stopped but not yet sent, the trip is what the background fetch has to pick up.
    telemetry::Trip::stop(trip.id());
    std::vector<platform::BackgroundFetchResult> results;
    application.performBackgroundFetch([&](platform::BackgroundFetchResult result) { results.push_back(result); });
    // Checked before the loop runs: the result is reported during the call itself and does not
    // wait for the upload.
    EXPECT_EQ(results, std::vector<platform::BackgroundFetchResult>{platform::BackgroundFetchResult::newData});
    // The upload goes on after the fetch has reported, so the request is seen only by running the
    // loop.
    ASSERT_TRUE(loop.runUntil([&] { return server.requestCount() > 0; }, std::chrono::seconds(30)));
    EXPECT_EQ(server.requests().front().path, "/collector") << "the stopped trip went out again";

    // Nothing to resend: still new data.
    application.performBackgroundFetch([&](platform::BackgroundFetchResult result) { results.push_back(result); });
    // Two fetches and two results: the completion is called exactly once for each.
    EXPECT_EQ(results.size(), 2u);
    EXPECT_EQ(results.back(), platform::BackgroundFetchResult::newData);
}

TEST_F(Launch, ThePushTokenReachesThePushSdkAndTheShellAsHexText) {
    // Starts empty, so a notification that never came can be told from one with an empty text.
    std::optional<std::string> shellToken;
    platform::NotificationCenter::defaultCenter().addObserver(this, platform::ShellNotifications::remoteNotificationRegistered,
                                                               [&](const platform::Notification& note) {
                                                                   // The sender can hold several types; one that is not
                                                                   // text leaves shellToken empty and fails the test.
                                                                   if (auto text = std::get_if<std::string>(&note.sender)) shellToken = *text;
                                                               });
    // The bytes are chosen for their formatting: 0x0a and 0x06 must keep their leading zero, and
    // 0xff must not come out sign-extended. Nine bytes therefore give exactly 18 characters.
    const std::vector<uint8_t> token{0x0a, 0x1b, 0x2c, 0x3d, 0xe4, 0xf5, 0x06, 0x17, 0xff};
    delegate->didRegisterForRemoteNotificationsWithDeviceToken(token);
    ASSERT_TRUE(shellToken.has_value());
    EXPECT_EQ(*shellToken, "0a1b2c3de4f50617ff") << "no angle brackets, no blanks";
    // The push SDK receives the raw bytes, while the shell gets the text.
    EXPECT_EQ(platform::PushMessaging::shared().apnsToken(), token);
}

TEST_F(Launch, AnOpenedAddressGoesToTheShellAndNoAddressIsRefused) {
    // Keeps each address posted, so the final comparison also shows that the refused call posted
    // nothing.
    std::vector<std::string> opened;
    platform::NotificationCenter::defaultCenter().addObserver(this, platform::ShellNotifications::handleOpenURL,
                                                               [&](const platform::Notification& note) {
                                                                   if (auto text = std::get_if<std::string>(&note.sender)) opened.push_back(*text);
                                                               });
    EXPECT_FALSE(delegate->openURL(std::nullopt));
    EXPECT_TRUE(delegate->openURL(std::string("corvane://activate?code=1")));
    EXPECT_EQ(opened, std::vector<std::string>{"corvane://activate?code=1"});
}

// Tag log records an earlier process left failed become due at the launch only where the resend
// loop can send them: a due record the loop cannot send is waited for until the run gives up.
TEST_F(Launch, EarlierFailedTagLogRecordsAreMadeDueOnlyWhereTheLoopCanSendThem) {
    // A next attempt so far in the future that the record is not due by itself; if it reads "0"
    // afterwards, starting the loop has changed it.
    const std::string farAhead = "9999999999999.0";
    struct Case {
        const char* what;
        const char* table;  // of the setting left out; none: every setting there
        const char* key;
        bool madeDue;
    };
    const Case cases[] = {
        {"the tag log address and token are known", nullptr, nullptr, true},
        {"no tag log token", "appTokens", "mirkaleBeta", false},
        {"no tag log address", "hosts", "beta", false},
    };
    const json full = platform::Configuration::shared().raw();
    for (const auto& c : cases) {
        // Each case starts from the full settings, so exactly one entry is left out and the cases
        // don't add up.
        json settings = full;
        if (c.table) settings[c.table].erase(c.key);
        platform::Configuration::loadJson(settings);
        // Makes the next use of the service build it from this case's settings and not keep the
        // previous ones.
        tethering::TetheringService::resetForTests();
        tools::RealmDatabaseManager store;
        const auto row = storedRecord(store, "failed", 1, farAhead);

        delegate->startResendLoop();
        // The returned row is only a copy, so the record has to be read from the store again to
        // see a change.
        const auto after = store.getEncryptedEntity(row.id);
        ASSERT_TRUE(after.has_value()) << c.what;
        EXPECT_EQ(after->nextAttempt, c.madeDue ? "0" : farAhead) << c.what;
        // Making a record due is not an attempt to send it, so the count stays at 1 in every case.
        EXPECT_EQ(after->attempts, 1) << c.what;
        // The loop is shared, so it is dropped along with this case's record; otherwise the next
        // case would meet a loop set up for other settings.
        tools::TransmitFailed::resetForTests();
        store.deleteEncryptedEntity(row.id);
    }
    platform::Configuration::loadJson(full);
}

// A tag log record an earlier run left "local" (its send never began: a refused status change, a
// kill between its insert and its send) is sent by this launch's resend loop, as a failed one is.
TEST_F(Launch, ATagLogRecordAnEarlierRunLeftUnsentIsSentByTheLaunchesResendLoop) {
    const json full = platform::Configuration::shared().raw();
    json settings = full;
    // Sends the tag log traffic to the loopback server, where the requests can be counted.
    settings["hosts"]["beta"] = server.url("");
    platform::Configuration::loadJson(settings);
    tethering::TetheringService::resetForTests();
    tools::RealmDatabaseManager store;
    // With the default values the record has no attempt behind it and is due at once, so only its
    // status sets it apart from a failed one.
    const auto row = storedRecord(store, "local");

    delegate->startResendLoop();
    // Moves the clock by the loop's own interval, so its check falls due without waiting for it in
    // real time.
    loop.advance(tools::TransmitFailed::sharedInstance().checkEveryMinute);
    // The status changes only once the answer has been handled, so the store is asked again on
    // each pass of the loop.
    ASSERT_TRUE(loop.runUntil([&] { return store.getEncryptedEntity(row.id)->status == "sent"; }, std::chrono::seconds(5)));
    // Exactly one request: the check at the launch and the timer must not both send the same
    // record.
    EXPECT_EQ(server.requests().size(), 1u);
    platform::Configuration::loadJson(full);
}

}  // namespace
}  // namespace app
