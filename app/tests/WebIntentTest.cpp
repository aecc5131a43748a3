/*
 * Checks the web plug-in's two-way channel: the callback that carries events to the web UI, the
 * answers to single commands, and the operations that act on the phone. The web UI's onNewIntent
 * command opens the event callback and also makes the plug-in the bridge of the managers, so
 * events reported earlier go nowhere. Listener tests send commands through the queue and run the
 * main loop, while the others mostly call the plug-in's methods directly. Results are read back as
 * captured JSON lines, opened addresses and stored items.
 */
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/managers/DeviceConfigurationManager.h"
#include "app/managers/TelemetryManager.h"
#include "app/managers/TetheringManagerInterface.h"
#include "app/shell/EmailManager.h"
#include "app/tests/ManagerDoubles.h"
#include "app/web/WebIntent.h"
#include "platform/application/Application.h"
#include "platform/application/MailComposeViewController.h"
#include "platform/foundation/Console.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/testing/TestEnvironment.h"
#include "platform/webview/CommandQueue.h"
#include "platform/webview/JsonLineOutput.h"
#include "platform/webview/LocalStorage.h"
#include "platform/webview/WebView.h"

namespace app {
namespace {

using nlohmann::json;

// The tag-link manager as the plug-in sees it: only its bridge.
class TagLinkManagerStub : public TetheringManagerInterface {};

// Uses the plug-in with a real queue and web view but none of the managers' own test set-up; a
// test that needs a manager installs it itself.
class WebIntentChannel : public ::testing::Test {
protected:
    WebIntentChannel() {
        platform::JsonLineOutput::shared().startCapture();
        queue->registerPlugin(WebIntent::serviceName, plugin);
    }

    // Runs one command of the web UI as the shell delivers it.
    void command(const std::string& callbackId, const std::string& action, json arguments = json::array()) {
        // The callback id is chosen by the caller, because the tests tell listeners apart by it.
        // Pending work is run at once, so the effects can be checked straight after the call.
        ASSERT_TRUE(queue->handleLine(
            json{{"callbackId", callbackId}, {"service", "WebIntent"}, {"action", action}, {"arguments", arguments}}.dump()));
        loop.runPending();
    }
    // Returns everything captured since the fixture was built and not just the news since the last
    // call, so the tests index into a growing list.
    static std::vector<json> lines() { return platform::JsonLineOutput::shared().capturedLines(); }
    // Builds the complete expected line, so a comparison also catches an unexpected extra key.
    // With keep set to true the callback stays open for more messages.
    static json result(const std::string& callbackId, json message, bool keep) {
        return json{{"callbackId", callbackId}, {"status", "OK"}, {"message", message}, {"keepCallback", keep}};
    }

