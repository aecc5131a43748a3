/*
 * Drives the enrolment screen against a simulated back end on the loopback host: a typed code goes
 * out as a request, and the answer either stores addresses and token and presents the main screen,
 * or leaves everything as it was. The fixture points the configured hosts at the back end before
 * the screen loads, and enrol() presses the button and runs the main loop until an outcome shows.
 * Tests of a refusal copy the shared address set first and hand that copy to
 * expectNothingStored(). One test swaps in a scripted server to send malformed answers, and the
 * last follows a requested code into the web view's local storage.
 */
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/shell/MainViewController.h"
#include "app/tests/ManagerDoubles.h"
#include "app/web/ActivationViewController.h"
#include "app/web/AddressSet.h"
#include "platform/application/AlertView.h"
#include "platform/application/Application.h"
#include "platform/application/ViewController.h"
#include "platform/application/Window.h"
#include "platform/foundation/Configuration.h"
#include "platform/foundation/Console.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/security/SecureStore.h"
#include "platform/testing/TestEnvironment.h"
#include "platform/webview/LocalStorage.h"
#include "platform/webview/WebView.h"
#include "sim/LoopbackServer.h"
#include "sim/backend/Backend.h"
#include "tools/transmission/HttpClient.h"

namespace app {
namespace {

using nlohmann::json;

// The simulated back end is set up with this token, and the tests expect to find it in the secure
// store.
constexpr const char* enrolledToken = "7f3e2a10-0000-4000-8000-0000000000e1";

// The enrolment screen over a window, every back end of the build on one loopback host.
class Enrolment : public ::testing::Test {
protected:
    Enrolment() {
        tools::HttpClient::setDefaultTimeouts(sim::LoopbackServer::answerConnectTimeout, sim::LoopbackServer::answerTotalTimeout);
        pointHostsAt(backend.host());
        // presented() asks this root controller what it presents, so it must be in place before a
        // test enrols.
        window->rootViewController = std::make_shared<platform::ViewController>();
        platform::Application::sharedApplication().setKeyWindow(window);
        screen->viewDidLoad();
    }

    // Works on a copy of the loaded settings, overwrites each entry under "hosts" and loads the
    // result whole. A later call simply replaces the host again, which lets a test move from the
    // back end to a server of its own.
    static void pointHostsAt(const std::string& host) {
        auto settings = platform::Configuration::shared().raw();
        for (auto& [role, value] : settings["hosts"].items()) value = host;
        platform::Configuration::loadJson(settings);
    }
    // Types the code and presses the button, then waits until the answer was handled: the main
    // screen shown, an alert, or (for an answer that shows neither) the line `quietLine`.
    void enrol(const std::string& code, const std::string& quietLine = "") {
        screen->txtActivationCode = code;
        // Opened anew for each call, so a quietLine written by an earlier enrolment can't end this
        // wait.
        platform::Console::Capture console;
        screen->btnActionActivate();
        // A presented screen or an alert left from before also ends the wait at once, so a test
        // may enrol repeatedly only after outcomes that show neither. A time-out here leaves just
        // this helper; the calling test goes on to its own checks.
        ASSERT_TRUE(loop.runUntil(
            [&] {
                return presented() || !platform::AlertView::shownAlerts().empty() || (!quietLine.empty() && console.contains(quietLine));
            },
            std::chrono::seconds(30)));
    }
    std::shared_ptr<platform::ViewController> presented() const { return window->rootViewController->presentedViewController(); }
    // Covers the stored dictionary, the secure store, the set in memory and the screen. The set in
    // memory is compared with the caller's copy, not with empty, because it may hold addresses
    // from before the attempt.
    void expectNothingStored(const AddressSet& before) {
        EXPECT_FALSE(platform::UserDefaults::standard().hasKey(ActivationViewController::urlDictionaryKey));
        EXPECT_FALSE(platform::SecureStore::sharedInstance().string(ActivationViewController::tokenItem).has_value());
        EXPECT_EQ(AddressSet::shared().baseUrl, before.baseUrl);
        EXPECT_EQ(AddressSet::shared().app_token, before.app_token);
        EXPECT_EQ(presented(), nullptr);
    }

