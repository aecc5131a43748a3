/*
 * Takes the web UI's commands and sends native events back to it. execute routes onNewIntent,
 * which keeps the caller's callback id as the one listener and makes this object the managers'
 * bridge, and sendBroadcast, which reads an action with its extras and passes it to the matching
 * manager, setting or phone function. Events travel the other way through reportEvent, which needs
 * the stored callback id, so onNewIntent has to come first. That id is shared state and is guarded
 * by listenerMutex_. Phone numbers and web pages to open are checked here before the system gets
 * them.
 */
#include "app/web/WebIntent.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>

#include "app/managers/DeviceConfigurationManager.h"
#include "app/managers/SettingsManager.h"
#include "app/managers/TelemetryManager.h"
#include "app/managers/TetheringManagerInterface.h"
#include "app/shell/EmailManager.h"
#include "app/web/BroadcastCommand.h"
#include "app/web/HalvornAppTokenObjcBridge.h"
#include "app/web/IonicManager.h"
#include "app/web/TextForm.h"
#include "platform/application/Application.h"
#include "platform/application/Window.h"
#include "platform/foundation/Console.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/webview/LocalStorageScript.h"
#include "platform/webview/PluginResult.h"
#include "platform/webview/WebView.h"
#include "tools/notification/Notifications.h"
#include "tools/transmission/HttpClient.h"

