#pragma once
#include <memory>

#include <nlohmann/json_fwd.hpp>

namespace app {

class DeviceConfigurationManager;
class SettingsManager;
class WebIntent;

// The three moments of the web UI's life that concern the native side: ready (it hands over the
// back-end addresses it was configured with and gets the settings back as one event), the user
// information after a login, and the logout. What arrives goes into the settings store; the
// coordinator then starts the manager that fits the profile. Main thread only.
class IonicManager {
public:
    static IonicManager& sharedInstance();
    static void resetForTests();

    // A plug-in without a web view: never registered, so nothing reported through it arrives.
    std::shared_ptr<WebIntent> bridge;
    // A configuration reporter of its own, reporting through a bridge that never connects.
    std::shared_ptr<DeviceConfigurationManager> deviceConfigurationManager;

    // Stores "baseURL", "collectorURL", "collectorURLJ6" and "enable_end_trip_notification". A
    // non-empty address the HTTP client would not use (not https, nor http to loopback) is
    // refused and the stored one kept.
    void onPlatformReady(const nlohmann::json& extras);
    // "INIT_USER_SETTINGS" through the trip-recording manager's bridge; dropped without one.
    void onInitUserSettings();
    void onUserInformationReceived(const nlohmann::json& extras);
    // Clears the user, the token and the tags; every other setting stays.
    void onUserLoggedOut(const nlohmann::json& extra);

    // The settings event's extras, read now.
    static nlohmann::json userSettings();

private:
    IonicManager();
    static SettingsManager& settings();
};

}  // namespace app
