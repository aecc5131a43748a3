/*
 * Drives the web plug-in with the same JSON command lines the web UI sends and checks what each
 * broadcast action changes in stored settings, opened addresses, reported events and the managers.
 * A command passes from the fixture's helpers through the command queue into the plug-in, and the
 * main loop is then run so that its effects can be seen. Refusals are judged by comparing a
 * snapshot of state before and after, together with the console lines. Two further suites need no
 * fixture: they call the command reader and the masking function directly with tables of input and
 * expected output.
 */
#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/tests/CoordinatorFixture.h"
#include "app/web/BroadcastCommand.h"
#include "app/web/WebIntent.h"
#include "platform/application/Application.h"
#include "platform/application/MailComposeViewController.h"
#include "platform/application/UserNotificationCenter.h"
#include "platform/foundation/Configuration.h"
#include "platform/foundation/Console.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/webview/CommandQueue.h"
#include "platform/webview/JsonLineOutput.h"
#include "platform/webview/WebView.h"
#include "telemetry/api/ComunicationService.h"

namespace app {
namespace {

using nlohmann::json;

// The web UI's plug-in in its shell, over the real managers of a phone-only user.
class WebActions : public testing::CoordinatorFixture {
protected:
    // The members below are already built when this body runs, so the queue and the plug-in exist.
    // Output capture starts before the first command can write a line.
    WebActions() {
        platform::JsonLineOutput::shared().startCapture();
        platform::MailComposeViewController::setCanSendMailForTests(false);
        queue->registerPlugin(WebIntent::serviceName, plugin);
    }

    // Sends one command as the web UI does and runs it.
    void broadcast(const json& arguments, const std::string& callbackId = "b1") {
        // The queue takes one line of JSON text, hence the dump. A failed ASSERT here returns from
        // this helper but not from the test that called it, so later checks still run after a line
        // the queue did not take.
        ASSERT_TRUE(queue->handleLine(
            json{{"callbackId", callbackId}, {"service", "WebIntent"}, {"action", "sendBroadcast"}, {"arguments", arguments}}.dump()));
        loop.runPending();
    }
    // Puts the action's name and extras into one dictionary, the first element of the arguments
    // list. Tests that need a malformed dictionary or none at all call broadcast themselves,
    // because this helper adds both keys.
    void action(const std::string& name, const json& extras) { broadcast(json::array({json{{"action", name}, {"extras", extras}}})); }

    // Everything an action can change, to see that a refused one changed nothing.
    json world() const {
        // Copies every stored default by key, so a write under an unexpected key shows up as a
        // difference too. A key without a value becomes null instead of ending the snapshot with
        // an error.
        json defaults = json::object();
        auto& store = platform::UserDefaults::standard();
        for (const auto& key : store.keys()) defaults[key] = store.objectForKey(key).value_or(json());
        return json{{"defaults", defaults},
                    {"tag", tagLink->calls},
                    {"events", bridge->events().size()},
                    {"opened", platform::Application::sharedApplication().openedURLCount()},
                    {"mail", plugin->mailOperation != nullptr},
                    {"trip", service.trip_id()},
                    {"recording", service.locationService != nullptr},
                    {"logger", service.isLogger()},
                    {"loading", webView->isLoading()}};
    }
    // A trip handed to the uploader is sent (or has failed) and every result has reached the main
    // loop, so nothing changes behind the next command's back.
    void settle() {
        // An empty transmit index means that no trip is waiting any more. The wait gives up after
        // 60 seconds and fails the check; the extra pass of the loop then delivers results that
        // were posted while the index was emptying.
        ASSERT_TRUE(loop.runUntil([&] { return service.comunicationService->TransmitIndex().empty(); }, std::chrono::seconds(60)));
        loop.runPending();
    }
    // Gives an empty optional for a key that is not stored, which compares unequal to any JSON
    // value. Checks written as stored(key) == value therefore fail on a missing key without a
    // separate test.
    static std::optional<json> stored(const std::string& key) { return platform::UserDefaults::standard().objectForKey(key); }

