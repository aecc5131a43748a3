#pragma once
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "app/web/EventBridge.h"
#include "platform/webview/InvokedUrlCommand.h"
#include "platform/webview/Plugin.h"

namespace platform {
class WebView;
}

namespace app {

class EmailManager;

// The one native plug-in the web UI talks to. Its actions: "onNewIntent" opens the long-lived
// event channel, on which every native event then travels as a result that keeps the callback
// open. Native code reports through reportEvent(); events reported before the web UI registers
// are dropped, not queued. An instance made without a web view is a placeholder that never
// receives a registration.
class WebIntent : public platform::Plugin, public EventBridge {
public:
    static constexpr const char* serviceName = "WebIntent";

    // A placeholder: no web view, no listener.
    WebIntent();
    // The form the shell uses.
    explicit WebIntent(std::shared_ptr<platform::WebView> webView);

    bool execute(const platform::InvokedUrlCommand& command) override;

    // The callback of the web UI's latest registration; any thread.
    std::optional<std::string> listenerCallbackId() const;
    // The composer of the latest e-mail action, held while it is on screen. Main thread.
    std::shared_ptr<EmailManager> mailOperation;

    // Answer the command with a text on the shell's background runner; the callback ends.
    void sendResult(const platform::InvokedUrlCommand& command, const std::string& responseString);
    void sendSyncResult(const platform::InvokedUrlCommand& command, const std::string& responseString);
    // Registers the listener, answers it (keeping it open) and becomes the managers' bridge.
    void onNewIntent(const platform::InvokedUrlCommand& command);
    // Carries out one of the web UI's thirty actions; never answers the call. A malformed
    // command, an unknown action or a missing or wrongly typed extra is refused with a log line.
    void sendBroadcast(const platform::InvokedUrlCommand& command);
    // Opens "tel:" followed by "phoneNumber": digits, "+", "*" and "#" only.
    void initiateCall(const nlohmann::json& extras);
    // Opens "URL" in the system's browser: http and https only.
    void openWebSafari(const nlohmann::json& extras);
    void sendEmailAction(const nlohmann::json& emailDictionary);
    // Any thread: to the registered listener, keeping it open; dropped without one.
    void reportEvent(const nlohmann::json& eventData) override;
    // Writes the four address overrides of {"baseUrl", "collectorUrl", "j6CollectorUrl",
    // "pasApiUrl"} into the web UI's local storage; nothing unless all four are there.
    void setUrl(const nlohmann::json& urls);
    void refreshWebview();

private:
    mutable std::mutex listenerMutex_;
    std::optional<std::string> listenerCallbackId_;
};

}  // namespace app
