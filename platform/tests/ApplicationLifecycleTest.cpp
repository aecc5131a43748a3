#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/application/AlertController.h"
#include "platform/application/AlertView.h"
#include "platform/application/Application.h"
#include "platform/application/MailComposeViewController.h"
#include "platform/application/UserNotificationCenter.h"
#include "platform/application/Window.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Console.h"
#include "platform/foundation/Locale.h"
#include "platform/foundation/RunLoop.h"
#include "platform/sdk/CrashReporter.h"
#include "platform/sdk/PushMessaging.h"
#include "platform/testing/DeepJson.h"
#include "platform/testing/TestEnvironment.h"

namespace platform {
namespace {

// Records what the application object told it, in order.
class RecordingDelegate : public ApplicationDelegate {
public:
    // One short text per callback, so a whole sequence can be compared with a single expectation.
    std::vector<std::string> heard;
    std::vector<uint8_t> token;
    bool didFinishLaunchingWithOptions(const LaunchOptions& options) override {
        // The text differs with the location flag, which shows that the launch options reached the
        // delegate.
        heard.push_back(options.location ? "launch(location)" : "launch");
        return true;
    }
    void applicationDidBecomeActive() override { heard.push_back("active"); }
    void applicationWillResignActive() override { heard.push_back("resign"); }
    void applicationDidEnterBackground() override { heard.push_back("background"); }
    void applicationWillEnterForeground() override { heard.push_back("foreground"); }
    void applicationWillTerminate() override { heard.push_back("terminate"); }
    void performFetchWithCompletionHandler(std::function<void(BackgroundFetchResult)> completion) override {
        heard.push_back("fetch");
        // Answers at once with newData, so a test can tell this reply from the noData given when
        // the delegate is not asked.
        completion(BackgroundFetchResult::newData);
    }
    void didRegisterForRemoteNotificationsWithDeviceToken(const std::vector<uint8_t>& given) override {
        heard.push_back("registered");
        token = given;
    }
    void didFailToRegisterForRemoteNotificationsWithError(const std::string& error) override { heard.push_back("failed: " + error); }
    void didReceiveLocalNotification(const LocalNotification& notification) override { heard.push_back("local: " + notification.alertBody); }
};

class ApplicationLifecycle : public ::testing::Test {
protected:
    ApplicationLifecycle() { app.setDelegate(delegate); }
    // Declared first, hence built first: its resets run before app is looked up below, and the
    // constructor body sets the delegate once all three members exist.
    TestEnvironment env;
    Application& app = Application::sharedApplication();
    std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>();
};

TEST_F(ApplicationLifecycle, CallbacksFollowTheLifeCycle) {
    LaunchOptions options;
    options.location = true;
    options.remoteNotification = nlohmann::json{{"aps", {{"alert", "hello"}}}};
    EXPECT_TRUE(app.launch(options));
    app.enterBackground();
    EXPECT_EQ(app.applicationState(), Application::State::background);
    app.enterForeground();
    app.terminate();
    // "active" is heard twice, after the launch and after the return to the foreground, and
    // "resign" comes before "background". Terminating from the foreground adds "terminate" alone.
    EXPECT_EQ(delegate->heard, (std::vector<std::string>{"launch(location)", "active", "resign", "background", "foreground",
                                                         "active", "terminate"}));
    // The delegate notes only the location, so the notification is checked through the options the
    // application kept.
    EXPECT_EQ(app.launchOptions().remoteNotification, options.remoteNotification);
}

TEST_F(ApplicationLifecycle, BackgroundFetchOnlyOnceAnIntervalIsSet) {
    std::vector<BackgroundFetchResult> results;
    app.performBackgroundFetch([&](BackgroundFetchResult result) { results.push_back(result); });
    app.setMinimumBackgroundFetchInterval(Application::backgroundFetchIntervalMinimum);
    app.performBackgroundFetch([&](BackgroundFetchResult result) { results.push_back(result); });
    EXPECT_EQ(results, (std::vector<BackgroundFetchResult>{BackgroundFetchResult::noData, BackgroundFetchResult::newData}));
    // One "fetch" for two requests: without an interval the application answers noData itself and
    // leaves the delegate alone.
    EXPECT_EQ(delegate->heard, std::vector<std::string>{"fetch"});
}

TEST_F(ApplicationLifecycle, OpensTelephoneWebAndSettingsAddresses) {
    struct Case {
        const char* url;
        bool opens;
    };
    // A telephone address needs a number: "tel:" alone is refused, as are the mail and file
    // schemes.
    const Case cases[] = {
        {"tel:+33123456789", true}, {"https://example.com/help", true}, {"http://example.com", true},
        {Application::openSettingsURLString, true}, {"tel:", false}, {"mailto:a@b.c", false}, {"file:///etc/passwd", false},
    };
    std::vector<bool> answers;
    for (const auto& c : cases) app.openURL(c.url, [&](bool opened) { answers.push_back(opened); });
    // The completions run on the main loop; before this call answers may not be complete.
    RunLoop::main().runPending();
    // ASSERT rather than EXPECT, because the loop below indexes answers by the number of cases.
    ASSERT_EQ(answers.size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(answers[i], cases[i].opens) << cases[i].url;
    // Refused addresses count as well: seven cases give a count of seven, and the last one kept is
    // the refused file address.
    EXPECT_EQ(app.openedURLCount(), std::size(cases));
    EXPECT_EQ(app.openedURLs().back(), "file:///etc/passwd");

    // The web UI can ask for addresses without end: they are counted, and only the last few kept.
    for (int i = 0; i < 1000; ++i) app.openURL("https://example.com/" + std::to_string(i));
    EXPECT_EQ(app.openedURLCount(), std::size(cases) + 1000);
    const auto kept = app.openedURLs();
    ASSERT_EQ(kept.size(), Application::keptOpenedURLs);
    // The oldest one kept is 1000 minus the limit: if ten were kept, numbers 990 to 999 would
    // remain. The addresses from the table have been pushed out by then.
    EXPECT_EQ(kept.front(), "https://example.com/" + std::to_string(1000 - Application::keptOpenedURLs));
    EXPECT_EQ(kept.back(), "https://example.com/999");
}

TEST_F(ApplicationLifecycle, RemoteRegistrationHandsOverTheTokenOrTheFailure) {
    app.setRemoteNotificationTokenForTests({0xAB, 0x01});
    app.registerForRemoteNotifications();
    // Registering only queues the answer; a delegate called from inside the call would already
    // show up here.
    EXPECT_TRUE(delegate->heard.empty()) << "answered on the main loop";
    RunLoop::main().runPending();
    EXPECT_EQ(delegate->token, (std::vector<uint8_t>{0xAB, 0x01}));
    EXPECT_TRUE(app.isRegisteredForRemoteNotifications());

    app.setRemoteNotificationFailureForTests("no network");
    app.registerForRemoteNotifications();
    RunLoop::main().runPending();
    EXPECT_EQ(delegate->heard.back(), "failed: no network");
    // The failure also withdraws the registration that the first half of the test obtained.
    EXPECT_FALSE(app.isRegisteredForRemoteNotifications());

    app.receiveLocalNotification(LocalNotification{0, "TRIP_START", "Ok", std::nullopt, nullptr, 0});
    // No run of the main loop is needed here: a local notification reaches the delegate within the
    // call.
    EXPECT_EQ(delegate->heard.back(), "local: TRIP_START");
}

TEST_F(ApplicationLifecycle, CalendarTriggersFireAtTheirLocalMoment) {
    // A POSIX zone rule, where the sign is reversed: CET-1 lies one hour ahead of UTC. Summer time
    // runs from the last Sunday of March to the last Sunday of October, so the November date below
    // has the one-hour offset.
    Clock::setTimeZone("CET-1CEST,M3.5.0,M10.5.0/3");
    auto& center = UserNotificationCenter::current();
    NotificationRequest reminder;
    reminder.identifier = "reminder";
    // 2023-11-15 09:30:00 in Paris is 08:30:00 UTC; the test starts at 2023-11-14 22:13:20 UTC.
    reminder.calendarTrigger = CalendarNotificationTrigger{DateComponents{2023, 11, 15, 9, 30, 0}, false};
    // A copy of reminder with one field changed; the trigger is copied with it, so moving the year
    // back leaves reminder as it was.
    NotificationRequest past = reminder;
    past.identifier = "past";
    past.calendarTrigger->dateComponents.year = 2022;
    NotificationRequest repeating = reminder;
    repeating.identifier = "repeating";
    // A repeating calendar trigger is expected to be refused with an error, unlike the past one,
    // which is accepted.
    repeating.calendarTrigger->repeats = true;
    std::vector<std::optional<std::string>> errors;
    for (const auto& request : {reminder, past, repeating})
        center.add(request, [&](const std::optional<std::string>& error) { errors.push_back(error); });
    RunLoop::main().runPending();
    // The errors stand in the order of the requests, and the checks below index them, so the count
    // must hold first.
    ASSERT_EQ(errors.size(), 3u);
    EXPECT_FALSE(errors[0]);
    EXPECT_FALSE(errors[1]) << "a past moment is accepted and never fires";
    EXPECT_TRUE(errors[2]);

    // The start, 1700000000, is 22:13:20 UTC. Midnight is 6400 seconds later and 08:30 another
    // 30600, which makes 1700037000.
    EXPECT_EQ(reminder.calendarTrigger->fireDate(), 1700037000.0);
    // One second early nothing may be delivered; the next step sets the exact second, so both
    // sides of the boundary are tested.
    env.clock().set(1700036999.0);
    EXPECT_TRUE(center.deliveredNotifications().empty());
    env.clock().set(1700037000.0);
    ASSERT_EQ(center.deliveredNotifications().size(), 1u);
    EXPECT_EQ(center.deliveredNotifications()[0].request.identifier, "reminder");
    // 400 days pass the same date of the next year, so a reminder that repeated, or a past one
    // that fired late, would raise the count.
    env.clock().advance(400.0 * 86400);
    EXPECT_EQ(center.deliveredNotifications().size(), 1u);
    Clock::setTimeZone("");
}

TEST_F(ApplicationLifecycle, SdkStandInsRecordWhatTheyAreGiven) {
    CrashReporter::shared().startWithAPIKey("crash-key");
    PushMessaging::shared().configure("push-key");
    PushMessaging::shared().setAPNSToken({1, 2, 3});
    EXPECT_TRUE(CrashReporter::shared().isStarted());
    // Each check asks shared() again, so it also shows that the calls reach one and the same
    // object. The fixture's resets ensure that the values come from this test.
    EXPECT_EQ(CrashReporter::shared().apiKey(), "crash-key");
    EXPECT_EQ(PushMessaging::shared().apiKey(), "push-key");
    EXPECT_EQ(PushMessaging::shared().apnsToken(), (std::vector<uint8_t>{1, 2, 3}));
}

// Counts its view's loading and appearances.
class CountingScreen : public ViewController {
public:
    // Plain counters, kept apart because loading is expected once per screen and appearing once
    // per showing.
    int loaded = 0;
    int appeared = 0;
    void viewDidLoad() override { ++loaded; }
    void viewWillAppear(bool) override { ++appeared; }
};

TEST_F(ApplicationLifecycle, AViewLoadsOnceWhenFirstShownAndAppearsEachTime) {
    auto root = std::make_shared<CountingScreen>();
    Window window;
    window.rootViewController = root;
    EXPECT_FALSE(root->isViewLoaded()) << "nothing loads before the window is shown";
    window.makeKeyAndVisible();
    // Showing the window a second time must not load the view again, yet counts as another
    // appearance: loaded stays 1 and appeared becomes 2.
    window.makeKeyAndVisible();
    EXPECT_EQ(root->loaded, 1);
    EXPECT_EQ(root->appeared, 2);

    auto modal = std::make_shared<CountingScreen>();
    root->present(modal, true);
    root->dismiss(true);
    // The same controller is presented again after its dismissal. Its view is kept in between, so
    // this adds an appearance but no loading.
    root->present(modal, true);
    EXPECT_EQ(modal->loaded, 1);
    EXPECT_EQ(modal->appeared, 2);
}

TEST_F(ApplicationLifecycle, AlertsAndMailComposerBehaveAsOnThePhone) {
    auto screen = std::make_shared<ViewController>();
    auto alert = AlertController::make("Title", "Message", AlertController::Style::alert);
    bool tapped = false;
    alert->addAction(AlertAction{"Ok", AlertAction::Style::defaultStyle, [&](const AlertAction&) { tapped = true; }});
    screen->present(alert, true);
    auto second = std::make_shared<MailComposeViewController>();
    // Presented while the alert is still up, so it is expected to be ignored and the alert to
    // stay.
    screen->present(second, true);
    EXPECT_EQ(screen->presentedViewController(), alert) << "one modal at a time";
    // No action has this title, so the tap answers false and leaves the alert in place for the
    // next one.
    EXPECT_FALSE(alert->tap("Cancel"));
    EXPECT_TRUE(alert->tap("Ok"));
    EXPECT_TRUE(tapped);
    // A tap on an existing action runs its handler and also takes the alert down.
    EXPECT_EQ(screen->presentedViewController(), nullptr);

    EXPECT_TRUE(MailComposeViewController::canSendMail());
    MailComposeViewController::setCanSendMailForTests(false);
    EXPECT_FALSE(MailComposeViewController::canSendMail());

    auto view = AlertView::make("Mail status", "Mail saved", {}, std::string("OK"));
    view->show();
    EXPECT_EQ(AlertView::visibleAlerts().size(), 1u);
    view->clickButtonAtIndex(0);
    EXPECT_TRUE(AlertView::visibleAlerts().empty());
    // A clicked alert leaves the visible list but stays in the shown list, so a test can still
    // find it afterwards.
    EXPECT_EQ(AlertView::shownAlerts().size(), 1u);
}

TEST_F(ApplicationLifecycle, LanguageComesFromTheEnvironmentOrATest) {
    Locale::setLanguageCodeForTests("fr");
    EXPECT_EQ(Locale::currentLanguageCode(), "fr");
    // A key without a translation comes back as itself, unless the caller gives a fallback, as in
    // the next check.
    EXPECT_EQ(Locale::localizedString("no such key"), "no such key");
    EXPECT_EQ(Locale::localizedString("no such key", std::string("fallback")), "fallback");
    // A code with a path in it must not count as a language, even where a table of the last part
    // exists.
    EXPECT_FALSE(Locale::hasTable("../en"));
}

TEST_F(ApplicationLifecycle, ALocalisationTableNestedTooDeeplyIsNotUsed) {
    const auto folder = env.dataDirectory() / "resources";
    std::filesystem::create_directories(folder);
    // Both deep tables start with a usable translation and are closed with "}", so they are
    // well-formed JSON and only their depth can be the reason to refuse them.
    const std::string lead = R"({"Trip started": "Trajet", "deep": )";
    // The flat German table is the control: it shows that the folder is really read. Each ofstream
    // is a temporary that closes at the end of its statement, so the files are complete before the
    // first lookup.
    std::ofstream(folder / "Localizable.de.json") << R"({"Trip started": "Fahrt"})";
    // In this text every level also holds a "]" inside a string, which would fool a reader that
    // merely counts brackets; the Spanish table tests the plain form.
    std::ofstream(folder / "Localizable.it.json") << lead << testing::deepJsonHidingBrackets(100000) << "}";
    std::ofstream(folder / "Localizable.es.json") << lead << testing::deepJson(100000) << "}";
    setenv("CORVANE_RESOURCES", folder.c_str(), 1);
    // Must exist before the lookups, as the messages checked at the end are written during them.
    Console::Capture console;
    EXPECT_TRUE(Locale::hasTable("de"));
    EXPECT_FALSE(Locale::hasTable("it"));
    EXPECT_FALSE(Locale::hasTable("es"));
    // The folder disappears with env, so the variable must not outlive this test.
    unsetenv("CORVANE_RESOURCES");
    EXPECT_TRUE(console.contains("The localisation table of \"it\" is nested too deeply: not used"));
    EXPECT_TRUE(console.contains("The localisation table of \"es\" is nested too deeply: not used"));
}

TEST_F(ApplicationLifecycle, PreferredLanguagesComeFromTheEnvironment) {
    struct Case {
        const char* what;
        const char* language;  // $LANGUAGE; null: unset
        const char* lang;      // $LANG
        std::vector<std::string> expected;
    };
    // In the first row the list is split at the colon, "_" becomes "-", and LANG is not consulted.
    // In the second, everything from the dot on is cut, so "fr_CA.UTF-8@euro" gives "fr-CA".
    const Case cases[] = {
        {"the language list first, in order", "fr_FR:en", "de_DE.UTF-8", {"fr-FR", "en"}},
        {"else the locale, without its character set", nullptr, "fr_CA.UTF-8@euro", {"fr-CA"}},
        {"the C locale names no language", nullptr, "C", {}},
        {"an empty list falls back to the locale", "", "en_GB.UTF-8", {"en-GB"}},
    };
    struct Saved {
        const char* name;
        std::optional<std::string> value;
    };
    std::vector<Saved> saved;
    // LC_ALL and LC_MESSAGES are saved and then unset because they take precedence over LANG and
    // would hide the values of the table.
    for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(name);
        // Copied into a string, since the pointer from getenv may no longer be valid after a later
        // setenv. An unset variable is kept apart from an empty one.
        saved.push_back({name, value ? std::optional<std::string>(value) : std::nullopt});
    }
    ::unsetenv("LC_ALL");
    ::unsetenv("LC_MESSAGES");
    for (const auto& c : cases) {
        // Null and "" are different cases: the first removes the variable, the second sets it to
        // an empty list.
        if (c.language) ::setenv("LANGUAGE", c.language, 1);
        else ::unsetenv("LANGUAGE");
        ::setenv("LANG", c.lang, 1);
        EXPECT_EQ(Locale::preferredLanguages(), c.expected) << c.what;
    }
    // LANG still names en_GB from the last row, so an empty answer proves that an empty list set
    // by a test counts as a setting and does not fall back to the environment.
    Locale::setPreferredLanguagesForTests(std::vector<std::string>{});
    EXPECT_TRUE(Locale::preferredLanguages().empty()) << "a test may leave the list empty";
    // A variable that was unset before is unset again, not left empty, so later tests see the
    // environment as it was.
    for (const auto& variable : saved) {
        if (variable.value) ::setenv(variable.name, variable.value->c_str(), 1);
        else ::unsetenv(variable.name);
    }
}

}  // namespace
}  // namespace platform
