#pragma once
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/managers/TetheringManagerInterface.h"

namespace platform {
struct Notification;
}

namespace app {

// The application's driver of the tag link for users whose profile lists a tag: hands the
// settings to the tethering facade and starts it, passes on the web UI's scan and ping, stops
// the facade and ends its session at logout, and turns the tag link's notifications into web-UI
// events, user notices, the access request to a newly connected tag and the time of the last
// completed log download. Commands come on the main thread; a notification is handled on the
// thread that posts it.
class TetheringManager : public TetheringManagerInterface, public std::enable_shared_from_this<TetheringManager> {
public:
    // User-defaults key of the time of the last completed log download.
    static constexpr const char* LOG_DATA_COMPLETE_TIME = "logdata_complete_time";

    // The process's manager, made (and installed for the web plug-in) on first use.
    static std::shared_ptr<TetheringManager> sharedInstance();
    static void resetForTests();
    ~TetheringManager() override;
    TetheringManager(const TetheringManager&) = delete;
    TetheringManager& operator=(const TetheringManager&) = delete;

    // Every name it observes, in the order of subscription.
    static const std::vector<std::string>& observedNotifications();

    // The tag identity carried by the last observed notification that had one.
    std::string uuid() const;
    // True once the first start() handed the settings over and subscribed.
    bool isInitialize() const;

    // Hands the settings to the facade (every time: a logout clears the facade's user id), the
    // first time also subscribes, then migrates, hands the tag list over, starts Bluetooth and
    // the network monitoring. Failures are console lines only.
    void start() override;
    // One scan phase unless the facade is already scanning or connecting.
    void startScan() override;
    void stop() override;
    void initTetheringParams();
    void addObservers();
    void observeNotification(const platform::Notification& notification);
    // Reports {"Action": action, "extras": ...} on the bridge: an empty list without an identity,
    // else "UID" with "progress" and "data" when they are not empty.
    void sendIntent(const std::string& action, const std::string& uuid, const std::string& progress = "",
                    const std::string& json = "");
    // The web UI's ping: a scan phase, as startScan().
    void pingJ6() override;
    void onLogout() override;
    // A notice for the user when `isDebugOnly` or debug mode is on.
    void postUINotification(const std::string& msg, bool isDebugOnly = false);

private:
    TetheringManager() = default;

    mutable std::mutex stateMutex_;
    std::string uuid_;
    bool isInitialize_ = false;
};

}  // namespace app
