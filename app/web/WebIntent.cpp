#include "app/web/WebIntent.h"

#include <nlohmann/json.hpp>

#include "app/managers/DeviceConfigurationManager.h"
#include "app/managers/TelemetryManager.h"
#include "app/managers/TetheringManagerInterface.h"
#include "app/shell/EmailManager.h"
#include "app/web/TextForm.h"
#include "platform/application/Application.h"
#include "platform/application/Window.h"
#include "platform/foundation/Console.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/webview/LocalStorageScript.h"
#include "platform/webview/PluginResult.h"
#include "platform/webview/WebView.h"

namespace app {

namespace {

std::shared_ptr<platform::ConsoleLogger> webIntentLog() { return platform::Console::logger("App"); }

// A scheme (a letter, then letters, digits, "+", "-" or "."), a colon and something after it, all
// characters an address may carry.
bool formsUrl(const std::string& text) {
    const auto colon = text.find(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 >= text.size()) return false;
    for (size_t i = 0; i < colon; ++i) {
        const char c = text[i];
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        if (!(letter || (i > 0 && ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.')))) return false;
    }
    for (unsigned char c : text) {
        if (c <= 0x20 || c >= 0x7F) return false;
        if (std::string_view("\"<>\\^`{|}").find(static_cast<char>(c)) != std::string_view::npos) return false;
    }
    return true;
}

// The text form of `extras[key]`, or nothing when it is missing or not a plain value.
std::optional<std::string> extraText(const nlohmann::json& extras, const char* key) {
    if (!extras.is_object()) return std::nullopt;
    auto found = extras.find(key);
    if (found == extras.end()) return std::nullopt;
    return TextForm::of(*found);
}

platform::PluginResult okResult(nlohmann::json message, bool keepCallback) {
    auto result = platform::PluginResult::resultWithStatus(platform::PluginResult::Status::ok, std::move(message));
    result.keepCallback = keepCallback;
    return result;
}

}  // namespace

WebIntent::WebIntent() = default;

WebIntent::WebIntent(std::shared_ptr<platform::WebView> view) { webView = std::move(view); }

bool WebIntent::execute(const platform::InvokedUrlCommand& command) {
    if (command.methodName == "onNewIntent") {
        onNewIntent(command);
        return true;
    }
    return false;
}

std::optional<std::string> WebIntent::listenerCallbackId() const {
    std::lock_guard lock(listenerMutex_);
    return listenerCallbackId_;
}

void WebIntent::sendResult(const platform::InvokedUrlCommand& command, const std::string& responseString) {
    auto delegate = commandDelegate;
    if (!delegate) return;
    delegate->runInBackground([delegate, callbackId = command.callbackId, responseString] {
        delegate->sendPluginResult(okResult(responseString, false), callbackId);
    });
}

void WebIntent::sendSyncResult(const platform::InvokedUrlCommand& command, const std::string& responseString) {
    sendResult(command, responseString);
}

void WebIntent::onNewIntent(const platform::InvokedUrlCommand& command) {
    {
        std::lock_guard lock(listenerMutex_);
        // A command always carries its callback id; an empty one stands for none.
        listenerCallbackId_ = command.callbackId.empty() ? std::nullopt : std::optional<std::string>(command.callbackId);
    }
    if (commandDelegate) commandDelegate->sendPluginResult(okResult("", true), command.callbackId);

    // Only an instance that the shell holds can be the managers' bridge.
    auto self = std::static_pointer_cast<WebIntent>(weak_from_this().lock());
    if (!self) return;
    TelemetryManager::sharedInstance().setBridge(self);
    if (auto tethering = TetheringManagerInterface::shared()) tethering->setBridge(self);
    DeviceConfigurationManager::sharedInstance().setBridge(self);
}

void WebIntent::initiateCall(const nlohmann::json& extras) {
    auto number = extraText(extras, "phoneNumber");
    if (!number) {
        webIntentLog()->warn("{}", "The phone call was refused: no phone number");
        return;
    }
    const std::string url = "tel:" + *number;
    if (!formsUrl(url)) {
        webIntentLog()->warn("{}", "The phone call was refused: the number does not form an address");
        return;
    }
    platform::Application::sharedApplication().openURL(url);
}

void WebIntent::openWebSafari(const nlohmann::json& extras) {
    auto url = extraText(extras, "URL");
    if (!url || !formsUrl(*url)) {
        webIntentLog()->warn("{}", "The web page was refused: no address, or not a valid one");
        return;
    }
    platform::Application::sharedApplication().openURL(*url);
}

void WebIntent::sendEmailAction(const nlohmann::json& emailDictionary) {
    mailOperation = std::make_shared<EmailManager>();
    auto window = platform::Application::sharedApplication().keyWindow();
    mailOperation->viewVontroller = window ? window->rootViewController : nullptr;
    mailOperation->sendEmailAction(emailDictionary);
}

void WebIntent::reportEvent(const nlohmann::json& eventData) {
    auto listener = listenerCallbackId();
    if (!listener || !commandDelegate) return;
    commandDelegate->sendPluginResult(okResult(eventData, true), *listener);
}

void WebIntent::setUrl(const nlohmann::json& urls) {
    static const std::pair<const char*, const char*> overrides[] = {
        {"baseUrl", "BASE_URL_OVERRIDE"},
        {"collectorUrl", "COLLECTOR_URL_OVERRIDE"},
        {"j6CollectorUrl", "COLLECTOR_URL_J6_OVERRIDE"},
        {"pasApiUrl", "PAS_URL_OVERRIDE"},
    };
    std::vector<std::pair<const char*, std::string>> writes;
    for (const auto& [name, key] : overrides) {
        auto value = extraText(urls, name);
        if (!value) {
            webIntentLog()->warn("The address overrides were refused: \"{}\" is missing", name);
            return;
        }
        writes.emplace_back(key, *value);
    }
    if (!webView) {
        webIntentLog()->warn("{}", "The address overrides were refused: no web view");
        return;
    }
    for (const auto& [key, value] : writes) webView->evaluateJavaScript(platform::LocalStorageScript::setItem(key, value));
    platform::UserDefaults::standard().setBool("IS_ACTIVATED", true);
}

void WebIntent::refreshWebview() {
    if (webView) webView->reload();
}

}  // namespace app
