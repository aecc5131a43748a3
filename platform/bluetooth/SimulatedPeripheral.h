#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/bluetooth/AdvertisementData.h"
#include "platform/bluetooth/BluetoothUUID.h"

namespace platform {

class Peripheral;

// The far side of a Bluetooth link: a device in memory that advertises, accepts one central at
// a time, exposes services, takes writes and sends notifications. Tests and sim/ derive from it
// and answer in the virtual hooks, which run on the main loop. Bring it in range with
// InMemoryTransport::add.
class SimulatedPeripheral : public std::enable_shared_from_this<SimulatedPeripheral> {
public:
    struct Characteristic {
        BluetoothUUID uuid;
        unsigned properties;  // GattCharacteristic::Property bits
    };
    struct Service {
        BluetoothUUID uuid;
        std::vector<Characteristic> characteristics;
        bool primary = true;
    };
    // How it answers a connection attempt: accept it, refuse it (the attempt fails), or stay
    // silent (the attempt stays pending).
    enum class ConnectionAnswer { accept, refuse, ignore };

    // `identifier` nothing: a fresh one per peripheral made in this process.
    SimulatedPeripheral(std::optional<std::string> name, std::vector<Service> services,
                        std::optional<BluetoothUUID> identifier = std::nullopt);
    // A device that goes away drops its link.
    virtual ~SimulatedPeripheral();
    SimulatedPeripheral(const SimulatedPeripheral&) = delete;
    SimulatedPeripheral& operator=(const SimulatedPeripheral&) = delete;

    const BluetoothUUID& identifier() const { return identifier_; }
    const std::optional<std::string>& name() const { return name_; }
    const std::vector<Service>& services() const { return services_; }
    // Its name and the services it advertises (every primary service unless set).
    AdvertisementData advertisementData() const;
    void setAdvertisedServices(std::vector<BluetoothUUID> uuids) { advertised_ = std::move(uuids); }
    int rssi() const { return rssi_; }
    void setRSSI(int rssi) { rssi_ = rssi; }
    ConnectionAnswer connectionAnswer() const { return answer_; }
    // Accepting again lets a pending attempt complete.
    void setConnectionAnswer(ConnectionAnswer answer);

    bool isConnected() const;
    bool isSubscribed(const BluetoothUUID& characteristic) const;
    // Sends one notification to the connected central, which receives it on a later turn.
    // False, and nothing sent, when no central is subscribed to it or the value is longer than
    // one write may be.
    bool notify(const BluetoothUUID& characteristic, const std::vector<uint8_t>& value);
    // Drops the link from this side: the central hears of a lost connection.
    void disconnect();

protected:
    virtual void didConnect() {}
    virtual void didDisconnect() {}
    virtual void didSubscribe(const BluetoothUUID& characteristic, bool enabled) {
        (void)characteristic, (void)enabled;
    }
    // One write of the central, whole.
    virtual void didReceiveWrite(const BluetoothUUID& characteristic, const std::vector<uint8_t>& value) {
        (void)characteristic, (void)value;
    }

private:
    friend class Peripheral;
    friend class CentralManager;

    const Characteristic* find(const BluetoothUUID& uuid) const;

    std::optional<std::string> name_;
    std::vector<Service> services_;
    BluetoothUUID identifier_;
    std::optional<std::vector<BluetoothUUID>> advertised_;
    int rssi_ = -60;
    ConnectionAnswer answer_ = ConnectionAnswer::accept;
    std::weak_ptr<Peripheral> central_;
    std::set<BluetoothUUID> subscriptions_;
};

}  // namespace platform
