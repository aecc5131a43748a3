#pragma once
#include <memory>
#include <string>

namespace telemetry {
class TripService;
}

namespace tethering {
class TetheringService;
}

namespace app {

class LocationShareModel;
class SettingsManager;
class TelemetryManager;
class TetheringManagerInterface;

// Where the application's life cycle meets the two recording paths. At each event it reads the
// stored profile afresh: no user id, nothing happens; a tag user gets the tag link and the
// tethering service's relaunch monitoring; a phone-only user the trip recorder and the trip
// service's. The stopped path is always the one that does not fit the profile. Main thread only.
class SDKManager {
public:
    // The first call makes, in this order, the background-location model, the settings store,
    // the trip-recording manager, the trip service and the tethering service (the tag-link
    // manager is reached as installed).
    static SDKManager& sharedInstance();
    static void resetForTests();

    std::shared_ptr<LocationShareModel> sharedModel;

    // At every launch: debug off, 100-metre relaunch accuracy in both services, day log off, and
    // the trip service's log files sent for diagnostics.
    void setupParameters();
    void didFinishLaunchingFromLocation();
    void didBecomeActive();
    void didEnterBackground();
    void willTerminate();
    void didViewDidLoad();
    void onUserInformationReceived();
    // Hands the stored settings to the trip service while no trip runs.
    void telemetryUpdateProfile();
    void telemetryTripStatus();
    // A debug notice, only while the settings' debug flag is on.
    void postUINotification(const std::string& msg);

private:
    SDKManager();

    static SettingsManager& settings();
    static TelemetryManager& telemetryManager();
    // The installed tag-link manager; none yet: the call reaches nobody.
    static std::shared_ptr<TetheringManagerInterface> tetheringManager();
    static telemetry::TripService& telemetryService();
    static tethering::TetheringService& tetheringService();

    bool userPresent() const;
    bool tagUser() const;
    void dayLog(const std::string& line);
    void debugInfo(const std::string& event);
};

}  // namespace app