    // Stays the first member: it is built before the loop, web view, queue and plug-in are
    // touched, and destroyed after them.
    platform::TestEnvironment env;
    platform::RunLoop& loop = platform::RunLoop::main();
    std::shared_ptr<platform::WebView> webView = std::make_shared<platform::WebView>();
    std::shared_ptr<platform::CommandQueue> queue =
        std::make_shared<platform::CommandQueue>(std::make_shared<platform::CommandDelegate>(), webView);
    std::shared_ptr<WebIntent> plugin = std::make_shared<WebIntent>(webView);
};

TEST_F(WebIntentChannel, EventsBeforeTheListenerAreDroppedAfterItTheyKeepTheCallbackOpen) {
    const json stop{{"Action", "ACTION_TRIP_STOP"}};
    const json status{{"Action", "ACTION_TRIP_STATUS"}, {"extras", {{"status", "STOPPED"}}}};
    plugin->reportEvent(stop);
    EXPECT_TRUE(lines().empty()) << "nobody listens yet, and nothing is queued";

    command("c1", "onNewIntent");
    plugin->reportEvent(stop);
    plugin->reportEvent(status);
    // The first event leaves no trace. The empty message is the answer to onNewIntent itself, sent
    // with the callback kept open, and the two later events follow in the order they were
    // reported.
    EXPECT_EQ(lines(), (std::vector<json>{result("c1", "", true), result("c1", stop, true), result("c1", status, true)}));
    EXPECT_EQ(lines()[1]["message"].size(), 1u) << "an event without data has the single key \"Action\"";
    EXPECT_FALSE(queue->commandDelegate()->isClosed("c1"));
}

TEST_F(WebIntentChannel, OnlyTheLatestListenerHearsEvents) {
    command("c1", "onNewIntent");
    command("c2", "onNewIntent");
    plugin->reportEvent(json{{"Action", "ACTION_LOW_BATTERY"}});
    // Two empty answers, one for each registration, and a single event make three lines. A fourth
    // would mean that "c1" had been told as well.
    ASSERT_EQ(lines().size(), 3u);
    EXPECT_EQ(lines()[2], result("c2", json{{"Action", "ACTION_LOW_BATTERY"}}, true));
    EXPECT_EQ(plugin->listenerCallbackId(), "c2");
}

TEST_F(WebIntentChannel, APlaceholderDeliversNothing) {
    auto placeholder = std::make_shared<WebIntent>();
    // With a delegate present, the silence can be put down to the missing listener and not to the
    // lack of a channel. This instance also has no web view, so the reload below has to cope with
    // that.
    placeholder->commandDelegate = queue->commandDelegate();  // even with a way out, nobody registered on it
    placeholder->reportEvent(json{{"Action", "WIFI_STATE"}, {"extras", {{"wifi_state", true}}}});
    placeholder->refreshWebview();
    EXPECT_TRUE(lines().empty());
}

// Being known to the queue does not yet connect the plug-in to the tag-link manager. The bridge is
// set while onNewIntent runs, so a manager installed after the plug-in was registered, as here,
// still gets it.
TEST_F(WebIntentChannel, RegistrationMakesThePluginTheManagersBridge) {
    auto tagLink = std::make_shared<TagLinkManagerStub>();
    TetheringManagerInterface::install(tagLink);
    EXPECT_EQ(tagLink->bridge(), nullptr);
    command("c1", "onNewIntent");
    EXPECT_EQ(TelemetryManager::sharedInstance().bridge(), plugin);
    EXPECT_EQ(tagLink->bridge(), plugin);
    EXPECT_EQ(DeviceConfigurationManager::sharedInstance().bridge(), plugin) << "made by this first registration";

    auto other = std::make_shared<WebIntent>(webView);
    // Registering under the same service name replaces the earlier plug-in in the queue, so "c2"
    // reaches this one and the bridge moves with it.
    queue->registerPlugin(WebIntent::serviceName, other);
    command("c2", "onNewIntent");
    EXPECT_EQ(TelemetryManager::sharedInstance().bridge(), other) << "the latest registration's instance";
}

// Both ways of answering send a result that does not keep the callback, in contrast to events. The
// command is built by hand because only its callback id matters here. The answer may arrive later,
// so the loop is run until it shows up, for at most 5 seconds.
TEST_F(WebIntentChannel, AnAnswerEndsItsCommandsCallback) {
    platform::InvokedUrlCommand asked;
    asked.callbackId = "c7";
    plugin->sendResult(asked, "done");
    EXPECT_TRUE(loop.runUntil([] { return !lines().empty(); }, std::chrono::seconds(5))) << "sent from the background runner";
    EXPECT_EQ(lines()[0], result("c7", "done", false));
    EXPECT_TRUE(queue->commandDelegate()->isClosed("c7"));

    asked.callbackId = "c8";
    plugin->sendSyncResult(asked, "also done");
    EXPECT_TRUE(loop.runUntil([] { return lines().size() == 2; }, std::chrono::seconds(5)));
    EXPECT_EQ(lines()[1], result("c8", "also done", false));
}

TEST_F(WebIntentChannel, DiallerAndBrowserOpenOnlyWhatFormsAnAddress) {
    struct Case {
        const char* what;
        // A pointer to a member function lets dialler and browser rows share one table. Calling it
        // directly skips the queue and the command reader, so the operations' own checks are what
        // is tested.
        void (WebIntent::*operation)(const json&);
        json extras;
        const char* opened;  // null: refused
    };
    // 5551234567 is larger than an unsigned 32-bit number can be (4294967295), so the value has to
    // be read in 64 bits to keep its digits. Separators are passed on unchanged, but "(-.-)" shows
    // that they are not enough without something to dial. Letters are refused and not turned into
    // keypad digits.
    const Case cases[] = {
        {"ten digits", &WebIntent::initiateCall, {{"phoneNumber", "0612345678"}}, "tel:0612345678"},
        {"a number value", &WebIntent::initiateCall, {{"phoneNumber", 5551234567}}, "tel:5551234567"},
        {"an international number", &WebIntent::initiateCall, {{"phoneNumber", "+33612345678"}}, "tel:+33612345678"},
        {"no number", &WebIntent::initiateCall, json::object(), nullptr},
        {"dashes between groups", &WebIntent::initiateCall, {{"phoneNumber", "0800-123-456"}}, "tel:0800-123-456"},
        {"dots between groups", &WebIntent::initiateCall, {{"phoneNumber", "01.23.45.67.89"}}, "tel:01.23.45.67.89"},
        {"an area code in brackets", &WebIntent::initiateCall, {{"phoneNumber", "+1(555)123-4567"}}, "tel:+1(555)123-4567"},
        {"a blank inside", &WebIntent::initiateCall, {{"phoneNumber", "06 12"}}, nullptr},
        {"a tab inside", &WebIntent::initiateCall, {{"phoneNumber", "06\t12"}}, nullptr},
        {"a slash between groups", &WebIntent::initiateCall, {{"phoneNumber", "06/12/34"}}, nullptr},
        {"letters", &WebIntent::initiateCall, {{"phoneNumber", "0800-FLOWERS"}}, nullptr},
        {"a second address after it", &WebIntent::initiateCall, {{"phoneNumber", "0612,sms:1"}}, nullptr},
        {"separators and nothing to dial", &WebIntent::initiateCall, {{"phoneNumber", "(-.-)"}}, nullptr},
        {"an empty number", &WebIntent::initiateCall, {{"phoneNumber", ""}}, nullptr},
        {"a list", &WebIntent::initiateCall, {{"phoneNumber", {"0612345678"}}}, nullptr},
        {"extras that are no dictionary", &WebIntent::initiateCall, "0612345678", nullptr},
        {"a web page", &WebIntent::openWebSafari, {{"URL", "https://help.example.invalid/faq?q=1"}}, "https://help.example.invalid/faq?q=1"},
        {"no address", &WebIntent::openWebSafari, json::object(), nullptr},
        {"no scheme", &WebIntent::openWebSafari, {{"URL", "help page"}}, nullptr},
        {"a quote inside", &WebIntent::openWebSafari, {{"URL", "https://x.invalid/\"onload"}}, nullptr},
    };
    auto& application = platform::Application::sharedApplication();
    for (const auto& c : cases) {
        const auto before = application.openedURLCount();
        platform::Console::Capture console;
        ((*plugin).*c.operation)(c.extras);
        if (c.opened) {
            // Stops the test before the last opened address is read, since the list could be empty
            // if nothing was opened.
            ASSERT_EQ(application.openedURLCount(), before + 1) << c.what;
            EXPECT_EQ(application.openedURLs().back(), c.opened) << c.what;
        } else {
            EXPECT_EQ(application.openedURLCount(), before) << c.what;
            EXPECT_TRUE(console.contains("refused")) << c.what;
        }
    }
}

TEST_F(WebIntentChannel, TheLatestMailActionHoldsItsComposer) {
    platform::MailComposeViewController::setCanSendMailForTests(false);
    auto debugInfo = testing::DebugInfoManagerDouble::installed();
    // The first operation is remembered so that the comparison can show a new one took its place,
    // rather than the same one being given another recipient.
    plugin->sendEmailAction(json{{"to", "a@example.invalid"}});
    auto first = plugin->mailOperation;
    plugin->sendEmailAction(json{{"to", "b@example.invalid"}});
    ASSERT_NE(plugin->mailOperation, nullptr);
    EXPECT_NE(plugin->mailOperation, first);
    EXPECT_EQ(plugin->mailOperation->toRecipent, "b@example.invalid");
}

TEST_F(WebIntentChannel, ReloadAsksTheWebViewForItsPageAgain) {
    // A finished load brings isLoading to false, so the true at the end must come from
    // refreshWebview.
    webView->load("index.html");
    webView->finishLoad();
    ASSERT_FALSE(webView->isLoading());
    plugin->refreshWebview();
    EXPECT_TRUE(webView->isLoading());
}

TEST_F(WebIntentChannel, AddressOverridesNeedAllFourValues) {
    auto& defaults = platform::UserDefaults::standard();
    auto& storage = platform::LocalStorage::shared();
    platform::Console::Capture console;
    // Three good values and one missing: nothing at all may be stored, and the console names the
    // missing key. The second call uses the same storage, so its count of four items relies on
    // this one leaving it empty.
    plugin->setUrl(json{{"baseUrl", "https://b.invalid"}, {"collectorUrl", "https://c.invalid"}, {"j6CollectorUrl", "https://j.invalid"}});
    EXPECT_TRUE(console.contains("\"pasApiUrl\" is missing"));
    EXPECT_TRUE(storage.items().empty());
    EXPECT_FALSE(defaults.hasKey("IS_ACTIVATED"));

    // Quotes, brackets and a line break have to come back character for character, so the values
    // must not be altered or interpreted on their way into the page's storage.
    plugin->setUrl(json{{"baseUrl", "https://b.invalid/\");alert(1);//"},
                        {"collectorUrl", "https://c.invalid"},
                        {"j6CollectorUrl", "https://j.invalid"},
                        {"pasApiUrl", "https://p.invalid\nsecond line"}});
    EXPECT_EQ(storage.getItem("BASE_URL_OVERRIDE"), "https://b.invalid/\");alert(1);//");
    EXPECT_EQ(storage.getItem("COLLECTOR_URL_OVERRIDE"), "https://c.invalid");
    EXPECT_EQ(storage.getItem("COLLECTOR_URL_J6_OVERRIDE"), "https://j.invalid");
    EXPECT_EQ(storage.getItem("PAS_URL_OVERRIDE"), "https://p.invalid\nsecond line");
    // The exact count shows that nothing besides the four addresses was written.
    EXPECT_EQ(storage.items().size(), 4u) << "no token";
    EXPECT_TRUE(defaults.boolForKey("IS_ACTIVATED"));
}

}  // namespace
}  // namespace app