    // Must stay declared before the queue and the plug-in: members are initialised in declaration
    // order, and both of those take the web view in their initialisers.
    std::shared_ptr<platform::WebView> webView = std::make_shared<platform::WebView>();
    std::shared_ptr<platform::CommandQueue> queue =
        std::make_shared<platform::CommandQueue>(std::make_shared<platform::CommandDelegate>(), webView);
    std::shared_ptr<WebIntent> plugin = std::make_shared<WebIntent>(webView);
};

// Runs a table with one row per action. For each row the bad variants go first and must leave the
// snapshot equal, then the good command must have its effect. State is carried from row to row, so
// the order of the rows is part of the test.
TEST_F(WebActions, EveryActionRunsWithGoodExtrasAndRefusesMissingOrWronglyTypedOnesWhole) {
    // Gives GET_NOTIFICATION_DATA something to report and CLEAR_NOTIFICATION_DATA something to
    // remove. Without it the check that the key is gone would hold before the command ran.
    platform::UserDefaults::standard().setObject("inActiveNotificationMessage", json{{"title", "hello"}});
    // A notice that is already pending makes the SEND_USER_INFORMATION check mean something: that
    // row expects the list of pending requests to be empty afterwards, which would be true from
    // the start otherwise.
    platform::NotificationRequest pendingNotice;
    pendingNotice.identifier = "an earlier notice";
    pendingNotice.trigger = platform::TimeIntervalNotificationTrigger{3600.0, false};
    platform::UserNotificationCenter::current().add(pendingNotice);
    struct Case {
        const char* action;
        json extras;                  // good extras
        std::function<bool()> took;  // the good command had its effect
    };
    // The JSON library compares whole and floating-point numbers by value, so 55.0 in a row also
    // matches a stored 55. These checks pin the value and not the number's storage type.
    const auto has = [](const char* key, json value) { return [key, value] { return stored(key) == value; }; };
    // Searches the whole list of opened addresses rather than the last entry, so an address opened
    // by an earlier row would satisfy it too. Rows using this check need addresses of their own.
    const auto opened = [](std::string url) {
        return [url] {
            const auto all = platform::Application::sharedApplication().openedURLs();
            return std::find(all.begin(), all.end(), url) != all.end();
        };
    };
    const auto reported = [this](const char* event) { return [this, event] { return bridge->find(event).has_value(); }; };
    const auto tagCalled = [this](const char* call) {
        return [this, call] { return std::find(tagLink->calls.begin(), tagLink->calls.end(), call) != tagLink->calls.end(); };
    };
    // Several rows lean on earlier ones. STOP_TRIP ends the trip that START_TRIP began, where a
    // trip id of "-1" means none; CLEAR_USER_INFORMATION removes the USER_ID written by
    // SEND_USER_INFORMATION; and UPDATE_HBR_BEEP leaves HARD_BRAKING false, so the later batch has
    // to turn it to true. Moving a row can make its check pass without effect or fail.
    const Case cases[] = {
        {"PLATFORM_READY",
         {{"baseURL", "https://api.example.test/gamify/api"}, {"collectorURL", server.url("/collector")}, {"enable_end_trip_notification", true}},
         has("BASE_URL", "https://api.example.test/gamify/api")},
        {"SEND_USER_INFORMATION", {{"user", "U-9"}, {"userToken", "t-9"}},
         [] { return stored("USER_ID") == json("U-9") && platform::UserNotificationCenter::current().pendingRequests().empty(); }},
        {"START_TRIP", json::object(), [this] { return service.trip_id() != "-1"; }},
        {"STOP_TRIP", json::object(), [this] { return service.trip_id() == "-1"; }},
        {"GET_TRIP_INFO", json::object(), reported("ACTION_TRIP_STOP")},
        {"PING_DEVICE", json::object(), tagCalled("pingJ6")},
        {"START_DEVICE_SCAN", json::object(), tagCalled("startScan")},
        {"CLEAR_USER_INFORMATION", json::object(), [] { return !stored("USER_ID"); }},
        {"UPDATE_USE_WIFI_ONLY", {{"useWifiOnly", true}}, has("USE_ONLY_WIFI", true)},
        {"UPDATE_AUTO_START", {{"autoStart", false}, {"autoStartValue", "off"}},
         [] { return stored("AUTO_START") == json(false) && stored("AUTO_START_VALUE") == json("off"); }},
        {"UPDATE_AUTO_START_CONFIDENCE", {{"confidence", 55}}, has("AUTO_START_CONFIDENCE", 55)},
        {"UPDATE_AUTO_STOP_DURATION", {{"duration", 55}}, has("AUTO_STOP_DELAY", 55.0)},
        {"UPDATE_TRIP_NOTIFICATION", {{"tripNotification", false}}, has("TRIP_NOTIFICATION", false)},
        {"UPDATE_CONTEST_NOTIFICATION", {{"contestNotification", true}}, has("CONTEST_NOTIFICATION", true)},
        {"UPDATE_HAC_BEEP", {{"HACBeep", false}}, has("HARD_ACCELERATION", false)},
        {"UPDATE_HBR_BEEP", {{"HBRBeep", false}}, has("HARD_BRAKING", false)},
        {"LOCALE_KEY_CHANGED", {{"key", "fr"}}, has("LOCALE_KEY_CHANGE", "fr")},
        {"UPDATE_ANNOMYMOUS_DRIVING", {{"anomymousDrivng", true}}, has("ANONYMOUS_DRIVING", true)},
        {"UPDATE_TRIP_PROCESS_COMPLETE_NOTIFICATION",
         {{"hardAcceleration", true}, {"hardBraking", true}, {"score", false}, {"extremeSpeeding", false}},
         [] { return stored("SCORE") == json(false) && stored("EXTREM_SPEED") == json(false) && stored("HARD_BRAKING") == json(true); }},
        {"OPEN_EMAIL_EVENT", {{"to", "help@example.test"}}, [this] { return plugin->mailOperation != nullptr; }},
        {"COMPOSE_PHONE_NUMBER_EVENT", {{"phoneNumber", "+33612345678"}}, opened("tel:+33612345678")},
        {"OPEN_WEBSITE_EVENT", {{"URL", "https://help.example.test/faq"}}, opened("https://help.example.test/faq")},
        {"GET_NOTIFICATION_DATA", json::object(), reported("NOTIFICATION_DATA")},
        {"CLEAR_NOTIFICATION_DATA", json::object(), [] { return !stored("inActiveNotificationMessage"); }},
        {"USER_POLICY_ID", json::object(),
         [this] { return !autoStartTrace->calls.empty() && autoStartTrace->calls.back() == "stopMonitoringLocation"; }},
        {"SET_TELEMETRY_LOGS", {{"enableLogs", true}}, [this] { return stored("TELEMETRY_LOGS") == json(true) && service.isLogger(); }},
        {"SET_TRANSPORT_TYPE", {{"tripType", "car"}}, [] { return true; }},  // taken, and used nowhere
        {"RELOAD_WEB_VIEW", json::object(), [this] { return webView->isLoading(); }},
        {"ACTION_J6_NOTIFICATION", {{"j6Notification", true}}, has("ACTION_J6_NOTIFICATION", true)},
        {"ACTION_OPEN_SETTINGS_LOCATION", json::object(), opened(platform::Application::openSettingsURLString)},
    };
    // The count and the set work together. A set drops duplicates, so if a row were repeated in
    // place of another, 30 rows would yield 29 names and differ from the action table. A new
    // action needs a row here and a new count.
    ASSERT_EQ(std::size(cases), 30u);
    std::set<std::string> covered;
    for (const auto& c : cases) covered.insert(c.action);
    const auto names = BroadcastCommand::actionNames();
    EXPECT_EQ(covered, std::set<std::string>(names.begin(), names.end())) << "every action of the table, once";

    // A value of another type for each kind of extra.
    const auto wrongType = [](const json& good) -> json {
        // The replacements look like the right value but have another type: true becomes the text
        // "true" and 55 becomes the text "55". A reader that converts texts leniently would accept
        // them and fail the test. Texts are replaced by the number 5.
        if (good.is_boolean()) return "true";
        if (good.is_number()) return "55";
        return 5;
    };
    for (const auto& c : cases) {
        // Refused variants first, while nothing has been changed by the good one.
        std::vector<std::pair<std::string, json>> refused;  // what, the command dictionary
        // These two variants apply to every row, also to actions that read no extras: an empty
        // dictionary is accepted where a missing one or a list is refused.
        refused.emplace_back("no extras", json{{"action", c.action}});
        refused.emplace_back("extras that are a list", json{{"action", c.action}, {"extras", json::array()}});
        // Lists the extras whose absence or wrong type must refuse the whole command. Keys outside
        // it, such as "user", "collectorURL" or "URL", get no variants of their own here. A new
        // required extra has to be added, or the loop below skips it silently.
        const std::set<std::string> readByTheRow = {"baseURL", "useWifiOnly", "autoStart", "autoStartValue", "confidence", "duration",
                                                    "tripNotification", "contestNotification", "HACBeep", "HBRBeep", "key",
                                                    "anomymousDrivng", "hardAcceleration", "hardBraking", "score", "extremeSpeeding",
                                                    "enableLogs", "tripType", "j6Notification"};
        // Spoils one extra at a time and leaves the others good. UPDATE_AUTO_START has two listed
        // extras, so it gets two variants for each, and with the two general ones above that makes
        // six refused commands. This shows that a good extra is not written when its neighbour is
        // bad.
        for (auto it = c.extras.begin(); it != c.extras.end(); ++it) {
            if (!readByTheRow.count(it.key())) continue;
            json missing = c.extras;
            missing.erase(it.key());
            // An optional extra may be left out: that is no refusal (and changes nothing).
            if (std::string(c.action) != "UPDATE_TRIP_NOTIFICATION")
                refused.emplace_back(std::string("without ") + it.key(), json{{"action", c.action}, {"extras", missing}});
            json mistyped = c.extras;
            // SET_TRANSPORT_TYPE accepts a plain number as text, so the usual replacement of 5
            // would not be refused. A list is not a plain value and is.
            mistyped[it.key()] = std::string(c.action) == "SET_TRANSPORT_TYPE" ? json::array({1}) : wrongType(it.value());
            refused.emplace_back(std::string("mistyped ") + it.key(), json{{"action", c.action}, {"extras", mistyped}});
        }
        for (const auto& [what, dictionary] : refused) {
            // The snapshot is taken anew for every variant, so a failure points at the one command
            // that changed something.
            const json before = world();
            platform::Console::Capture console;
            broadcast(json::array({dictionary}));
            EXPECT_EQ(world(), before) << c.action << ", " << what << ": nothing called or written";
            // The space after the name matters: without it, a line about
            // UPDATE_AUTO_START_CONFIDENCE would also satisfy the search for UPDATE_AUTO_START.
            EXPECT_TRUE(console.contains(std::string(c.action) + " ")) << c.action << ", " << what << ": a line names the action";
            EXPECT_TRUE(console.contains("refused")) << c.action << ", " << what;
        }

        // A new capture, separate from those of the variants, so that their "refused" lines do not
        // count against the good command.
        platform::Console::Capture console;
        action(c.action, c.extras);
        EXPECT_TRUE(c.took()) << c.action << ": the good command";
        EXPECT_FALSE(console.contains("refused")) << c.action;
        settle();
    }
}

// Sends a known action, an unknown one and a dictionary without an action, all under the helper's
// default callback id "b1", so success and both kinds of failure are covered.
TEST_F(WebActions, NoCommandIsEverAnswered) {
    action("START_DEVICE_SCAN", json::object());
    action("NO_SUCH_ACTION", json::object());
    broadcast(json::array({json{{"extras", json::object()}}}));
    // Lines that carry no callback id yield the empty default and pass; what must not appear is a
    // line addressed to "b1".
    for (const auto& line : platform::JsonLineOutput::shared().capturedLines())
        EXPECT_NE(line.value("callbackId", ""), "b1") << line.dump();
}

// Compares the exact wording and order of the dispatcher's lines, so changing a message there
// means changing it here. Commands that are refused log one line. A well-formed command with an
// unknown name first logs its extras and then the name, which is why the last row expects two
// lines; it also shows that names are case-sensitive.
TEST_F(WebActions, MalformedCommandsAreRefusedWithOneLineAndUnknownActionsAfterTheExtrasLine) {
    struct Case {
        const char* what;
        json arguments;
        std::vector<std::string> lines;  // the dispatcher's lines, in order
    };
    const Case cases[] = {
        {"no argument", json::array(), {"sendBroadcast refused: the command is not a dictionary"}},
        {"a list first", json::array({json::array({"START_TRIP"})}), {"sendBroadcast refused: the command is not a dictionary"}},
        {"extras but no action", json::array({json{{"extras", json::object()}}}), {"sendBroadcast refused: the command names no action"}},
        {"an action that is no text", json::array({json{{"action", 3}, {"extras", json::object()}}}),
         {"sendBroadcast refused: \"action\" is not a text"}},
        {"START_TRIP without extras", json::array({json{{"action", "START_TRIP"}}}),
         {"sendBroadcast refused: START_TRIP has no \"extras\" dictionary"}},
        {"lower-case name", json::array({json{{"action", "start_trip"}, {"extras", {{"a", 1}}}}}),
         {"webIntent extra data {\"a\":1}", "Unknown Intent start_trip"}},
    };
    for (const auto& c : cases) {
        const json before = world();
        platform::Console::Capture console;
        broadcast(c.arguments);
        std::vector<std::string> dispatcherLines;
        // Searching backwards from position 0 makes rfind a test for "starts with". Console lines
        // from other parts of the program are left out, so they cannot upset the exact comparison.
        for (const auto& line : console.lines())
            if (line.rfind("sendBroadcast", 0) == 0 || line.rfind("webIntent", 0) == 0 || line.rfind("Unknown Intent", 0) == 0)
                dispatcherLines.push_back(line);
        EXPECT_EQ(dispatcherLines, c.lines) << c.what;
        EXPECT_EQ(world(), before) << c.what;
    }
}

// Places secrets under telling keys, inside a sentence, as a key and within nested lists, then
// looks for them in the logged line. The harmless device uid beside the key must survive, so
// blanking the whole structure would fail.
TEST_F(WebActions, TheExtrasLineMasksTokensAndKeysAtEveryDepth) {
    const std::string tokenOfThisBuild = "0a1b2c3d-0000-4000-8000-00000000beta";
    // Starts from the current raw configuration and replaces one token, so the other settings stay
    // as they were. It has to be loaded before the command is sent, since "note" gives no hint by
    // its name and is masked by matching the token. This local variable hides the settings object
    // the other tests read.
    auto settings = platform::Configuration::shared().raw();
    settings["appTokens"]["corvaneBeta"] = tokenOfThisBuild;
    platform::Configuration::loadJson(settings);
    platform::Console::Capture console;
    action("SEND_USER_INFORMATION",
           json{{"user", "U-9"},
                {"userToken", "secret-user-token"},
                {"app_token", "secret-app-token"},
                {"note", "Bearer " + tokenOfThisBuild},
                {"email", "jeanne.dupont+car@example.fr"},
                {tokenOfThisBuild, "a token as a key"},
                {"devices", json::array({json{{"Device", {{"uid", "54:4A:00:00:00:01"}, {"aesKey", "2b3f4c92420bce57e3989dce43c2c7c5"}}}}})}});
    std::string line;
    for (const auto& written : console.lines())
        if (written.rfind("webIntent extra data ", 0) == 0) line = written;
    // An empty string contains none of the secrets, so without this stop the checks below would
    // pass even if the line had never been written.
    ASSERT_FALSE(line.empty());
    // The two halves of the mail address are searched separately, so masking just the name or just
    // the domain is not enough.
    for (const char* secret : {"secret-user-token", "secret-app-token", "2b3f4c92420bce57e3989dce43c2c7c5", tokenOfThisBuild.c_str(),
                               "jeanne.dupont", "example.fr"})
        EXPECT_EQ(line.find(secret), std::string::npos) << secret;
    EXPECT_NE(line.find("54:4A:00:00:00:01"), std::string::npos) << "other values stay readable";
    // Goes through all captured lines and not just the extras line, because the actions and
    // managers behind the command may log the same values.
    for (const auto& written : console.lines()) {
        EXPECT_EQ(written.find("secret-user-token"), std::string::npos) << written;
        EXPECT_EQ(written.find("jeanne.dupont"), std::string::npos) << written;
    }
    // Masking works on what is logged and leaves the command's own data alone: the stored address
    // is the full one.
    EXPECT_EQ(platform::UserDefaults::standard().stringForKey("userEmail"), "jeanne.dupont+car@example.fr") << "the profile keeps it";
}

TEST(BroadcastCommandMasked, EmailAddressesAreMaskedWhereverTheyStand) {
    struct Case {
        const char* what;
        json extras;
        json shown;
    };
    const std::string mask = BroadcastCommand::mask;
    const Case cases[] = {
        {"a plain address", {{"email", "a.b@example.com"}}, {{"email", mask}}},
        {"a sub-address and a sub-domain", {{"to", "jo+car@mail.example.co.uk"}}, {{"to", mask}}},
        {"inside a sentence", {{"note", "write to help@example.test today"}}, {{"note", "write to " + mask + " today"}}},
        {"two in one text", {{"cc", "a@x.test,b@y.test"}}, {{"cc", mask + "," + mask}}},
        {"in angle brackets after a name", {{"to", "Jo <jo@x.test>"}}, {{"to", "Jo <" + mask + ">"}}},
        {"a mail address", {{"link", "mailto:jo@x.test"}}, {{"link", "mailto:" + mask}}},
        {"letters beyond ASCII", {{"email", "zoë@exämple.test"}}, {{"email", mask}}},
        {"deep in a list", {{"people", json::array({json{{"mail", "jo@x.test"}}})}}, {{"people", json::array({json{{"mail", mask}}})}}},
        {"as a key", {{"jo@x.test", true}}, {{mask, true}}},
        {"an at sign alone", {{"handle", "@corvane"}}, {{"handle", "@corvane"}}},
        {"nothing after the at sign", {{"note", "price @ 3"}}, {{"note", "price @ 3"}}},
        {"no address at all", {{"tripType", 3}, {"baseURL", "https://x.test/a"}}, {{"tripType", 3}, {"baseURL", "https://x.test/a"}}},
    };
    // The comparison is between JSON values, so the trip type 3 has to remain a number and cannot
    // come back as the text "3".
    for (const auto& c : cases) EXPECT_EQ(BroadcastCommand::masked(c.extras, {}), c.shown) << c.what;
}

// Both settings share the range 10 to 100, and values outside it are moved to the nearer end
// rather than refused: 150 is kept as 100, and both 5 and -3 as 10.
TEST_F(WebActions, ConfidenceAndAutoStopDurationClampToTenToHundred) {
    struct Case {
        json given;
        int64_t kept;
    };
    // 70.0 must stay the last row: it leaves 70 in the store, the value the two refused commands
    // after the loop expect to find unchanged. It also shows that a floating-point number without
    // a fraction counts as an integer.
    const Case cases[] = {{150, 100}, {5, 10}, {-3, 10}, {10, 10}, {100, 100}, {55, 55}, {70.0, 70}};
    for (const auto& c : cases) {
        action("UPDATE_AUTO_START_CONFIDENCE", {{"confidence", c.given}});
        EXPECT_EQ(settings.autoStartConfidence(), c.kept) << c.given;
        action("UPDATE_AUTO_STOP_DURATION", {{"duration", c.given}});
        // Kept as the web UI sends it: no change of unit, although the store's delay is milliseconds.
        EXPECT_EQ(settings.autoStopDelay(), static_cast<double>(c.kept)) << c.given;
    }
    action("UPDATE_AUTO_START_CONFIDENCE", {{"confidence", "50"}});
    EXPECT_EQ(settings.autoStartConfidence(), 70) << "a number in a text is no integer";
    action("UPDATE_AUTO_START_CONFIDENCE", {{"confidence", 50.5}});
    EXPECT_EQ(settings.autoStartConfidence(), 70) << "nor is a fraction";
}

// The single switch and the batch's "hardAcceleration" write the same setting. It is set to true
// first, so the false read at the end can come from the batch alone.
TEST_F(WebActions, ALaterBatchOfTripNoticesOverridesTheSingleSwitch) {
    action("UPDATE_HAC_BEEP", {{"HACBeep", true}});
    action("UPDATE_TRIP_PROCESS_COMPLETE_NOTIFICATION",
           {{"hardAcceleration", false}, {"hardBraking", true}, {"score", true}, {"extremeSpeeding", true}});
    EXPECT_FALSE(settings.hardAcceleration());
}

// An empty base address passes as a text, so this is a case apart from the missing or mistyped
// one. The good collector address beside it does not save the command: no BASE_URL is stored.
TEST_F(WebActions, AnEmptyBaseUrlOnlySaysSo) {
    platform::Console::Capture console;
    action("PLATFORM_READY", {{"baseURL", ""}, {"collectorURL", "https://c.example.test"}});
    EXPECT_TRUE(console.contains("your URL "));
    EXPECT_FALSE(platform::UserDefaults::standard().hasKey("BASE_URL"));
    EXPECT_TRUE(debugInfo->events.empty()) << "the ready handler was not called";
}

TEST_F(WebActions, TheDiallerTakesOnlyKeypadCharactersAndSeparatorsAndTheBrowserOnlyWebAddresses) {
    struct Case {
        const char* action;
        json extras;
        const char* opened;  // null: refused
    };
    // The number 612345678 is dialled as its decimal digits, and "HTTPS" in capitals passes with
    // its spelling kept. One character outside the allowed set, such as the semicolon in
    // "0612;sms:1", refuses the whole number; nothing is cut out to make it fit.
    const Case cases[] = {
        {"COMPOSE_PHONE_NUMBER_EVENT", {{"phoneNumber", "*31#0612345678"}}, "tel:*31#0612345678"},
        {"COMPOSE_PHONE_NUMBER_EVENT", {{"phoneNumber", 612345678}}, "tel:612345678"},
        {"COMPOSE_PHONE_NUMBER_EVENT", {{"phoneNumber", "06-12-34"}}, "tel:06-12-34"},
        {"COMPOSE_PHONE_NUMBER_EVENT", {{"phoneNumber", "0612;sms:1"}}, nullptr},
        {"COMPOSE_PHONE_NUMBER_EVENT", {{"phoneNumber", ""}}, nullptr},
        {"OPEN_WEBSITE_EVENT", {{"URL", "HTTPS://help.example.test/"}}, "HTTPS://help.example.test/"},
        {"OPEN_WEBSITE_EVENT", {{"URL", "http://help.example.test/"}}, "http://help.example.test/"},
        {"OPEN_WEBSITE_EVENT", {{"URL", "javascript:alert(1)"}}, nullptr},
        {"OPEN_WEBSITE_EVENT", {{"URL", "file:///etc/passwd"}}, nullptr},
        {"OPEN_WEBSITE_EVENT", {{"URL", "tel:0612345678"}}, nullptr},
    };
    auto& application = platform::Application::sharedApplication();
    for (const auto& c : cases) {
        const auto before = application.openedURLCount();
        platform::Console::Capture console;
        action(c.action, c.extras);
        if (c.opened) {
            // This has to be an ASSERT: if nothing was opened the list may be empty, and taking
            // its last element on the next line would be undefined.
            ASSERT_EQ(application.openedURLCount(), before + 1) << c.extras.dump();
            EXPECT_EQ(application.openedURLs().back(), c.opened);
        } else {
            EXPECT_EQ(application.openedURLCount(), before) << c.extras.dump();
            EXPECT_TRUE(console.contains("refused")) << c.extras.dump();
        }
    }
}

// Tests the reader alone, without a queue or plug-in: nothing is carried out, and just the
// outcome, the values read and the reason are examined.
TEST(BroadcastCommandRead, ValuesAreTakenByTheirKind) {
    struct Case {
        const char* what;
        json dictionary;
        BroadcastCommand::Outcome outcome;
        // Left null where the outcome is all that counts. The last row uses it on a rejected
        // command, to check that the reason names "autoStart" although "autoStartValue" is wrong
        // as well.
        std::function<bool(const BroadcastCommand&)> holds;
    };
    using Outcome = BroadcastCommand::Outcome;
    const auto command = [](const char* action, json extras) { return json{{"action", action}, {"extras", std::move(extras)}}; };
    // 18446744073709551615 is the largest unsigned 64-bit number, which the JSON library can hold
    // but a signed 64-bit integer cannot. It must be rejected, as a plain cast would turn it into
    // -1, and clamping would then keep 10.
    const Case cases[] = {
        {"a number as the trip type is its decimal text", command("SET_TRANSPORT_TYPE", {{"tripType", 3}}), Outcome::accepted,
         [](const BroadcastCommand& c) { return c.text("tripType") == "3"; }},
        {"a fraction keeps its digits", command("SET_TRANSPORT_TYPE", {{"tripType", 2.5}}), Outcome::accepted,
         [](const BroadcastCommand& c) { return c.text("tripType") == "2.5"; }},
        {"a dictionary is no plain value", command("SET_TRANSPORT_TYPE", {{"tripType", json::object()}}), Outcome::rejected, nullptr},
        {"a whole floating-point number is an integer", command("UPDATE_AUTO_STOP_DURATION", {{"duration", 40.0}}), Outcome::accepted,
         [](const BroadcastCommand& c) { return c.integer("duration") == 40; }},
        {"beyond 64 bits is no integer", command("UPDATE_AUTO_STOP_DURATION", {{"duration", 18446744073709551615u}}),
         Outcome::rejected, nullptr},
        {"1 is no Boolean", command("UPDATE_HAC_BEEP", {{"HACBeep", 1}}), Outcome::rejected, nullptr},
        {"null is no text", command("LOCALE_KEY_CHANGED", {{"key", nullptr}}), Outcome::rejected, nullptr},
        {"the optional switch may be left out", command("UPDATE_TRIP_NOTIFICATION", json::object()), Outcome::accepted,
         [](const BroadcastCommand& c) { return !c.has("tripNotification"); }},
        {"the first bad extra is named", command("UPDATE_AUTO_START", {{"autoStart", "yes"}, {"autoStartValue", 1}}),
         Outcome::rejected, [](const BroadcastCommand& c) { return c.reason == "UPDATE_AUTO_START refused: \"autoStart\" is not a Boolean"; }},
    };
    for (const auto& c : cases) {
        const auto read = BroadcastCommand::read(json::array({c.dictionary}));
        EXPECT_EQ(read.outcome, c.outcome) << c.what;
        // An empty std::function converts to false, and calling it would throw, so rows without a
        // check have to be skipped.
        if (c.holds) {
            EXPECT_TRUE(c.holds(read)) << c.what;
        }
    }
}

}  // namespace
}  // namespace app