    // Declared first, so it is built before the other members and destroyed after them.
    platform::TestEnvironment env;
    std::shared_ptr<testing::TetheringManagerDouble> tagLink = testing::TetheringManagerDouble::installed();
    std::shared_ptr<testing::DebugInfoManagerDouble> debugInfo = testing::DebugInfoManagerDouble::installed();
    // The second code has a slash and a blank in it, for the test of how a code is put into the
    // request path.
    sim::Backend backend{sim::Backend::Options{enrolledToken, {"CODE-1", "a/b c"}}};
    platform::RunLoop& loop = platform::RunLoop::main();
    std::shared_ptr<platform::Window> window = std::make_shared<platform::Window>();
    std::shared_ptr<ActivationViewController> screen = std::make_shared<ActivationViewController>();
};

TEST_F(Enrolment, ATakenCodeStoresTheAnswerAndPresentsTheMainScreen) {
    // Stays open over the whole enrolment, so the loop at the end can search the lines logged on
    // the way.
    platform::Console::Capture console;
    enrol("  CODE-1\n");
    ASSERT_NE(presented(), nullptr);
    EXPECT_EQ(presented(), screen->viewController1);
    EXPECT_NE(std::dynamic_pointer_cast<MainViewController>(presented()), nullptr);
    EXPECT_TRUE(platform::AlertView::shownAlerts().empty());

    const auto stored = platform::UserDefaults::standard().objectForKey(ActivationViewController::urlDictionaryKey);
    ASSERT_TRUE(stored.has_value());
    // Equality with the whole object also shows that nothing else, such as the token, is kept in
    // this dictionary.
    EXPECT_EQ(*stored, (json{{"baseUrl", backend.url(sim::Backend::baseApiPath)},
                             {"pasApiUrl", backend.url(sim::Backend::pasApiPath)},
                             {"collectorUrl", backend.url(sim::Backend::tripCollectorPath)},
                             {"j6CollectorUrl", backend.url(sim::Backend::recordPath)}}));
    EXPECT_EQ(platform::SecureStore::sharedInstance().string(ActivationViewController::tokenItem), enrolledToken);
    EXPECT_FALSE(platform::UserDefaults::standard().hasKey(ActivationViewController::tokenItem)) << "not in the user defaults";
    EXPECT_EQ(AddressSet::shared().baseUrl, backend.url(sim::Backend::baseApiPath));
    EXPECT_EQ(AddressSet::shared().app_token, enrolledToken);
    EXPECT_EQ(backend.counts(sim::Endpoint::enrolment).accepted, 1) << "the code went without its blanks";

    for (const auto& line : console.lines()) {
        EXPECT_EQ(line.find("CODE-1"), std::string::npos) << "the code is never logged: " << line;
        EXPECT_EQ(line.find(enrolledToken), std::string::npos) << "nor the token: " << line;
    }
}

TEST_F(Enrolment, AnInvalidCodeShowsItsAlertAndStoresNothing) {
    // A copy, not a reference: a reference to the shared set would change along with it and the
    // comparison would prove nothing.
    const AddressSet before = AddressSet::shared();
    enrol("NOT-A-CODE");
    const auto alerts = platform::AlertView::shownAlerts();
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0]->title(), "Error");
    // The blank at the end belongs to the expected text.
    EXPECT_EQ(alerts[0]->message(), "Invalid Activation code ");
    EXPECT_EQ(alerts[0]->cancelButtonTitle(), "OK");
    expectNothingStored(before);
}

TEST_F(Enrolment, AServerErrorShowsNothingAndStoresNothing) {
    backend.failWith(sim::Fault::error(500));
    const AddressSet before = AddressSet::shared();
    // This outcome shows neither a screen nor an alert, so the console line is the only sign that
    // the answer has been handled.
    enrol("CODE-1", "The enrolment answer carries no addresses");
    EXPECT_TRUE(platform::AlertView::shownAlerts().empty());
    expectNothingStored(before);
}

