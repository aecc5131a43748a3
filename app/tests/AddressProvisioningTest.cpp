/*
 * Checks which addresses, token, locale and build number the activation controller writes into the
 * web UI's local storage, and what it leaves in the user defaults and the shared address set. The
 * fixture loads a Corvane beta configuration and fixed locale and bundle values, then starts
 * capturing output lines. The tests run an injection against one web view and compare the whole
 * storage, so a surplus key fails as surely as a missing one. A last table test calls the address
 * and token methods directly.
 */
#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/web/ActivationViewController.h"
#include "app/web/AddressSet.h"
#include "app/web/HalvornAppTokenObjcBridge.h"
#include "app/web/HalvornUrlObjcBridge.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Configuration.h"
#include "platform/foundation/Locale.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/testing/TestEnvironment.h"
#include "platform/webview/JsonLineOutput.h"
#include "platform/webview/LocalStorage.h"
#include "platform/webview/LocalStorageScript.h"
#include "platform/webview/WebView.h"

namespace app {
namespace {

using nlohmann::json;

// Configured as the corvaneBeta token, expected in storage after a full injection, and searched
// for in the captured output lines.
constexpr const char* betaToken = "0a1b2c3d-0000-4000-8000-000000000010";

// A build whose back ends each have a host of their own, so every address shows where it leads.
class AddressProvisioning : public ::testing::Test {
protected:
    // The members are built before this body runs, so the configuration, locale and bundle values
    // are set with the test environment already in place. Client "Corvane" and stage "beta" are
    // what the expected addresses below follow from.
    AddressProvisioning() {
        json tokens = json::object();
        for (const char* name : {"quillet", "mirkaleProd", "mirkaleInt", "mirkaleBeta", "corvaneProd", "corvaneInt"})
            tokens[name] = "00000000-0000-4000-8000-000000000000";
        tokens["corvaneBeta"] = betaToken;
        platform::Configuration::loadJson(json{
            {"client", "Corvane"}, {"stage", "beta"}, {"crashReporterKey", "k"}, {"pushKey", "p"},
            {"hosts",
             {{"production", "https://prod.test"}, {"beta", "https://beta.test"}, {"integration", "https://int.test"},
              {"integrationCollector", "https://intcollector.test"}, {"debugCollectorOld", "https://olddebug.test"},
              {"sandboxAuthentication", "https://sandbox.test"}, {"support", "https://support.test"},
              {"helpDesk", "https://helpdesk.test"}}},
            {"urls", json::object()},
            {"appTokens", tokens},
        });
        // Two languages are offered, but only the first, "fr-FR", is expected in storage.
        platform::Locale::setPreferredLanguagesForTests(std::vector<std::string>{"fr-FR", "en"});
        // The two versions differ on purpose of the check: BUILD_NUMBER must be "2.4.117" from
        // CFBundleVersion, not the short "2.4".
        platform::Bundle::setInfoDictionaryForTests(json{{"CFBundleShortVersionString", "2.4"}, {"CFBundleVersion", "2.4.117"}});
        // Started before any injection, so capturedLines() covers every script a test causes.
        platform::JsonLineOutput::shared().startCapture();
    }

    // The items as a sorted map, which lets a test compare keys and values in one step regardless
    // of the order they were written in.
    static std::map<std::string, std::string> storage() { return platform::LocalStorage::shared().items(); }

