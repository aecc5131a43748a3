#pragma once
#include <memory>

#include "app/web/EventBridge.h"

namespace platform {
struct Notification;
}

namespace app {

// Tells the web UI of each change of the phone's configuration that the trip recorder reports
// (Wi-Fi, cellular data, GPS, Bluetooth, airplane mode): one event per change, carrying the
// state the recorder holds when the event is built. Its bridge starts as an unconnected plug-in,
// so changes before the web UI opens its channel reach nobody.
class DeviceConfigurationManager : public BridgedManager {
public:
    // The shared instance; the web UI's first registration makes it.
    static DeviceConfigurationManager& sharedInstance();
    static void resetForTests();
    // A further instance, subscribed as well, reporting through a bridge of its own.
    static std::shared_ptr<DeviceConfigurationManager> make();
    ~DeviceConfigurationManager() override;

    void onDeviceConfigurationChanged(const platform::Notification& notification);
    void wifiStateChangeEvent();
    void cellularStateChangeEvent();
    void gpsStateChangeEvent();
    void bluetoothStateChangeEvent();
    void airplaneModeChaneEvent();

private:
    DeviceConfigurationManager();
};

}  // namespace app