namespace app {

namespace {

std::shared_ptr<platform::ConsoleLogger> webIntentLog() { return platform::Console::logger("App"); }

// A scheme (a letter, then letters, digits, "+", "-" or "."), a colon and something after it, all
// characters an address may carry.
bool formsUrl(const std::string& text) {
    const auto colon = text.find(':');
    // Both sides of the first colon need at least one character: ":x" and "ab:" fail, "ab:x" goes
    // on.
    if (colon == std::string::npos || colon == 0 || colon + 1 >= text.size()) return false;
    for (size_t i = 0; i < colon; ++i) {
        const char c = text[i];
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        // Digits and signs count only after the first character, so "a1:x" passes and "1a:x" does
        // not.
        if (!(letter || (i > 0 && ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.')))) return false;
    }
    // Read as unsigned so that bytes outside ASCII are 0x80 and up and fail the upper bound.
    // Spaces and control characters fail the lower one; such characters have to arrive
    // percent-encoded.
    for (unsigned char c : text) {
        if (c <= 0x20 || c >= 0x7F) return false;
        if (std::string_view("\"<>\\^`{|}").find(static_cast<char>(c)) != std::string_view::npos) return false;
    }
    return true;
}

// The text form of `extras[key]`, or nothing when it is missing or not a plain value.
std::optional<std::string> extraText(const nlohmann::json& extras, const char* key) {
    // Callers may pass any JSON value: one that is not an object reads as having no keys.
    if (!extras.is_object()) return std::nullopt;
    auto found = extras.find(key);
    if (found == extras.end()) return std::nullopt;
    return TextForm::of(*found);
}

// A dialler number: digits, the keypad's "+", "*" and "#", and the separators people write
// between groups ("-", ".", "(", ")"); at least one key to dial. A space or anything else would
// end the address or start another.
bool dialsAsIs(const std::string& number) {
    // "+" is allowed but is not a key to dial, so "+" alone or an empty text is refused, while
    // "(+1)-2" passes.
    const auto key = [](char c) { return (c >= '0' && c <= '9') || c == '*' || c == '#'; };
    const auto allowed = [&](char c) { return key(c) || c == '+' || c == '-' || c == '.' || c == '(' || c == ')'; };
    return std::any_of(number.begin(), number.end(), key) && std::all_of(number.begin(), number.end(), allowed);
}

bool webScheme(const std::string& url) {
    const auto colon = url.find(':');
    if (colon == std::string::npos) return false;
    std::string scheme = url.substr(0, colon);
    // Lowered first because schemes ignore case, so "HTTPS" counts too. The unsigned char
    // parameter matters: std::tolower is undefined for negative values.
    std::transform(scheme.begin(), scheme.end(), scheme.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return scheme == "http" || scheme == "https";
}

// The build's application tokens, so that none reaches the extras line even under another key.
std::vector<std::string> applicationTokens() {
    // The list is written out by hand and names each method of HalvornAppTokenObjcBridge. A token
    // method added there must be added here too, or its value is not masked in the log.
    std::vector<std::string> tokens;
    for (auto token : {&HalvornAppTokenObjcBridge::quillet, &HalvornAppTokenObjcBridge::mirkaleProd, &HalvornAppTokenObjcBridge::mirkaleInt,
                       &HalvornAppTokenObjcBridge::mirkaleBeta, &HalvornAppTokenObjcBridge::corvaneProd, &HalvornAppTokenObjcBridge::corvaneInt,
                       &HalvornAppTokenObjcBridge::corvaneBeta}) {
        // Caught token by token, so one that is absent does not keep the others off the list.
        try {
            tokens.push_back(token());
        } catch (const std::exception&) {
            // A build without this token has nothing of it to mask.
        }
    }
    return tokens;
}

// Clamped to 10..100, the bounds of both the confidence and the auto-stop duration.
int64_t clampedPercent(int64_t value) { return value > 100 ? 100 : (value < 10 ? 10 : value); }

// With keepCallback true the web side's callback stays open for further results, which onNewIntent
// and reportEvent rely on; false makes the result the last one for that callback.
platform::PluginResult okResult(nlohmann::json message, bool keepCallback) {
    auto result = platform::PluginResult::resultWithStatus(platform::PluginResult::Status::ok, std::move(message));
    result.keepCallback = keepCallback;
    return result;
}

}  // namespace

// Without a web view refreshWebview does nothing and setUrl refuses. IonicManager builds its own
// bridge this way.
WebIntent::WebIntent() = default;

WebIntent::WebIntent(std::shared_ptr<platform::WebView> view) { webView = std::move(view); }

// The return value says only whether the method name is known. A broadcast that is malformed or
// rejected further on still returns true.
bool WebIntent::execute(const platform::InvokedUrlCommand& command) {
    if (command.methodName == "onNewIntent") {
        onNewIntent(command);
        return true;
    }
    if (command.methodName == "sendBroadcast") {
        sendBroadcast(command);
        return true;
    }
    return false;
}

std::optional<std::string> WebIntent::listenerCallbackId() const {
    // Returns a copy taken under the lock, so the caller can send a result without holding it.
    std::lock_guard lock(listenerMutex_);
    return listenerCallbackId_;
}

void WebIntent::sendResult(const platform::InvokedUrlCommand& command, const std::string& responseString) {
    auto delegate = commandDelegate;
    if (!delegate) return;
    // The task captures the delegate, the callback id and the text by value, and neither this
    // object nor the command, since both may be gone by the time it runs.
    delegate->runInBackground([delegate, callbackId = command.callbackId, responseString] {
        delegate->sendPluginResult(okResult(responseString, false), callbackId);
    });
}

void WebIntent::sendSyncResult(const platform::InvokedUrlCommand& command, const std::string& responseString) {
    // Takes the same background path as sendResult, so the caller does not wait for the delivery.
    sendResult(command, responseString);
}

void WebIntent::onNewIntent(const platform::InvokedUrlCommand& command) {
    {
        // The lock covers the assignment only and is released before anything is sent. There is
        // one listener: a later onNewIntent replaces the earlier id.
        std::lock_guard lock(listenerMutex_);
        // A command always carries its callback id; an empty one stands for none.
        listenerCallbackId_ = command.callbackId.empty() ? std::nullopt : std::optional<std::string>(command.callbackId);
    }
    // An empty answer that keeps the callback open, so that reportEvent can use the same id again
    // for each event.
    if (commandDelegate) commandDelegate->sendPluginResult(okResult("", true), command.callbackId);

    // Only an instance that the shell holds can be the managers' bridge.
    auto self = std::static_pointer_cast<WebIntent>(weak_from_this().lock());
    // weak_from_this gives nothing when no shared_ptr owns this object. The listener is already
    // stored by then, but no manager is given the bridge.
    if (!self) return;
    // IonicManager::onInitUserSettings also sends through this bridge, so the settings event can
    // reach the web UI only after this call.
    TelemetryManager::sharedInstance().setBridge(self);
    if (auto tethering = TetheringManagerInterface::shared()) tethering->setBridge(self);
    DeviceConfigurationManager::sharedInstance().setBridge(self);
}

void WebIntent::sendBroadcast(const platform::InvokedUrlCommand& command) {
    // The outcomes are tested in order, and only a command that passes all three tests reaches the
    // actions. No path answers the command's own callback; what the web UI learns comes as events.
    const auto read = BroadcastCommand::read(command.arguments);
    if (read.outcome == BroadcastCommand::Outcome::malformed) {
        webIntentLog()->warn("{}", read.reason);
        return;
    }
    // Logged before the unknown and rejected tests, so the extras of those commands show up in the
    // log too, with the build's tokens handed over for masking.
    webIntentLog()->info("{}", BroadcastCommand::extrasLine(read.extras, applicationTokens()));
    if (read.outcome == BroadcastCommand::Outcome::unknown) {
        webIntentLog()->info("{}", "Unknown Intent " + read.action);
        return;
    }
    if (read.outcome == BroadcastCommand::Outcome::rejected) {
        webIntentLog()->warn("{}", read.reason);
        return;
    }

    const std::string& action = read.action;
    const nlohmann::json& extras = read.extras;
    auto& settings = SettingsManager::sharedInstance();
    // Looked up only when an action needs it. Without a tethering manager PING_DEVICE and
    // START_DEVICE_SCAN do nothing.
    const auto tagLink = [] { return TetheringManagerInterface::shared(); };
    if (action == "PLATFORM_READY") {
        const std::string& baseURL = read.text("baseURL");
        webIntentLog()->info("{}", "your URL " + (baseURL.empty() ? baseURL : tools::HttpClient::loggableUrl(baseURL)));
        // An empty base address skips the whole step: nothing is stored, and the settings event is
        // not sent either.
        if (!baseURL.empty()) IonicManager::sharedInstance().onPlatformReady(extras);
    } else if (action == "SEND_USER_INFORMATION") {
        // Every system this runs on has the user-notification centre.
        tools::Notifications::sharedInstance().cancelAllNotifications();
        IonicManager::sharedInstance().onUserInformationReceived(extras);
    } else if (action == "START_TRIP") {
        TelemetryManager::sharedInstance().startTrip();
    } else if (action == "STOP_TRIP") {
        TelemetryManager::sharedInstance().stopTrip(settings.autoStart());
    } else if (action == "GET_TRIP_INFO") {
        TelemetryManager::sharedInstance().getTripInfo();
    } else if (action == "PING_DEVICE") {
        if (auto manager = tagLink()) manager->pingJ6();
    } else if (action == "START_DEVICE_SCAN") {
        if (auto manager = tagLink()) manager->startScan();
    } else if (action == "CLEAR_USER_INFORMATION") {
        IonicManager::sharedInstance().onUserLoggedOut(extras);
    } else if (action == "UPDATE_USE_WIFI_ONLY") {
        settings.setUseOnlyWifi(read.flag("useWifiOnly"));
    } else if (action == "UPDATE_AUTO_START") {
        // The switch and its accompanying text are stored in one call, so they cannot come from
        // two different messages.
        settings.setAutoStart(read.flag("autoStart"), read.text("autoStartValue"));
    } else if (action == "UPDATE_AUTO_START_CONFIDENCE") {
        // Out-of-range values are moved to the nearest bound and not refused: 5 becomes 10 and 250
        // becomes 100.
        settings.updateAutoStartConfidence(clampedPercent(read.integer("confidence")));
    } else if (action == "UPDATE_AUTO_STOP_DURATION") {
        // Stored as given after the clamp: the store keeps no unit of its own for it.
        settings.updateAutoStopDelay(clampedPercent(read.integer("duration")));
    } else if (action == "UPDATE_TRIP_NOTIFICATION") {
        // Left alone when the key is missing, unlike the other flags here, which are read without
        // asking first.
        if (read.has("tripNotification")) settings.setTripNotification(read.flag("tripNotification"));
    } else if (action == "UPDATE_CONTEST_NOTIFICATION") {
        settings.setContestNotification(read.flag("contestNotification"));
    } else if (action == "UPDATE_HAC_BEEP") {
        settings.setHardAcceleration(read.flag("HACBeep"));
    } else if (action == "UPDATE_HBR_BEEP") {
        settings.setHardBraking(read.flag("HBRBeep"));
    } else if (action == "LOCALE_KEY_CHANGED") {
        settings.setLocaleKeyChanged(read.text("key"));
    } else if (action == "UPDATE_ANNOMYMOUS_DRIVING") {
        // Action and key are matched letter for letter, so another spelling here would no longer
        // match messages that use this one.
        settings.setAnonymousDriving(read.flag("anomymousDrivng"));
    } else if (action == "UPDATE_TRIP_PROCESS_COMPLETE_NOTIFICATION") {
        // The first two flags are the same settings that UPDATE_HAC_BEEP and UPDATE_HBR_BEEP
        // write, so whichever message comes last decides.
        settings.setHardAcceleration(read.flag("hardAcceleration"));
        settings.setHardBraking(read.flag("hardBraking"));
        settings.setScore(read.flag("score"));
        settings.setExtremeSpeeding(read.flag("extremeSpeeding"));
    } else if (action == "OPEN_EMAIL_EVENT") {
        sendEmailAction(extras);
    } else if (action == "COMPOSE_PHONE_NUMBER_EVENT") {
        initiateCall(extras);
    } else if (action == "OPEN_WEBSITE_EVENT") {
        openWebSafari(extras);
    } else if (action == "GET_NOTIFICATION_DATA") {
        TelemetryManager::sharedInstance().sendLaunchMessage();
    } else if (action == "CLEAR_NOTIFICATION_DATA") {
        TelemetryManager::sharedInstance().clearLaunchMessage();
    } else if (action == "USER_POLICY_ID") {
        // Only the arrival of this action counts; no extra is read from it.
        TelemetryManager::sharedInstance().switchToTetheringModeOnChangingToClient();
    } else if (action == "SET_TELEMETRY_LOGS") {
        settings.setSetTelemetryLogs(read.flag("enableLogs"));
    } else if (action == "SET_TRANSPORT_TYPE") {
        TelemetryManager::sharedInstance().changeTripType(read.text("tripType"));
    } else if (action == "RELOAD_WEB_VIEW") {
        refreshWebview();
    } else if (action == "ACTION_J6_NOTIFICATION") {
        settings.setSetJ6Notification(read.flag("j6Notification"));
    } else if (action == "ACTION_OPEN_SETTINGS_LOCATION") {
        platform::Application::sharedApplication().openURL(platform::Application::openSettingsURLString);
    }
}

void WebIntent::initiateCall(const nlohmann::json& extras) {
    // A number sent as a JSON number works as well, because the text form turns 112 into "112".
    auto number = extraText(extras, "phoneNumber");
    if (!number) {
        webIntentLog()->warn("{}", "The phone call was refused: no phone number");
        return;
    }
    if (!dialsAsIs(*number)) {
        // The message gives the rule but not the number, which keeps the user's input out of this
        // log line.
        webIntentLog()->warn("{}", "The phone call was refused: a number has digits, \"+\", \"*\", \"#\", \"-\", \".\", \"(\" and \")\" only");
        return;
    }
    // The number is appended without escaping, which relies on dialsAsIs having refused spaces and
    // letters.
    platform::Application::sharedApplication().openURL("tel:" + *number);
}

void WebIntent::openWebSafari(const nlohmann::json& extras) {
    auto url = extraText(extras, "URL");
    // The form is tested before the scheme, so each refusal gets its own message: "mailto:x"
    // passes here and stops at the next test.
    if (!url || !formsUrl(*url)) {
        webIntentLog()->warn("{}", "The web page was refused: no address, or not a valid one");
        return;
    }
    if (!webScheme(*url)) {
        webIntentLog()->warn("{}", "The web page was refused: only http and https addresses are opened");
        return;
    }
    platform::Application::sharedApplication().openURL(*url);
}

void WebIntent::sendEmailAction(const nlohmann::json& emailDictionary) {
    // Held in a member so that the mail operation outlives this call. A new request replaces the
    // one before it.
    mailOperation = std::make_shared<EmailManager>();
    auto window = platform::Application::sharedApplication().keyWindow();
    // With no key window there is no controller to present from, and the mail operation is given
    // null.
    mailOperation->viewVontroller = window ? window->rootViewController : nullptr;
    mailOperation->sendEmailAction(emailDictionary);
}

void WebIntent::reportEvent(const nlohmann::json& eventData) {
    auto listener = listenerCallbackId();
    // Without a listener or a delegate the event is dropped, not kept for later.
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
    // Collected first and written only when all four are there, so a missing address cannot leave
    // the page with a mix of old and new ones. An empty text counts as present.
    std::vector<std::pair<const char*, std::string>> writes;
    for (const auto& [name, key] : overrides) {
        auto value = extraText(urls, name);
        if (!value) {
            webIntentLog()->warn("The address overrides were refused: \"{}\" is missing", name);
            return;
        }
        writes.emplace_back(key, *value);
    }
    // Tested before the first write, because the overrides live in the page's local storage and
    // can be set only through a web view.
    if (!webView) {
        webIntentLog()->warn("{}", "The address overrides were refused: no web view");
        return;
    }
    for (const auto& [key, value] : writes) webView->evaluateJavaScript(platform::LocalStorageScript::setItem(key, value));
    // Set last, once all four scripts have been handed to the web view; a refused call returns
    // earlier and leaves the flag as it was.
    platform::UserDefaults::standard().setBool("IS_ACTIVATED", true);
}

void WebIntent::refreshWebview() {
    if (webView) webView->reload();
}

}  // namespace app