    // Declared first, so it is constructed before the other members and destroyed after them.
    platform::TestEnvironment env;
    platform::UserDefaults& defaults = platform::UserDefaults::standard();
    std::shared_ptr<platform::WebView> webView = std::make_shared<platform::WebView>();
};

const std::map<std::string, std::string> fullInjection = {
    {"DEVICE_LOCALE_KEY", "fr-FR"},
    {"BUILD_NUMBER", "2.4.117"},
    {"BASE_URL_OVERRIDE", "https://beta.test/gamify/api"},
    {"COLLECTOR_URL_OVERRIDE", "https://beta.test/1.0/pellicor"},
    {"COLLECTOR_URL_J6_OVERRIDE", "https://beta.test/2.0/j6"},
    {"PAS_URL_OVERRIDE", "https://beta.test/api"},
    {"ZENDESK_API", "https://helpdesk.test/api/v2"},
    {"app-token", betaToken},
};

// Besides the storage, an injection records the activation flag and the debug-info address in the
// user defaults.
TEST_F(AddressProvisioning, AnInjectionWritesTheBuildsBetaAddressesLocaleAndBuildNumber) {
    ActivationViewController().setURL(webView);
    EXPECT_EQ(storage(), fullInjection);
    EXPECT_TRUE(defaults.boolForKey("IS_ACTIVATED"));
    EXPECT_EQ(defaults.stringForKey("debugInfoUrl"), "https://beta.test/1.0/debug");
}

// The request is the text "true" in the user defaults. The first call answers it, writes just four
// entries and sets the text to "false"; the second finds no request and writes the full set. Each
// call uses a new controller, so the step from one to the next must be carried by the defaults and
// not by the object.
TEST_F(AddressProvisioning, ARequestedCodeIsAnsweredOnceThenTheAddressesFollow) {
    defaults.setString("getActivationCode", "true");
    ActivationViewController().setURL(webView);
    EXPECT_EQ(storage(), (std::map<std::string, std::string>{{"DEVICE_LOCALE_KEY", "fr-FR"},
                                                            {"BUILD_NUMBER", "2.4.117"},
                                                            {"requestedCode", "true"},
                                                            {"ZENDESK_API", "https://helpdesk.test/api/v2"}}));
    EXPECT_FALSE(defaults.hasKey("IS_ACTIVATED")) << "left as it was";
    EXPECT_EQ(defaults.stringForKey("getActivationCode"), "false");
    const auto lines = platform::JsonLineOutput::shared().capturedLines();
    // Looks at the script itself, since the storage shows the text "true" whether the script
    // passed a boolean or a string.
    EXPECT_NE(std::find(lines.begin(), lines.end(), json{{"evaluate", "localStorage.setItem(\"requestedCode\", true);"}}), lines.end())
        << "a boolean literal, not a quoted text";

    ActivationViewController().setURL(webView);
    auto expected = fullInjection;
    expected["requestedCode"] = "true";  // the storage keeps what it was given before
    EXPECT_EQ(storage(), expected);
    EXPECT_TRUE(defaults.boolForKey("IS_ACTIVATED"));
}

// Values placed in the shared address set are overwritten by setURL before they are written out.
// Both ends are checked: the storage receives the beta address, and the set itself holds it
// afterwards.
TEST_F(AddressProvisioning, EnrolledAddressesLastOnlyUntilTheNextRefill) {
    auto& addresses = AddressSet::shared();
    addresses.baseUrl = "https://enrolled.test/api";
    addresses.app_token = "enrolled-token";
    ActivationViewController().setURL(webView);
    EXPECT_EQ(storage().at("BASE_URL_OVERRIDE"), "https://beta.test/gamify/api");
    EXPECT_EQ(storage().at("app-token"), betaToken);
    EXPECT_EQ(addresses.baseUrl, "https://beta.test/gamify/api");
}

// fsetOnceAgainUrl writes six entries: no locale, no build number, and the token under "app_token"
// with an underscore, where setURL uses "app-token". The web UI's storage would hold both keys if
// both variants ran.
TEST_F(AddressProvisioning, EachInjectionVariantHasItsOwnTokenKey) {
    ActivationViewController().fsetOnceAgainUrl(webView);
    EXPECT_EQ(storage(), (std::map<std::string, std::string>{{"BASE_URL_OVERRIDE", "https://beta.test/gamify/api"},
                                                            {"COLLECTOR_URL_OVERRIDE", "https://beta.test/1.0/pellicor"},
                                                            {"COLLECTOR_URL_J6_OVERRIDE", "https://beta.test/2.0/j6"},
                                                            {"PAS_URL_OVERRIDE", "https://beta.test/api"},
                                                            {"ZENDESK_API", "https://helpdesk.test/api/v2"},
                                                            {"app_token", betaToken}}));
    EXPECT_EQ(AddressSet::shared().zenDeskApi, "https://helpdesk.test/api/v2");
    EXPECT_TRUE(defaults.boolForKey("IS_ACTIVATED"));
}

// An empty language list and an absent info dictionary must leave their two keys out altogether,
// not store them as empty texts, while the other six entries still arrive.
TEST_F(AddressProvisioning, WithoutLanguagesOrBuildNumberTheOtherWritesGoOn) {
    platform::Locale::setPreferredLanguagesForTests(std::vector<std::string>{});
    platform::Bundle::setInfoDictionaryForTests(std::nullopt);
    ActivationViewController().setURL(webView);
    auto expected = fullInjection;
    expected.erase("DEVICE_LOCALE_KEY");
    expected.erase("BUILD_NUMBER");
    EXPECT_EQ(storage(), expected);
}

TEST_F(AddressProvisioning, ValuesWithQuotesOrBreaksArriveUnchangedAndRunNoScript) {
    // The quote and parenthesis would end the string and the call if pasted in raw. The line feed
    // and U+2028, the last three bytes, are line breaks to JavaScript, so they need escaping too.
    platform::Locale::setPreferredLanguagesForTests(std::vector<std::string>{"fr\"); localStorage.clear(); (\"\n\xE2\x80\xA8"});
    ActivationViewController().setURL(webView);
    EXPECT_EQ(storage().at("DEVICE_LOCALE_KEY"), "fr\"); localStorage.clear(); (\"\n\xE2\x80\xA8");
    // The embedded clear() would have removed entries written earlier, so the full count of eight
    // shows it was treated as text.
    EXPECT_EQ(storage().size(), fullInjection.size()) << "every write still landed, nothing was cleared";
    // Each captured line must carry an "evaluate" script that the storage-script parser accepts,
    // which a value breaking out of its string literal would prevent.
    for (const auto& line : platform::JsonLineOutput::shared().capturedLines())
        EXPECT_TRUE(platform::LocalStorageScript::parse(line["evaluate"].get<std::string>()).has_value()) << line.dump();
}

// Runs both variants because each writes the token under its own key. The search covers the whole
// dumped line, so the token may not turn up in any field.
TEST_F(AddressProvisioning, TheTokenNeverLeavesInAnOutputLine) {
    ActivationViewController().setURL(webView);
    ActivationViewController().fsetOnceAgainUrl(webView);
    const auto lines = platform::JsonLineOutput::shared().capturedLines();
    // Without this the loop below would pass on an empty capture and prove nothing.
    ASSERT_FALSE(lines.empty());
    for (const auto& line : lines) EXPECT_EQ(line.dump().find(betaToken), std::string::npos) << line.dump();
}

// The methods are static and take no arguments, so plain function pointers can stand in a table.
// The rows pin the host as well as the version in the path: Corvane's tag collector is "/2.0/j6"
// on the beta host but "/1.0/j6" on the integration host, and Strandel's integration collector has
// a different host again.
TEST_F(AddressProvisioning, TableMethodsNameTheirBackEnds) {
    struct Case {
        const char* what;
        std::string (*method)();
        const char* url;
    };
    const Case cases[] = {
        {"Corvane enrolment", &HalvornUrlObjcBridge::activationCorvane, "https://beta.test/activation/corvane-beta"},
        {"Strandel enrolment shares Mirkale's", &HalvornUrlObjcBridge::activationStrandel,
         "https://sandbox.test/1.0/authentication/activation"},
        {"Corvane beta tag collector", &HalvornUrlObjcBridge::j6CollectorCorvaneBeta, "https://beta.test/2.0/j6"},
        {"Corvane integration tag collector", &HalvornUrlObjcBridge::j6CollectorCorvaneInt, "https://int.test/1.0/j6"},
        {"production tag collector", &HalvornUrlObjcBridge::j6CollectorMirkaleCorvaneStrandelProd, "https://prod.test/1.0/j6"},
        {"Strandel integration tag collector", &HalvornUrlObjcBridge::j6CollectorStrandelInt, "https://intcollector.test/1.0/j6"},
        {"old beta debug info", &HalvornUrlObjcBridge::debugInfoBetaOld, "https://olddebug.test/1.0/debug"},
        {"help desk", &HalvornUrlObjcBridge::zendeskApi, "https://helpdesk.test/api/v2"},
        {"Corvane beta token", &HalvornAppTokenObjcBridge::corvaneBeta, betaToken},
    };
    // The left side is a std::string, so the comparison is by content and not by pointer; the
    // row's label tells which entry failed.
    for (const auto& c : cases) EXPECT_EQ(c.method(), c.url) << c.what;
}

}  // namespace
}  // namespace app
