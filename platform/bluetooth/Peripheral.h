#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/bluetooth/BluetoothError.h"
#include "platform/bluetooth/BluetoothUUID.h"
#include "platform/bluetooth/CentralManager.h"
#include "platform/bluetooth/GattCharacteristic.h"
#include "platform/bluetooth/GattService.h"

namespace platform {

class Peripheral;
class SimulatedPeripheral;

enum class PeripheralState { disconnected = 0, connecting = 1, connected = 2, disconnecting = 3 };

// Receives a peripheral's reports, on its central manager's queue, one at a time.
class PeripheralDelegate {
public:
    virtual ~PeripheralDelegate() = default;
    virtual void peripheralDidDiscoverServices(const std::shared_ptr<Peripheral>& peripheral,
                                               const std::optional<BluetoothError>& error) {
        (void)peripheral, (void)error;
    }
    virtual void peripheralDidDiscoverCharacteristicsFor(const std::shared_ptr<Peripheral>& peripheral,
                                                         const std::shared_ptr<GattService>& service,
                                                         const std::optional<BluetoothError>& error) {
        (void)peripheral, (void)service, (void)error;
    }
    virtual void peripheralDidUpdateNotificationStateFor(const std::shared_ptr<Peripheral>& peripheral,
                                                         const std::shared_ptr<GattCharacteristic>& characteristic,
                                                         const std::optional<BluetoothError>& error) {
        (void)peripheral, (void)characteristic, (void)error;
    }
    virtual void peripheralDidUpdateValueFor(const std::shared_ptr<Peripheral>& peripheral,
                                             const std::shared_ptr<GattCharacteristic>& characteristic,
                                             const std::optional<BluetoothError>& error) {
        (void)peripheral, (void)characteristic, (void)error;
    }
    virtual void peripheralDidWriteValueFor(const std::shared_ptr<Peripheral>& peripheral,
                                            const std::shared_ptr<GattCharacteristic>& characteristic,
                                            const std::optional<BluetoothError>& error) {
        (void)peripheral, (void)characteristic, (void)error;
    }
};

// A remote device as one central manager sees it. Made by the manager when it first meets the
// device; the same object stands for the device for the manager's life. Its delegate is held
// weakly and looked up when a report is delivered: a delegate dropped or replaced meanwhile is
// not called. Every request is answered on a later turn of the manager's queue.
class Peripheral : public std::enable_shared_from_this<Peripheral> {
public:
    enum class WriteType { withResponse, withoutResponse };
    // The longest value one write may carry.
    static constexpr std::size_t maximumWriteLength = 512;

    struct Token;  // only the central manager makes peripherals
    Peripheral(const Token&, std::weak_ptr<CentralManager::Link> link, const std::shared_ptr<SimulatedPeripheral>& remote);

    const BluetoothUUID& identifier() const { return identifier_; }
    const std::optional<std::string>& name() const { return name_; }
    PeripheralState state() const { return state_; }
    // Absent until services were discovered on the current connection.
    const std::optional<std::vector<std::shared_ptr<GattService>>>& services() const { return services_; }
    std::size_t maximumWriteValueLength(WriteType type) const;

    void setDelegate(std::weak_ptr<PeripheralDelegate> delegate) { delegate_ = std::move(delegate); }
    std::shared_ptr<PeripheralDelegate> delegate() const { return delegate_.lock(); }

    // No list: every service; a list: those of its services.
    void discoverServices(const std::optional<std::vector<BluetoothUUID>>& serviceUUIDs);
    void discoverCharacteristics(const std::optional<std::vector<BluetoothUUID>>& characteristicUUIDs,
                                 const std::shared_ptr<GattService>& service);
    void setNotifyValue(bool enabled, const std::shared_ptr<GattCharacteristic>& characteristic);
    // One write carries the whole value (at most maximumWriteLength bytes); a longer one is
    // refused with invalidLength. With response, the delegate hears of the write before any
    // value the remote sends in reply.
    void writeValue(const std::vector<uint8_t>& data, const std::shared_ptr<GattCharacteristic>& characteristic,
                    WriteType type);

    // For log lines: identifier, name and state.
    std::string description() const;

private:
    friend class CentralManager;
    friend struct CentralManager::Link;
    friend class SimulatedPeripheral;

    // Runs `block` later on the manager's queue, while the manager lives.
    void post(std::function<void(Peripheral&, CentralManager::Link&)> block);
    void report(const std::function<void(PeripheralDelegate&, const std::shared_ptr<Peripheral>&)>& call);
    // Connected to this remote right now.
    std::shared_ptr<SimulatedPeripheral> linkedRemote() const;
    std::shared_ptr<GattCharacteristic> characteristicFor(const BluetoothUUID& uuid) const;
    bool owns(const std::shared_ptr<GattService>& service) const;
    // Back to disconnected: subscriptions end and the remote hears of it.
    void unlink();
    // From the remote, delivered on a later turn.
    void receiveNotification(const BluetoothUUID& characteristic, const std::vector<uint8_t>& value,
                             std::weak_ptr<SimulatedPeripheral> from);
    void loseLink();

    std::weak_ptr<CentralManager::Link> link_;
    std::weak_ptr<SimulatedPeripheral> remote_;
    BluetoothUUID identifier_;
    std::optional<std::string> name_;
    PeripheralState state_ = PeripheralState::disconnected;
    std::optional<std::vector<std::shared_ptr<GattService>>> services_;
    std::weak_ptr<PeripheralDelegate> delegate_;
};

struct Peripheral::Token {
private:
    friend struct CentralManager::Link;
    Token() = default;
};

}  // namespace platform
