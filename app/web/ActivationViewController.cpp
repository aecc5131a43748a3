/*
 * Turns an enrolment code into stored back-end addresses and a token, and writes the current
 * addresses into the web UI's local storage. btnActionActivate sends the code; processAnswer
 * checks the answer and, if it passes, replaces the shared AddressSet, stores it and goes on to
 * navigateToLogin. setURL and fsetOnceAgainUrl first call urlsForTargets, which overwrites that
 * same AddressSet with the build's values, and then inject what it holds. The text under
 * "getActivationCode" in the user defaults carries a request from requestActivationCode to the
 * next setURL.
 */
#include "app/web/ActivationViewController.h"

#include <map>
#include <string_view>

#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include "app/shell/MainViewController.h"
#include "app/web/AddressSet.h"
#include "app/web/HalvornAppTokenObjcBridge.h"
#include "app/web/HalvornUrlObjcBridge.h"
#include "platform/application/AlertView.h"
#include "platform/application/Application.h"
#include "platform/application/Window.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Console.h"
#include "platform/foundation/Locale.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/security/SecureStore.h"
#include "platform/webview/LocalStorageScript.h"
#include "platform/webview/WebView.h"
#include "tools/transmission/HttpClient.h"
#include "tools/transmission/JsonAnswer.h"

namespace app {

namespace {

std::shared_ptr<platform::ConsoleLogger> activationLog() { return platform::Console::logger("App"); }

// One local-storage write; the script's result is not used. The root controller repeats the same
// few values ten times a second while the page loads: each script is built once per value and
// handed to the web view as built (main thread only).
void writeItem(const std::shared_ptr<platform::WebView>& webView, const char* key, const std::string& value) {
    // A null web view makes this a no-op, so callers pass theirs on untested.
    if (!webView) return;
    struct Held {
        std::string value;
        platform::LocalStorageScript::Built script;
    };
    static std::map<std::string, Held, std::less<>> built;
    auto held = built.find(std::string_view(key));
    // A changed value replaces the entry of its key, so the map holds one script per key and does
    // not grow with the number of values seen.
    if (held == built.end() || held->second.value != value)
        held = built.insert_or_assign(key, Held{value, platform::LocalStorageScript::build(key, value)}).first;
    webView->evaluateJavaScript(held->second.script);
}

void showEnrolmentAlert(const std::string& message) {
    platform::AlertView::make("Error", message, {}, std::string("OK"))->show();
}

std::string trimmed(const std::string& text) {
    const char* blank = " \t\n\r\v\f";
    const auto first = text.find_first_not_of(blank);
    // Text of blanks alone becomes empty, which btnActionActivate treats as no code. Without this
    // return, substr would throw on npos.
    if (first == std::string::npos) return "";
    // For " AB1 " the first kept position is 1 and the last is 3, so the length is 3 - 1 + 1 = 3.
    return text.substr(first, text.find_last_not_of(blank) - first + 1);
}

// The answer's members that become the address set, with the name each has there.
struct AnswerAddress {
    const char* member;
    // A pointer to member, so that the loop in processAnswer can assign each address with one
    // statement.
    std::string AddressSet::*field;
};
// The order is also the order of checking: a refusal logs the first member here that fails.
const AnswerAddress answerAddresses[] = {
    {"cc_api_url", &AddressSet::baseUrl},
    {"pellicor_collector_url", &AddressSet::collectorUrl},
    {"j6_collector_url", &AddressSet::j6CollectorUrl},
    {"pas_api_url", &AddressSet::pasApiUrl},
};

void writeAddresses(const std::shared_ptr<platform::WebView>& webView) {
    const auto& addresses = AddressSet::shared();
    writeItem(webView, "BASE_URL_OVERRIDE", addresses.baseUrl);
    writeItem(webView, "COLLECTOR_URL_OVERRIDE", addresses.collectorUrl);
    writeItem(webView, "COLLECTOR_URL_J6_OVERRIDE", addresses.j6CollectorUrl);
    writeItem(webView, "PAS_URL_OVERRIDE", addresses.pasApiUrl);
}

}  // namespace

void ActivationViewController::urlsForTargets() {
    auto& addresses = AddressSet::shared();
    // Emptied before the first lookup: if one of the lookups below throws, the fields not yet
    // reached stay empty instead of keeping earlier values. zenDeskApi is not touched here.
    addresses.baseUrl.clear();
    addresses.collectorUrl.clear();
    addresses.j6CollectorUrl.clear();
    addresses.pasApiUrl.clear();
    addresses.app_token.clear();
    addresses.baseUrl = HalvornUrlObjcBridge::baseQuilletMirkaleCorvaneBeta();
    addresses.collectorUrl = HalvornUrlObjcBridge::collectorQuilletMirkaleCorvaneStrandelBeta();
    addresses.j6CollectorUrl = HalvornUrlObjcBridge::j6CollectorCorvaneBeta();
    addresses.pasApiUrl = HalvornUrlObjcBridge::pasApiQuilletMirkaleCorvaneBeta();
    addresses.app_token = HalvornAppTokenObjcBridge::corvaneBeta();
    platform::UserDefaults::standard().setString("debugInfoUrl", HalvornUrlObjcBridge::debugInfoBeta());
}

void ActivationViewController::setURL(const std::shared_ptr<platform::WebView>& webView) {
    // Must come first: writeAddresses and the token write below read the shared set.
    urlsForTargets();
    const auto languages = platform::Locale::preferredLanguages();
    if (!languages.empty()) writeItem(webView, "DEVICE_LOCALE_KEY", languages.front());
    const auto info = platform::Bundle::infoDictionary();
    // The type is tested before get, which throws on a value that is not a string.
    if (info && info->is_object() && info->contains("CFBundleVersion") && (*info)["CFBundleVersion"].is_string())
        writeItem(webView, "BUILD_NUMBER", (*info)["CFBundleVersion"].get<std::string>());
    else
        activationLog()->warn("{}", "The build number is not known: not written");

    auto& defaults = platform::UserDefaults::standard();
    // The flag is the text "true", not a Boolean, as requestActivationCode stores it. This branch
    // returns early, so such a call writes neither addresses nor token and leaves IS_ACTIVATED
    // alone.
    if (defaults.stringForKey("getActivationCode") == "true") {
        // writeItem takes only strings; this item is a Boolean, so the call bypasses it and needs
        // its own null test.
        if (webView) webView->evaluateJavaScript(platform::LocalStorageScript::setItemBoolean("requestedCode", true));
        writeItem(webView, "ZENDESK_API", HalvornUrlObjcBridge::zendeskApi());
        // Ends the request, so that the next call takes the address branch.
        defaults.setString("getActivationCode", "false");
        return;
    }
    writeAddresses(webView);
    writeItem(webView, "ZENDESK_API", HalvornUrlObjcBridge::zendeskApi());
    writeItem(webView, "app-token", AddressSet::shared().app_token);
    defaults.setBool("IS_ACTIVATED", true);
}

void ActivationViewController::fsetOnceAgainUrl(const std::shared_ptr<platform::WebView>& webView) {
    activationLog()->info("{}", "setOnceAgainUrl");
    urlsForTargets();
    writeAddresses(webView);
    auto& addresses = AddressSet::shared();
    // Here the help-desk address is also kept in the shared set, whereas setURL only writes it to
    // the web view.
    addresses.zenDeskApi = HalvornUrlObjcBridge::zendeskApi();
    writeItem(webView, "ZENDESK_API", addresses.zenDeskApi);
    writeItem(webView, "app_token", addresses.app_token);
    platform::UserDefaults::standard().setBool("IS_ACTIVATED", true);
}

}  // namespace app