TEST_F(Enrolment, AFailedRequestShowsTheFailure) {
    backend.failWith(sim::Fault::refuse());
    const AddressSet before = AddressSet::shared();
    enrol("CODE-1");
    const auto alerts = platform::AlertView::shownAlerts();
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0]->title(), "Error");
    // Only the presence of a text is checked, as the wording depends on the failure.
    EXPECT_FALSE(alerts[0]->message().empty());
    expectNothingStored(before);
}

TEST_F(Enrolment, AnEmptyCodeSendsNothing) {
    screen->txtActivationCode = " \t\n ";
    // No loop run is needed: the alert is there as soon as the button call returns, and the count
    // below confirms that no request arrived.
    screen->btnActionActivate();
    const auto alerts = platform::AlertView::shownAlerts();
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0]->message(), "Activation code cannot be empty");
    EXPECT_EQ(backend.counts(sim::Endpoint::enrolment).received, 0);
}

TEST_F(Enrolment, ACodeIsSentAsOnePathSegment) {
    // The slash becomes %2F and the blank %20. A bare slash would split the code into two path
    // segments, and the server would read only a part of it.
    EXPECT_EQ(ActivationViewController::enrolmentUrl("a/b c"), backend.url("/activation/corvane-beta/a%2Fb%20c"));
    enrol("a/b c");
    EXPECT_NE(presented(), nullptr) << "the back end read the whole code";
}

TEST_F(Enrolment, AnswersWithAMissingOrUnusableAddressAreRefusedWhole) {
    struct Case {
        const char* what;
        json answer;
    };
    // A complete answer with usable addresses; each case below spoils exactly one member of a
    // copy, so a refusal can be put down to that member.
    const json good{{"cc_api_url", "https://api.example.test/gamify/api"},
                    {"pellicor_collector_url", "https://api.example.test/1.0/pellicor"},
                    {"j6_collector_url", "https://api.example.test/2.0/j6"},
                    {"pas_api_url", "https://api.example.test/api"},
                    {"app_token", enrolledToken}};
    auto without = [&](const char* member) {
        json answer = good;
        answer.erase(member);
        return answer;
    };
    auto with = [&](const char* member, json value) {
        json answer = good;
        answer[member] = std::move(value);
        return answer;
    };
    const Case cases[] = {
        {"no tag collector", without("j6_collector_url")},
        {"plain http to another host", with("pellicor_collector_url", "http://collector.example.test/1.0/pellicor")},
        {"a script address", with("pas_api_url", "javascript:alert(1)")},
        {"an address that is no text", with("cc_api_url", 5)},
    };
    sim::LoopbackServer server;
    // Replaces the back end's host set by the constructor, so the requests now reach the scripted
    // server.
    pointHostsAt(server.url(""));
    for (const auto& c : cases) {
        // One answer is queued for each enrolment, just before it is asked for.
        server.enqueue(sim::ScriptedResponse::with(200, c.answer.dump()));
        const AddressSet before = AddressSet::shared();
        enrol("CODE-1", "The enrolment answer was refused");
        // Three of the four addresses are good in each case, so this also shows that no part of a
        // refused answer is kept.
        expectNothingStored(before);
    }
    // The unspoiled answer goes through the same server, which shows that the refusals above were
    // not caused by the setup.
    server.enqueue(sim::ScriptedResponse::with(200, good.dump()));
    enrol("CODE-1");
    EXPECT_NE(presented(), nullptr) << "the same answer with https addresses is taken";
}

TEST_F(Enrolment, ARequestedCodeReachesTheWebUIAtTheNextInjection) {
    screen->requestActivationCode();
    EXPECT_EQ(platform::UserDefaults::standard().stringForKey("getActivationCode"), "true");
    auto webView = std::make_shared<platform::WebView>();
    // A new controller does the injection, so the request has to travel through the user defaults
    // and not through a member of the screen.
    ActivationViewController().setURL(webView);
    EXPECT_EQ(platform::LocalStorage::shared().getItem("requestedCode"), "true");
    // The flag is reset once handed over, so a later injection doesn't find the request still set.
    EXPECT_EQ(platform::UserDefaults::standard().stringForKey("getActivationCode"), "false");
}

}  // namespace
}  // namespace app