namespace app {

void ActivationViewController::viewDidLoad() {
    activationLog()->info("{}", "ViewdidLoad");
    try {
        urlsForTargets();
    } catch (const std::exception& error) {
        activationLog()->warn("The back-end addresses are not known: {}", error.what());
    }
}

bool ActivationViewController::textFieldShouldReturn() { return true; }

void ActivationViewController::requestActivationCode() {
    platform::UserDefaults::standard().setString("getActivationCode", "true");
}

std::string ActivationViewController::enrolmentUrl(const std::string& code) {
    std::string segment;
    // Bytes are taken as unsigned so that those above 0x7F format as two hex digits: "é" in UTF-8
    // gives "%C3%A9". A slash becomes "%2F" and cannot start another path segment.
    for (unsigned char c : code) {
        const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                                c == '.' || c == '_' || c == '~';
        if (unreserved)
            segment += static_cast<char>(c);
        else
            segment += fmt::format("%{:02X}", c);
    }
    return HalvornUrlObjcBridge::activationCorvane() + "/" + segment;
}

void ActivationViewController::btnActionActivate() {
    textFieldShouldReturn();
    const std::string code = trimmed(txtActivationCode);
    if (code.empty()) {
        showEnrolmentAlert("Activation code cannot be empty");
        return;
    }
    std::string url;
    // A failed address lookup ends in an alert, and no request is sent.
    try {
        url = enrolmentUrl(code);
    } catch (const std::exception& error) {
        activationLog()->warn("The enrolment address is not known: {}", error.what());
        showEnrolmentAlert("The enrolment address is not known.");
        return;
    }
    // The callback holds only a weak pointer, so a pending request does not keep the screen alive.
    std::weak_ptr<ActivationViewController> weak = std::static_pointer_cast<ActivationViewController>(weak_from_this().lock());
    tools::HttpClient::send(tools::HttpRequest::make("GET", url), [weak](const tools::HttpResponse& response) {
        if (auto self = weak.lock()) self->processAnswer(response);
    });
}

void ActivationViewController::processAnswer(const tools::HttpResponse& response) {
    if (!response.received) {
        activationLog()->info("{}", response.error);
        activationLog()->info("localizedDescription{}", response.error);
        showEnrolmentAlert(response.error);
        return;
    }
    // An absent body is read as empty text.
    auto parsed = tools::JsonAnswer::read(response.body.value_or(""));
    if (!parsed.value || !parsed.value->is_object()) {
        activationLog()->info("The enrolment answer is not a JSON object ({}): nothing stored", tools::JsonAnswer::sizeText(response.body));
        return;
    }
    const nlohmann::json& answer = *parsed.value;
    // An answer is never written out whole: its members' names, status and size say enough.
    std::string members;
    // An answer with the members "a" and "b" gives "a, b"; no value is copied.
    for (auto it = answer.begin(); it != answer.end(); ++it) members += (members.empty() ? "" : ", ") + it.key();
    activationLog()->info("jsonObject is {{{}}}, status {}, {}", members, response.statusCode, tools::JsonAnswer::sizeText(response.body));

    // The presence of this member, not the HTTP status, decides whether the answer is read as a
    // set of addresses.
    if (!answer.contains("cc_api_url")) {
        const auto code = answer.find("api_error_code");
        // Comparing as a double accepts both 404 and 404.0. The text "404" is no number and is
        // only logged.
        if (code != answer.end() && code->is_number() && code->get<double>() == 404.0)
            showEnrolmentAlert("Invalid Activation code ");
        else
            activationLog()->info("{}", "The enrolment answer carries no addresses: nothing stored");
        return;
    }
    // All four addresses, each one the HTTP client would use, or nothing of the answer is kept.
    AddressSet taken = AddressSet::shared();
    // Each pass changes the working copy alone, so a refusal at the third address leaves the
    // shared set as it was.
    for (const auto& [member, field] : answerAddresses) {
        const auto found = answer.find(member);
        if (found == answer.end() || !found->is_string()) {
            activationLog()->warn("The enrolment answer was refused: \"{}\" is missing or not a text; nothing stored", member);
            return;
        }
        std::string why;
        if (!tools::HttpClient::isPermitted(found->get<std::string>(), &why)) {
            activationLog()->warn("The enrolment answer was refused: \"{}\" {}; nothing stored", member, why);
            return;
        }
        taken.*field = found->get<std::string>();
    }
    const auto token = answer.find(tokenItem);
    // The token is optional: without a text here, the copy keeps the token already in the shared
    // set and the secure store is not written.
    const bool tokenGiven = token != answer.end() && token->is_string();
    if (tokenGiven) taken.app_token = token->get<std::string>();
    // One assignment after the last check. It must precede getUrlDictionary, which reads the
    // shared set.
    AddressSet::shared() = taken;

    platform::UserDefaults::standard().setObject(urlDictionaryKey, getUrlDictionary());
    if (tokenGiven) {
        // A returned error is only logged; the enrolment still goes on to the main screen with the
        // token in memory.
        if (auto error = platform::SecureStore::sharedInstance().setString(tokenItem, taken.app_token))
            activationLog()->warn("The application token could not be kept: {}", *error);
    }
    navigateToLogin();
}

// The token is left out, since this dictionary goes to the user defaults while the token goes to
// the secure store.
nlohmann::json ActivationViewController::getUrlDictionary() {
    const auto& addresses = AddressSet::shared();
    return nlohmann::json{{"baseUrl", addresses.baseUrl},
                          {"pasApiUrl", addresses.pasApiUrl},
                          {"collectorUrl", addresses.collectorUrl},
                          {"j6CollectorUrl", addresses.j6CollectorUrl}};
}

void ActivationViewController::navigateToLogin() {
    // Each call makes a new controller, and the member is set even when there is no window to
    // present it.
    viewController1 = std::make_shared<MainViewController>();
    auto window = platform::Application::sharedApplication().keyWindow();
    if (!window || !window->rootViewController) {
        activationLog()->warn("{}", "The main screen cannot be shown: no window");
        return;
    }
    window->rootViewController->present(viewController1, true);
}

}  // namespace app
